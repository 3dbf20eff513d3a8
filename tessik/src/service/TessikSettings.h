#pragma once
// The protection service's settings under HKLM "SOFTWARE\Kelmar Verozaru\Vostrel":
// the program folder ("ProgramPath", from the base class), the configured
// protection profile "TessikProfile", the last change event the service handled
// and the endpoints of the rating service and the management console.

#include <windows.h>

#include <string>

#include "TRVUtilities/AppSettings.h"
#include "VostrelUtil/TessikProfileType.h"

class VostrelTessikSettings : public TRVUtilities::TRVAppSettings {
public:
    static constexpr const wchar_t* kProfileValue = L"TessikProfile";
    // REG_DWORD: KEY of the last ChangeEvents row the service handled, so a
    // restart resumes after it instead of skipping what changed meanwhile.
    static constexpr const wchar_t* kLastChangeEventKeyValue = L"TessikLastChangeEventKey";
    static constexpr const wchar_t* kDefaultZprPrimaryHost = L"zpr1.kelmarverozaru.com";
    static constexpr const wchar_t* kDefaultZprBackupHost = L"zpr2.kelmarverozaru.com";
    static constexpr const wchar_t* kDefaultTarvoHost = L"tarvo.kelmarverozaru.com";
    static constexpr const wchar_t* kZprPath = L"/zprserver/zpr_connect.php";
    static constexpr const wchar_t* kTarvoPath = L"/tarvo";
    static constexpr const wchar_t* kQuarantineFolderName =
        L"{D68A0037-6366-4e7e-84AA-00B012E83426}";

    VostrelTessikSettings();
    ~VostrelTessikSettings() override;

    // Company "Kelmar Verozaru", no product line, product "Vostrel".
    void InitProduct();

    // TessikProfile when present; each host from its administrator override
    // ("host" or "host:port") when one is present and well formed. Always 1.
    int LoadSettings(HKEY key) override;
    // Writes TessikProfile. 1 when written.
    int SaveSettings(HKEY key) override;

    int GetTessikProfile() const { return tessikProfile_; }
    void SetTessikProfile(int profile) { tessikProfile_ = profile; }

    const std::wstring& GetZprPrimaryHost() const { return zprPrimaryHost_; }
    const std::wstring& GetZprPrimaryPath() const { return zprPrimaryPath_; }
    const std::wstring& GetZprBackupHost() const { return zprBackupHost_; }
    const std::wstring& GetZprBackupPath() const { return zprBackupPath_; }
    const std::wstring& GetTarvoHost() const { return tarvoHost_; }
    const std::wstring& GetTarvoPath() const { return tarvoPath_; }

    // <ProgramPath>\{D68A0037-6366-4e7e-84AA-00B012E83426}
    std::wstring GetQuarantineFolder() const;

    // The stored last handled change-event key: 1 with key set, 0 (key
    // untouched) when absent, not a DWORD or unreadable.
    int ReadLastChangeEventKey(int& key) const;
    int WriteLastChangeEventKey(int key) const;

private:
    int tessikProfile_ = TESSIK_PROFILE_NORMAL;
    std::wstring zprPrimaryHost_;
    std::wstring zprPrimaryPath_;
    std::wstring zprBackupHost_;
    std::wstring zprBackupPath_;
    std::wstring tarvoHost_;
    std::wstring tarvoPath_;
};
