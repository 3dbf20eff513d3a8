// The file-extension handlers of program files: the scan over the prefix's
// real class keys and a user classes hive, and the live change handler.

#include "SettingsTestEngine.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Registry.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/LoadPointTypes.h"

namespace {

using loggertest::SettingsEngineTest;

const std::wstring kMachineClasses = L"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\";

// For failure messages: the text with anything beyond ASCII as "?".
std::string Ascii(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

class FileExtensionTest : public SettingsEngineTest {
protected:
    FileExtensionResultTable Row(int type, const std::wstring& userId, const std::wstring& name,
                                 const std::wstring& verb) {
        FileExtensionResultTable table;
        Db().FindFileExtensionEntry(type, userId, name, verb, table);
        return table;
    }
    unsigned RowCount() {
        FileExtensionResultTable table;
        Db().RequestFileExtensionEntries(table);
        return table.GetRowCount();
    }
    // The rows that "deleted" events (14) name, in event order.
    std::vector<int> DeletedRowKeys() {
        const auto events = Events();
        std::vector<int> keys;
        for (unsigned i = 0; i < events.GetRowCount(); ++i) {
            const int r = static_cast<int>(i);
            if (events.GetEventType(r) == EVENT_FILE_EXTENSION_DELETED)
                keys.push_back(events.GetLoadPointKey(r));
        }
        return keys;
    }
    // The details of a change event: kind, then PARAM_0 to PARAM_5.
    std::vector<std::wstring> Details(int changeKey) {
        ExtendedEventResultTable table;
        if (!Db().FindExtendedEventEntryWithChangeKey(changeKey, table) || table.GetRowCount() != 1)
            return {};
        std::vector<std::wstring> out{std::to_wstring(table.GetExEventType(0))};
        for (int i = 0; i < 6; ++i) out.push_back(table.GetParam(i, 0));
        return out;
    }
};

TEST_F(FileExtensionTest, ScanReadsThePrefixsRealValuesAndAUserClassesHive) {
    // What the prefix itself holds for "exefile": its verbs and commands.
    TRVUtilities::StringList verbs;
    TRVUtilities::EnumRegistrySubkeys(HKEY_LOCAL_MACHINE, L"Software\\Classes\\exefile\\shell",
                                      verbs);
    ASSERT_FALSE(verbs.empty());
    std::wstring openCommand;
    ASSERT_EQ(1, TRVUtilities::RegReadString(HKEY_LOCAL_MACHINE,
                                             L"Software\\Classes\\exefile\\shell\\open\\command",
                                             L"", openCommand));

    const std::wstring classes = sid + L"_Classes";
    loggertest::PutString(HKEY_USERS, classes + L"\\.exe", L"", L"evilfile");
    loggertest::PutString(HKEY_USERS, classes + L"\\.exe\\shell", L"", L"open");
    loggertest::PutString(HKEY_USERS, classes + L"\\.exe\\shell\\open\\command", L"",
                          L"evil.exe %1");
    loggertest::PutString(HKEY_USERS, classes + L"\\exefile", L"", L"no association for a class");
    RefreshHives();
    ASSERT_EQ(1, engine.ScanFileExtensions());

    auto open = Row(FET_VERB_COMMAND, L"", L"exefile", L"open");
    ASSERT_EQ(1u, open.GetRowCount());
    EXPECT_EQ(openCommand, open.GetEntryValue(0));
    EXPECT_EQ(0, open.GetChangeEventKey(0));
    unsigned machineVerbs = 0;
    for (const std::wstring& verb : verbs) {
        std::wstring command;
        if (!TRVUtilities::RegReadString(
                HKEY_LOCAL_MACHINE, L"Software\\Classes\\exefile\\shell\\" + verb + L"\\command",
                L"", command)) {
            continue;
        }
        ++machineVerbs;
        const auto row = Row(FET_VERB_COMMAND, L"", L"exefile", verb);
        ASSERT_EQ(1u, row.GetRowCount()) << verb.c_str();
        EXPECT_EQ(command, row.GetEntryValue(0));
    }
    // The machine association exactly as the prefix holds it (or no row).
    std::wstring association;
    const int hasAssociation = TRVUtilities::RegReadString(
        HKEY_LOCAL_MACHINE, L"Software\\Classes\\.exe", L"", association);
    const auto machineAssociation = Row(FET_ASSOCIATION, L"", L".exe", L"");
    ASSERT_EQ(hasAssociation ? 1u : 0u, machineAssociation.GetRowCount());
    if (hasAssociation) {
        EXPECT_EQ(association, machineAssociation.GetEntryValue(0));
    }
    EXPECT_EQ(1u, Row(FET_ASSOCIATION, classes, L".exe", L"").GetRowCount());
    EXPECT_EQ(L"evilfile", Row(FET_ASSOCIATION, classes, L".exe", L"").GetEntryValue(0));
    EXPECT_EQ(L"open", Row(FET_DEFAULT_VERB, classes, L".exe", L"").GetEntryValue(0));
    EXPECT_EQ(L"evil.exe %1", Row(FET_VERB_COMMAND, classes, L".exe", L"open").GetEntryValue(0));
    EXPECT_EQ(0u, Row(FET_ASSOCIATION, classes, L"exefile", L"").GetRowCount());
    const unsigned total = RowCount();
    EXPECT_GE(total, machineVerbs + 3);
    EXPECT_EQ(0u, Events().GetRowCount());

    // A rescan changes nothing; a value gone from a loaded hive of a user
    // the profile list does not know takes its row with it, recorded as
    // gone (no process known) with what it held.
    ASSERT_EQ(1, engine.ScanFileExtensions());
    EXPECT_EQ(total, RowCount());
    EXPECT_EQ(0u, Events().GetRowCount());
    const int verbKey = Row(FET_DEFAULT_VERB, classes, L".exe", L"").GetKey(0);
    TRVUtilities::RegDeleteValue(HKEY_USERS, classes + L"\\.exe\\shell", L"");
    loggertest::PutString(HKEY_USERS, classes + L"\\.exe", L"", L"EVILFILE");
    ASSERT_EQ(1, engine.ScanFileExtensions());
    EXPECT_EQ(total - 1, RowCount());
    EXPECT_EQ(0u, Row(FET_DEFAULT_VERB, classes, L".exe", L"").GetRowCount());
    // A change of letter case only leaves the stored value.
    EXPECT_EQ(L"evilfile", Row(FET_ASSOCIATION, classes, L".exe", L"").GetEntryValue(0));
    const auto events = Events();
    ASSERT_EQ(1u, events.GetRowCount());
    EXPECT_EQ(EVENT_FILE_EXTENSION_DELETED, events.GetEventType(0));
    EXPECT_EQ(verbKey, events.GetLoadPointKey(0));
    EXPECT_EQ(0, events.GetProcessEntryKey(0));
    EXPECT_EQ((std::vector<std::wstring>{L"4", L"2", L".exe\\shell", classes, L"0", L"open", L""}),
              Details(events.GetKey(0)));
    // Found gone once: the next rescan records nothing.
    ASSERT_EQ(1, engine.ScanFileExtensions());
    EXPECT_EQ(1u, Events().GetRowCount());
}

// A rescan compares with the rows it read in one query at its start: it
// must choose, update and add exactly as a find per item would.
TEST_F(FileExtensionTest, RescansCompareWithTheRowsReadOnceAsAFindPerItemWould) {
    const std::wstring classes = sid + L"_Classes";
    const std::wstring shell = classes + L"\\.exe\\shell";
    loggertest::PutString(HKEY_USERS, shell + L"\\open\\command", L"", L"a.exe %1");
    RefreshHives();
    ASSERT_EQ(1, engine.ScanFileExtensions());
    const auto open = Row(FET_VERB_COMMAND, classes, L".exe", L"open");
    ASSERT_EQ(1u, open.GetRowCount());
    const int openKey = open.GetKey(0);
    // A second row of the same item (an older file): a find gives the
    // first, so the first is compared and kept, and the second, seen by
    // no item, is removed.
    const int duplicate =
        Db().AddFileExtenstionEntry(FET_VERB_COMMAND, classes, L".exe", L"b.exe %1", L"open");
    ASSERT_GT(duplicate, openKey);
    const unsigned total = RowCount();

    loggertest::PutString(HKEY_USERS, shell + L"\\open\\command", L"", L"c.exe %1");
    loggertest::PutString(HKEY_USERS, shell + L"\\runas\\command", L"", L"d.exe %1");
    ASSERT_EQ(1, engine.ScanFileExtensions());
    const auto changed = Row(FET_VERB_COMMAND, classes, L".exe", L"open");
    ASSERT_EQ(1u, changed.GetRowCount());
    EXPECT_EQ(openKey, changed.GetKey(0));
    EXPECT_EQ(L"c.exe %1", changed.GetEntryValue(0));
    EXPECT_EQ(L"d.exe %1", Row(FET_VERB_COMMAND, classes, L".exe", L"runas").GetEntryValue(0));
    EXPECT_EQ(total, RowCount());  // one added, the duplicate gone
    ASSERT_EQ(1, engine.ScanFileExtensions());
    EXPECT_EQ(total, RowCount());
    // Only the row that went is recorded as gone.
    EXPECT_EQ(std::vector<int>{duplicate}, DeletedRowKeys());
    EXPECT_EQ(1u, Events().GetRowCount());

    // One store against the rows read: the row's key always, the old value
    // only when it changed, and the rows read kept in step.
    StoredFileExtensions stored;
    stored.Add({FET_VERB_COMMAND, classes, L".exe", L"open"}, openKey, L"c.exe %1");
    std::wstring old;
    EXPECT_EQ(openKey, engine.StoreFileExtension(FET_VERB_COMMAND, classes, L".exe", L"open",
                                                 L"C.EXE %1", &old, &stored));
    EXPECT_EQ(L"", old);
    EXPECT_EQ(openKey, engine.StoreFileExtension(FET_VERB_COMMAND, classes, L".exe", L"open",
                                                 L"e.exe", &old, &stored));
    EXPECT_EQ(L"c.exe %1", old);
    old.clear();
    EXPECT_EQ(openKey, engine.StoreFileExtension(FET_VERB_COMMAND, classes, L".exe", L"open",
                                                 L"e.exe", &old, &stored));
    EXPECT_EQ(L"", old);
    EXPECT_EQ(L"e.exe", Row(FET_VERB_COMMAND, classes, L".exe", L"open").GetEntryValue(0));
    const int edit = engine.StoreFileExtension(FET_VERB_COMMAND, classes, L".exe", L"edit",
                                               L"f.exe", nullptr, &stored);
    EXPECT_GT(edit, 0);
    EXPECT_EQ(edit, engine.StoreFileExtension(FET_VERB_COMMAND, classes, L".exe", L"edit",
                                              L"f.exe", nullptr, &stored));
    EXPECT_EQ(1u, Row(FET_VERB_COMMAND, classes, L".exe", L"edit").GetRowCount());
}

TEST_F(FileExtensionTest, RowsOfALoggedOffUserStayUntilTheHiveIsLoadedWithoutThem) {
    const std::wstring away = L"S-1-5-21-9-9-9-4321";
    const int awayKey =
        Db().AddFileExtenstionEntry(FET_DEFAULT_VERB, away + L"_Classes", L".exe", L"evil", L"");
    const int strangerKey = Db().AddFileExtenstionEntry(
        FET_DEFAULT_VERB, L"S-1-5-21-9-9-9-999_Classes", L".exe", L"evil", L"");
    const int machineKey =
        Db().AddFileExtenstionEntry(FET_VERB_COMMAND, L"", L"exefile", L"gone.exe", L"gone");
    ASSERT_GT(awayKey, 0);
    ASSERT_GT(strangerKey, 0);
    ASSERT_GT(machineKey, 0);
    RefreshHives();
    auto exists = [&](int key) {
        FileExtensionResultTable row;
        return Db().FindFileExtensionEntry(key, row) == 1;
    };

    // A known user whose hive is not loaded keeps the row; an unknown user
    // and the machine lose theirs.
    engine.GetUserProfiles().Insert(away, 0);
    ASSERT_EQ(1, engine.ScanFileExtensions());
    EXPECT_TRUE(exists(awayKey));
    EXPECT_FALSE(exists(strangerKey));
    EXPECT_FALSE(exists(machineKey));
    // Each row that went is recorded as gone, the one that stays is not.
    EXPECT_EQ((std::vector<int>{strangerKey, machineKey}), DeletedRowKeys());
    EXPECT_EQ((std::vector<std::wstring>{L"4", L"3", L"exefile\\shell\\gone\\command", L"", L"0",
                                         L"gone.exe", L""}),
              Details(Events().GetKey(1)));
    // Once the hive is loaded without the value, the row goes.
    engine.GetUserProfiles().Insert(away, 1);
    ASSERT_EQ(1, engine.ScanFileExtensions());
    EXPECT_FALSE(exists(awayKey));
    EXPECT_EQ((std::vector<int>{strangerKey, machineKey, awayKey}), DeletedRowKeys());
    EXPECT_EQ(3u, Events().GetRowCount());
}

TEST_F(FileExtensionTest, LiveEventsAreRecordedForEverySetAndEveryRemovedRow) {
    // Every set is an event, also one that leaves the value as it was.
    for (int i = 0; i < 2; ++i) {
        engine.HandleFileExtensionEvent(TestEvent(WK_FILE_EXT_ASSOCIATION, REG_EVENT_SET_VALUE,
                                                  kMachineClasses + L".exe", L"", L"exefile"),
                                        0);
    }
    auto association = Row(FET_ASSOCIATION, L"", L".exe", L"");
    ASSERT_EQ(1u, association.GetRowCount());
    auto events = Events();
    ASSERT_EQ(2u, events.GetRowCount());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(EVENT_FILE_EXTENSION_CHANGED, events.GetEventType(i));
        EXPECT_EQ(association.GetKey(0), events.GetLoadPointKey(i));
    }
    EXPECT_EQ(events.GetKey(1), Row(FET_ASSOCIATION, L"", L".exe", L"").GetChangeEventKey(0));

    const std::wstring command = kMachineClasses + L"exefile\\shell\\open\\command";
    engine.HandleFileExtensionEvent(TestEvent(WK_FILE_EXT_VERB_COMMAND, REG_EVENT_SET_VALUE,
                                              command, L"", L"C:\\Tool.exe \"%1\""),
                                    0);
    EXPECT_EQ(L"C:\\Tool.exe \"%1\"",
              Row(FET_VERB_COMMAND, L"", L"exefile", L"open").GetEntryValue(0));
    // A change of letter case only: the row stays, the set is still an event.
    engine.HandleFileExtensionEvent(TestEvent(WK_FILE_EXT_VERB_COMMAND, REG_EVENT_SET_VALUE,
                                              command, L"", L"c:\\TOOL.EXE \"%1\""),
                                    0);
    EXPECT_EQ(L"C:\\Tool.exe \"%1\"",
              Row(FET_VERB_COMMAND, L"", L"exefile", L"open").GetEntryValue(0));
    EXPECT_EQ(4u, Events().GetRowCount());

    const std::wstring userShell = L"\\REGISTRY\\USER\\" + sid + L"_Classes\\.exe\\shell";
    engine.HandleFileExtensionEvent(
        TestEvent(WK_FILE_EXT_DEFAULT_VERB, REG_EVENT_SET_VALUE, userShell, L"", L"runas"), 0);
    const auto userRow = Row(FET_DEFAULT_VERB, sid + L"_Classes", L".exe", L"");
    ASSERT_EQ(1u, userRow.GetRowCount());
    EXPECT_EQ(L"runas", userRow.GetEntryValue(0));
    EXPECT_EQ(L"", userRow.GetVerb(0));
    EXPECT_EQ(5u, Events().GetRowCount());

    // A deleted value without a row: nothing; with one: the row goes, with
    // its event.
    engine.HandleFileExtensionEvent(TestEvent(WK_FILE_EXT_DEFAULT_VERB, REG_EVENT_DELETE_VALUE,
                                              kMachineClasses + L".exe\\shell", L""),
                                    0);
    EXPECT_EQ(5u, Events().GetRowCount());
    engine.HandleFileExtensionEvent(
        TestEvent(WK_FILE_EXT_DEFAULT_VERB, REG_EVENT_DELETE_VALUE, userShell, L""), 0);
    EXPECT_EQ(0u, Row(FET_DEFAULT_VERB, sid + L"_Classes", L".exe", L"").GetRowCount());
    events = Events();
    ASSERT_EQ(6u, events.GetRowCount());
    EXPECT_EQ(EVENT_FILE_EXTENSION_DELETED, events.GetEventType(5));
    EXPECT_EQ(userRow.GetKey(0), events.GetLoadPointKey(5));
    // The row is gone; the details say what it was and who removed it.
    const std::wstring processKey = std::to_wstring(events.GetProcessEntryKey(5));
    EXPECT_EQ((std::vector<std::wstring>{L"4", L"2", L".exe\\shell", sid + L"_Classes", processKey,
                                         L"runas", L""}),
              Details(events.GetKey(5)));

    // A deleted key takes its watched default value with it, as a deleted
    // value does: the extension's key, a verb's command key, a verb's key.
    const struct {
        std::uint32_t kind;
        std::wstring key;
        int type;
        std::wstring entry;
        std::wstring verb;
        std::wstring shown;
    } deletedKeys[] = {
        {WK_FILE_EXT_ASSOCIATION, kMachineClasses + L".exe", FET_ASSOCIATION, L".exe", L"",
         L".exe"},
        {WK_FILE_EXT_VERB_COMMAND, command, FET_VERB_COMMAND, L"exefile", L"open",
         L"exefile\\shell\\open\\command"},
        {WK_FILE_EXT_VERB_COMMAND, L"\\REGISTRY\\USER\\" + sid + L"_Classes\\exefile\\shell\\edit",
         FET_VERB_COMMAND, L"exefile", L"edit", L"exefile\\shell\\edit\\command"},
    };
    engine.HandleFileExtensionEvent(
        TestEvent(WK_FILE_EXT_VERB_COMMAND, REG_EVENT_SET_VALUE,
                  L"\\REGISTRY\\USER\\" + sid + L"_Classes\\exefile\\shell\\edit\\command", L"",
                  L"edit.exe"),
        0);
    for (const auto& d : deletedKeys) {
        SCOPED_TRACE(Ascii(d.key));
        const std::wstring userId = d.key.find(L"\\REGISTRY\\USER\\") == 0 ? sid + L"_Classes" : L"";
        const auto before = Row(d.type, userId, d.entry, d.verb);
        ASSERT_EQ(1u, before.GetRowCount());
        const unsigned count = Events().GetRowCount();
        engine.HandleFileExtensionEvent(TestEvent(d.kind, REG_EVENT_DELETE_KEY, d.key, L""), 0);
        EXPECT_EQ(0u, Row(d.type, userId, d.entry, d.verb).GetRowCount());
        events = Events();
        ASSERT_EQ(count + 1, events.GetRowCount());
        const int last = static_cast<int>(count);
        EXPECT_EQ(EVENT_FILE_EXTENSION_DELETED, events.GetEventType(last));
        EXPECT_EQ(before.GetKey(0), events.GetLoadPointKey(last));
        const auto details = Details(events.GetKey(last));
        ASSERT_EQ(7u, details.size());
        EXPECT_EQ(std::to_wstring(d.type), details[1]);
        EXPECT_EQ(d.shown, details[2]);
        EXPECT_EQ(userId, details[3]);
        EXPECT_EQ(before.GetEntryValue(0), details[5]);
        // Reported again (a second watch of the same key): nothing more.
        engine.HandleFileExtensionEvent(TestEvent(d.kind, REG_EVENT_DELETE_KEY, d.key, L""), 0);
        EXPECT_EQ(count + 1, Events().GetRowCount());
    }
}

TEST_F(FileExtensionTest, MalformedEventsAreLoggedAndChangeNothing) {
    TRVUtilities::TRVLog log;
    const std::wstring logPath = dir / L"engine.log";
    ASSERT_EQ(1, log.Open(logPath, 1));
    engine.SetLog(&log);
    const struct {
        std::uint32_t kind;
        std::wstring key;
    } malformed[] = {
        // A verb command without its verb segment.
        {WK_FILE_EXT_VERB_COMMAND, kMachineClasses + L"exefile\\shell"},
        // Outside the machine classes key and the user classes hives.
        {WK_FILE_EXT_DEFAULT_VERB, L"\\REGISTRY\\USER\\" + sid + L"\\.exe\\shell"},
        // The classes key itself, without a name.
        {WK_FILE_EXT_ASSOCIATION, L"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes"},
    };
    for (const auto& m : malformed) {
        engine.HandleFileExtensionEvent(TestEvent(m.kind, REG_EVENT_SET_VALUE, m.key, L"", L"x"),
                                        0);
    }
    engine.SetLog(nullptr);
    log.Close();
    EXPECT_EQ(0u, RowCount());
    EXPECT_EQ(0u, Events().GetRowCount());

    // The log is UTF-16 text.
    const std::string bytes = testsupport::ReadFileBytes(logPath);
    std::wstring text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    size_t lines = 0;
    for (size_t at = 0;
         (at = text.find(L"[ERROR] Malformed file extension event: ", at)) != std::wstring::npos;
         ++at) {
        ++lines;
    }
    EXPECT_EQ(3u, lines) << Ascii(text);
    EXPECT_NE(std::wstring::npos,
              text.find(L"Malformed file extension event: "
                        L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\exefile\\shell"))
        << Ascii(text);
}

}  // namespace
