// SystemSetting and FileExtension: the two tables whose rows the logging
// service finds, adds and updates piecewise.

#include <optional>
#include <set>


#include "DatabaseTesting.h"

using namespace dbtest;

namespace {

// One of the two tables with the same update rule: CHANGE_EVENT_KEY when the
// key is not negative, the value when one is given, nothing at all otherwise.
struct UpdateTarget {
    const char* table;
    const char* valueColumn;
    const wchar_t* logPrefix;
    int (*add)(VostrelDatabase& db, const std::wstring& value);
    int (*update)(VostrelDatabase& db, int key, int changeEventKey, const std::wstring* value);
    // The value-only form.
    int (*updateValue)(VostrelDatabase& db, int key, const std::wstring& value);
};

const UpdateTarget kTargets[] = {
    {"SystemSetting", "CURRENT_VALUE", L"ERROR(UpdateSystemSettingEntry): ",
     [](VostrelDatabase& db, const std::wstring& value) {
         return db.AddSystemSetting(3, L"S-1-5-21", L"HKLM\\x", value);
     },
     [](VostrelDatabase& db, int key, int changeEventKey, const std::wstring* value) {
         return db.UpdateSystemSettingEntry(key, changeEventKey, value);
     },
     [](VostrelDatabase& db, int key, const std::wstring& value) {
         return db.UpdateSystemSettingValue(key, &value);
     }},
    {"FileExtension", "ENTRY_VALUE", L"ERROR(UpdateFileExtensionEntry): ",
     [](VostrelDatabase& db, const std::wstring& value) {
         return db.AddFileExtenstionEntry(2, L"S-1-5-21", L".txt", value, L"open");
     },
     [](VostrelDatabase& db, int key, int changeEventKey, const std::wstring* value) {
         return db.UpdateFileExtensionEntry(key, changeEventKey, value);
     },
     [](VostrelDatabase& db, int key, const std::wstring& value) {
         return db.UpdateFileExtensionValue(key, value);
     }},
};

struct UpdateCase {
    const char* what;
    int changeEventKey;
    std::optional<std::wstring> value;
    int result;
    const char* storedKey;    // CHANGE_EVENT_KEY afterwards
    const char* storedValue;  // the value column afterwards (UTF-8)
};

// Every row starts as CHANGE_EVENT_KEY 5 and value "old".
const UpdateCase kUpdateCases[] = {
    {"both parts", 12, L"new", 1, "12", "new"},
    {"key only", 12, std::nullopt, 1, "12", "old"},
    {"key 0 is a key", 0, std::nullopt, 1, "0", "old"},
    {"value only", -1, L"it's new", 1, "5", "it's new"},
    {"empty value is a value", -1, L"", 1, "5", ""},
    {"any negative key is none", -7, L"v", 1, "5", "v"},
    {"nothing to set", -1, std::nullopt, 0, "5", "old"},
};

}  // namespace

class UpdateRules : public DatabaseTest {};

TEST_F(UpdateRules, KeyAndValueAreSetTogetherOrAloneAndNothingToSetRunsNothing) {
    const std::wstring path = File(L"Vostrel.data");
    for (const UpdateTarget& target : kTargets) {
        for (const UpdateCase& c : kUpdateCases) {
            SCOPED_TRACE(std::string(target.table) + ": " + c.what);
            VostrelDatabase db(Settings());
            ASSERT_EQ(db.OpenDatabase(path, 0), 1);
            const int key = target.add(db, L"old");
            ASSERT_GT(key, 0);
            RawDatabase raw(path);
            raw.Exec(std::string("UPDATE ") + target.table + " SET CHANGE_EVENT_KEY = 5");

            const std::wstring* value = c.value ? &*c.value : nullptr;
            EXPECT_EQ(target.update(db, key, c.changeEventKey, value), c.result);
            EXPECT_EQ(raw.Query(std::string("SELECT CHANGE_EVENT_KEY, ") + target.valueColumn +
                                " FROM " + target.table + " WHERE KEY = " + std::to_string(key)),
                      (Rows{{c.storedKey, c.storedValue}}));
            EXPECT_EQ(Log().find(L"ERROR("), std::wstring::npos) << "a success or a no-op logs";
            raw.Exec(std::string("DELETE FROM ") + target.table);
        }
    }
}

// On a read-only connection every statement that runs fails with a log line,
// which shows whether the no-op ran one.
TEST_F(UpdateRules, NothingToSetRunsNoStatementEvenWhereOneWouldFail) {
    const std::wstring path = File(L"Vostrel.data");
    for (const UpdateTarget& target : kTargets) {
        SCOPED_TRACE(target.table);
        int key = 0;
        {
            VostrelDatabase writer(Settings(), L"writer.txt");
            ASSERT_EQ(writer.OpenDatabase(path, 0), 1);
            key = target.add(writer, L"old");
        }
        VostrelDatabase reader(Settings(), L"reader.txt");
        ASSERT_EQ(reader.OpenDatabase(path, 1), 1);

        EXPECT_EQ(target.update(reader, key, -1, nullptr), 0);
        EXPECT_EQ(Log(L"reader.txt").find(L"ERROR("), std::wstring::npos);
        EXPECT_EQ(reader.GetErrorMessage(), L"");

        EXPECT_EQ(target.update(reader, key, 4, nullptr), 0);
        EXPECT_NE(Log(L"reader.txt").find(target.logPrefix), std::wstring::npos);
        EXPECT_NE(reader.GetErrorMessage(), L"");
    }
}

TEST_F(UpdateRules, ValueFormLeavesTheChangeEventKeyAndLogsUnderTheEntryName) {
    const std::wstring path = File(L"Vostrel.data");
    for (const UpdateTarget& target : kTargets) {
        SCOPED_TRACE(target.table);
        VostrelDatabase db(Settings());
        ASSERT_EQ(db.OpenDatabase(path, 0), 1);
        const int key = target.add(db, L"old");
        RawDatabase raw(path);
        raw.Exec(std::string("UPDATE ") + target.table + " SET CHANGE_EVENT_KEY = 9");

        EXPECT_EQ(target.updateValue(db, key, L"q'uote \u65e5\u672c"), 1);
        EXPECT_EQ(raw.Query(std::string("SELECT CHANGE_EVENT_KEY, ") + target.valueColumn +
                            " FROM " + target.table + " WHERE KEY = " + std::to_string(key)),
                  (Rows{{"9", "q'uote \xe6\x97\xa5\xe6\x9c\xac"}}));

        // A failure of the value form is reported under the entry's name.
        raw.Exec(std::string("CREATE TRIGGER refuse_") + target.table + " BEFORE UPDATE ON " +
                 target.table + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        EXPECT_EQ(target.updateValue(db, key, L"x"), 0);
        EXPECT_NE(Log().find(std::wstring(target.logPrefix) + L"refused"), std::wstring::npos);
    }
}

class SystemSettings : public DatabaseTest {
protected:
    void SetUp() override { ASSERT_EQ(db_.OpenDatabase(File(L"Vostrel.data"), 0), 1); }
    VostrelDatabase db_{Settings()};
};

// A user's SID is a name: its letter case does not make another user.
TEST_F(SystemSettings, AddStoresTheRowAndFindsMatchTypeAndUserAsNames) {
    const int a = db_.AddSystemSetting(4, L"S-1-5-21-Ab", L"HKCU\\it's", L"v'1 \u30c6\u30b9\u30c8");
    const int b = db_.AddSystemSetting(4, L"S-1-5-21-Ab", L"HKCU\\two", L"v2");
    const int c = db_.AddSystemSetting(5, L"S-1-5-21-Ab", L"HKCU\\three", L"v3");
    const int d = db_.AddSystemSetting(4, L"s-1-5-21-ab", L"HKCU\\four", L"v4");
    ASSERT_GT(a, 0);
    EXPECT_EQ(std::set<int>({a, b, c, d}).size(), 4u);

    SystemSettingResultTable byKey;
    ASSERT_EQ(db_.FindSystemSetting(a, byKey), 1);
    ASSERT_EQ(byKey.GetRowCount(), 1u);
    EXPECT_EQ(byKey.GetKey(0), a);
    EXPECT_EQ(byKey.GetType(0), 4);
    EXPECT_EQ(byKey.GetUserID(0), L"S-1-5-21-Ab");
    EXPECT_EQ(byKey.GetPath(0), L"HKCU\\it's");
    EXPECT_EQ(byKey.GetCurrentValue(0), L"v'1 \u30c6\u30b9\u30c8");
    EXPECT_EQ(byKey.GetChangeEventKey(0), 0);

    struct FindCase {
        int type;
        const wchar_t* user;
        std::set<int> keys;
    };
    const FindCase cases[] = {
        {4, L"S-1-5-21-Ab", {a, b, d}},
        {4, L"s-1-5-21-ab", {a, b, d}},
        {5, L"S-1-5-21-Ab", {c}},
        {5, L"S-1-5-21-AB", {c}},
        {4, L"S-1-5-21-Ab ", {}},
        {4, L"", {}},
    };
    for (const FindCase& fc : cases) {
        SystemSettingResultTable found;
        EXPECT_EQ(db_.FindSystemSetting(fc.type, fc.user, found), fc.keys.empty() ? 0 : 1);
        std::set<int> keys;
        for (unsigned row = 0; row < found.GetRowCount(); ++row) keys.insert(found.GetKey(row));
        EXPECT_EQ(keys, fc.keys) << fc.type;
    }
}

TEST_F(SystemSettings, RequestAndRemove) {
    SystemSettingResultTable empty;
    EXPECT_EQ(db_.RequestSystemSettings(empty), 0);
    EXPECT_EQ(empty.GetRowCount(), 0u);

    const int a = db_.AddSystemSetting(1, L"u", L"p", L"a");
    const int b = db_.AddSystemSetting(2, L"u", L"p", L"b");
    EXPECT_EQ(db_.RemoveSystemSettingEntry(a), 1);
    EXPECT_EQ(db_.RemoveSystemSettingEntry(a), 1) << "no row is no failure";

    SystemSettingResultTable all;
    ASSERT_EQ(db_.RequestSystemSettings(all), 1);
    ASSERT_EQ(all.GetRowCount(), 1u);
    EXPECT_EQ(all.GetKey(0), b);

    SystemSettingResultTable gone;
    EXPECT_EQ(db_.FindSystemSetting(a, gone), 0);
    EXPECT_EQ(Log().find(L"ERROR("), std::wstring::npos);
}

class FileExtensions : public DatabaseTest {
protected:
    void SetUp() override { ASSERT_EQ(db_.OpenDatabase(File(L"Vostrel.data"), 0), 1); }
    std::set<int> Keys(const FileExtensionResultTable& table) {
        std::set<int> keys;
        for (unsigned row = 0; row < table.GetRowCount(); ++row) keys.insert(table.GetKey(row));
        return keys;
    }
    VostrelDatabase db_{Settings()};
};

TEST_F(FileExtensions, AddTakesTheValueBeforeTheVerbAndStoresTheTableOrder) {
    const int key = db_.AddFileExtenstionEntry(3, L"u'1", L"e'x", L"v'al \u540d", L"op'en");
    ASSERT_GT(key, 0);
    RawDatabase raw(File(L"Vostrel.data"));
    EXPECT_EQ(raw.Query("SELECT * FROM FileExtension"),
              (Rows{{std::to_string(key), "3", "u'1", "e'x", "op'en", "v'al \xe5\x90\x8d", "0"}}));

    FileExtensionResultTable found;
    ASSERT_EQ(db_.FindFileExtensionEntry(3, L"u'1", L"e'x", L"op'en", found), 1);
    ASSERT_EQ(found.GetRowCount(), 1u);
    EXPECT_EQ(found.GetKey(0), key);
    EXPECT_EQ(found.GetType(0), 3);
    EXPECT_EQ(found.GetUserID(0), L"u'1");
    EXPECT_EQ(found.GetEntryID(0), L"e'x");
    EXPECT_EQ(found.GetVerb(0), L"op'en");
    EXPECT_EQ(found.GetEntryValue(0), L"v'al \u540d");
    EXPECT_EQ(found.GetChangeEventKey(0), 0);
}

// The user, the extension and the verb are names: compared as the platform
// compares names, letter case aside.
TEST_F(FileExtensions, FindMatchesTheTypeAndTheThreeNames) {
    const int open = db_.AddFileExtenstionEntry(1, L"u", L".txt", L"a", L"open");
    const int none = db_.AddFileExtenstionEntry(1, L"u", L".txt", L"b", L"");
    db_.AddFileExtenstionEntry(2, L"u", L".txt", L"c", L"open");

    struct FindCase {
        int type;
        const wchar_t* user;
        const wchar_t* entry;
        const wchar_t* verb;
        std::set<int> keys;
    };
    const FindCase cases[] = {
        {1, L"u", L".txt", L"open", {open}},  {1, L"u", L".txt", L"", {none}},
        {1, L"u", L".txt", L"Open", {open}},  {1, L"U", L".txt", L"open", {open}},
        {1, L"u", L".TXT", L"OPEN", {open}},  {3, L"u", L".txt", L"open", {}},
        {1, L"u", L".txt", L"opens", {}},     {1, L"u", L".tx", L"open", {}},
    };
    for (const FindCase& c : cases) {
        FileExtensionResultTable found;
        EXPECT_EQ(db_.FindFileExtensionEntry(c.type, c.user, c.entry, c.verb, found),
                  c.keys.empty() ? 0 : 1);
        EXPECT_EQ(Keys(found), c.keys) << c.type << " " << c.verb;
    }

    FileExtensionResultTable byKey;
    EXPECT_EQ(db_.FindFileExtensionEntry(9999, byKey), 0);
    EXPECT_EQ(byKey.GetRowCount(), 0u);
    EXPECT_EQ(db_.FindFileExtensionEntry(none, byKey), 1);
    EXPECT_EQ(Keys(byKey), std::set<int>{none});
}

TEST_F(FileExtensions, RemoveByKeyAndEveryRowOfAnEntryIdentifier) {
    db_.AddFileExtenstionEntry(1, L"u1", L"it's", L"a", L"open");
    db_.AddFileExtenstionEntry(2, L"u2", L"it's", L"b", L"edit");
    // The same identifier in another case: removed with them.
    db_.AddFileExtenstionEntry(1, L"u1", L"It's", L"c", L"open");
    const int c = db_.AddFileExtenstionEntry(1, L"u1", L"Its", L"c", L"open");
    const int d = db_.AddFileExtenstionEntry(1, L"u1", L".doc", L"d", L"open");

    EXPECT_EQ(db_.RemoveFileExtentsionEntriesOfID(L"it's"), 1);
    EXPECT_EQ(db_.RemoveFileExtentsionEntriesOfID(L"nothing"), 1);
    FileExtensionResultTable left;
    ASSERT_EQ(db_.RequestFileExtensionEntries(left), 1);
    EXPECT_EQ(Keys(left), (std::set<int>{c, d}));

    EXPECT_EQ(db_.RemoveFileExtensionEntry(d), 1);
    EXPECT_EQ(db_.RemoveFileExtensionEntry(d), 1);
    FileExtensionResultTable last;
    ASSERT_EQ(db_.RequestFileExtensionEntries(last), 1);
    EXPECT_EQ(Keys(last), std::set<int>{c});
}

TEST_F(FileExtensions, RequestFileExtensionsAddsEachIdentifierOnceToTheCallersSet) {
    std::set<std::wstring> ids = {L"held"};
    EXPECT_EQ(db_.RequestFileExtensions(ids), 1);
    EXPECT_EQ(ids, std::set<std::wstring>{L"held"});

    FileExtensionResultTable none;
    EXPECT_EQ(db_.RequestFileExtensionEntries(none), 0);

    db_.AddFileExtenstionEntry(1, L"u", L".txt", L"a", L"open");
    db_.AddFileExtenstionEntry(2, L"v", L".txt", L"b", L"edit");
    db_.AddFileExtenstionEntry(1, L"u", L"\u30c6'x", L"c", L"open");
    EXPECT_EQ(db_.RequestFileExtensions(ids), 1);
    EXPECT_EQ(ids, (std::set<std::wstring>{L"held", L".txt", L"\u30c6'x"}));
}
