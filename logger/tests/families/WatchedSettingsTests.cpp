// The watched system settings: the scan after every full scan and the live
// change handler.

#include <map>

#include "SettingsTestEngine.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "families/WatchedSettings.h"

namespace {

using loggertest::SettingsEngineTest;

const std::wstring kPoliciesSystem =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
using SettingKey = std::pair<int, std::wstring>;
SettingKey Key(int type, const std::wstring& userId) {
    return {type, userId};
}

const std::wstring kShellFolders =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

TEST(WatchedSettingTable, EveryTypeHasItsPlaceAndTheScanListsAreRight) {
    for (std::int32_t type = SWT_FIRST; type <= SWT_LAST; ++type) {
        const WatchedSetting* setting = WatchedSettingOfType(type);
        ASSERT_NE(nullptr, setting) << type;
        EXPECT_EQ(type, setting->type);
    }
    EXPECT_EQ(nullptr, WatchedSettingOfType(0));
    EXPECT_EQ(nullptr, WatchedSettingOfType(21));
    EXPECT_STREQ(L"NoRun", WatchedSettingOfType(SWT_NO_RUN)->value);
    EXPECT_EQ(kPoliciesSystem, WatchedSettingOfType(SWT_NO_RUN)->key);
    EXPECT_TRUE(WatchedSettingOfType(SWT_TARVO_UID)->asString);
    for (std::int32_t type : kScannedUserSettings)
        EXPECT_TRUE(WatchedSettingOfType(type)->perUser) << type;
    for (std::int32_t type : kScannedMachineSettings)
        EXPECT_FALSE(WatchedSettingOfType(type)->perUser) << type;

    EXPECT_EQ(L"-1", SystemSettingDwordText(0xFFFFFFFFu));
    EXPECT_EQ(L"145", SystemSettingDwordText(145));
    EXPECT_EQ(L"-2147483648", SystemSettingDwordText(0x80000000u));
}

TEST_F(SettingsEngineTest, FirstScanStoresEveryRowWithOneEventAndRescansUpdateSilently) {
    const std::wstring policies = sid + L"\\" + kPoliciesSystem;
    loggertest::PutDword(HKEY_USERS, policies, L"NoRun", 0xFFFFFFFFu);
    loggertest::PutString(HKEY_USERS, policies, L"DisableTaskMgr",
                          L"1");  // not a DWORD
    loggertest::PutString(HKEY_USERS, sid + L"\\" + kShellFolders, L"Startup", L"C:\\Start");
    RefreshHives();
    const size_t hives = engine.GetUserHives().size();
    ASSERT_GE(hives, 1u);
    ASSERT_EQ(0u, Events().GetRowCount());

    ASSERT_EQ(1, engine.ScanSystemSettings());
    SystemSettingResultTable rows;
    ASSERT_EQ(1, Db().RequestSystemSettings(rows));
    ASSERT_EQ(7 + 11 * hives, rows.GetRowCount());
    std::map<std::pair<int, std::wstring>, std::pair<std::wstring, std::wstring>> byType;
    for (unsigned i = 0; i < rows.GetRowCount(); ++i) {
        const int r = static_cast<int>(i);
        EXPECT_EQ(0, rows.GetChangeEventKey(r));
        byType[Key(rows.GetType(r), rows.GetUserID(r))] = {rows.GetPath(r),
                                                           rows.GetCurrentValue(r)};
    }
    for (std::int32_t type : kScannedMachineSettings)
        EXPECT_EQ(1u, byType.count(Key(type, L""))) << type;
    for (const std::wstring& hive : engine.GetUserHives()) {
        for (std::int32_t type : kScannedUserSettings)
            EXPECT_EQ(1u, byType.count(Key(type, hive))) << type;
    }
    EXPECT_EQ(std::make_pair(kPoliciesSystem, std::wstring(L"-1")), byType[Key(SWT_NO_RUN, sid)]);
    EXPECT_EQ(L"", byType[Key(SWT_DISABLE_TASK_MGR, sid)].second);
    EXPECT_EQ(L"C:\\Start", byType[Key(SWT_USER_STARTUP, sid)].second);
    EXPECT_EQ(L"", byType[Key(SWT_NO_DRIVE_TYPE_AUTORUN, sid)].second);
    EXPECT_EQ(0u, byType.count(Key(SWT_TARVO_UID, L"")));

    ChangeEventResultTable events = Events();
    ASSERT_EQ(1u, events.GetRowCount());
    EXPECT_EQ(EVENT_SETTINGS_SCANNED, events.GetEventType(0));
    EXPECT_EQ(0, events.GetLoadPointKey(0));
    EXPECT_EQ(0, events.GetProcessEntryKey(0));

    // Changed while the service was stopped: the next scan stores it without
    // an event of its own, and adds one more summary event.
    loggertest::PutDword(HKEY_USERS, policies, L"NoRun", 1);
    ASSERT_EQ(1, engine.ScanSystemSettings());
    SystemSettingResultTable noRun;
    ASSERT_EQ(1, Db().FindSystemSetting(SWT_NO_RUN, sid, noRun));
    ASSERT_EQ(1u, noRun.GetRowCount());
    EXPECT_EQ(L"1", noRun.GetCurrentValue(0));
    EXPECT_EQ(0, noRun.GetChangeEventKey(0));
    events = Events();
    ASSERT_EQ(2u, events.GetRowCount());
    EXPECT_EQ(EVENT_SETTINGS_SCANNED, events.GetEventType(1));
    SystemSettingResultTable after;
    ASSERT_EQ(1, Db().RequestSystemSettings(after));
    EXPECT_EQ(7 + 11 * hives, after.GetRowCount());
}

TEST_F(SettingsEngineTest, LiveChangesAreRecordedOnlyWhenTheValueChanges) {
    const std::wstring product = L"\\REGISTRY\\MACHINE\\SOFTWARE\\Kelmar Verozaru\\Vostrel";
    engine.HandleSystemSettingEvent(
        TestEvent(WK_SYS_TARVO_UID, REG_EVENT_SET_VALUE, product, L"tarvo_uid", L"Abc-1"), 0);
    SystemSettingResultTable row;
    ASSERT_EQ(1, Db().FindSystemSetting(SWT_TARVO_UID, L"", row));
    ASSERT_EQ(1u, row.GetRowCount());
    EXPECT_EQ(L"SOFTWARE\\Kelmar Verozaru\\Vostrel", row.GetPath(0));
    EXPECT_EQ(L"Abc-1", row.GetCurrentValue(0));
    ChangeEventResultTable events = Events();
    ASSERT_EQ(1u, events.GetRowCount());
    EXPECT_EQ(EVENT_SETTING_CHANGED, events.GetEventType(0));
    EXPECT_EQ(row.GetKey(0), events.GetLoadPointKey(0));
    EXPECT_EQ(L"2026-12-14 10:11:12", events.GetEventTime(0));
    EXPECT_EQ(events.GetKey(0), row.GetChangeEventKey(0));

    // The same value again, also in other letter case: nothing.
    engine.HandleSystemSettingEvent(
        TestEvent(WK_SYS_TARVO_UID, REG_EVENT_SET_VALUE, product, L"tarvo_uid", L"ABC-1"), 0);
    EXPECT_EQ(1u, Events().GetRowCount());

    // A user's policy: set, then deleted (stored as the empty text), then
    // deleted again (nothing left to change).
    const std::wstring policies = L"\\REGISTRY\\USER\\" + sid + L"\\" + kPoliciesSystem;
    engine.HandleSystemSettingEvent(
        TestEvent(WK_SYS_NO_RUN, REG_EVENT_SET_VALUE, policies, L"NoRun", L"1"), 0);
    engine.HandleSystemSettingEvent(
        TestEvent(WK_SYS_NO_RUN, REG_EVENT_DELETE_VALUE, policies, L"NoRun"), 0);
    engine.HandleSystemSettingEvent(
        TestEvent(WK_SYS_NO_RUN, REG_EVENT_DELETE_VALUE, policies, L"NoRun"), 0);
    SystemSettingResultTable noRun;
    ASSERT_EQ(1, Db().FindSystemSetting(SWT_NO_RUN, sid, noRun));
    ASSERT_EQ(1u, noRun.GetRowCount());
    EXPECT_EQ(L"", noRun.GetCurrentValue(0));
    EXPECT_EQ(kPoliciesSystem, noRun.GetPath(0));
    events = Events();
    ASSERT_EQ(3u, events.GetRowCount());
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(EVENT_SETTING_CHANGED, events.GetEventType(i));
        EXPECT_EQ(noRun.GetKey(0), events.GetLoadPointKey(i));
    }
    EXPECT_EQ(events.GetKey(2), noRun.GetChangeEventKey(0));
}

// A rescan compares with the rows it read in one query at its start: it
// must choose, update and add exactly as a find per setting would.
TEST_F(SettingsEngineTest, RescansCompareWithTheRowsReadOnceAsAFindPerSettingWould) {
    const std::wstring policies = sid + L"\\" + kPoliciesSystem;
    loggertest::PutDword(HKEY_USERS, policies, L"NoRun", 1);
    RefreshHives();
    ASSERT_EQ(1, engine.ScanSystemSettings());
    SystemSettingResultTable first;
    ASSERT_EQ(1, Db().FindSystemSetting(SWT_NO_RUN, sid, first));
    ASSERT_EQ(1u, first.GetRowCount());
    const int noRunKey = first.GetKey(0);
    // A second row of the same setting (an older file): a find gives the
    // first, so only the first is compared and updated.
    const int duplicate = Db().AddSystemSetting(SWT_NO_RUN, sid, kPoliciesSystem, L"7");
    ASSERT_GT(duplicate, noRunKey);
    auto valueOf = [&](int key) {
        SystemSettingResultTable row;
        Db().FindSystemSetting(key, row);
        return row.GetRowCount() ? row.GetCurrentValue(0) : L"<none>";
    };
    auto rowCount = [&] {
        SystemSettingResultTable rows;
        Db().RequestSystemSettings(rows);
        return rows.GetRowCount();
    };

    // A user hive loaded after the first scan, and a changed value.
    const std::wstring other = sid + L"0";
    struct HiveRemover {
        std::wstring name;
        ~HiveRemover() {
            RegDeleteTreeW(HKEY_USERS, name.c_str());
            RegDeleteKeyW(HKEY_USERS, name.c_str());
        }
    } removeOther{other};
    loggertest::PutDword(HKEY_USERS, other + L"\\" + kPoliciesSystem, L"DisableTaskMgr", 3);
    loggertest::PutDword(HKEY_USERS, policies, L"NoRun", 2);
    RefreshHives();
    const unsigned before = rowCount();
    ASSERT_EQ(1, engine.ScanSystemSettings());
    EXPECT_EQ(L"2", valueOf(noRunKey));
    EXPECT_EQ(L"7", valueOf(duplicate));
    EXPECT_EQ(before + 11, rowCount());
    SystemSettingResultTable added;
    ASSERT_EQ(1, Db().FindSystemSetting(SWT_DISABLE_TASK_MGR, other, added));
    EXPECT_EQ(L"3", added.GetCurrentValue(0));
    // Nothing twice, and nothing changed by a rescan that finds the same.
    ASSERT_EQ(1, engine.ScanSystemSettings());
    EXPECT_EQ(before + 11, rowCount());
    EXPECT_EQ(L"2", valueOf(noRunKey));
    const ChangeEventResultTable events = Events();
    ASSERT_EQ(3u, events.GetRowCount());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(EVENT_SETTINGS_SCANNED, events.GetEventType(i));

    // One store against the rows read: the key when it changed, and the
    // rows read kept in step, so the same value again is no change.
    StoredSettings stored;
    ASSERT_EQ(1, engine.ReadStoredSettings(stored));
    struct Case {
        const wchar_t* value;
        bool changes;
    } cases[] = {{L"2", false}, {L"5", true}, {L"5", false}, {L"", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.changes ? noRunKey : 0,
                  engine.StoreSystemSetting(SWT_NO_RUN, kPoliciesSystem, c.value, sid, &stored))
            << c.value;
        EXPECT_EQ(c.value, valueOf(noRunKey));
    }
    const int tarvo = engine.StoreSystemSetting(SWT_TARVO_UID, L"x", L"uid", L"", &stored);
    EXPECT_GT(tarvo, 0);
    EXPECT_EQ(0, engine.StoreSystemSetting(SWT_TARVO_UID, L"x", L"UID", L"", &stored));
    // An empty table reads as nothing to compare with.
    SystemSettingResultTable all;
    ASSERT_EQ(1, Db().RequestSystemSettings(all));
    for (unsigned i = 0; i < all.GetRowCount(); ++i)
        ASSERT_EQ(1, Db().RemoveSystemSettingEntry(all.GetKey(static_cast<int>(i))));
    StoredSettings none;
    EXPECT_EQ(0, engine.ReadStoredSettings(none));
    EXPECT_EQ(nullptr, none.Find({SWT_NO_RUN, sid}));
}

// A rescan reads the rows of the system-setting and file-extension scans
// together before both run: what they store must be what each stores alone.
TEST_F(SettingsEngineTest, RescansStoreSettingsAndFileExtensionsInPlaceAndOnlyOnce) {
    const std::wstring policies = sid + L"\\" + kPoliciesSystem;
    const std::wstring classes = sid + L"_Classes";
    loggertest::PutDword(HKEY_USERS, policies, L"NoRun", 1);
    loggertest::PutString(HKEY_USERS, classes + L"\\.exe", L"", L"exefile");
    LoadPointEngine started;
    ASSERT_EQ(1, started.Initialize(nullptr, &settings));
    VostrelDatabase& db = *started.GetDatabase();
    auto setting = [&] {
        SystemSettingResultTable row;
        db.FindSystemSetting(SWT_NO_RUN, sid, row);
        return row;
    };
    auto association = [&] {
        FileExtensionResultTable row;
        db.FindFileExtensionEntry(FET_ASSOCIATION, classes, L".exe", L"", row);
        return row;
    };
    auto counts = [&] {
        SystemSettingResultTable settingRows;
        FileExtensionResultTable extensionRows;
        db.RequestSystemSettings(settingRows);
        db.RequestFileExtensionEntries(extensionRows);
        return std::make_pair(settingRows.GetRowCount(), extensionRows.GetRowCount());
    };
    auto events = [&] {
        ChangeEventResultTable table;
        db.RequestChangeEvents(table);
        std::map<int, int> byType;
        for (unsigned i = 0; i < table.GetRowCount(); ++i)
            ++byType[table.GetEventType(static_cast<int>(i))];
        return byType;
    };
    const SystemSettingResultTable first = setting();
    const FileExtensionResultTable firstAssociation = association();
    ASSERT_EQ(1u, first.GetRowCount());
    ASSERT_EQ(1u, firstAssociation.GetRowCount());
    EXPECT_EQ(L"1", first.GetCurrentValue(0));
    EXPECT_EQ(L"exefile", firstAssociation.GetEntryValue(0));
    const auto rows = counts();
    std::map<int, int> expected = events();
    EXPECT_EQ(1, expected[EVENT_SETTINGS_SCANNED]);

    loggertest::PutDword(HKEY_USERS, policies, L"NoRun", 2);
    loggertest::PutString(HKEY_USERS, classes + L"\\.exe", L"", L"evilfile");
    // A row of a user neither loaded nor known: the first rescan removes it.
    const int stranger = db.AddFileExtenstionEntry(
        FET_DEFAULT_VERB, L"S-1-5-21-9-9-9-999_Classes", L".exe", L"evil", L"");
    ASSERT_GT(stranger, 0);
    for (int rescan = 0; rescan < 2; ++rescan) {
        ASSERT_EQ(1, started.Rescan(0));
        const SystemSettingResultTable now = setting();
        const FileExtensionResultTable nowAssociation = association();
        ASSERT_EQ(1u, now.GetRowCount());
        ASSERT_EQ(1u, nowAssociation.GetRowCount());
        EXPECT_EQ(first.GetKey(0), now.GetKey(0));
        EXPECT_EQ(L"2", now.GetCurrentValue(0));
        EXPECT_EQ(firstAssociation.GetKey(0), nowAssociation.GetKey(0));
        EXPECT_EQ(L"evilfile", nowAssociation.GetEntryValue(0));
        EXPECT_EQ(rows, counts());
        // Silent updates; one summary per rescan, and the stranger's row
        // recorded as gone once.
        ++expected[EVENT_SETTINGS_SCANNED];
        if (rescan == 0) ++expected[EVENT_FILE_EXTENSION_DELETED];
        EXPECT_EQ(expected, events());
    }
}

}  // namespace
