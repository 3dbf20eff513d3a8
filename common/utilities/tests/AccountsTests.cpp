#include <gtest/gtest.h>

#include <vector>

#include "RegistryTestUtil.h"
#include "TRVUtilities/Accounts.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Text.h"
#include "testsupport/TestSupport.h"

using namespace TRVUtilities;
using namespace regtest;

namespace {

// The SID of the user the tests run as, from the process token.
std::vector<BYTE> TokenUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    UniqueHandle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<BYTE> copy(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
    sid.resize(size);
    return sid;
}

std::wstring Trimmed(const std::string& narrow) {
    return TrimW(std::wstring(narrow.begin(), narrow.end()));
}

// Attribute of one privilege in the process token, or ~0 when absent.
DWORD PrivilegeAttributes(const wchar_t* name) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return ~0u;
    UniqueHandle owned(token);
    LUID luid;
    if (!LookupPrivilegeValueW(nullptr, name, &luid)) return ~0u;
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) return ~0u;
    const auto* list = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
        const LUID& l = list->Privileges[i].Luid;
        if (l.LowPart == luid.LowPart && l.HighPart == luid.HighPart)
            return list->Privileges[i].Attributes;
    }
    return ~0u;
}

}  // namespace

// --- Account names -------------------------------------------------------

TEST(AccountNames, WellKnownSidsGiveTheirNames) {
    struct Case {
        const wchar_t* sid;
        const wchar_t* name;
        const wchar_t* withDomain;
    } cases[] = {
        {L"S-1-5-18", L"SYSTEM", L"NT AUTHORITY\\SYSTEM"},
        {L"S-1-5-19", L"LOCAL SERVICE", L"NT AUTHORITY\\LOCAL SERVICE"},
        {L"S-1-5-20", L"NETWORK SERVICE", L"NT AUTHORITY\\NETWORK SERVICE"},
        {L"S-1-5-32-544", L"Administrators", L"BUILTIN\\Administrators"},
        {L"S-1-1-0", L"Everyone", L"Everyone"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareNoCaseW(GetAccountName(c.sid, 0), c.name), 0) << c.sid;
        EXPECT_EQ(CompareNoCaseW(GetAccountName(c.sid, 1), c.withDomain), 0) << c.sid;
        EXPECT_EQ(CompareNoCaseW(GetWellKnownAccountName(c.sid, 0), c.name), 0) << c.sid;
    }

    const std::vector<BYTE> system = WellKnownSid(WinLocalSystemSid);
    ASSERT_FALSE(system.empty());
    EXPECT_EQ(CompareNoCaseW(GetWellKnownAccountName(PSID(system.data()), 0), L"SYSTEM"), 0);
}

TEST(AccountNames, TokenUserMatchesWhoami) {
    std::vector<BYTE> sid = TokenUserSid();
    ASSERT_FALSE(sid.empty());
    std::string output;
    ASSERT_EQ(testsupport::RunProgram(L"C:\\windows\\system32\\whoami.exe", 60000, &output), 0);
    const std::wstring whoami = Trimmed(output);
    ASSERT_FALSE(whoami.empty());
    EXPECT_EQ(CompareNoCaseW(GetAccountName(PSID(sid.data()), 1), whoami), 0) << whoami;

    const size_t slash = whoami.find(L'\\');
    ASSERT_NE(slash, std::wstring::npos);
    EXPECT_EQ(CompareNoCaseW(GetAccountName(PSID(sid.data()), 0), whoami.substr(slash + 1)), 0);
}

TEST(AccountNames, UnmappedSidFallsBackToItsProfileFolder) {
    const std::wstring sid = L"S-1-5-21-91-92-93-4242";
    const std::wstring key =
        L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid;
    ASSERT_EQ(GetAccountName(sid, 1), L"") << "the SID must have no account for this test";
    EXPECT_EQ(GetWellKnownAccountName(sid, 0), L"") << "no account and no profile";

    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, key));
    HKEY profile = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &profile),
              ERROR_SUCCESS);
    ASSERT_TRUE(WriteRaw(profile, L"ProfileImagePath", REG_EXPAND_SZ,
                         Utf16Bytes(std::wstring(L"%SystemDrive%\\Users\\ghost.user") + L'\0')));
    EXPECT_EQ(GetProfileFolderName(sid), L"ghost.user");
    EXPECT_EQ(GetProfileFolder(sid), L"ghost.user");
    EXPECT_EQ(GetWellKnownAccountName(sid, 1), L"ghost.user");

    ASSERT_TRUE(WriteRaw(profile, L"ProfileImagePath", REG_SZ,
                         Utf16Bytes(std::wstring(L"no-backslash") + L'\0')));
    EXPECT_EQ(GetProfileFolderName(sid), L"") << "a path without a backslash names no folder";
    RegCloseKey(profile);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
}

TEST(AccountNames, TextsThatAreNoSidGiveNothing) {
    for (const wchar_t* text : {L"", L"S-1", L"not a sid", L"S-1-5-x"}) {
        EXPECT_EQ(GetAccountName(text, 1), L"") << text;
        EXPECT_EQ(GetWellKnownAccountName(text, 1), L"") << text;
    }
    EXPECT_EQ(GetAccountName(static_cast<PSID>(nullptr), 1), L"");
}

TEST(AccountNames, FileOwnerIsTheUserWhoCreatedIt) {
    testsupport::TempDir dir;
    const std::wstring file = dir / L"owned.txt";
    ASSERT_TRUE(testsupport::WriteFileBytes(file, "x"));
    std::vector<BYTE> sid = TokenUserSid();
    const std::wstring user = GetAccountName(PSID(sid.data()), 0);
    ASSERT_FALSE(user.empty());
    EXPECT_EQ(GetFileOwner(file), user);
    EXPECT_EQ(GetFileOwner(dir.Path()), user) << "folders open too";
    EXPECT_EQ(GetFileOwner(dir / L"missing.txt"), L"");
}

// --- User hives ----------------------------------------------------------

TEST(UserHives, ClassifiesHkeyUsersSubkeyNames) {
    struct Case {
        const wchar_t* name;
        int userHive;
        int classesHive;
    } cases[] = {
        {L".DEFAULT", 1, 0},
        {L".default", 1, 0},
        {L"S-1-5-18", 1, 0},
        {L"s-1-5-19", 1, 0},
        {L"S-1-5-20", 1, 0},
        {L"S-1-5-21-11-22-33-1001", 1, 0},
        {L"s-1-5-21-11-22-33-1001", 1, 0},
        {L"S-1-5-21-11-22-33-", 1, 0},  // an empty piece passes the number test
        {L"S-1-5-21-11-22-33-1001_Classes", 0, 1},
        {L"S-1-5-21-1-2-3-1001_classes", 0, 1},
        {L".DEFAULT_Classes", 0, 1},
        {L"S-1-5-18_Classes", 0, 1},
        {L"S-1-5-21-1-2-3-1001_Other", 0, 0},
        {L"S-1-5-21-1-2-3-1001_Classes_x", 0, 0},
        {L"S-1-5-21-1-2-3", 0, 0},  // seven pieces
        {L"S-1-5-21-1-2-3-4-5", 0, 0},
        {L"S-1-5-32-544", 0, 0},
        {L"S-1-5-21", 0, 0},  // eight characters, none of the four names
        {L"S-1-5-21-1-2-x-1001", 0, 0},
        {L"X-1-5-21-1-2-3-1001", 0, 0},
        {L"S-01-5-21-1-2-3-1001", 0, 0},
        {L"", 0, 0},
        {L"_Classes", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsUserHive(c.name), c.userHive) << c.name;
        EXPECT_EQ(IsUserClassesHive(c.name), c.classesHive) << c.name;
    }
}

TEST(UserHives, TheLoadedHivesOfThisMachineAreClassified) {
    // Every name under HKEY_USERS is a user hive or a classes hive here.
    HKEY users = HKEY_USERS;
    wchar_t name[260];
    int seen = 0;
    for (DWORD i = 0;; ++i) {
        DWORD length = 260;
        if (RegEnumKeyExW(users, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        ++seen;
        EXPECT_EQ(IsUserHive(name) + IsUserClassesHive(name), 1) << name;
    }
    EXPECT_GT(seen, 0);
}

// --- Device paths --------------------------------------------------------

TEST(DevicePaths, DeviceFormBecomesDriveForm) {
    TRVDeviceMap::Init();
    wchar_t device[260] = {};
    ASSERT_GT(QueryDosDeviceW(L"C:", device, 260), 0u);
    const std::wstring c = device;
    ASSERT_EQ(c[0], L'\\');
    struct Case {
        std::wstring path;
        std::wstring expected;
    } cases[] = {
        {c + L"\\Windows\\x.exe", L"C:\\Windows\\x.exe"},
        {c + L"\\", L"C:\\"},
        {c, L"C:"},
        {L"C:\\Windows", L""},
        {L"\\Device", L""},
        {L"", L""},
        {L"\\Device\\NoSuchVolume97\\x.exe", L""},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(DevicePathToDrivePath(k.path), k.expected) << k.path;
        EXPECT_EQ(DevicePathToDosPath(k.path), k.expected) << k.path;
    }
}

// --- Processes -----------------------------------------------------------

TEST(ProcessInfo, SnapshotDescribesThisProcess) {
    TRVDeviceMap::Init();
    wchar_t module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);

    TRVProcessInfo info;
    ASSERT_EQ(GetProcessInfoFromSnapshot(info, GetCurrentProcessId()), 1);
    EXPECT_EQ(info.processId, GetCurrentProcessId());
    EXPECT_EQ(info.filled, 1u);
    EXPECT_EQ(info.limitedAccess, 0u);
    EXPECT_EQ(CompareNoCaseW(info.imagePath, module), 0) << info.imagePath;
    EXPECT_FALSE(info.owner.empty());
    EXPECT_EQ(info.owner.find(L'\\'), std::wstring::npos) << "owner without domain";
    const ULONGLONG created =
        (ULONGLONG(info.creationTime.dwHighDateTime) << 32) | info.creationTime.dwLowDateTime;
    const ULONGLONG current = (ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    EXPECT_GT(created, 0u);
    EXPECT_LE(created, current);

    // The parent is the process the snapshot says started us.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    EXPECT_EQ(info.parentId, parent);
}

TEST(ProcessInfo, AbsentProcessAndFixedIds) {
    std::set<DWORD> ids;
    ASSERT_GT(EnumProcessIds(ids), 0);
    DWORD absent = 0xFFF0;
    while (ids.count(absent)) absent += 4;

    TRVProcessInfo info;
    info.owner = L"untouched";
    EXPECT_EQ(GetProcessInfoFromSnapshot(info, absent), 0);
    EXPECT_EQ(info.owner, L"untouched");
    EXPECT_EQ(info.filled, 0u);

    struct Case {
        ULONG_PTR id;
        const wchar_t* image;
    } fixed[] = {{0, L"System Idle"}, {4, L"System"}};
    for (const auto& f : fixed) {
        std::wstring image, account;
        EXPECT_EQ(GetProcessOwner(f.id, image, account), 1);
        EXPECT_EQ(image, f.image);
        EXPECT_EQ(account, L"SYSTEM");
        EXPECT_EQ(GetProcessImagePath(f.id), f.image);

        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        entry.th32ProcessID = static_cast<DWORD>(f.id);
        entry.th32ParentProcessID = 0;
        TRVProcessInfo record;
        EXPECT_EQ(FillProcessInfo(record, entry), 1);
        EXPECT_EQ(record.imagePath, f.image);
        EXPECT_EQ(record.owner, L"SYSTEM");
        EXPECT_EQ(record.creationTime.dwLowDateTime, 0u) << "times are not read";
    }

    std::wstring image = L"stale", account = L"kept";
    EXPECT_EQ(GetProcessOwner(absent, image, account), 0);
    EXPECT_EQ(image, L"") << "the image output is always set";
    EXPECT_EQ(account, L"kept");
    EXPECT_EQ(GetProcessImagePath(absent), L"");
}

TEST(ProcessInfo, OwnerAndImageOfThisProcess) {
    TRVDeviceMap::Init();
    wchar_t module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring image, account;
    EXPECT_EQ(GetProcessOwner(GetCurrentProcessId(), image, account), 1);
    EXPECT_EQ(CompareNoCaseW(image, module), 0) << image;
    EXPECT_NE(account.find(L'\\'), std::wstring::npos) << "domain\\name: " << account;
    EXPECT_EQ(CompareNoCaseW(GetProcessImagePath(GetCurrentProcessId()), module), 0);
}

TEST(ProcessInfo, EnumProcessIdsListsThisProcess) {
    std::set<DWORD> ids{0xFFFFFFF0};
    const int count = EnumProcessIds(ids);
    EXPECT_GT(count, 0);
    EXPECT_EQ(ids.count(GetCurrentProcessId()), 1u);
    EXPECT_EQ(ids.count(0xFFFFFFF0), 1u) << "the set is only added to";
    EXPECT_LE(ids.size(), static_cast<size_t>(count) + 1);
}

// --- Privileges ----------------------------------------------------------

TEST(Privileges, EnableAndDisableAPrivilegeTheTokenHolds) {
    HANDLE token = nullptr;
    ASSERT_TRUE(
        OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    UniqueHandle owned(token);
    const DWORD before = PrivilegeAttributes(L"SeBackupPrivilege");
    ASSERT_NE(before, ~0u) << "the token holds the backup privilege";

    EXPECT_EQ(EnablePrivilege(token, L"SeBackupPrivilege", 0), 1);
    EXPECT_EQ(PrivilegeAttributes(L"SeBackupPrivilege") & SE_PRIVILEGE_ENABLED, 0u);
    EXPECT_EQ(EnablePrivilege(token, L"SeBackupPrivilege", 1), 1);
    EXPECT_NE(PrivilegeAttributes(L"SeBackupPrivilege") & SE_PRIVILEGE_ENABLED, 0u);

    EXPECT_EQ(EnablePrivilege(token, L"SeNoSuchPrivilege", 1), 0) << "unknown name";
    EXPECT_EQ(PrivilegeAttributes(L"SeCreateTokenPrivilege"), ~0u)
        << "needs a privilege the token lacks";
    EXPECT_EQ(EnablePrivilege(token, L"SeCreateTokenPrivilege", 1), 0);
}
