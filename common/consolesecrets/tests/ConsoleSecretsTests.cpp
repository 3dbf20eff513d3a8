// Sealing and the admin-only subkey, on a product key of the test's own.

#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ConsoleSecrets/ConsoleSecrets.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "testsupport/TestSupport.h"

namespace {

std::string Bytes(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

class ConsoleSecretsKey : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = L"SOFTWARE\\VostrelTests\\" + testsupport::UniqueName(L"ConsoleSecrets");
        ASSERT_TRUE(TRVUtilities::CreateRegistryKeyPath(HKEY_LOCAL_MACHINE, path_));
    }
    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, path_.c_str()); }
    std::wstring path_;
};

}  // namespace

TEST(ConsoleSecretSeal, TextComesBackWholeAndNeverStandsInTheSealedBytes) {
    for (const std::wstring& text :
         {std::wstring(L"INVITE-42"), std::wstring(L"ケルマー商事の招待"), std::wstring(1000, L'x'),
          std::wstring(L"a\0b", 3)}) {
        std::vector<BYTE> sealed;
        ASSERT_EQ(1, SealConsoleSecret(text, sealed));
        const std::string blob(sealed.begin(), sealed.end());
        EXPECT_EQ(blob.find(Bytes(text)), std::string::npos);
        std::wstring back = L"untouched";
        ASSERT_EQ(1, UnsealConsoleSecret(sealed, back));
        EXPECT_EQ(back, text);
    }
}

namespace {

// What the sealing was asked for, the platform still sealing.
std::vector<DWORD> g_sealFlags;
int RecordingSealer(const BYTE* data, DWORD size, DWORD flags, std::vector<BYTE>& sealed) {
    g_sealFlags.push_back(flags);
    return PlatformSealConsoleSecret(data, size, flags, sealed);
}

// The flags a blob of the platform's data protection records (version 1 of
// its provider {df9d8cd0-1501-11d1-8c7a-00c04fc297eb}, flags at byte 40);
// false for a blob of another layout.
bool RecordedFlags(const std::vector<BYTE>& blob, DWORD& flags) {
    static const BYTE kHead[20] = {1,    0,    0,    0,    0xd0, 0x8c, 0x9d, 0xdf, 0x01, 0x15,
                                   0xd1, 0x11, 0x8c, 0x7a, 0x00, 0xc0, 0x4f, 0xc2, 0x97, 0xeb};
    if (blob.size() < 44 || !std::equal(std::begin(kHead), std::end(kHead), blob.begin()))
        return false;
    std::memcpy(&flags, blob.data() + 40, sizeof(flags));
    return true;
}

}  // namespace

// Sealed for the machine: the service running as SYSTEM and the
// administrator's programs must unseal what the other wrote.
TEST(ConsoleSecretSeal, EverySecretIsSealedForTheMachine) {
    const std::wstring path = L"SOFTWARE\\VostrelTests\\" + testsupport::UniqueName(L"Sealing");
    g_sealFlags.clear();
    const ConsoleSecretSealer before = SetConsoleSecretSealer(&RecordingSealer);
    std::vector<BYTE> sealed;
    const int direct = SealConsoleSecret(L"ENROL-7", sealed);
    ConsoleSecrets secrets(path);
    const int written = secrets.Write(ConsoleSecrets::InviteCode, L"INVITE-9");
    SetConsoleSecretSealer(before);
    std::wstring back;
    const int read = secrets.Read(ConsoleSecrets::InviteCode, back);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());

    ASSERT_EQ(1, direct);
    ASSERT_EQ(1, written);
    EXPECT_EQ(1, read);
    EXPECT_EQ(L"INVITE-9", back);
    ASSERT_EQ(2u, g_sealFlags.size());
    for (DWORD flags : g_sealFlags) {
        EXPECT_NE(0u, flags & CRYPTPROTECT_LOCAL_MACHINE) << std::hex << flags;
        EXPECT_NE(0u, flags & CRYPTPROTECT_UI_FORBIDDEN) << std::hex << flags;
    }
    // Where the platform's blob records its flags, the blob says so too.
    DWORD recorded = 0;
    if (RecordedFlags(sealed, recorded)) {
        EXPECT_NE(0u, recorded & CRYPTPROTECT_LOCAL_MACHINE) << std::hex << recorded;
    }
}

TEST(ConsoleSecretSeal, ADamagedOrForeignBlobLeavesTheTextUntouched) {
    std::vector<BYTE> sealed;
    ASSERT_EQ(1, SealConsoleSecret(L"CODE", sealed));
    std::vector<BYTE> damaged = sealed;
    damaged.back() ^= 0x5A;  // its check value
    std::vector<BYTE> cut(sealed.begin(), sealed.begin() + static_cast<long>(sealed.size() / 2));
    for (const std::vector<BYTE>& blob :
         {damaged, cut, std::vector<BYTE>{}, std::vector<BYTE>{'C', 0, 'O', 0}}) {
        std::wstring text = L"untouched";
        EXPECT_EQ(0, UnsealConsoleSecret(blob, text));
        EXPECT_EQ(text, L"untouched");
    }
}

TEST_F(ConsoleSecretsKey, ItemsAreSealedInASubkeyOnlySystemAndAdministratorsOpen) {
    ConsoleSecrets secrets(path_);
    std::wstring value = L"untouched";
    EXPECT_EQ(0, secrets.Read(ConsoleSecrets::InviteCode, value));
    EXPECT_EQ(value, L"untouched");
    EXPECT_EQ(1, secrets.Erase(ConsoleSecrets::InviteCode));  // nothing there: not stored

    struct Case {
        ConsoleSecrets::Item item;
        std::wstring value;
    } cases[] = {{ConsoleSecrets::ClientUid, L"uid-1"},
                 {ConsoleSecrets::AccountUid, L"acct-1"},
                 {ConsoleSecrets::EnrollCode, L"E-1"},
                 {ConsoleSecrets::InviteCode, L"招待-1"}};
    for (const Case& c : cases) ASSERT_EQ(1, secrets.Write(c.item, c.value));
    for (const Case& c : cases) {
        std::wstring read;
        EXPECT_EQ(1, secrets.Read(c.item, read));
        EXPECT_EQ(read, c.value);
    }
    // Binary, sealed: no value of the subkey holds a secret in the clear.
    TRVUtilities::UniqueRegKey subkey;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, secrets.SubkeyPath().c_str(), 0,
                                           KEY_READ | KEY_WOW64_64KEY, subkey.put()));
    for (const Case& c : cases) {
        for (const wchar_t* name : {L"client_uid", L"account_uid", L"enroll_code", L"invite_code"}) {
            DWORD type = 0, size = 0;
            ASSERT_EQ(ERROR_SUCCESS,
                      RegQueryValueExW(subkey.get(), name, nullptr, &type, nullptr, &size));
            EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
            std::string data(size, '\0');
            RegQueryValueExW(subkey.get(), name, nullptr, &type,
                             reinterpret_cast<BYTE*>(data.data()), &size);
            EXPECT_EQ(data.find(Bytes(c.value)), std::string::npos) << name;
        }
    }
    // Its access list: protected, SYSTEM and Administrators only.
    DWORD size = 0;
    RegGetKeySecurity(subkey.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<BYTE> descriptor(size);
    ASSERT_EQ(ERROR_SUCCESS, RegGetKeySecurity(subkey.get(), DACL_SECURITY_INFORMATION,
                                               descriptor.data(), &size));
    LPWSTR sddl = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr));
    TRVUtilities::UniqueLocalMem sddlScope(sddl);
    const std::wstring text = sddl;
    EXPECT_EQ(text.rfind(L"D:P", 0), 0u) << text;
    EXPECT_NE(text.find(L";;;SY)"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L";;;BA)"), std::wstring::npos) << text;
    EXPECT_EQ(text.find(L";;;BU)"), std::wstring::npos) << text;
    EXPECT_EQ(text.find(L";;;WD)"), std::wstring::npos) << text;
    subkey.reset();

    EXPECT_EQ(1, secrets.Erase(ConsoleSecrets::InviteCode));
    EXPECT_EQ(0, secrets.Read(ConsoleSecrets::InviteCode, value));
    EXPECT_EQ(1, secrets.Read(ConsoleSecrets::EnrollCode, value));
    EXPECT_EQ(1, secrets.EraseAll());
    EXPECT_FALSE(TRVUtilities::RegistryKeyExists(HKEY_LOCAL_MACHINE, secrets.SubkeyPath()));
    EXPECT_EQ(1, secrets.EraseAll());

    ConsoleSecrets nowhere(L"");
    EXPECT_EQ(0, nowhere.Write(ConsoleSecrets::InviteCode, L"x"));
    EXPECT_EQ(0, nowhere.Read(ConsoleSecrets::InviteCode, value));
}

TEST_F(ConsoleSecretsKey, TheStoredIdentityIsTheSealedIdsBehindTheMarkerOrAnOlderPlainOne) {
    struct Case {
        const char* what;
        const wchar_t* marker;  // nullptr: no tarvo_uid
        const wchar_t* sealedClient;
        const wchar_t* sealedAccount;
        const wchar_t* plainAccount;
        int attached;
        const wchar_t* client;
        const wchar_t* account;
    } cases[] = {
        {"sealed", L"attached", L"uid-s", L"acct-s", nullptr, 1, L"uid-s", L"acct-s"},
        {"sealed without account", L"attached", L"uid-s", nullptr, L"plain", 1, L"uid-s", L""},
        {"marker without ids", L"attached", nullptr, nullptr, nullptr, 0, L"-", L"-"},
        {"older plain install", L"uid-plain", nullptr, nullptr, L"acct-plain", 1, L"uid-plain",
         L"acct-plain"},
        {"detached", nullptr, L"uid-s", L"acct-s", nullptr, 0, L"-", L"-"},
        {"empty marker", L"", L"uid-s", L"acct-s", nullptr, 0, L"-", L"-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleSecrets secrets(path_);
        secrets.EraseAll();
        TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, path_, kTarvoUidValue);
        TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, path_, kTarvoAccountUidValue);
        if (c.marker) {
            ASSERT_EQ(1, TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, path_,
                                                           kTarvoUidValue, c.marker));
        }
        if (c.sealedClient) {
            ASSERT_EQ(1, secrets.Write(ConsoleSecrets::ClientUid, c.sealedClient));
        }
        if (c.sealedAccount) {
            ASSERT_EQ(1, secrets.Write(ConsoleSecrets::AccountUid, c.sealedAccount));
        }
        if (c.plainAccount) {
            ASSERT_EQ(1, TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, path_,
                                                           kTarvoAccountUidValue, c.plainAccount));
        }
        std::wstring client = L"-", account = L"-";
        EXPECT_EQ(c.attached, ReadStoredConsoleIdentity(path_, client, account));
        EXPECT_EQ(client, c.client);
        EXPECT_EQ(account, c.account);
    }
}
