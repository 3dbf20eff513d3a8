// List values (separators, trimming, multi-strings, per-control-set changes),
// image debuggers and Active Setup components.

#include <cstring>
#include <list>

#include "EngineFamilyTestUtil.h"
#include "families/EngineLists.h"
#include "engine/LoadPointTypesLogger.h"

namespace {

std::vector<std::wstring> Stored(const std::list<std::wstring>& items) {
    std::vector<std::wstring> out;
    for (const std::wstring& item : items) {
        const std::wstring t = TRVUtilities::TrimW(item);
        if (!t.empty()) out.push_back(t);
    }
    return out;
}

std::vector<BYTE> Multi(const std::wstring& units) {
    std::vector<BYTE> bytes(units.size() * 2);
    std::memcpy(bytes.data(), units.data(), bytes.size());
    return bytes;
}

const std::wstring kSet1 = L"ControlSet971";
const std::wstring kSet2 = L"ControlSet972";
std::wstring LsaKey(const std::wstring& set) {
    return L"\\REGISTRY\\MACHINE\\SYSTEM\\" + set + L"\\Control\\Lsa";
}
const std::wstring kComponents = L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components";

}  // namespace

TEST(ListValueItems, SeparatorsTrimmingAndEmptyItemsByType) {
    struct Case {
        int type;
        std::wstring text;
        std::vector<std::wstring> items;
    };
    const Case cases[] = {
        {LP_APPINIT_DLLS, L"a.dll, b.dll  c.dll", {L"a.dll", L"b.dll", L"c.dll"}},
        {LP_APPINIT_DLLS_WOW64, L"\ta.dll ,,b.dll\r\n", {L"a.dll", L"b.dll"}},
        {LP_USERINIT, L"a.dll, b.dll  c.dll", {L"a.dll", L"b.dll  c.dll"}},
        {LP_USERINIT,
         L"C:\\Windows\\system32\\userinit.exe,",
         {L"C:\\Windows\\system32\\userinit.exe"}},
        {LP_BOOT_EXECUTE, L"autocheck autochk *", {L"autocheck autochk *"}},
        {LP_SECURITY_PROVIDERS, L" , ,", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Stored(SplitListText(c.text, c.type)), c.items) << c.text;
}

TEST(ListValueItems, ValueDataByRegistryType) {
    struct Case {
        DWORD valueType;
        std::wstring units;  // the data, NULs included
        int result;
        std::vector<std::wstring> items;
    };
    const Case cases[] = {
        {REG_MULTI_SZ, std::wstring(L"msv1_0\0\0", 8), 1, {L"msv1_0"}},
        // An item with a comma is not split; the list ends at two NULs.
        {REG_MULTI_SZ, std::wstring(L"a,b\0c\0\0d\0", 10), 1, {L"a,b", L"c"}},
        // Characters after the last NUL are no item.
        {REG_MULTI_SZ, std::wstring(L"a\0tail", 6), 1, {L"a"}},
        {REG_SZ, std::wstring(L"x.dll,y.dll\0junk", 16), 1, {L"x.dll", L"y.dll"}},
        {REG_EXPAND_SZ, std::wstring(L"x.dll", 5), 1, {L"x.dll"}},
        {REG_DWORD, std::wstring(L"ab", 2), 0, {}},
    };
    for (const Case& c : cases) {
        const std::vector<BYTE> data = Multi(c.units);
        std::list<std::wstring> items{L"stale"};
        EXPECT_EQ(ListItemsOfValue(c.valueType, data.data(), static_cast<DWORD>(data.size()),
                                   LP_AUTHENTICATION_PACKAGES, items),
                  c.result);
        EXPECT_EQ(Stored(items), c.items) << c.units.c_str();
    }
    // An odd last byte is not half a character.
    std::list<std::wstring> items;
    const BYTE odd[] = {'a', 0, 0, 0, 'b'};
    ListItemsOfValue(REG_MULTI_SZ, odd, sizeof(odd), LP_USERINIT, items);
    EXPECT_EQ(Stored(items), std::vector<std::wstring>{L"a"});
}

TEST_F(EngineFamilyTest, ListChangesArePerControlSet) {
    LoadPointChangeList changes;
    auto set = [&](const std::wstring& cs, const std::wstring& text) {
        changes.clear();
        HandleListValueChange(engine,
                              Event(WK_NOTIFICATION_PACKAGES, REG_EVENT_SET_VALUE, LsaKey(cs),
                                    L"Notification Packages", {text}),
                              changes);
        return Summary(changes);
    };
    EXPECT_EQ(set(kSet1, L"scecli, rassfm"),
              (std::vector<std::wstring>{L"5:scecli@ControlSet971 scecli|",
                                         L"5:rassfm@ControlSet971 rassfm|"}));
    EXPECT_EQ(set(kSet2, L"scecli,rassfm"),
              (std::vector<std::wstring>{L"5:scecli@ControlSet972 scecli|",
                                         L"5:rassfm@ControlSet972 rassfm|"}));
    // Unchanged (spacing aside): nothing to report.
    EXPECT_TRUE(set(kSet1, L" scecli ,rassfm,").empty());
    // One removed and one added: the added first; the other set untouched.
    EXPECT_EQ(set(kSet1, L"scecli,pwfilt"),
              (std::vector<std::wstring>{L"5:pwfilt@ControlSet971 pwfilt|",
                                         L"7:rassfm@ControlSet971 rassfm|"}));
    EXPECT_EQ(Rows(LP_NOTIFICATION_PACKAGES, kSet2),
              (std::vector<std::wstring>{L"scecli=scecli|", L"rassfm=rassfm|"}));

    // A multi-string: its items as they stand, a comma included.
    changes.clear();
    HandleListValueChange(engine,
                          Event(WK_AUTHENTICATION_PACKAGES, REG_EVENT_SET_VALUE, LsaKey(kSet1),
                                L"Authentication Packages", {L"msv1_0", L"a,b"}, REG_MULTI_SZ),
                          changes);
    EXPECT_EQ(Rows(LP_AUTHENTICATION_PACKAGES, kSet1),
              (std::vector<std::wstring>{L"msv1_0=msv1_0|", L"a,b=a,b|"}));

    // The value deleted in one control set: that set's rows only.
    changes.clear();
    HandleListValueChange(engine,
                          Event(WK_NOTIFICATION_PACKAGES, REG_EVENT_DELETE_VALUE, LsaKey(kSet1),
                                L"Notification Packages"),
                          changes);
    EXPECT_EQ(Summary(changes), (std::vector<std::wstring>{L"7:scecli@ControlSet971 scecli|",
                                                           L"7:pwfilt@ControlSet971 pwfilt|"}));
    EXPECT_TRUE(Rows(LP_NOTIFICATION_PACKAGES, kSet1).empty());
    EXPECT_EQ(Rows(LP_NOTIFICATION_PACKAGES, kSet2).size(), 2u);
}

TEST_F(EngineFamilyTest, MachineListValuesChangeLive) {
    const std::wstring key =
        L"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
    LoadPointChangeList changes;
    HandleListValueChange(
        engine, Event(WK_APPINIT_DLLS, REG_EVENT_SET_VALUE, key, L"AppInit_DLLs", {L"a.dll b.dll"}),
        changes);
    EXPECT_EQ(Rows(LP_APPINIT_DLLS, L""),
              (std::vector<std::wstring>{L"a.dll=a.dll|", L"b.dll=b.dll|"}));
    changes.clear();
    // Another type is no list: every item goes.
    HandleListValueChange(
        engine, Event(WK_APPINIT_DLLS, REG_EVENT_SET_VALUE, key, L"AppInit_DLLs", {}, REG_DWORD),
        changes);
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_TRUE(Rows(LP_APPINIT_DLLS, L"").empty());
}

TEST_F(EngineFamilyTest, ScansListValuesDebuggersAndActiveSetup) {
    Own(L"SYSTEM\\" + kSet1);
    Own(L"SYSTEM\\" + kSet2);
    const std::wstring lsa1 = L"SYSTEM\\" + kSet1 + L"\\Control\\Lsa";
    const std::vector<BYTE> packages = Multi(std::wstring(L"kerberos\0msv1_0\0\0", 17));
    Write(lsa1, L"Verozaru Packages", REG_MULTI_SZ, packages.data(),
          static_cast<DWORD>(packages.size()));
    WriteText(L"SYSTEM\\" + kSet2 + L"\\Control\\Session Manager", L"BootExecute",
              L"autocheck autochk *");
    const DWORD number = 5;
    Write(lsa1, L"Notification Packages", REG_DWORD, &number, sizeof(number));

    const std::wstring ifeo =
        L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\";
    Own(ifeo + L"vostrel-none.exe");
    Own(ifeo + L"vostrel-dbg.exe");
    Write(ifeo + L"vostrel-none.exe", L"", REG_SZ, nullptr, 0);
    WriteText(ifeo + L"vostrel-dbg.exe", L"Debugger", L"C:\\dbg.exe -x");

    const std::wstring empty = kComponents + L"\\{VOSTREL-EMPTY}";
    const std::wstring full = kComponents + L"\\{VOSTREL-FULL}";
    Own(empty);
    Own(full);
    WriteText(empty, L"StubPath", L"");
    WriteText(full, L"StubPath", L"C:\\setup.exe /user");
    WriteText(full, L"", L"Vostrel component");

    engine.LoadControlSets();
    ScanControlSetLists(engine);
    ScanImageDebuggers(engine, 0);
    ScanActiveSetup(engine, 0);
    EXPECT_EQ(Rows(LP_SECURITY_PACKAGES, kSet1),
              (std::vector<std::wstring>{L"kerberos=kerberos|", L"msv1_0=msv1_0|"}));
    EXPECT_EQ(Rows(LP_BOOT_EXECUTE, kSet2),
              (std::vector<std::wstring>{L"autocheck autochk *=autocheck autochk *|"}));
    EXPECT_TRUE(Rows(LP_NOTIFICATION_PACKAGES, kSet1).empty());
    EXPECT_EQ(Find(LP_IMAGE_DEBUGGER, L"", L"vostrel-none.exe").GetRowCount(), 0u);
    ASSERT_EQ(Find(LP_IMAGE_DEBUGGER, L"", L"vostrel-dbg.exe").GetRowCount(), 1u);
    EXPECT_EQ(Find(LP_IMAGE_DEBUGGER, L"", L"vostrel-dbg.exe").GetCommandLine(0),
              L"C:\\dbg.exe -x");
    EXPECT_EQ(Find(LP_ACTIVE_SETUP, L"", L"{VOSTREL-EMPTY}").GetRowCount(), 0u);
    ASSERT_EQ(Find(LP_ACTIVE_SETUP, L"", L"{VOSTREL-FULL}").GetRowCount(), 1u);
    EXPECT_EQ(Find(LP_ACTIVE_SETUP, L"", L"{VOSTREL-FULL}").GetDisplayName(0),
              L"Vostrel component");
}

TEST_F(EngineFamilyTest, ActiveSetupStubPathAndNameLive) {
    const std::wstring path = kComponents + L"\\{VOSTREL-LIVE}";
    Own(path);
    WriteText(path, L"", L"Live component");
    const std::wstring key = L"\\REGISTRY\\MACHINE\\" + path;
    LoadPointChangeList changes;
    auto run = [&](std::uint32_t kind, std::uint32_t op, const std::wstring& value,
                   std::vector<std::wstring> texts) {
        changes.clear();
        HandleActiveSetupChange(engine, Recorded(kind, op, key, value, std::move(texts)), changes);
        return Summary(changes);
    };
    // An empty command is no load point.
    EXPECT_TRUE(run(WK_ACTIVE_SETUP_STUB_PATH, REG_EVENT_SET_VALUE, L"StubPath", {L""}).empty());
    EXPECT_TRUE(run(WK_ACTIVE_SETUP_NAME, REG_EVENT_SET_VALUE, L"", {L"Other"}).empty());
    EXPECT_TRUE(run(WK_ACTIVE_SETUP_NAME, REG_EVENT_SET_VALUE, L"", {L"Live component"}).empty());
    EXPECT_EQ(run(WK_ACTIVE_SETUP_STUB_PATH, REG_EVENT_SET_VALUE, L"StubPath", {L"a.exe"}),
              std::vector<std::wstring>{L"5:Live component@ a.exe|"});
    EXPECT_EQ(Rows(LP_ACTIVE_SETUP, L""),
              std::vector<std::wstring>{L"{VOSTREL-LIVE}=a.exe|Live component"});
    EXPECT_TRUE(
        run(WK_ACTIVE_SETUP_STUB_PATH, REG_EVENT_SET_VALUE, L"StubPath", {L"A.EXE"}).empty());
    EXPECT_EQ(run(WK_ACTIVE_SETUP_STUB_PATH, REG_EVENT_SET_VALUE, L"StubPath", {L"b.exe"}),
              std::vector<std::wstring>{L"2:Live component@ b.exe|a.exe"});
    EXPECT_EQ(run(WK_ACTIVE_SETUP_NAME, REG_EVENT_SET_VALUE, L"", {L"Renamed"}),
              std::vector<std::wstring>{L"2:Renamed@ Renamed|Live component"});
    EXPECT_EQ(run(WK_ACTIVE_SETUP_NAME, REG_EVENT_DELETE_VALUE, L"", {}).size(), 1u);
    EXPECT_EQ(Rows(LP_ACTIVE_SETUP, L""), std::vector<std::wstring>{L"{VOSTREL-LIVE}=b.exe|"});
    // Cleared: deleted.
    EXPECT_EQ(run(WK_ACTIVE_SETUP_STUB_PATH, REG_EVENT_SET_VALUE, L"StubPath", {L""}),
              std::vector<std::wstring>{L"7:{VOSTREL-LIVE}@ b.exe|"});
    EXPECT_TRUE(Rows(LP_ACTIVE_SETUP, L"").empty());
    // Set again, then the value deleted: deleted; a second deletion: nothing.
    EXPECT_EQ(run(WK_ACTIVE_SETUP_STUB_PATH, REG_EVENT_SET_VALUE, L"StubPath", {L"c.exe"}).size(),
              1u);
    EXPECT_EQ(run(WK_ACTIVE_SETUP_STUB_PATH, REG_EVENT_DELETE_VALUE, L"StubPath", {}).size(), 1u);
    EXPECT_TRUE(run(WK_ACTIVE_SETUP_STUB_PATH, REG_EVENT_DELETE_VALUE, L"StubPath", {}).empty());
}

TEST_F(EngineFamilyTest, ActiveSetupRecordsHandledLateAreEachRecordedAndEndAsTheKeyShows) {
    // The command set, the name set twice, all handled after the last write
    // with the later records waiting: the component is added before its name
    // is known, each name record is a change of its own, and the row ends
    // as the key shows.
    const std::wstring path = kComponents + L"\\{VOSTREL-LATE}";
    Own(path);
    WriteText(path, L"StubPath", L"a.exe");
    WriteText(path, L"", L"New name");
    const std::wstring key = L"\\REGISTRY\\MACHINE\\" + path;
    LoadPointChangeList changes;
    HandleLate({{WK_ACTIVE_SETUP_STUB_PATH, REG_EVENT_SET_VALUE, key, L"StubPath", L"a.exe"},
                {WK_ACTIVE_SETUP_NAME, REG_EVENT_SET_VALUE, key, L"", L"Old name"},
                {WK_ACTIVE_SETUP_NAME, REG_EVENT_SET_VALUE, key, L"", L"New name"}},
               [&](const VostrelRegistryEvent& event) {
                   HandleActiveSetupChange(engine, event, changes);
               });
    EXPECT_EQ(Summary(changes),
              (std::vector<std::wstring>{L"5:{VOSTREL-LATE}@ a.exe|", L"2:Old name@ Old name|",
                                         L"2:New name@ New name|Old name"}));
    EXPECT_EQ(Rows(LP_ACTIVE_SETUP, L""),
              std::vector<std::wstring>{L"{VOSTREL-LATE}=a.exe|New name"});
}
