#pragma once
// The protection library's protected settings behind the profile's access:
// the service hands its settings object (loaded at start) to the profile
// through this.

#include "ProtectedSettingsAccess.h"

// TESSIK_HAS_PELLAM_SETTINGS is set by the build when the library has them.
#ifdef TESSIK_HAS_PELLAM_SETTINGS
#include "Pellam/ProtectedSettings.h"

class PellamProtectedSettings final : public IProtectedSettingsAccess {
public:
    // settings: borrowed, outlives this object.
    explicit PellamProtectedSettings(Pellam::ProtectedSystemSettings* settings)
        : settings_(settings) {}

    std::wstring GetStartupFolderPath() const override;
    void SetStartupFolderPath(const std::wstring& path) override;
    int GetUserStartupFolderPath(const std::wstring& userId, std::wstring& path) const override;
    int SetUserStartupFolderPath(const std::wstring& userId, const std::wstring& path) override;
    int GetSettingOfWatchType(int type, const std::wstring& userId, DWORD& value) const override;
    void SetSettingOfWatchType(int type, const std::wstring& userId, DWORD value) override;
    int SaveSettings() override;
    std::vector<TessikProtectedExtension> GetProtectedExtensions() const override;
    int GetProtectedExtension(const std::wstring& name,
                              TessikProtectedExtension& extension) const override;
    int IsProtectedVerb(const std::wstring& verb) const override;

private:
    Pellam::ProtectedSystemSettings* settings_;
};
#endif
