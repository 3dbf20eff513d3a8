// The rating database: schema upgrades of Ratings, the insert and update
// forms of SetRating, verdicts, file sizes in two halves and the lookups.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "DatabaseTesting.h"
#include "TRVUtilities/Text.h"

using namespace dbtest;
using TRVUtilities::WideToUtf8;

namespace {

constexpr const char* kPreUpgradeTable =
    "CREATE TABLE Ratings (KEY INTEGER PRIMARY KEY, RATING INTEGER, COMMENT VARCHAR, "
    "MD5 VARCHAR, SHA1 VARCHAR, FILE_SIZE_HIGH INTEGER, FILE_SIZE_LOW INTEGER)";

const std::vector<std::string> kFinalColumns = {"KEY",           "RATING",  "COMMENT",
                                                "MD5",           "SHA1",    "FILE_SIZE_HIGH",
                                                "FILE_SIZE_LOW", "VRESULT", "SHA256"};

RatingFileData MakeFileData(const std::string& md5, const std::string& sha1,
                            const std::string& sha256, unsigned long long size) {
    RatingFileData data;
    data.md5 = md5;
    data.sha1 = sha1;
    data.sha256 = sha256;
    data.SetFileSize(size);
    return data;
}

}  // namespace

class Ratings : public DatabaseTest {
protected:
    static constexpr const wchar_t* kLog = L"Rating_DB_Log.txt";

    // A connection on a new Ratings.data.
    RatingDatabase& Open() {
        EXPECT_EQ(db_.OpenDatabase(path_, 0), 1);
        return db_;
    }
    std::wstring RatingLog() const { return Log(kLog); }

    const std::wstring path_ = File(L"Ratings.data");
    RatingDatabase db_{Settings()};
};

TEST_F(Ratings, OldLayoutsGainVerdictThenDigestAndKeepTheirRows) {
    struct Case {
        const char* name;
        std::vector<std::string> layout;  // statements that made the old file
    };
    const Case cases[] = {
        {"before both upgrades", {kPreUpgradeTable}},
        {"verdict only", {kPreUpgradeTable, "ALTER TABLE Ratings ADD VRESULT VARCHAR"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = File(TRVUtilities::Utf8ToWide(c.name) + L".data");
        {
            RawDatabase raw(path);
            for (const auto& sql : c.layout) raw.Exec(sql);
            raw.Exec(
                "INSERT INTO Ratings (KEY, RATING, COMMENT, MD5, SHA1, FILE_SIZE_HIGH, "
                "FILE_SIZE_LOW) VALUES (5, 3, 'old', 'm5', 's5', 0, 10)");
        }
        {
            RatingDatabase db(Settings(), L"upgrade.txt");
            ASSERT_EQ(db.OpenDatabase(path, 0), 1);
            RatingResultTable table;
            ASSERT_EQ(db.FindRatingEntry(5, table), 1);
            EXPECT_EQ(table.GetRating(0), 3);
            EXPECT_EQ(table.GetComment(0), L"old");
            EXPECT_EQ(table.GetMD5(0), L"m5");
            EXPECT_EQ(table.GetFileSizeLow(0), 10);
            EXPECT_EQ(table.GetVResult(0), L"");
            EXPECT_EQ(table.GetSHA256(0), L"");
            // The upgraded file takes the full insert.
            const RatingFileData data = MakeFileData("m6", "s6", "x6", 7);
            EXPECT_EQ(db.AddRatingEntry({6, 0, ""}, &data), 1);
        }
        RawDatabase raw(path);
        EXPECT_EQ(raw.Columns("Ratings"), kFinalColumns);
        EXPECT_EQ(raw.Column("SELECT name FROM sqlite_master WHERE type = 'index' "
                             "AND tbl_name = 'Ratings' ORDER BY name"),
                  (std::vector<std::string>{"MD5", "SHA1", "SHA256"}));
        EXPECT_EQ(raw.Query("SELECT typeof(VRESULT), SHA256 FROM Ratings WHERE KEY = 6"),
                  (Rows{{"null", "x6"}}));
        EXPECT_FALSE(Contains(Log(L"upgrade.txt"), L"ERROR"));

        // A second open finds everything in place and reports nothing.
        {
            RatingDatabase again(Settings(), L"again.txt");
            EXPECT_EQ(again.OpenDatabase(path, 0), 1);
        }
        EXPECT_EQ(raw.Columns("Ratings"), kFinalColumns);
        EXPECT_EQ(raw.Column("SELECT count(*) FROM Ratings"), (std::vector<std::string>{"2"}));
        EXPECT_FALSE(Contains(Log(L"again.txt"), L"ERROR"));
    }
}

TEST_F(Ratings, AnUpgradeThatCannotFinishAddsNeitherColumn) {
    // SQLite allows 2000 columns: VRESULT would still fit, SHA256 no longer.
    std::string layout = kPreUpgradeTable;
    layout.pop_back();
    for (int i = 7; i < 1999; ++i) layout += ", F" + std::to_string(i) + " INTEGER";
    layout += ")";
    {
        RawDatabase raw(path_);
        raw.Exec(layout);
    }
    EXPECT_EQ(db_.OpenDatabase(path_, 0), 0);
    EXPECT_TRUE(Contains(RatingLog(), L"ERROR(CreateTables) [Ratings]: too many columns"));

    // The open connection still refuses a digest: there is no column for it,
    // and none of the old columns takes it.
    const RatingFileData data = MakeFileData("m", "s", "digest", 1);
    EXPECT_EQ(db_.AddRatingEntry({1, 0, ""}, &data), 0);
    db_.Close();

    RawDatabase raw(path_);
    const auto columns = raw.Columns("Ratings");
    EXPECT_EQ(columns.size(), 1999u);
    EXPECT_EQ(std::count(columns.begin(), columns.end(), "VRESULT"), 0);
    EXPECT_EQ(std::count(columns.begin(), columns.end(), "SHA256"), 0);
    EXPECT_EQ(raw.Column("SELECT count(*) FROM Ratings"), (std::vector<std::string>{"0"}));
}

TEST_F(Ratings, InsertPutsEachValueInItsColumn) {
    Open();
    const RatingFileData data = MakeFileData("md5hex", "sha1hex", "sha256hex", 4096);
    ASSERT_EQ(db_.SetRating({17, 2, "note"}, &data, 0), 1);
    ASSERT_EQ(db_.AddRatingEntry({18, 0, ""}), 1);

    RawDatabase raw(path_);
    EXPECT_EQ(raw.Query("SELECT KEY, RATING, COMMENT, MD5, SHA1, FILE_SIZE_HIGH, FILE_SIZE_LOW, "
                        "typeof(VRESULT), SHA256 FROM Ratings ORDER BY KEY"),
              (Rows{{"17", "2", "note", "md5hex", "sha1hex", "0", "4096", "null", "sha256hex"},
                    {"18", "0", "", "<null>", "<null>", "<null>", "<null>", "null", "<null>"}}));

    // Without file data the getters read the NULL columns as empty and 0.
    RatingResultTable table;
    ASSERT_EQ(db_.FindRatingEntry(18, table), 1);
    EXPECT_EQ(table.GetKey(0), 18);
    EXPECT_EQ(table.GetMD5(0), L"");
    EXPECT_EQ(table.GetSHA1(0), L"");
    EXPECT_EQ(table.GetSHA256(0), L"");
    EXPECT_EQ(table.GetVResult(0), L"");
    EXPECT_EQ(table.GetFileSizeHigh(0), 0);
    EXPECT_EQ(table.GetFileSizeLow(0), 0);
}

TEST_F(Ratings, InsertOfAPresentKeyFailsAndKeepsTheRow) {
    Open();
    ASSERT_EQ(db_.AddRatingEntry({3, 1, "first"}), 1);
    EXPECT_EQ(db_.GetErrorMessage(), L"");
    EXPECT_EQ(db_.AddRatingEntry({3, 4, "second"}), 0);
    EXPECT_TRUE(Contains(RatingLog(), L"ERROR(SetRating): UNIQUE constraint failed"));
    EXPECT_TRUE(Contains(db_.GetErrorMessage(), L"UNIQUE constraint failed"));

    RatingResultTable table;
    ASSERT_EQ(db_.FindRatingEntry(3, table), 1);
    EXPECT_EQ(table.GetRowCount(), 1u);
    EXPECT_EQ(table.GetRating(0), 1);
    EXPECT_EQ(table.GetComment(0), L"first");
}

TEST_F(Ratings, UpdatesChangeOnlyWhatTheyName) {
    Open();
    const RatingFileData first = MakeFileData("m1", "s1", "x1", 100);
    ASSERT_EQ(db_.AddRatingEntry({9, 0, "c0"}, &first), 1);
    ASSERT_EQ(db_.UpdateRating(9, 3, L"bad"), 1);

    struct Step {
        const char* what;
        int (*apply)(RatingDatabase&);
        Rows expected;  // RATING, COMMENT, MD5, SHA1, SHA256, sizes, VRESULT
    };
    const Step steps[] = {
        {"entry update without file data keeps digests, size and verdict",
         [](RatingDatabase& db) {
             return db.UpdateRatingEntry({9, 2, "c1"});
         },
         {{"2", "c1", "m1", "s1", "x1", "0", "100", "bad"}}},
        {"entry update with file data replaces digests and size, keeps verdict",
         [](RatingDatabase& db) {
             const RatingFileData second = MakeFileData("m2", "s2", "x2", 1ull << 32);
             return db.SetRating({9, 1, "c2"}, &second, 1);
         },
         {{"1", "c2", "m2", "s2", "x2", "1", "0", "bad"}}},
        {"an empty verdict keeps the stored one",
         [](RatingDatabase& db) { return db.UpdateRating(9, 4, L""); },
         {{"4", "c2", "m2", "s2", "x2", "1", "0", "bad"}}},
        {"a verdict replaces the stored one",
         [](RatingDatabase& db) { return db.UpdateRating(9, 4, L"good"); },
         {{"4", "c2", "m2", "s2", "x2", "1", "0", "good"}}},
        {"updates of a missing key succeed and change nothing",
         [](RatingDatabase& db) {
             return db.UpdateRating(99, 1, L"v") & db.UpdateRatingEntry({99, 1, "c"}) &
                    db.RemoveRatingEntry(99);
         },
         {{"4", "c2", "m2", "s2", "x2", "1", "0", "good"}}},
    };
    RawDatabase raw(path_);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.apply(db_), 1);
        EXPECT_EQ(raw.Query("SELECT RATING, COMMENT, MD5, SHA1, SHA256, FILE_SIZE_HIGH, "
                            "FILE_SIZE_LOW, VRESULT FROM Ratings"),
                  step.expected);
    }
    EXPECT_FALSE(Contains(RatingLog(), L"ERROR"));

    EXPECT_EQ(db_.RemoveRatingEntry(9), 1);
    EXPECT_EQ(raw.Column("SELECT count(*) FROM Ratings"), (std::vector<std::string>{"0"}));
}

TEST_F(Ratings, TextsAreStoredExactly) {
    Open();
    const std::wstring texts[] = {
        L"it's",
        L"''",
        L"\x8A55\x4FA1\x6E08\x307F",  // Japanese
        L"\xD83D\xDE00",              // a surrogate pair
        L"x'); DROP TABLE Ratings;--",
    };
    int key = 1;
    for (const std::wstring& text : texts) {
        SCOPED_TRACE(WideToUtf8(text));
        const std::string utf8 = WideToUtf8(text);
        const RatingFileData data = MakeFileData(utf8, utf8 + "1", "d", 1);
        ASSERT_EQ(db_.AddRatingEntry({key, 0, utf8}, &data), 1);
        ASSERT_EQ(db_.UpdateRating(key, 1, text), 1);

        RatingResultTable byKey;
        ASSERT_EQ(db_.FindRatingEntry(key, byKey), 1);
        EXPECT_EQ(byKey.GetComment(0), text);
        EXPECT_EQ(byKey.GetVResult(0), text);
        RatingResultTable byDigests;
        ASSERT_EQ(db_.FindRatingEntry(text, text + L"1", byDigests), 1);
        EXPECT_EQ(byDigests.GetRowCount(), 1u);
        EXPECT_EQ(byDigests.GetKey(0), key);
        ++key;
    }
    RatingResultTable all;
    EXPECT_EQ(db_.RequestRatings(all), 1);
    EXPECT_EQ(all.GetRowCount(), std::size(texts));
}

TEST_F(Ratings, FileSizesRoundTripThroughTheirHalves) {
    struct Case {
        unsigned long long size;
        const char* storedHigh;
        const char* storedLow;
    };
    const Case cases[] = {
        {0, "0", "0"},
        {4096, "0", "4096"},
        {0x7FFFFFFFull, "0", "2147483647"},
        {0x80000000ull, "0", "-2147483648"},
        {0xFFFFFFFFull, "0", "-1"},
        {0x100000000ull, "1", "0"},
        {0x180000001ull, "1", "-2147483647"},
        {0xFFFFFFFFFFFFFFFFull, "-1", "-1"},
    };
    Open();
    RawDatabase raw(path_);
    int key = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const RatingFileData data = MakeFileData("m", "s", "x", c.size);
        EXPECT_EQ(data.GetFileSize(), c.size);
        ASSERT_EQ(db_.AddRatingEntry({key, 0, ""}, &data), 1);
        EXPECT_EQ(raw.Query("SELECT FILE_SIZE_HIGH, FILE_SIZE_LOW FROM Ratings WHERE KEY = " +
                            std::to_string(key)),
                  (Rows{{c.storedHigh, c.storedLow}}));

        RatingResultTable table;
        ASSERT_EQ(db_.FindRatingEntry(key, table), 1);
        EXPECT_EQ(table.GetFileSizeHigh(0), data.fileSizeHigh);
        EXPECT_EQ(table.GetFileSizeLow(0), data.fileSizeLow);
        EXPECT_EQ(table.GetFileSize(0), c.size);
        ++key;
    }

    // A half written unsigned by another writer reads as the same 32 bits.
    raw.Exec(
        "INSERT INTO Ratings (KEY, FILE_SIZE_HIGH, FILE_SIZE_LOW) "
        "VALUES (1, 1, 2147483648)");
    RatingResultTable table;
    ASSERT_EQ(db_.FindRatingEntry(1, table), 1);
    EXPECT_EQ(table.GetFileSize(0), 0x180000000ull);
}

TEST_F(Ratings, KeyLookups) {
    Open();
    ASSERT_EQ(db_.AddRatingEntry({4, 3, ""}), 1);
    ASSERT_EQ(db_.AddRatingEntry({5, 0, ""}), 1);
    {
        RawDatabase raw(path_);
        raw.Exec("INSERT INTO Ratings (KEY) VALUES (6)");  // RATING NULL
    }
    struct Case {
        int key;
        int rating;
        int has;
        int foundKey;
    };
    const Case cases[] = {
        {4, 3, 1, 4},
        {5, 0, 1, 5},  // rated 0: GetRating cannot tell it from a missing row
        {6, 0, 1, 6},  // NULL rating
        {7, 0, 0, 0},  // missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(db_.GetRating(c.key), c.rating);
        EXPECT_EQ(db_.HasRatingEntry(c.key), c.has);
        EXPECT_EQ(db_.FindRatingKey(c.key), c.foundKey);
    }
    EXPECT_FALSE(Contains(RatingLog(), L"ERROR"));
}

TEST_F(Ratings, FindsAppendAndMatchBothDigests) {
    Open();
    const RatingFileData same = MakeFileData("aa", "bb", "cc", 1);
    const RatingFileData otherSha1 = MakeFileData("aa", "zz", "cc", 1);
    ASSERT_EQ(db_.AddRatingEntry({1, 1, ""}, &same), 1);
    ASSERT_EQ(db_.AddRatingEntry({2, 2, ""}, &same), 1);  // a second load point, same file
    ASSERT_EQ(db_.AddRatingEntry({3, 3, ""}, &otherSha1), 1);

    RatingResultTable table;
    ASSERT_EQ(db_.FindRatingEntry(L"aa", L"bb", table), 1);
    ASSERT_EQ(table.GetRowCount(), 2u);
    EXPECT_EQ(table.GetKey(0) + table.GetKey(1), 3);

    // A find that matches nothing still reports the rows held from before.
    EXPECT_EQ(db_.FindRatingEntry(L"aa", L"nothing", table), 1);
    EXPECT_EQ(db_.FindRatingEntry(3, table), 1);
    EXPECT_EQ(table.GetRowCount(), 3u);
    EXPECT_EQ(table.GetRating(2), 3);

    RatingResultTable empty;
    EXPECT_EQ(db_.FindRatingEntry(L"aa", L"nothing", empty), 0);
    EXPECT_EQ(db_.FindRatingEntry(42, empty), 0);
}

TEST_F(Ratings, FailedStatementsAreLoggedUnderTheirNames) {
    // A read-only connection to a file without the table: every statement
    // fails, and each logs the operation's name.
    {
        RawDatabase raw(path_);
        raw.Exec("CREATE TABLE Other (X INTEGER)");
    }
    ASSERT_EQ(db_.OpenDatabase(path_, 1), 1);
    RatingResultTable table;
    struct Case {
        const wchar_t* line;
        int result;
        int expected;
    };
    const Case cases[] = {
        {L"ERROR(SetRating): ", db_.AddRatingEntry({1, 0, ""}), 0},
        {L"ERROR(UpdateRating): ", db_.UpdateRating(1, 1, L"v"), 0},
        {L"ERROR(RemoveRatingEntry): ", db_.RemoveRatingEntry(1), 0},
        {L"ERROR(RequestRatings): ", db_.RequestRatings(table), 0},
        {L"ERROR(FindRatingEntry): ", db_.FindRatingEntry(L"m", L"s", table), 0},
        {L"ERROR(GetRating): ", db_.FindRatingKey(1), 0},
    };
    const std::wstring log = RatingLog();
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << WideToUtf8(c.line);
        EXPECT_TRUE(Contains(log, std::wstring(c.line) + L"no such table: Ratings"))
            << WideToUtf8(c.line);
    }
}
