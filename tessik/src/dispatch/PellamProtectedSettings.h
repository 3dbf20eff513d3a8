#pragma once
// The protection library's protected settings behind the service's access:
// one object, loaded at start, that the profile reads and the dispatch
// writes back into the system.

#include "ProtectedSettingsAccess.h"

// TESSIK_HAS_PELLAM_SETTINGS is set by the build when the library has them.
#ifdef TESSIK_HAS_PELLAM_SETTINGS
#include <memory>

#include "Pellam/ProtectedSettings.h"

class PellamProtectedSettings final : public IProtectedSettingsAccess {
public:
    // A settings object of its own, empty until LoadSettings.
    PellamProtectedSettings();
    // settings: borrowed, outlives this object.
    explicit PellamProtectedSettings(Pellam::ProtectedSystemSettings* settings)
        : settings_(settings) {}
    ~PellamProtectedSettings() override;

    Pellam::ProtectedSystemSettings& Get() { return *settings_; }

    std::wstring GetStartupFolderPath() const override;
    void SetStartupFolderPath(const std::wstring& path) override;
    int GetUserStartupFolderPath(const std::wstring& userId, std::wstring& path) const override;
    int SetUserStartupFolderPath(const std::wstring& userId, const std::wstring& path) override;
    int GetSettingOfWatchType(int type, const std::wstring& userId, DWORD& value) const override;
    void SetSettingOfWatchType(int type, const std::wstring& userId, DWORD value) override;
    int LoadSettings() override;
    int SaveSettings() override;
    int ApplySettingOfWatchType(int type, const std::wstring& userId) override;
    int RestoreFileExtensionType(int type, const std::wstring& name, const std::wstring& userId,
                                 const std::wstring& verb) override;
    int RemoveFileExtensionType(int type, const std::wstring& name, const std::wstring& userId,
                                const std::wstring& verb) override;
    std::vector<TessikProtectedExtension> GetProtectedExtensions() const override;
    int GetProtectedExtension(const std::wstring& name,
                              TessikProtectedExtension& extension) const override;
    int IsProtectedVerb(const std::wstring& verb) const override;

private:
    std::unique_ptr<Pellam::ProtectedSystemSettings> owned_;
    Pellam::ProtectedSystemSettings* settings_;
};
#endif
