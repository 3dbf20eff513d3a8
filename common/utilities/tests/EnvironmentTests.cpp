#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Text.h"

#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <vector>

using namespace TRVUtilities;

namespace {

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) result = path;
    CoTaskMemFree(path);
    return result;
}

bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareNoCaseW(a, b) == 0;
}

struct TextCase {
    std::wstring input;
    std::wstring expected;
};

}  // namespace

TEST(EnvironmentPaths, DriveOfPath) {
    const std::vector<TextCase> cases = {
        {L"C:\\x", L"C:"},
        {L"C:", L"C:"},
        {L"d", L"d:"},
        {L"1", L""},
        {L"\\\\server\\share\\x", L""},
        {L"", L""},
        {L"C", L"C:"},
        {L"CD:\\x", L""},
        {L"x:y\\z", L""},
        {L"e:\\", L"e:"},
        {L":", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetDriveOfPath(c.input), c.expected) << c.input;
}

TEST(EnvironmentPaths, AncestorFolder) {
    struct Case {
        std::wstring path;
        int count;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {L"C:\\a\\b\\", 1, L"C:\\a"},
        {L"C:\\a", 2, L""},
        {L"C:\\a", 1, L"C:"},
        {L"C:", 0, L"C:"},
        {L"C:", 1, L""},
        {L"C:\\Users\\ann\\Documents", 1, L"C:\\Users\\ann"},
        {L"C:\\Users\\ann\\Documents", 2, L"C:\\Users"},
        {L"C:\\Users\\ann\\Documents\\", 2, L"C:\\Users"},
        // Leading empty pieces add nothing to the joined text.
        {L"\\\\server\\share\\x", 1, L"server\\share"},
        {L"", 0, L""},
        {L"C:\\a\\b", -1, L"C:\\a\\b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetAncestorFolder(c.path, c.count), c.expected) << c.path << L" n=" << c.count;
}

TEST(EnvironmentFolders, EveryNamedFolderResolvesLikeTheKnownFolders) {
    struct Folder {
        int csidl;
        const KNOWNFOLDERID* id;
        const char* name;
    };
    const std::vector<Folder> folders = {
        {CSIDL_WINDOWS, &FOLDERID_Windows, "Windows"},
        {CSIDL_SYSTEM, &FOLDERID_System, "System32"},
        {CSIDL_SYSTEMX86, &FOLDERID_SystemX86, "SysWOW64"},
        {CSIDL_PROGRAM_FILES, &FOLDERID_ProgramFiles, "Program Files"},
        {CSIDL_PROGRAM_FILESX86, &FOLDERID_ProgramFilesX86, "Program Files (x86)"},
        {CSIDL_PERSONAL, &FOLDERID_Documents, "Documents"},
        {CSIDL_COMMON_APPDATA, &FOLDERID_ProgramData, "common application data"},
        {CSIDL_APPDATA, &FOLDERID_RoamingAppData, "application data"},
        {CSIDL_LOCAL_APPDATA, &FOLDERID_LocalAppData, "local application data"},
        {CSIDL_COMMON_STARTUP, &FOLDERID_CommonStartup, "common Startup"},
        {CSIDL_STARTUP, &FOLDERID_Startup, "Startup"},
    };
    for (const auto& f : folders) {
        std::wstring path = GetSpecialFolder(f.csidl);
        ASSERT_FALSE(path.empty()) << f.name;
        EXPECT_TRUE(SameText(path, KnownFolder(*f.id))) << f.name << ": " << path;
        EXPECT_NE(path.back(), L'\\') << f.name;
    }
    EXPECT_TRUE(IsDirectory(GetSpecialFolder(CSIDL_WINDOWS)));
    EXPECT_TRUE(IsDirectory(GetSpecialFolder(CSIDL_SYSTEM)));
    EXPECT_TRUE(IsDirectory(GetSpecialFolder(CSIDL_PERSONAL)));
    EXPECT_EQ(GetSpecialFolder(0x7E), L"") << "no folder has that number";
}

// Without the shell's note that the documents folder has a file system path,
// Wine names it "::{450D8FBA-...}"; that is no folder.
TEST(EnvironmentFolders, DocumentsStayAPathWhenTheShellNamesTheFolderItself) {
    const std::wstring expected = KnownFolder(FOLDERID_Documents);
    ASSERT_FALSE(expected.empty());
    const std::wstring shellFolder =
        L"SOFTWARE\\Classes\\CLSID\\{450D8FBA-AD25-11D0-98A8-0800361B1103}\\ShellFolder";
    UniqueRegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, shellFolder.c_str(), 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()),
              ERROR_SUCCESS);
    // Only the one value goes, and only for the one call: other programs of
    // the prefix read it too.
    DWORD type = 0;
    BYTE data[64] = {};
    DWORD size = sizeof(data);
    ASSERT_EQ(RegQueryValueExW(key.get(), L"WantsFORPARSING", nullptr, &type, data, &size),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key.get(), L"WantsFORPARSING"), ERROR_SUCCESS);
    const std::wstring documents = GetSpecialFolder(CSIDL_PERSONAL);
    ASSERT_EQ(RegSetValueExW(key.get(), L"WantsFORPARSING", 0, type, data, size), ERROR_SUCCESS);
    EXPECT_TRUE(SameText(documents, expected)) << documents;
    EXPECT_TRUE(SameText(GetSpecialFolder(CSIDL_PERSONAL), expected));
}

TEST(EnvironmentFolders, FolderAboveDocumentsIsTheProfileAndItsParent) {
    std::wstring profile = KnownFolder(FOLDERID_Profile);
    ASSERT_FALSE(profile.empty());
    ASSERT_TRUE(SameText(GetParentFolder(GetSpecialFolder(CSIDL_PERSONAL)), profile))
        << "the documents folder is expected directly in the profile";
    EXPECT_TRUE(SameText(GetFolderAboveDocuments(1), profile)) << GetFolderAboveDocuments(1);
    EXPECT_TRUE(SameText(GetFolderAboveDocuments(7), profile));
    EXPECT_TRUE(SameText(GetFolderAboveDocuments(0), GetParentFolder(profile)))
        << GetFolderAboveDocuments(0);
    EXPECT_EQ(GetDocumentsFolder(1), GetFolderAboveDocuments(1));
    EXPECT_EQ(GetDocumentsFolder(0), GetFolderAboveDocuments(0));
}

TEST(EnvironmentFolders, CurrentFolderAndDrive) {
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    testsupport::TempDir dir;
    ASSERT_TRUE(SetCurrentDirectoryW(dir.Path().c_str()));
    std::wstring folder = GetCurrentFolder();
    std::wstring drive = GetCurrentDrive();
    SetCurrentDirectoryW(saved);
    EXPECT_TRUE(SameText(folder, dir.Path())) << folder;
    EXPECT_EQ(drive, dir.Path().substr(0, 1) + L":");
}

TEST(EnvironmentVariables, ExpandFollowsTheEnvironment) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"VOSTREL_TEST_FOLDER", L"C:\\Vostrel Folder"));
    std::wstring fits(250, L'f');  // 250 + "C:\" + "\x" stays below 260 with the terminator
    std::wstring tooLong(300, L'g');
    ASSERT_TRUE(SetEnvironmentVariableW(L"VOSTREL_TEST_FITS", (L"C:\\" + fits).c_str()));
    ASSERT_TRUE(SetEnvironmentVariableW(L"VOSTREL_TEST_LONG", (L"C:\\" + tooLong).c_str()));
    const std::vector<TextCase> cases = {
        {L"%VOSTREL_TEST_FOLDER%\\bin\\x.exe", L"C:\\Vostrel Folder\\bin\\x.exe"},
        {L"%vostrel_test_folder%", L"C:\\Vostrel Folder"},
        {L"no variables", L"no variables"},
        {L"%VOSTREL_NO_SUCH_VARIABLE%\\x", L"%VOSTREL_NO_SUCH_VARIABLE%\\x"},
        {L"%VOSTREL_TEST_FITS%\\x", L"C:\\" + fits + L"\\x"},
        // A result of 260 characters or more comes whole, never cut and never
        // left unexpanded.
        {L"%VOSTREL_TEST_LONG%\\x", L"C:\\" + tooLong + L"\\x"},
        {L"%VOSTREL_TEST_FITS%\\" + std::wstring(4, L'y'), L"C:\\" + fits + L"\\yyyy"},
        {L"%VOSTREL_TEST_FITS%\\" + std::wstring(5, L'y'), L"C:\\" + fits + L"\\yyyyy"},
        {L"%SystemRoot%\\system32\\svchost.exe -k netsvcs " + std::wstring(2000, L'a'),
         GetSpecialFolder(CSIDL_WINDOWS) + L"\\system32\\svchost.exe -k netsvcs " +
             std::wstring(2000, L'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandEnvironment(c.input), c.expected) << c.input;
    SetEnvironmentVariableW(L"VOSTREL_TEST_FOLDER", nullptr);
    SetEnvironmentVariableW(L"VOSTREL_TEST_FITS", nullptr);
    SetEnvironmentVariableW(L"VOSTREL_TEST_LONG", nullptr);
}

TEST(EnvironmentVariables, UnexpandFoldsFoldersBackIntoVariables) {
    const std::vector<std::wstring> paths = {
        GetSpecialFolder(CSIDL_SYSTEM) + L"\\drivers\\x.sys",
        GetSpecialFolder(CSIDL_COMMON_APPDATA) + L"\\Kelmar Verozaru\\Vostrel",
        GetSpecialFolder(CSIDL_PROGRAM_FILES) + L"\\App\\app.exe",
    };
    for (const auto& path : paths) {
        std::wstring folded = UnexpandEnvironment(path);
        ASSERT_FALSE(folded.empty());
        EXPECT_EQ(folded[0], L'%') << folded;
        EXPECT_TRUE(SameText(ExpandEnvironment(folded), path)) << folded;
    }
    EXPECT_EQ(UnexpandEnvironment(L"Q:\\nothing\\names\\this"), L"Q:\\nothing\\names\\this");
    EXPECT_EQ(UnexpandEnvironment(L""), L"");
}

// ---- Device map ---------------------------------------------------------------

namespace {

// Drive letters defined by a test, removed again when it ends.
class DosDevices {
public:
    ~DosDevices() {
        for (const auto& d : defined_) Remove(d.first, d.second);
    }
    // A letter no drive uses, from the end of the alphabet.
    static wchar_t FreeLetter(wchar_t below = L'Z') {
        DWORD used = GetLogicalDrives();
        for (wchar_t c = below - 1; c >= L'D'; --c) {
            const wchar_t name[3] = {c, L':', 0};
            wchar_t buffer[MAX_PATH];
            if (!(used & (1u << (c - L'A'))) && !QueryDosDeviceW(name, buffer, MAX_PATH)) return c;
        }
        return 0;
    }
    bool Define(wchar_t letter, const std::wstring& device) {
        const wchar_t name[3] = {letter, L':', 0};
        if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH, name, device.c_str())) return false;
        defined_.push_back({letter, device});
        return true;
    }
    bool Remove(wchar_t letter, const std::wstring& device) {
        const wchar_t name[3] = {letter, L':', 0};
        return DefineDosDeviceW(
                   DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, name,
                   device.c_str()) != 0;
    }

private:
    std::vector<std::pair<wchar_t, std::wstring>> defined_;
};

class DeviceMap : public ::testing::Test {
protected:
    void SetUp() override { CloseHandleIfValid(); }
    void TearDown() override { CloseHandleIfValid(); }

    static std::wstring FakeDevice(const wchar_t* stem) {
        return L"\\Device\\" + testsupport::UniqueName(stem);
    }
};

std::wstring Letter(wchar_t c) {
    return std::wstring(1, c);
}

}  // namespace

TEST_F(DeviceMap, TheRunningProgramsDevicePathMapsToItsDrivePath) {
    wchar_t native[1024], win32[1024];
    DWORD nativeSize = 1024, win32Size = 1024;
    ASSERT_TRUE(
        QueryFullProcessImageNameW(GetCurrentProcess(), PROCESS_NAME_NATIVE, native, &nativeSize));
    ASSERT_TRUE(QueryFullProcessImageNameW(GetCurrentProcess(), 0, win32, &win32Size));
    std::wstring devicePath(native, nativeSize);
    // \Device\Name\rest: the device part ends at the third backslash.
    size_t third = devicePath.find(L'\\', devicePath.find(L'\\', 1) + 1);
    ASSERT_NE(third, std::wstring::npos) << devicePath;
    std::wstring device = devicePath.substr(0, third);

    EXPECT_EQ(TRVDeviceMap::GetDriveLetter(device), L"") << "no lookups before Init";
    ASSERT_EQ(TRVDeviceMap::Init(), 1);
    std::wstring letter = TRVDeviceMap::GetDriveLetter(device);
    ASSERT_EQ(letter.size(), 1u) << device;
    EXPECT_TRUE(SameText(letter + L":" + devicePath.substr(third), std::wstring(win32, win32Size)));
    EXPECT_TRUE(SameText(DosPathToDevicePath(std::wstring(win32, win32Size)), devicePath));
    EXPECT_TRUE(
        SameText(DosPathToDevicePath(L"\\??\\" + std::wstring(win32, win32Size)), devicePath));

    EXPECT_EQ(TRVDeviceMap::Init(), 0) << "a second Init changes nothing";
    EXPECT_EQ(TRVDeviceMap::GetDriveLetter(device), letter) << "and keeps the map";
    CloseHandleIfValid();
    EXPECT_EQ(TRVDeviceMap::GetDriveLetter(device), L"") << "out of service after closing";
    ASSERT_EQ(TRVDeviceMap::Init(), 1);
    EXPECT_EQ(TRVDeviceMap::GetDriveLetter(device), letter);
}

TEST_F(DeviceMap, FollowsLettersThatAreRemovedOrReassigned) {
    DosDevices devices;
    wchar_t first = DosDevices::FreeLetter();
    ASSERT_NE(first, 0);
    wchar_t second = DosDevices::FreeLetter(first);
    ASSERT_NE(second, 0);
    std::wstring deviceA = FakeDevice(L"VostrelA"), deviceB = FakeDevice(L"VostrelB");

    // Removed: the stale entry is found, the map rebuilt, and nothing is left.
    ASSERT_TRUE(devices.Define(first, deviceA));
    ASSERT_EQ(TRVDeviceMap::Init(), 1);
    EXPECT_EQ(TRVDeviceMap::GetDriveLetter(deviceA), Letter(first));
    ASSERT_TRUE(devices.Remove(first, deviceA));
    EXPECT_EQ(TRVDeviceMap::GetDriveLetter(deviceA), L"");

    // Reassigned: the old letter now names another device.
    ASSERT_TRUE(devices.Define(first, deviceA));
    CloseHandleIfValid();
    ASSERT_EQ(TRVDeviceMap::Init(), 1);
    ASSERT_TRUE(devices.Remove(first, deviceA));
    ASSERT_TRUE(devices.Define(first, deviceB));
    ASSERT_TRUE(devices.Define(second, deviceA));
    EXPECT_EQ(TRVDeviceMap::GetDriveLetter(deviceA), Letter(second));
    EXPECT_EQ(TRVDeviceMap::GetDriveLetter(deviceB), Letter(first));
}

TEST_F(DeviceMap, TwoLettersOnOneDeviceGiveTheEarlierLetter) {
    DosDevices devices;
    wchar_t later = DosDevices::FreeLetter();
    wchar_t earlier = DosDevices::FreeLetter(later);
    ASSERT_NE(earlier, 0);
    std::wstring device = FakeDevice(L"VostrelShared");
    ASSERT_TRUE(devices.Define(later, device));
    ASSERT_TRUE(devices.Define(earlier, device));
    ASSERT_EQ(TRVDeviceMap::Init(), 1);
    EXPECT_EQ(TRVDeviceMap::GetDriveLetter(device), Letter(earlier));
}

TEST_F(DeviceMap, FindsADriveDefinedAfterInit) {
    DosDevices devices;
    ASSERT_EQ(TRVDeviceMap::Init(), 1);
    wchar_t letter = DosDevices::FreeLetter();
    ASSERT_NE(letter, 0);
    std::wstring device = FakeDevice(L"VostrelLate");
    EXPECT_EQ(TRVDeviceMap::GetDriveLetter(device), L"");
    ASSERT_TRUE(devices.Define(letter, device));
    EXPECT_EQ(TRVDeviceMap::GetDriveLetter(device), Letter(letter));
    EXPECT_EQ(DosPathToDevicePath(Letter(letter) + L":\\dir\\x.dll"), device + L"\\dir\\x.dll");
}

TEST(DevicePaths, DriveDevicesAndDevicePaths) {
    std::wstring c = QueryDriveDevice(L"C");
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.compare(0, 8, L"\\Device\\"), 0) << c;
    EXPECT_EQ(QueryDriveDevice(L"C:\\anything"), c);
    EXPECT_EQ(QueryDriveDevice(L"c"), c);
    EXPECT_EQ(QueryDriveDevice(L""), L"");

    wchar_t missing = DosDevices::FreeLetter();
    ASSERT_NE(missing, 0);
    EXPECT_EQ(QueryDriveDevice(Letter(missing)), L"");
    const std::vector<TextCase> cases = {
        {L"C:\\Windows\\x.dll", c + L"\\Windows\\x.dll"},
        {L"\\??\\C:\\Windows\\x.dll", c + L"\\Windows\\x.dll"},
        {L"C:", c},
        {L"no colon\\x.dll", L""},
        {L"\\??\\no colon", L""},
        {Letter(missing) + L":\\x.dll", L""},
    };
    for (const auto& t : cases) EXPECT_EQ(DosPathToDevicePath(t.input), t.expected) << t.input;
}

TEST(Volumes, SerialNumberAcceptsTheThreeDriveForms) {
    DWORD serial = GetVolumeSerialNumber(L"C");
    for (const wchar_t* form : {L"C:", L"C:\\", L"c"})
        EXPECT_EQ(GetVolumeSerialNumber(form), serial) << form;
    for (const wchar_t* other : {L"", L"C:\\x", L"CC", L"C:x", L"C\\"})
        EXPECT_EQ(GetVolumeSerialNumber(other), 0u) << other;
    EXPECT_EQ(GetVolumeSerialNumber(Letter(DosDevices::FreeLetter())), 0u);
}

TEST(Volumes, LabelAndDriveList) {
    EXPECT_EQ(GetVolumeLabel(L""), L"");
    EXPECT_EQ(GetVolumeLabel(L"C:\\"), GetVolumeLabel(L"C"));
    EXPECT_EQ(GetVolumeLabel(Letter(DosDevices::FreeLetter())), L"");

    std::list<std::wstring> drives = {L"kept"};
    ASSERT_EQ(GetLogicalDriveList(drives), 1);
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives.front(), L"kept") << "the list is appended to, not cleared";
    drives.pop_front();
    DWORD mask = GetLogicalDrives();
    size_t expected = 0;
    for (int i = 0; i < 26; ++i) expected += (mask >> i) & 1;
    EXPECT_EQ(drives.size(), expected);
    for (const auto& d : drives) {
        ASSERT_EQ(d.size(), 2u) << d;
        EXPECT_EQ(d[1], L':');
        EXPECT_TRUE(mask & (1u << (towupper(d[0]) - L'A'))) << d;
    }
}

TEST(Volumes, PhysicalDriveAndDiskLength) {
    EXPECT_EQ(GetPhysicalDriveOfVolume(L""), L"");
    EXPECT_EQ(GetPhysicalDriveOfVolume(Letter(DosDevices::FreeLetter())), L"");
    EXPECT_EQ(GetDiskLength(L"\\\\.\\VostrelNoSuchDevice"), 0u);
    // Wine may not answer the extent query; where it does, the disk must be readable.
    std::wstring disk = GetPhysicalDriveOfVolume(L"C:");
    if (!disk.empty()) {
        EXPECT_EQ(disk.compare(0, 17, L"\\\\.\\PhysicalDrive"), 0) << disk;
        EXPECT_TRUE(IsDecimalNumber(disk.substr(17)) && disk.size() > 17) << disk;
    }
}
