#include "ConsoleSecrets/ConsoleSecrets.h"

#include <sddl.h>
#include <wincrypt.h>

#include <utility>

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"

namespace {

using TRVUtilities::UniqueLocalMem;
using TRVUtilities::UniqueRegKey;

const wchar_t* ValueName(ConsoleSecrets::Item item) {
    switch (item) {
        case ConsoleSecrets::ClientUid:
            return L"client_uid";
        case ConsoleSecrets::AccountUid:
            return L"account_uid";
        case ConsoleSecrets::EnrollCode:
            return L"enroll_code";
        case ConsoleSecrets::InviteCode:
            return L"invite_code";
    }
    return L"";
}

UniqueRegKey OpenKey(const std::wstring& path, REGSAM access) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return UniqueRegKey();
    return UniqueRegKey(key);
}

// The subkey with its access list set. The list is set on every open for
// writing, not only at creation: the platform may not apply the one given to
// the creation, and a subkey made by someone else must not keep theirs.
UniqueRegKey OpenForWriting(const std::wstring& path) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(ConsoleSecrets::kSubkeySddl,
                                                                SDDL_REVISION_1, &raw, nullptr))
        return UniqueRegKey();
    UniqueLocalMem descriptor(raw);
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), raw, FALSE};
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_QUERY_VALUE | KEY_SET_VALUE | WRITE_DAC | KEY_WOW64_64KEY,
                          &attributes, &key, nullptr) != ERROR_SUCCESS)
        return UniqueRegKey();
    UniqueRegKey opened(key);
    if (::RegSetKeySecurity(opened.get(),
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            raw) != ERROR_SUCCESS)
        return UniqueRegKey();
    return opened;
}

// Frees what the data protection functions allocate.
struct ProtectedBlob {
    DATA_BLOB blob{};
    ~ProtectedBlob() {
        if (blob.pbData) {
            ::SecureZeroMemory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    }
};

}  // namespace

namespace {

ConsoleSecretSealer g_sealer = &PlatformSealConsoleSecret;

}  // namespace

int PlatformSealConsoleSecret(const BYTE* data, DWORD size, DWORD flags,
                              std::vector<BYTE>& sealed) {
    DATA_BLOB in{size, const_cast<BYTE*>(data)};
    ProtectedBlob out;
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, flags, &out.blob)) return 0;
    sealed.assign(out.blob.pbData, out.blob.pbData + out.blob.cbData);
    return 1;
}

ConsoleSecretSealer SetConsoleSecretSealer(ConsoleSecretSealer sealer) {
    const ConsoleSecretSealer before = g_sealer;
    g_sealer = sealer ? sealer : &PlatformSealConsoleSecret;
    return before;
}

int SealConsoleSecret(const std::wstring& text, std::vector<BYTE>& sealed) {
    // Sealed for the machine, not for the account that writes: the service
    // (SYSTEM) and the administrator's programs unseal what the other wrote.
    std::vector<BYTE> out;
    if (!g_sealer(reinterpret_cast<const BYTE*>(text.data()),
                  static_cast<DWORD>(text.size() * sizeof(wchar_t)),
                  CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, out))
        return 0;
    sealed.swap(out);
    return 1;
}

int UnsealConsoleSecret(const std::vector<BYTE>& sealed, std::wstring& text) {
    if (sealed.empty()) return 0;
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), const_cast<BYTE*>(sealed.data())};
    ProtectedBlob out;
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out.blob))
        return 0;
    if (out.blob.cbData % sizeof(wchar_t) != 0) return 0;
    text.assign(reinterpret_cast<const wchar_t*>(out.blob.pbData),
                out.blob.cbData / sizeof(wchar_t));
    return 1;
}

ConsoleSecrets::ConsoleSecrets(std::wstring productKeyPath)
    : productKeyPath_(std::move(productKeyPath)) {}

std::wstring ConsoleSecrets::SubkeyPath() const {
    return productKeyPath_ + L"\\" + kSubkeyName;
}

int ConsoleSecrets::Read(Item item, std::wstring& value) const {
    if (productKeyPath_.empty()) return 0;
    UniqueRegKey key = OpenKey(SubkeyPath(), KEY_QUERY_VALUE);
    if (!key) return 0;
    DWORD type = 0, size = 0;
    if (::RegQueryValueExW(key.get(), ValueName(item), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        type != REG_BINARY || size == 0 || size > 64 * 1024)
        return 0;
    std::vector<BYTE> sealed(size);
    if (::RegQueryValueExW(key.get(), ValueName(item), nullptr, &type, sealed.data(), &size) !=
            ERROR_SUCCESS ||
        type != REG_BINARY)
        return 0;
    sealed.resize(size);
    return UnsealConsoleSecret(sealed, value);
}

int ConsoleSecrets::Write(Item item, const std::wstring& value) {
    if (productKeyPath_.empty()) return 0;
    std::vector<BYTE> sealed;
    if (!SealConsoleSecret(value, sealed)) return 0;
    UniqueRegKey key = OpenForWriting(SubkeyPath());
    if (!key) return 0;
    return ::RegSetValueExW(key.get(), ValueName(item), 0, REG_BINARY, sealed.data(),
                            static_cast<DWORD>(sealed.size())) == ERROR_SUCCESS
               ? 1
               : 0;
}

int ConsoleSecrets::Erase(Item item) {
    if (productKeyPath_.empty()) return 0;
    UniqueRegKey key = OpenKey(SubkeyPath(), KEY_SET_VALUE);
    if (!key) return 1;
    LONG status = ::RegDeleteValueW(key.get(), ValueName(item));
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? 1 : 0;
}

int ConsoleSecrets::EraseAll() {
    if (productKeyPath_.empty()) return 0;
    UniqueRegKey product =
        OpenKey(productKeyPath_, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (!product) return 1;
    LONG status = ::RegDeleteTreeW(product.get(), kSubkeyName);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return 0;
    return OpenKey(SubkeyPath(), KEY_QUERY_VALUE) ? 0 : 1;
}

int ReadStoredConsoleIdentity(const std::wstring& productKeyPath, std::wstring& clientUid,
                              std::wstring& accountUid) {
    std::wstring marker;
    if (!TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, productKeyPath, kTarvoUidValue,
                                          marker) ||
        marker.empty())
        return 0;
    std::wstring client, account;
    if (marker == kTarvoAttachedMarker) {
        ConsoleSecrets secrets(productKeyPath);
        if (!secrets.Read(ConsoleSecrets::ClientUid, client) || client.empty()) return 0;
        secrets.Read(ConsoleSecrets::AccountUid, account);
    } else {
        // Written before the ids were sealed: tarvo_uid is the client id.
        client = marker;
        TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, productKeyPath, kTarvoAccountUidValue,
                                         account);
    }
    clientUid = std::move(client);
    accountUid = std::move(account);
    return 1;
}
