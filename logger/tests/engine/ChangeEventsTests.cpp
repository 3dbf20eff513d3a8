#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/ChangeEvents.h"
#include "ChangeEventsTestUtil.h"
#include "engine/LoadPointTypesLogger.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Registry.h"

namespace {

// A CLSID that no prefix registers, made fresh for each run.
std::wstring TestClassId() { return TRVUtilities::NewGuidText(); }

// Registers a class name below HKLM for the test and removes it afterwards.
class TestClassKey {
public:
    TestClassKey(const std::wstring& keyBelowMachine, const std::wstring& name) : path_(keyBelowMachine) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        TRVUtilities::UniqueRegKey hold(key);
        EXPECT_EQ(TRVUtilities::RegWriteString(key, L"", name), 1);
    }
    ~TestClassKey() { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), KEY_WOW64_64KEY, 0); }

private:
    std::wstring path_;
};

}  // namespace

TEST(RegistryEvent, KeepsTheChangeAndTheMatchingWatch) {
    const RegistryChange change =
        TestChange(L"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"Tool",
                   REG_EVENT_DELETE_VALUE, REG_EXPAND_SZ, {L"%ProgramFiles%\\tool.exe"});
    const VostrelRegistryEvent event(change, WK_RUN, 0);
    EXPECT_EQ(event.GetWatchKind(), 1u);
    EXPECT_EQ(event.GetTimeText(), L"2026-12-14 10:11:12");
    EXPECT_EQ(event.GetOperation(), 2u);
    EXPECT_EQ(event.GetKey().ToString(1),
              L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
    EXPECT_EQ(event.GetKey().GetAllowWildcards(), 0u);
    EXPECT_EQ(event.GetValueName(), L"Tool");
    EXPECT_EQ(event.GetValueType(), static_cast<std::uint32_t>(REG_EXPAND_SZ));
    EXPECT_EQ(event.GetIndirectionLevel(), 0u);
    EXPECT_EQ(event.GetDataText(0), L"%ProgramFiles%\\tool.exe");

    // A path the parser rejects still gives an event, with no key.
    const VostrelRegistryEvent odd(TestChange(L"\\Device\\x", L"v"), WK_RUN, 0);
    EXPECT_EQ(odd.GetKey().GetRoot(), 0u);
    EXPECT_EQ(odd.GetKey().GetSegmentCount(), 0);
    EXPECT_EQ(odd.GetEntryName(), L"v");
}

TEST(RegistryEvent, DataTextsFollowTheValueType) {
    const std::wstring key = L"\\REGISTRY\\MACHINE\\SOFTWARE\\X";
    struct Case {
        const char* what;
        std::uint32_t type;
        std::vector<std::wstring> texts;
        std::vector<BYTE> data;
        std::vector<std::wstring> expectedTexts;
        std::vector<BYTE> expectedRaw;
    };
    const Case cases[] = {
        {"dword 1", REG_DWORD, {L"1"}, {1, 0, 0, 0}, {L"1"}, {}},
        {"deleted value without data", REG_SZ, {}, {}, {L""}, {}},
        {"type without text form", REG_QWORD, {}, {1, 2, 3, 4, 5, 6, 7, 8}, {L""}, {}},
        {"string", REG_SZ, {L"a.exe"}, {'a', 0}, {L"a.exe"}, {}},
        {"multi-string items", REG_MULTI_SZ, {L"a", L"b", L""}, {}, {L"a", L"b", L""}, {}},
        {"multi-string without items", REG_MULTI_SZ, {}, {0, 0}, {}, {}},
        {"binary keeps its bytes", REG_BINARY, {L"01 ab ff"}, {0x01, 0xAB, 0xFF}, {L"01 ab ff"},
         {0x01, 0xAB, 0xFF}},
        {"binary without data", REG_BINARY, {}, {}, {L""}, {}},
    };
    for (const Case& c : cases) {
        const VostrelRegistryEvent event(TestChange(key, L"v", REG_EVENT_SET_VALUE, c.type, c.texts, c.data), WK_RUN, 0);
        ASSERT_EQ(event.GetDataCount(), c.expectedTexts.size()) << c.what;
        for (std::uint32_t i = 0; i < event.GetDataCount(); ++i)
            EXPECT_EQ(event.GetDataText(i), c.expectedTexts[i]) << c.what;
        EXPECT_EQ(event.GetDataText(event.GetDataCount()), L"") << c.what;
        EXPECT_EQ(event.GetDataText(1000), L"") << c.what;
        EXPECT_EQ(event.GetRawDataSize(), c.expectedRaw.size()) << c.what;
        if (c.expectedRaw.empty()) {
            EXPECT_EQ(event.GetRawData(), nullptr) << c.what;
        } else {
            ASSERT_NE(event.GetRawData(), nullptr) << c.what;
            EXPECT_EQ(std::vector<BYTE>(event.GetRawData(), event.GetRawData() + event.GetRawDataSize()),
                      c.expectedRaw)
                << c.what;
        }
    }
}

TEST(RegistryEvent, EntryNameRuleOfEveryWatchKind) {
    // The rule for each kind without indirection, as the load-point kinds
    // define where their entry's name lies.
    const std::set<unsigned> valueName = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 16,
                                          17, 18, 19, 22, 25, 26, 32, 33, 34, 35, 36, 37, 38, 39, 40,
                                          41, 46, 47, 50, 53, 71};
    const std::set<unsigned> lastSegment = {14, 15, 20, 23, 24, 29, 30, 31, 42, 43, 44, 45, 48, 49, 51,
                                            52, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67,
                                            72, 73};
    const std::set<unsigned> secondLast = {21, 68, 69};
    for (unsigned kind = 0; kind <= 120; ++kind) {
        EntryNameSource expected = EntryNameSource::Empty;
        if (valueName.count(kind)) expected = EntryNameSource::ValueName;
        if (lastSegment.count(kind)) expected = EntryNameSource::LastKeySegment;
        if (secondLast.count(kind)) expected = EntryNameSource::SecondLastKeySegment;
        EXPECT_EQ(EntryNameSourceOf(kind, 0), expected) << "watch kind " << kind;
        // A watch that follows a class registration always names the class.
        EXPECT_EQ(EntryNameSourceOf(kind, 7), EntryNameSource::ClassDisplayName) << "watch kind " << kind;
    }
}

TEST(RegistryEvent, ScopeAndEntryNameFromNativePaths) {
    struct Case {
        const wchar_t* path;
        const wchar_t* value;
        unsigned kind;
        const wchar_t* scope;
        const wchar_t* entryName;
    };
    const Case cases[] = {
        {L"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"Tool", 1, L"",
         L"Tool"},
        {L"\\REGISTRY\\USER\\S-1-5-21-1-2-3-1000\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
         L"Tool", 5, L"S-1-5-21-1-2-3-1000", L"Tool"},
        {L"\\REGISTRY\\USER\\.DEFAULT\\Control Panel\\Desktop", L"SCRNSAVE.EXE", 53, L".DEFAULT",
         L"SCRNSAVE.EXE"},
        {L"\\REGISTRY\\USER\\S-1-5-21-1-2-3-1000_Classes\\exefile\\shell\\open\\command", L"", 96,
         L"S-1-5-21-1-2-3-1000", L""},
        {L"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet002\\Services\\Foo", L"ImagePath", 20,
         L"ControlSet002", L"Foo"},
        {L"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Foo", L"Start", 30,
         L"CurrentControlSet", L"Foo"},
        {L"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\Foo\\Parameters", L"ServiceDll", 21,
         L"ControlSet001", L"Foo"},
        {L"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\Net\\NetworkProvider", L"Name", 69,
         L"ControlSet001", L"Net"},
        {L"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Control\\NetworkProvider\\Order",
         L"ProviderOrder", 70, L"ControlSet001", L""},
        {L"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Control\\Session Manager", L"BootExecute", 71,
         L"ControlSet001", L"BootExecute"},
        {L"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\"
         L"crypt",
         L"DLLName", 14, L"", L"crypt"},
        {L"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
         L"Objects\\{B}",
         L"", 23, L"", L"{B}"},
        {L"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ShellServiceObjectDelayLoad",
         L"Thing", 16, L"", L"Thing"},
        {L"\\REGISTRY\\MACHINE\\SOFTWARE\\Kelmar Verozaru\\Vostrel", L"TessikProfile", 89, L"", L""},
        {L"\\REGISTRY\\USER\\S-1-5-18\\SOFTWARE\\Kelmar Verozaru\\Vostrel\\URLTracker", L"x", 97,
         L"S-1-5-18", L""},
    };
    for (const Case& c : cases) {
        const VostrelRegistryEvent event(TestChange(c.path, c.value), c.kind, 0);
        EXPECT_EQ(event.GetScope(), c.scope) << c.path;
        EXPECT_EQ(event.GetEntryName(), c.entryName) << c.path;
    }
}

TEST(RegistryEvent, ClassKeyFollowsTheViewOfTheWatchedKey) {
    struct Case {
        const wchar_t* key;
        const wchar_t* classKey;
    };
    const Case cases[] = {
        {L"SOFTWARE\\Classes\\CLSID\\{A}\\InProcServer32", L"SOFTWARE\\Classes\\CLSID\\{A}"},
        {L"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{A}\\InProcServer32",
         L"SOFTWARE\\Wow6432Node\\Classes\\CLSID\\{A}"},
        {L"SOFTWARE\\wow6432node\\Classes\\CLSID\\{A}\\InProcServer32",
         L"SOFTWARE\\Wow6432Node\\Classes\\CLSID\\{A}"},
        {L"SOFTWARE\\Classes\\CLSID\\{A}", L"SOFTWARE\\Classes\\CLSID\\CLSID"},
        {L"SOFTWARE", L""},
        {L"", L""},
    };
    for (const Case& c : cases) {
        KeyPath key;
        key.SetPath(KEY_ROOT_MACHINE, c.key, 0);
        EXPECT_EQ(ClassKeyOfEventKey(key), c.classKey) << c.key;
    }
}

TEST(RegistryEvent, ClassDisplayNamesComeFromThePrefixClassKeys) {
    // Wine registers the shell link class in every prefix.
    const std::wstring shortcut = L"{00021401-0000-0000-C000-000000000046}";
    const std::wstring clsid = TestClassId();
    const std::wstring native = L"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\CLSID\\";
    const std::wstring wow = L"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\Wow6432Node\\CLSID\\";
    // Registered in the 32-bit view only, written where the 32-bit view keeps it.
    const TestClassKey wowClass(L"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\" + clsid, L"Vostrel test class");

    struct Case {
        std::wstring key;
        unsigned kind;
        unsigned indirection;
        std::wstring entryName;
    };
    const Case cases[] = {
        {native + shortcut + L"\\InProcServer32", WK_SHELL_DELAY_LOAD, 3, L"Shortcut"},
        {native + shortcut + L"\\InProcServer32", WK_IE_EXTENSION, 3, L"Shortcut"},
        {native + shortcut + L"\\InProcServer32", WK_ICON_OVERLAY, 3, L"Shortcut"},
        {native + shortcut + L"\\InProcServer32", WK_TASK_CACHE, 3, L"Shortcut"},
        {wow + clsid + L"\\InProcServer32", WK_SHELL_DELAY_LOAD_WOW64, 4, L"Vostrel test class"},
        {wow + clsid + L"\\InProcServer32", WK_SHELL_EXECUTE_HOOK_WOW64, 4, L"Vostrel test class"},
        {wow + clsid + L"\\InProcServer32", WK_TASK_CACHE, 4, L"Vostrel test class"},
        // The 32-bit class is not registered natively, the native one not in
        // the 32-bit view.
        {native + clsid + L"\\InProcServer32", WK_SHELL_DELAY_LOAD, 4, L""},
        {wow + shortcut + L"\\InProcServer32", WK_PROTOCOL_HANDLER_WOW64, 4, L""},
        // Without indirection the family's own rule holds.
        {native + shortcut + L"\\InProcServer32", WK_ICON_OVERLAY, 0, L"InProcServer32"},
        {native + shortcut + L"\\InProcServer32", WK_SHELL_DELAY_LOAD, 0, L""},
    };
    for (const Case& c : cases) {
        const VostrelRegistryEvent event(TestChange(c.key, L""), c.kind, c.indirection);
        EXPECT_EQ(event.GetEntryName(), c.entryName) << c.key << " kind " << c.kind;
    }
    EXPECT_EQ(ReadClassDisplayName(L"SOFTWARE\\Classes\\CLSID\\" + shortcut), L"Shortcut");
    EXPECT_EQ(ReadClassDisplayName(L"SOFTWARE\\Wow6432Node\\Classes\\CLSID\\" + clsid), L"Vostrel test class");
    EXPECT_EQ(ReadClassDisplayName(L"SOFTWARE\\Classes\\CLSID\\" + TestClassId()), L"");
    EXPECT_EQ(ReadClassDisplayName(L""), L"");
}

TEST(FileEvent, KeepsPathUserAndFileName) {
    struct Case {
        const wchar_t* path;
        const wchar_t* fileName;
    };
    const Case cases[] = {
        {L"C:\\users\\root\\Start Menu\\Programs\\Startup\\tool.lnk", L"tool.lnk"},
        {L"tool.lnk", L"tool.lnk"},
        {L"C:\\dir\\", L""},
        {L"", L""},
    };
    for (const Case& c : cases) {
        const VostrelFileEvent event(WK_USER_STARTUP_FOLDER, L"2026-12-14 10:11:12", c.path, L"root");
        EXPECT_EQ(event.GetWatchKind(), 28u);
        EXPECT_EQ(event.GetTimeText(), L"2026-12-14 10:11:12");
        EXPECT_EQ(event.GetPath(), c.path);
        EXPECT_EQ(event.GetUserId(), L"root");
        EXPECT_EQ(event.GetFileName(), c.fileName) << c.path;
    }
}

namespace {

// The getters of the collector's registry entry, over fixed values.
class FakeRegistryEntry {
public:
    std::wstring time = L"2026-12-14 10:11:12";
    std::uint32_t operation = 1;
    std::wstring keyPath;
    std::wstring valueName;
    std::uint32_t type = REG_SZ;
    std::vector<std::wstring> texts;
    std::vector<BYTE> data;

    const std::wstring& GetTimeText() const { return time; }
    std::uint32_t GetOperation() const { return operation; }
    const std::wstring& GetKeyPath() const { return keyPath; }
    const std::wstring& GetValueName() const { return valueName; }
    std::uint32_t GetValueType() const { return type; }
    std::uint32_t GetDataItemCount() const { return type == REG_MULTI_SZ ? texts.size() : 0; }
    int GetData(BYTE* buffer, unsigned long long& size) const {
        if (data.empty()) return 0;
        if (!buffer) {
            size = data.size();
            return 1;
        }
        if (data.size() > size) return 0;
        std::copy(data.begin(), data.end(), buffer);
        return 1;
    }
    int GetDataText(std::wstring& out, std::uint32_t index) const {
        if (index >= texts.size()) return 0;
        out = texts[index];
        return 1;
    }
};

}  // namespace

TEST(RegistryEvent, DriverEntriesGiveTheirTextsAndBinaryBytes) {
    FakeRegistryEntry entry;
    entry.keyPath = L"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Control\\Session Manager";
    entry.valueName = L"BootExecute";
    entry.type = REG_MULTI_SZ;
    entry.texts = {L"autocheck autochk *", L"x.exe", L""};
    entry.data = {1, 2};
    RegistryChange change = RegistryChangeFromEntry(entry);
    EXPECT_EQ(change.timeText, entry.time);
    EXPECT_EQ(change.operation, 1u);
    EXPECT_EQ(change.keyPath, entry.keyPath);
    EXPECT_EQ(change.valueName, L"BootExecute");
    EXPECT_EQ(change.valueType, static_cast<std::uint32_t>(REG_MULTI_SZ));
    EXPECT_EQ(change.dataTexts, entry.texts);
    EXPECT_TRUE(change.data.empty()) << "raw bytes only for REG_BINARY";

    entry.type = REG_BINARY;
    entry.texts = {L"01 ab ff"};
    entry.data = {0x01, 0xAB, 0xFF};
    change = RegistryChangeFromEntry(entry);
    EXPECT_EQ(change.dataTexts, std::vector<std::wstring>{L"01 ab ff"});
    EXPECT_EQ(change.data, entry.data);

    // A deleted value: no data, no text; the event still has one empty text.
    entry.operation = 2;
    entry.type = REG_SZ;
    entry.texts.clear();
    entry.data.clear();
    change = RegistryChangeFromEntry(entry);
    EXPECT_TRUE(change.dataTexts.empty());
    const VostrelRegistryEvent event(change, WK_BOOT_EXECUTE, 0);
    EXPECT_EQ(event.GetOperation(), 2u);
    EXPECT_EQ(event.GetDataCount(), 1u);
    EXPECT_EQ(event.GetDataText(0), L"");
    EXPECT_EQ(event.GetScope(), L"ControlSet001");
    EXPECT_EQ(event.GetEntryName(), L"BootExecute");
}
