#pragma once
// The management console's credentials: this computer's client id, the
// account id and the enrolment and invitation codes. Whoever reads the client
// id can pose as this computer at the console, so none of them stays where
// every user reads the product's values (the registry, and the history of
// the logging service's watch of tarvo_uid). They live in a subkey of the
// product's key that only SYSTEM and Administrators open, each value sealed
// with the machine's data protection, so that the administrator's "-r"
// unseals them as well as the service does. tarvo_uid keeps only a marker
// that says "attached"; the programs that read it as such or delete it to
// detach go on working. The protection service, the control panel and the
// invitation assistant share these names and the sealing.

#include <windows.h>

#include <string>
#include <vector>

// The text tarvo_uid holds while the computer is attached.
inline constexpr const wchar_t* kTarvoAttachedMarker = L"attached";

// Values of the product's key the console link reads and writes.
inline constexpr const wchar_t* kTarvoUidValue = L"tarvo_uid";
inline constexpr const wchar_t* kTarvoNameValue = L"tarvo_name";
inline constexpr const wchar_t* kTarvoAccountUidValue = L"tarvo_account_uid";
inline constexpr const wchar_t* kTarvoEnrollCodeValue = L"tarvo_enroll_code";
inline constexpr const wchar_t* kTarvoInviteCodeValue = L"tarvo_invite_code";
inline constexpr const wchar_t* kTarvoAccessValue = L"tarvo_access";
inline constexpr const wchar_t* kTarvoLastUpdateTimeValue = L"tarvo_last_update_time";

// Seals text (UTF-16) for any account of this machine; 1 with sealed set.
int SealConsoleSecret(const std::wstring& text, std::vector<BYTE>& sealed);

// The machine's sealing call under SealConsoleSecret: the bytes, the flags
// handed to CryptProtectData and the sealed blob; 1 when sealed. Tests put
// their own in place to see the flags the secrets are sealed with.
using ConsoleSecretSealer = int (*)(const BYTE* data, DWORD size, DWORD flags,
                                    std::vector<BYTE>& sealed);
// The platform's sealing (CryptProtectData without a prompt).
int PlatformSealConsoleSecret(const BYTE* data, DWORD size, DWORD flags,
                              std::vector<BYTE>& sealed);
// Puts sealer in place (null: the platform's again) and returns the one before.
ConsoleSecretSealer SetConsoleSecretSealer(ConsoleSecretSealer sealer);
// 1 with text set when the blob unseals to whole UTF-16 units; a damaged or
// foreign blob gives 0 and leaves text untouched.
int UnsealConsoleSecret(const std::vector<BYTE>& sealed, std::wstring& text);

class ConsoleSecrets {
public:
    enum Item : int { ClientUid = 0, AccountUid, EnrollCode, InviteCode };
    // Name of the subkey below the product's key.
    static constexpr const wchar_t* kSubkeyName = L"Tarvo";
    // SYSTEM and Administrators, inherited by nothing from above.
    static constexpr const wchar_t* kSubkeySddl = L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";

    // productKeyPath: below HKEY_LOCAL_MACHINE, 64-bit view.
    explicit ConsoleSecrets(std::wstring productKeyPath);

    std::wstring SubkeyPath() const;
    // 1 with value set when the item is stored and unseals; else 0, value
    // untouched.
    int Read(Item item, std::wstring& value) const;
    // Creates the subkey when missing and gives it its access list before
    // anything is stored; 1 when sealed and written.
    int Write(Item item, const std::wstring& value);
    // 1 when the item is not stored afterwards.
    int Erase(Item item);
    // Deletes the subkey with everything in it; 1 when it is gone.
    int EraseAll();

private:
    std::wstring productKeyPath_;
};

// The console identity as the service stores it: the sealed ids behind the
// marker, or an older install's plain ids (tarvo_uid holding the client id
// itself). 1 with the ids set when this computer is attached.
int ReadStoredConsoleIdentity(const std::wstring& productKeyPath, std::wstring& clientUid,
                              std::wstring& accountUid);
