// The rules a downloaded patch's name and folder must meet: device names,
// plain names, the folder's owner and the refusal of links and files.

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "TRVUtilities/PatchFolder.h"
#include "testsupport/TestSupport.h"

using namespace TRVUtilities;

TEST(PatchFileName, DeviceNamesAreKnownWhateverTheirExtensionAndCase) {
    struct Case {
        const wchar_t* name;
        bool device;
    } cases[] = {
        {L"NUL", true},        {L"nul.txt", true},      {L"AUX.exe", true},
        {L"CON", true},        {L"prn.tar.gz", true},   {L"COM1", true},
        {L"com9.exe", true},   {L"LPT1.txt", true},     {L"lpt0", true},
        {L"NUL..exe", true},   {L"NULL", false},        {L"COM10", false},
        {L"CONSOLE.exe", false}, {L"xCON", false},      {L"Patch.exe", false},
        {L"COM.exe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.device, IsDeviceName(c.name)) << c.name;
    EXPECT_FALSE(IsPlainUpdateFileName(L"Patch.exe."));
    EXPECT_FALSE(IsPlainUpdateFileName(L"COM1.exe"));
    EXPECT_TRUE(IsPlainUpdateFileName(L"Patch.exe"));
}

TEST(PatchFileName, UpdateFileNameTable) {
    struct Case {
        std::wstring name;
        bool plain;
    } cases[] = {
        {L"VostrelPatch-2.1.exe", true},
        {L"setup_x64.msi", true},
        {L"a", true},
        {std::wstring(kMaxUpdateFileName, L'a'), true},
        {std::wstring(kMaxUpdateFileName + 1, L'a'), false},
        {L"", false},
        {L"..\\evil.exe", false},
        {L"..", false},
        {L"a..b.exe", false},
        {L"dir/evil.exe", false},
        {L"dir\\evil.exe", false},
        {L"C:evil.exe", false},
        {L"evil.exe:stream", false},
        {L"e vil.exe", false},
        {L"evil\u00e9.exe", false},
        {L"%TEMP%.exe", false},
        {std::wstring(L"a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.plain, IsPlainUpdateFileName(c.name))
            << std::string(c.name.begin(), c.name.end());
}

namespace {

struct Sid {
    PSID sid = nullptr;
    explicit Sid(const wchar_t* text) { ConvertStringSidToSidW(text, &sid); }
    ~Sid() { LocalFree(sid); }
};

}  // namespace

TEST(PatchFolder, OwnerTable) {
    Sid system(L"S-1-5-18"), admins(L"S-1-5-32-544"), users(L"S-1-5-32-545"),
        self(L"S-1-5-21-1-2-3-1001"), other(L"S-1-5-21-1-2-3-1002"), everyone(L"S-1-1-0");
    struct Case {
        PSID owner;
        PSID self;
        bool trusted;
    } cases[] = {
        {system.sid, self.sid, true}, {admins.sid, self.sid, true}, {self.sid, self.sid, true},
        {other.sid, self.sid, false}, {users.sid, self.sid, false}, {everyone.sid, self.sid, false},
        {other.sid, nullptr, false},  {system.sid, nullptr, true},  {nullptr, self.sid, false},
    };
    int n = 0;
    for (const auto& c : cases)
        EXPECT_EQ(c.trusted, IsTrustedPatchFolderOwner(c.owner, c.self)) << n++;
}

TEST(PatchFolder, MadeOnlyAsAPlainFolderBelowAnExistingOne) {
    testsupport::TempDir temp;
    const std::wstring folder = temp / L"patch";
    ASSERT_TRUE(PreparePatchFolder(folder));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.c_str()));
    // An existing folder of ours is taken again, its access set anew.
    EXPECT_TRUE(PreparePatchFolder(folder));

    const std::wstring target = temp / L"elsewhere";
    const std::wstring link = temp / L"linked";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(testsupport::MakeDirectoryLink(link, target));
    EXPECT_FALSE(PreparePatchFolder(link));
    testsupport::RemoveDirectoryLink(link);

    const std::wstring file = temp / L"patchfile";
    ASSERT_TRUE(testsupport::WriteFileBytes(file, "x"));
    EXPECT_FALSE(PreparePatchFolder(file));
    // Only the last level is made.
    EXPECT_FALSE(PreparePatchFolder(temp / L"missing\\patch"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((temp / L"missing").c_str()));
}

// The platform here keeps every file's owner as the running account, so the
// owner a folder reports comes from the test.
TEST(PatchFolder, AnExistingFolderIsTakenOnlyFromATrustedOwner) {
    Sid system(L"S-1-5-18"), admins(L"S-1-5-32-544"), users(L"S-1-5-32-545"),
        other(L"S-1-5-21-1-2-3-1002");
    auto bytes = [](PSID sid) {
        const unsigned char* p = static_cast<const unsigned char*>(sid);
        return std::vector<unsigned char>(p, p + GetLengthSid(sid));
    };
    // The running account, as the file system records it.
    std::vector<unsigned char> cut = bytes(other.sid);
    cut.resize(9);
    std::vector<unsigned char> self;
    testsupport::TempDir probe;
    ASSERT_TRUE(ReadFolderOwner(probe.Path(), self));
    struct Case {
        const char* what;
        bool read;
        std::vector<unsigned char> owner;
        bool taken;
    } cases[] = {
        {"SYSTEM", true, bytes(system.sid), true},
        {"Administrators", true, bytes(admins.sid), true},
        {"the running account", true, self, true},
        {"Users", true, bytes(users.sid), false},
        {"another account", true, bytes(other.sid), false},
        {"no owner read", false, {}, false},
        {"a SID cut short", true, cut, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir temp;
        const std::wstring folder = temp / L"patch";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        std::wstring asked;
        const bool taken = PreparePatchFolder(
            folder, [&](const std::wstring& path, std::vector<unsigned char>& owner) {
                asked = path;
                if (c.read) owner = c.owner;
                return c.read;
            });
        EXPECT_EQ(c.taken, taken);
        EXPECT_EQ(folder, asked);
    }
    // A folder it creates is its own: no owner is asked for.
    testsupport::TempDir temp;
    bool asked = false;
    EXPECT_TRUE(PreparePatchFolder(temp / L"new",
                                   [&](const std::wstring&, std::vector<unsigned char>&) {
                                       asked = true;
                                       return false;
                                   }));
    EXPECT_FALSE(asked);
}

TEST(PatchFolder, APathNamesTheHeldFileUntilAnotherFileStandsThere) {
    testsupport::TempDir temp;
    const std::wstring path = temp / L"patch.exe";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, "checked"));
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_TRUE(PathNamesHeldFile(path, held));
    EXPECT_FALSE(PathNamesHeldFile(temp / L"missing.exe", held));
    EXPECT_FALSE(PathNamesHeldFile(path, INVALID_HANDLE_VALUE));
    EXPECT_FALSE(PathNamesHeldFile(path, nullptr));

    // Another file of the same content elsewhere is another file.
    const std::wstring copy = temp / L"copy.exe";
    ASSERT_TRUE(testsupport::WriteFileBytes(copy, "checked"));
    EXPECT_FALSE(PathNamesHeldFile(copy, held));
    CloseHandle(held);
}
