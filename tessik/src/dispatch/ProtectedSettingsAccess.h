#pragma once
// The protected system settings and the protected file extensions that the
// protection library keeps, as the service works with them: loaded (or
// filled from the SystemSetting rows) at start, read and accepted by the
// profile, written back into the system by the dispatch, saved. The service
// owns one object behind this, the library's; tests put a store of their own
// in.

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// One protected extension or file type: its association target and the
// protected command of each verb, verbs in case-insensitive order.
struct TessikProtectedExtension {
    std::wstring name;
    std::wstring target;
    std::vector<std::pair<std::wstring, std::wstring>> verbs;

    // 1 with the verb's command (letter case ignored); 0, command untouched,
    // when the extension does not list the verb.
    int GetVerbValue(const std::wstring& verb, std::wstring& command) const;
};

class IProtectedSettingsAccess {
public:
    virtual ~IProtectedSettingsAccess() = default;

    // The protected common Startup folder path.
    virtual std::wstring GetStartupFolderPath() const = 0;
    virtual void SetStartupFolderPath(const std::wstring& path) = 0;
    // That user's protected Startup folder path; 0 (path untouched) when the
    // user has no protected settings.
    virtual int GetUserStartupFolderPath(const std::wstring& userId, std::wstring& path) const = 0;
    // 0 when the user has no protected settings (nothing stored).
    virtual int SetUserStartupFolderPath(const std::wstring& userId, const std::wstring& path) = 0;
    // 1 with the protected value of a setting (SystemWatchType, user id).
    virtual int GetSettingOfWatchType(int type, const std::wstring& userId, DWORD& value) const = 0;
    virtual void SetSettingOfWatchType(int type, const std::wstring& userId, DWORD value) = 0;
    // 1 when stored settings were loaded; 0 when none valid are kept.
    virtual int LoadSettings() = 0;
    // Writes the settings where they are kept; 1 on success.
    virtual int SaveSettings() = 0;
    // Writes the protected value of a setting (SystemWatchType, user id) back
    // into the system; 0 on failure or for a type without one.
    virtual int ApplySettingOfWatchType(int type, const std::wstring& userId) = 0;
    // Writes back, or removes, a file-extension value (FileExtenstionType, the
    // row's ENTRY_ID, USER_ID and VERB); 0 on failure.
    virtual int RestoreFileExtensionType(int type, const std::wstring& name,
                                         const std::wstring& userId, const std::wstring& verb) = 0;
    virtual int RemoveFileExtensionType(int type, const std::wstring& name,
                                        const std::wstring& userId, const std::wstring& verb) = 0;

    // Every protected extension, in case-insensitive name order.
    virtual std::vector<TessikProtectedExtension> GetProtectedExtensions() const = 0;
    // 1 with the extension of that name (letter case ignored), else 0.
    virtual int GetProtectedExtension(const std::wstring& name,
                                      TessikProtectedExtension& extension) const = 0;
    virtual int IsProtectedVerb(const std::wstring& verb) const = 0;
};
