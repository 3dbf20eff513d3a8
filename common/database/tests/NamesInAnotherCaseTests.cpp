// A file of an earlier version, which compared names letter for letter and
// could store one load point, setting or file-extension verb twice under
// two spellings of its names: it opens, its finds match every spelling, and
// the merge keeps the earliest row of each name and every event.

#include "DatabaseTesting.h"

using namespace dbtest;

namespace {

// UTF-8 of U+00E4 and U+00C4, as the layer stores texts.
#define A_UMLAUT "\xC3\xA4"
#define CAPITAL_A_UMLAUT "\xC3\x84"

// Rows as the earlier version left them: key 2 a second row of key 1's
// value named in capitals (with its class and a later event), key 5 one of
// key 4 beyond ASCII; key 3 of another type and key 6 of another user are
// rows of their own, as is key 7, whose name is another letter.
const char* const kEarlierRows =
    "INSERT INTO LoadPoints VALUES (1, 3, '', 'HkPm1', 'a.exe', 11, '2020-01-01 00:00:00', 0, '');"
    "INSERT INTO LoadPoints VALUES (2, 3, '', 'HKPM1', 'b.exe', 12, '2020-01-02 00:00:00', 1, '');"
    "INSERT INTO LoadPoints VALUES (3, 4, '', 'hkpm1', 'c.exe', 0, '2020-01-01 00:00:00', 0, '');"
    "INSERT INTO LoadPoints VALUES (4, 3, 'S-1-5-21-9', 'Gr" A_UMLAUT "ber', 'g.exe', 0, "
    "'2020-01-01 00:00:00', 0, '');"
    "INSERT INTO LoadPoints VALUES (5, 3, 's-1-5-21-9', 'GR" CAPITAL_A_UMLAUT "BER', 'h.exe', 13, "
    "'2020-01-03 00:00:00', 0, '');"
    "INSERT INTO LoadPoints VALUES (6, 3, 'S-1-5-21-8', 'Gr" A_UMLAUT "ber', 'i.exe', 0, "
    "'2020-01-01 00:00:00', 0, '');"
    "INSERT INTO LoadPoints VALUES (7, 3, 'S-1-5-21-9', 'Graber', 'j.exe', 0, "
    "'2020-01-01 00:00:00', 0, '');"
    "INSERT INTO NotifyList VALUES (1, ''); INSERT INTO NotifyList VALUES (2, '');"
    "INSERT INTO NotifyList VALUES (5, '');"
    "INSERT INTO Indirection VALUES (1, 2, 'Class B', 'b.dll');"
    "INSERT INTO ChangeEvents VALUES (11, '2020-01-01 00:00:00', 0, 1, 13);"
    "INSERT INTO ChangeEvents VALUES (12, '2020-01-02 00:00:00', 0, 2, 13);"
    "INSERT INTO ChangeEvents VALUES (13, '2020-01-03 00:00:00', 0, 5, 13);"
    "INSERT INTO SystemSetting VALUES (1, 5, 'S-1-5-21-9', 'p', '1', 0);"
    "INSERT INTO SystemSetting VALUES (2, 5, 's-1-5-21-9', 'p', '0', 0);"
    "INSERT INTO FileExtension VALUES (1, 1, '', '.Txt', 'open', 'n.exe', 0);"
    "INSERT INTO FileExtension VALUES (2, 1, '', '.TXT', 'OPEN', 'm.exe', 0);"
    "INSERT INTO FileExtension VALUES (3, 1, '', '.TXT', 'edit', 'e.exe', 0);";

class EarlierFile : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        path = File(L"Vostrel.data");
        {
            VostrelDatabase made(Settings());
            ASSERT_EQ(made.OpenDatabase(path, 0), 1);
        }
        RawDatabase(path).Exec(kEarlierRows);
    }
    std::wstring path;
};

}  // namespace

TEST_F(EarlierFile, FindsMatchEverySpellingAndGiveTheEarliestRowFirst) {
    VostrelDatabase db(Settings());
    ASSERT_EQ(db.OpenDatabase(path, 0), 1);
    struct Case {
        int type;
        const wchar_t* user;
        const wchar_t* name;
        std::vector<int> keys;
    };
    const Case cases[] = {
        // Named as stored: that row (the index's exact match).
        {3, L"", L"HkPm1", {1}},
        {3, L"", L"HKPM1", {2}},
        // Another spelling: both rows, the earliest first.
        {3, L"", L"hkpm1", {1, 2}},
        {4, L"", L"HKPM1", {3}},
        {3, L"S-1-5-21-9", L"gR\u00c4bEr", {4, 5}},
        {3, L"S-1-5-21-9", L"graber", {7}},
        {3, L"S-1-5-21-8", L"GR\u00c4BER", {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        LoadPointResultTable table;
        EXPECT_EQ(db.FindLoadPointEntry(c.type, c.user, c.name, table), 1);
        std::vector<int> keys;
        for (unsigned r = 0; r < table.GetRowCount(); ++r)
            keys.push_back(table.GetKey(static_cast<int>(r)));
        EXPECT_EQ(keys, c.keys);
    }
    SystemSettingResultTable setting;
    ASSERT_EQ(db.FindSystemSetting(5, L"S-1-5-21-9", setting), 1);
    EXPECT_EQ(setting.GetKey(0), 1);
    FileExtensionResultTable verb;
    ASSERT_EQ(db.FindFileExtensionEntry(1, L"", L".txt", L"Open", verb), 1);
    EXPECT_EQ(verb.GetKey(0), 1);
}

TEST_F(EarlierFile, TheMergeKeepsTheEarliestRowOfEachNameAndEveryEvent) {
    VostrelDatabase db(Settings());
    ASSERT_EQ(db.OpenDatabase(path, 0), 1);
    // Two load points, a setting and a verb.
    EXPECT_EQ(db.MergeRowsDifferingInCase(), 4);
    EXPECT_EQ(db.MergeRowsDifferingInCase(), 0);
    db.Close();

    RawDatabase raw(path);
    EXPECT_EQ(raw.Column("SELECT KEY || ':' || ENTRY_NAME || ':' || COMMAND_LINE FROM LoadPoints "
                         "ORDER BY KEY"),
              (std::vector<std::string>{"1:HkPm1:a.exe", "3:hkpm1:c.exe",
                                        "4:Gr" A_UMLAUT "ber:g.exe", "6:Gr" A_UMLAUT "ber:i.exe",
                                        "7:Graber:j.exe"}));
    // A removed row's list and class go with it; its events stay.
    EXPECT_EQ(raw.Column("SELECT KEY FROM NotifyList ORDER BY KEY"),
              (std::vector<std::string>{"1"}));
    EXPECT_EQ(raw.Column("SELECT COUNT(*) FROM Indirection"), std::vector<std::string>{"0"});
    EXPECT_EQ(raw.Column("SELECT KEY || ':' || LOAD_POINT_KEY FROM ChangeEvents ORDER BY KEY"),
              (std::vector<std::string>{"11:1", "12:2", "13:5"}));
    EXPECT_EQ(raw.Column("SELECT KEY FROM SystemSetting"), std::vector<std::string>{"1"});
    EXPECT_EQ(raw.Column("SELECT KEY FROM FileExtension ORDER BY KEY"),
              (std::vector<std::string>{"1", "3"}));
}

TEST_F(EarlierFile, AReadOnlyOpenMergesNothing) {
    VostrelDatabase db(Settings());
    ASSERT_EQ(db.OpenDatabase(path, 1), 1);
    EXPECT_EQ(db.MergeRowsDifferingInCase(), -1);
    db.Close();
    EXPECT_EQ(RawDatabase(path).Column("SELECT COUNT(*) FROM LoadPoints"),
              std::vector<std::string>{"7"});
}
