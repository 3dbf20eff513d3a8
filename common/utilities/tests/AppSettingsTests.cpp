#include <gtest/gtest.h>

#include <shlobj.h>

#include "RegistryTestUtil.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Registry.h"
#include "testsupport/TestSupport.h"

using namespace TRVUtilities;
using namespace regtest;
using testsupport::TempRegKey;

namespace {

// A program's settings class: one number and one text of its own.
class TestSettings : public TRVAppSettings {
public:
    DWORD number = 7;
    std::wstring text = L"default";
    int hookResult = 1;
    int loadCalls = 0;
    int saveCalls = 0;

    int LoadSettings(HKEY key) override {
        ++loadCalls;
        QueryRegistryDword(key, L"Number", number);
        QueryRegistryString(key, L"Text", text);
        return hookResult;
    }
    int SaveSettings(HKEY key) override {
        ++saveCalls;
        SetRegistryDword(key, L"Number", number);
        SetRegistryString(key, L"Text", text);
        return hookResult;
    }
};

std::wstring CommonAppData() {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

bool FolderExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void RemoveFolderTree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveFolderTree(folder + L"\\" + name);
            else
                DeleteFileW((folder + L"\\" + name).c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

// Settings of a company made up for one test: its keys under HKLM and HKCU
// and its data folder are removed afterwards.
class AppSettingsTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
            RegDeleteTreeW(root, (L"SOFTWARE\\" + company_).c_str());
        RemoveFolderTree(CommonAppData() + L"\\" + company_);
    }

    std::wstring KeyPath() const { return L"SOFTWARE\\" + company_ + L"\\Product"; }

    void InitSettings(TRVAppSettings& settings) const { settings.Init(company_, L"", L"Product"); }

    RawValue ReadValue(HKEY root, const wchar_t* name, REGSAM view = 0) const {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, KeyPath().c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
            return {};
        RawValue value = ReadRaw(key, name);
        RegCloseKey(key);
        return value;
    }

    void WriteProgramPath(const std::wstring& path) const {
        ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, KeyPath()));
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath().c_str(), 0, KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        ASSERT_TRUE(WriteRaw(key, L"ProgramPath", REG_SZ, Utf16Bytes(path + L'\0')));
        RegCloseKey(key);
    }

    const std::wstring company_ = testsupport::UniqueName(L"VostrelTestCo");
};

}  // namespace

TEST(AppSettings, ProductNamesGiveKeyAndFolders) {
    TRVAppSettings settings;
    settings.Init(L"Kelmar Verozaru", L"", L"Vostrel");
    EXPECT_EQ(settings.GetKeyPath(), L"SOFTWARE\\Kelmar Verozaru\\Vostrel");
    EXPECT_EQ(settings.GetDataFolder(), CommonAppData() + L"\\Kelmar Verozaru\\Vostrel");
    EXPECT_EQ(settings.GetLogFolder(), settings.GetDataFolder() + L"\\Logs");
    EXPECT_TRUE(FolderExists(settings.GetDataFolder()));
    EXPECT_TRUE(FolderExists(settings.GetLogFolder()));
    EXPECT_EQ(settings.GetCompany(), L"Kelmar Verozaru");
    EXPECT_EQ(settings.GetProductLine(), L"");
    EXPECT_EQ(settings.GetProduct(), L"Vostrel");
}

TEST(AppSettings, MachineNameIsTheComputerName) {
    wchar_t expected[260] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"COMPUTERNAME", expected, 260), 0u);
    TRVAppSettings settings;
    EXPECT_EQ(settings.GetMachineName(), expected);
    EXPECT_EQ(settings.GetProgramPath(), L"");
    EXPECT_EQ(settings.GetKeyPath(), L"") << "nothing before Init";
}

TEST_F(AppSettingsTest, ProductLineGoesAfterTheCompanyInTheKeyAndBeforeItInTheFolder) {
    const std::wstring line = testsupport::UniqueName(L"VostrelLine");
    TRVAppSettings settings;
    settings.Init(company_, line, L"Tool");
    EXPECT_EQ(settings.GetKeyPath(), L"SOFTWARE\\" + company_ + L"\\" + line + L"\\Tool");
    EXPECT_EQ(settings.GetDataFolder(),
              CommonAppData() + L"\\" + line + L"\\" + company_ + L"\\Tool");
    EXPECT_TRUE(FolderExists(settings.GetLogFolder()));
    RemoveFolderTree(CommonAppData() + L"\\" + line);
}

TEST_F(AppSettingsTest, EmptyCompanyOrProductTouchesNothing) {
    struct Case {
        std::wstring company;
        std::wstring product;
    } cases[] = {{company_, L""}, {L"", L"Product"}};
    for (const auto& c : cases) {
        TestSettings settings;
        settings.Init(c.company, L"", c.product);
        EXPECT_EQ(settings.GetKeyPath(), L"");
        EXPECT_EQ(settings.Load(0), 0);
        EXPECT_EQ(settings.Save(0), 0);
        EXPECT_EQ(settings.DeleteKey(0), 0);
        EXPECT_EQ(settings.loadCalls + settings.saveCalls, 0);
    }
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + company_));
}

TEST_F(AppSettingsTest, LoadCreatesTheKeyAndReturnsTheHooksResult) {
    for (int hookResult : {1, 0}) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\" + company_).c_str());
        TestSettings settings;
        InitSettings(settings);
        settings.SetProgramPath(L"C:\\Before");
        settings.hookResult = hookResult;
        RemoveFolderTree(settings.GetDataFolder());
        EXPECT_EQ(settings.Load(0), hookResult);
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, KeyPath()));
        EXPECT_EQ(settings.loadCalls, 1);
        EXPECT_EQ(settings.GetProgramPath(), L"C:\\Before") << "no value: path kept";
        EXPECT_TRUE(FolderExists(settings.GetDataFolder())) << "Load makes the data folder again";
    }

    WriteProgramPath(L"C:\\Installed");
    TRVAppSettings base;
    InitSettings(base);
    EXPECT_EQ(base.Load(0), 0) << "the base hook's 0 is the result";
    EXPECT_EQ(base.GetProgramPath(), L"C:\\Installed") << "though the path was read";
}

TEST_F(AppSettingsTest, SaveAndLoadRoundTrip) {
    for (int currentUser : {0, 1}) {
        TestSettings saved;
        InitSettings(saved);
        saved.SetProgramPath(L"C:\\Program Files\\Kelmar Verozaru\\Vostrel");
        saved.number = 0xFFFFFFFF;
        saved.text = L"\u65e5\u672c";
        ASSERT_EQ(saved.Save(currentUser), 1) << currentUser;

        const HKEY root = currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        RawValue path = ReadValue(root, L"ProgramPath");
        ASSERT_TRUE(path.present);
        EXPECT_EQ(path.type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(path.bytes, Utf16Bytes(saved.GetProgramPath() + L'\0'));

        TestSettings loaded;
        InitSettings(loaded);
        ASSERT_EQ(loaded.Load(currentUser), 1);
        EXPECT_EQ(loaded.GetProgramPath(), saved.GetProgramPath());
        EXPECT_EQ(loaded.number, 0xFFFFFFFFu);
        EXPECT_EQ(loaded.text, L"\u65e5\u672c");
    }
}

TEST_F(AppSettingsTest, SaveBeforeLoadKeepsTheInstallersProgramPath) {
    WriteProgramPath(L"C:\\Installed");
    TestSettings fresh;
    InitSettings(fresh);
    EXPECT_EQ(fresh.Save(0), 1);
    EXPECT_EQ(fresh.saveCalls, 1) << "the hook still runs";
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, L"ProgramPath").bytes,
              Utf16Bytes(std::wstring(L"C:\\Installed") + L'\0'));

    TestSettings loaded;
    InitSettings(loaded);
    ASSERT_EQ(loaded.Load(0), 1);
    loaded.SetProgramPath(L"D:\\Moved");
    EXPECT_EQ(loaded.Save(0), 1);
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, L"ProgramPath").bytes,
              Utf16Bytes(std::wstring(L"D:\\Moved") + L'\0'));
}

TEST_F(AppSettingsTest, ProgramPathOf258CharactersIsReadAnd259AreNot) {
    struct Case {
        std::wstring stored;
        std::wstring expected;
    } cases[] = {
        {std::wstring(258, L'a'), std::wstring(258, L'a')},
        {std::wstring(259, L'b'), L"C:\\Before"},
        {L"", L"C:\\Before"},
    };
    for (const auto& c : cases) {
        WriteProgramPath(c.stored);
        TestSettings settings;
        InitSettings(settings);
        settings.SetProgramPath(L"C:\\Before");
        EXPECT_EQ(settings.Load(0), 1) << c.stored.size();
        EXPECT_EQ(settings.GetProgramPath(), c.expected) << c.stored.size();
    }
}

TEST_F(AppSettingsTest, DeleteKeyRemovesOnlyAKeyWithoutSubkeys) {
    TestSettings settings;
    InitSettings(settings);
    ASSERT_EQ(settings.Save(0), 1);
    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, KeyPath() + L"\\Child"));
    EXPECT_EQ(settings.DeleteKey(0), 0);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, KeyPath()));

    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, (KeyPath() + L"\\Child").c_str()), ERROR_SUCCESS);
    EXPECT_EQ(settings.DeleteKey(0), 1);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, KeyPath()));
    EXPECT_EQ(settings.DeleteKey(0), 0) << "already gone";
}

TEST_F(AppSettingsTest, KeyOpensInThe64BitViewWithTheSwitchAtZero) {
    const int saved = SetRegistryRedirection(0);
    TestSettings settings;
    InitSettings(settings);
    settings.SetProgramPath(L"C:\\x");
    const int result = settings.Save(0);
    SetRegistryRedirection(saved);
    ASSERT_EQ(result, 1);
    EXPECT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, L"ProgramPath", KEY_WOW64_64KEY).present);
    EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, L"ProgramPath", KEY_WOW64_32KEY).present)
        << "nothing under WOW6432Node";
}

// --- Value access for the hooks -------------------------------------------

TEST(AppSettingsValues, QueryRegistryStringReadsAtMost518Bytes) {
    TempRegKey tmp;
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        std::wstring text;
    } cases[] = {
        {"terminated", Utf16Bytes(std::wstring(L"abc") + L'\0'), 1, L"abc"},
        {"no terminator", Utf16Bytes(L"abc"), 1, L"abc"},
        {"zero bytes", std::string(), 1, L""},
        {"258 and terminator", Utf16Bytes(std::wstring(258, L'x') + L'\0'), 1,
         std::wstring(258, L'x')},
        {"259 and terminator", Utf16Bytes(std::wstring(259, L'z') + L'\0'), 0, L"previous"},
        {"odd size", Utf16Bytes(L"ab").substr(0, 3), 1, L"a"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteRaw(tmp.Key(), L"v", REG_SZ, c.bytes));
        std::wstring text = L"previous";
        EXPECT_EQ(TRVAppSettings::QueryRegistryString(tmp.Key(), L"v", text), c.result) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
    std::wstring text = L"previous";
    EXPECT_EQ(TRVAppSettings::QueryRegistryString(tmp.Key(), L"missing", text), 0);
    EXPECT_EQ(text, L"previous");
}

TEST(AppSettingsValues, QueryRegistryDwordReadsAtMostFourBytesOfAnyType) {
    TempRegKey tmp;
    struct Case {
        const char* what;
        DWORD type;
        std::string bytes;
        int result;
        DWORD value;
    } cases[] = {
        {"dword", REG_DWORD, std::string("\x01\x02\x03\x04", 4), 1, 0x04030201},
        {"two bytes", REG_BINARY, std::string("\x01\x02", 2), 1, 0x0201},
        {"no type check", REG_NONE, Utf16Bytes(L"ab"), 1, 0x00620061},
        {"eight bytes", REG_QWORD, std::string(8, '\1'), 0, 99},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteRaw(tmp.Key(), L"v", c.type, c.bytes));
        DWORD value = 99;
        EXPECT_EQ(TRVAppSettings::QueryRegistryDword(tmp.Key(), L"v", value), c.result) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }
    DWORD value = 99;
    EXPECT_EQ(TRVAppSettings::QueryRegistryDword(tmp.Key(), L"missing", value), 0);
    EXPECT_EQ(value, 99u);
}

TEST(AppSettingsValues, SettersWriteDwordAndTerminatedString) {
    TempRegKey tmp;
    EXPECT_EQ(TRVAppSettings::SetRegistryDword(tmp.Key(), L"d", 0x01020304), 1);
    EXPECT_EQ(TRVAppSettings::SetRegistryString(tmp.Key(), L"s", L"abc"), 1);
    RawValue d = ReadRaw(tmp.Key(), L"d");
    EXPECT_EQ(d.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(d.bytes, std::string("\x04\x03\x02\x01", 4));
    RawValue s = ReadRaw(tmp.Key(), L"s");
    EXPECT_EQ(s.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(s.bytes.size(), 8u);
}
