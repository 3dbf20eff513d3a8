// Processes and DigitalSignatures: the acting file with its signer chain, as
// the logging service stores it with every recorded change.

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Text.h"

#include "DatabaseTesting.h"

using namespace dbtest;
using TRVUtilities::TRVFileInfo;
using TRVUtilities::WideToUtf8;

namespace {

// A text as the shell's quote mode prints it.
std::string Quoted(const std::wstring& text) {
    std::string utf8 = WideToUtf8(text);
    return "'" + DatabaseConnection::EscapeQuotes(utf8) + "'";
}

// The columns of a Processes row with where each value comes from, in the
// table's order after KEY. `brief` marks the columns the brief find returns.
struct ProcessColumn {
    const char* name;
    std::function<std::wstring(const TRVFileInfo&)> expected;
    std::function<std::wstring(const ProcessResultTable&)> read;
    bool brief;
};

std::vector<ProcessColumn> TextColumns() {
    std::vector<ProcessColumn> columns = {
        {"PROCESS_PATH", [](const TRVFileInfo& f) { return f.GetPath(); },
         [](const ProcessResultTable& t) { return t.GetProcessPath(0); }, true},
        {"PROCESS_FILE_NAME", [](const TRVFileInfo& f) { return f.GetFileName(); },
         [](const ProcessResultTable& t) { return t.GetProcessFileName(0); }, true},
        {"FILE_SIZE",
         [](const TRVFileInfo& f) {
             std::wstring size;
             f.GetSizeText(size);
             return size;
         },
         [](const ProcessResultTable& t) { return t.GetFileSize(0); }, true},
        {"FILE_CREATED", [](const TRVFileInfo& f) { return f.GetCreationTime(); },
         [](const ProcessResultTable& t) { return t.GetFileCreated(0); }, true},
        {"FILE_MODIFIED", [](const TRVFileInfo& f) { return f.GetLastWriteTime(); },
         [](const ProcessResultTable& t) { return t.GetFileModified(0); }, true},
        {"FILE_ACCESSED", [](const TRVFileInfo& f) { return f.GetLastAccessTime(); },
         [](const ProcessResultTable& t) { return t.GetFileAccessed(0); }, true},
    };
    const std::pair<const char*, std::wstring (ProcessResultTable::*)(int) const> versions[] = {
        {"VERSION", &ProcessResultTable::GetVersion},
        {"DESCRIPTION", &ProcessResultTable::GetDescription},
        {"COPYRIGHT", &ProcessResultTable::GetCopyright},
        {"COMMENTS", &ProcessResultTable::GetComments},
        {"COMPANY_NAME", &ProcessResultTable::GetCompanyName},
        {"INTERNAL_NAME", &ProcessResultTable::GetInternalName},
        {"LEGAL_TRADEMARKS", &ProcessResultTable::GetLegalTrademarks},
        {"ORIGINAL_FILE_NAME", &ProcessResultTable::GetOriginalFileName},
        {"PRODUCT_NAME", &ProcessResultTable::GetProductName},
        {"PRODUCT_VERSION", &ProcessResultTable::GetProductVersion},
    };
    for (int i = 0; i < 10; ++i) {
        const auto getter = versions[i].second;
        columns.push_back(
            {versions[i].first, [i](const TRVFileInfo& f) { return f.GetVersionString(i); },
             [getter](const ProcessResultTable& t) { return (t.*getter)(0); }, false});
    }
    return columns;
}

}  // namespace

class Processes : public DatabaseTest {
protected:
    void SetUp() override { ASSERT_EQ(db_.OpenDatabase(Path(), 0), 1); }
    std::wstring Path() const { return File(L"Vostrel.data"); }

    // Signer rows linked as given: links[i] is the index of row i's
    // counter-signer, -1 for none, or a key no row has (as kNoRow).
    std::vector<int> AddSigners(const std::vector<int>& links) {
        std::vector<int> keys;
        for (std::size_t i = 0; i < links.size(); ++i) {
            keys.push_back(db_.AddDigitalSignatureEntry(L"signer " + std::to_wstring(i),
                                                        L"s@example.org", L"2024", 1));
        }
        for (std::size_t i = 0; i < links.size(); ++i) {
            const int link = links[i];
            if (link == -1) continue;
            const int target = link >= 0 ? keys[static_cast<std::size_t>(link)] : -link;
            EXPECT_EQ(db_.UpdateDigitalSignatureEntry(keys[i], target), 1);
        }
        return keys;
    }
    std::set<int> KeysOf(const wchar_t* table) {
        std::set<int> keys;
        EXPECT_EQ(db_.RequestKeysFromTable(keys, table), 1);
        return keys;
    }

    VostrelDatabase db_{Settings()};
};

TEST_F(Processes, AddProcessEntryStoresTheFileRecordInTheTablesColumnOrder) {
    // A real file with version information, under a name with a quote and
    // Japanese letters.
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring copy = dir_ / L"It's \u30c6\u30b9\u30c8.EXE";
    ASSERT_TRUE(CopyFileW((std::wstring(system) + L"\\conhost.exe").c_str(), copy.c_str(), FALSE));
    int filled = 0;
    const TRVFileInfo info(copy, &filled, 0);
    ASSERT_EQ(filled, 1);
    ASSERT_EQ(info.HasVersionInfo(), 1);
    ASSERT_NE(info.GetVersionString(0), L"");

    const int key = db_.AddProcessEntry(info, 77, 2);
    ASSERT_GT(key, 0);

    const std::vector<ProcessColumn> columns = TextColumns();
    std::string names = "'KEY'\n";
    std::string row = std::to_string(key);
    for (const ProcessColumn& column : columns) {
        names += std::string("'") + column.name + "'\n";
        row += "," + Quoted(column.expected(info));
    }
    names += "'BROWSER_PROCESS'\n'DIGITAL_SIGNATURE_KEY'\n'DOWNLOAD_DATA'\n";
    row += ",'Y',77,''\n";

    db_.Close();
    const auto shell = HostSqliteShell(dir_, Path(),
                                       ".mode quote\n"
                                       "SELECT name FROM pragma_table_info('Processes');\n"
                                       "SELECT * FROM Processes;\n");
    ASSERT_TRUE(shell.has_value()) << "the host's sqlite3 shell did not run";
    EXPECT_EQ(*shell, names + row);

    // Read back through the result table: the full find gives every column,
    // the brief one only the file's key, path, name, size and times.
    ASSERT_EQ(db_.OpenDatabase(Path(), 1), 1);
    ProcessResultTable full, brief;
    ASSERT_EQ(db_.FindProcessEntry(key, full, 0), 1);
    ASSERT_EQ(db_.FindProcessEntry(key, brief, 1), 1);
    for (const ProcessColumn& column : columns) {
        SCOPED_TRACE(column.name);
        EXPECT_EQ(column.read(full), column.expected(info));
        EXPECT_EQ(column.read(brief), column.brief ? column.expected(info) : L"");
    }
    EXPECT_EQ(full.GetKey(0), key);
    EXPECT_EQ(full.IsBrowserProcess(0), 1);
    EXPECT_EQ(full.GetDigitalSignatureKey(0), 77);
    EXPECT_EQ(full.GetDownloadData(0), L"");
    EXPECT_EQ(brief.GetKey(0), key);
    EXPECT_EQ(brief.IsBrowserProcess(0), 0);
    EXPECT_EQ(brief.GetDigitalSignatureKey(0), -1);
    EXPECT_EQ(brief.GetDownloadData(0), L"");
}

TEST_F(Processes, BrowserFlagAndDownloadData) {
    const TRVFileInfo empty;
    const std::pair<int, const char*> flags[] = {{0, "N"}, {1, "Y"}, {2, "Y"}, {-1, "Y"}};
    RawDatabase raw(Path());
    for (const auto& [flag, stored] : flags) {
        const int key = db_.AddProcessEntry(empty, 0, flag);
        ASSERT_GT(key, 0);
        EXPECT_EQ(
            raw.Column("SELECT BROWSER_PROCESS FROM Processes WHERE KEY = " + std::to_string(key)),
            std::vector<std::string>{stored})
            << flag;
    }

    const int key = db_.AddProcessEntry(empty, 0, 0);
    ASSERT_EQ(db_.AddDownloadDataToProcessFile(key, L"http://x/it's \u30c0"), 1);
    ProcessResultTable table;
    ASSERT_EQ(db_.FindProcessEntry(key, table, 0), 1);
    EXPECT_EQ(table.GetDownloadData(0), L"http://x/it's \u30c0");

    EXPECT_EQ(db_.AddDownloadDataToProcessFile(9999, L"d"), 1) << "no row is no failure";
    EXPECT_EQ(raw.Column("SELECT COUNT(*) FROM Processes WHERE DOWNLOAD_DATA = 'd'"),
              std::vector<std::string>{"0"});
}

TEST_F(Processes, FindProcessEntryWithSignature) {
    const TRVFileInfo empty;
    const std::vector<int> signers = AddSigners({1, -1});
    const int signedProcess = db_.AddProcessEntry(empty, signers[0], 0);
    const int unsignedProcess = db_.AddProcessEntry(empty, 0, 0);

    ProcessResultTable processes;
    DigitalSignatureResultTable signatures;
    ASSERT_EQ(db_.FindProcessEntryWithSignature(signedProcess, processes, signatures), 1);
    ASSERT_EQ(signatures.GetRowCount(), 1u) << "the signer only, not its counter-signer";
    EXPECT_EQ(signatures.GetKey(0), signers[0]);
    EXPECT_EQ(signatures.GetCounterSignerKey(0), signers[1]);

    ProcessResultTable unsignedRows;
    DigitalSignatureResultTable none;
    EXPECT_EQ(db_.FindProcessEntryWithSignature(unsignedProcess, unsignedRows, none), 1);
    EXPECT_EQ(none.GetRowCount(), 0u);

    ProcessResultTable missing;
    DigitalSignatureResultTable untouched;
    EXPECT_EQ(db_.FindProcessEntryWithSignature(9999, missing, untouched), 0);
    EXPECT_EQ(untouched.GetRowCount(), 0u);
}

// Rows accumulate across finds: a second find into the same tables must bring
// the signer of the process it found, not that of the first row, and a find
// of a missing process brings no signer at all.
TEST_F(Processes, FindProcessEntryWithSignatureIntoTablesThatHoldRows) {
    const TRVFileInfo empty;
    const std::vector<int> first = AddSigners({-1});
    const std::vector<int> second = AddSigners({-1});
    const int firstProcess = db_.AddProcessEntry(empty, first[0], 0);
    const int secondProcess = db_.AddProcessEntry(empty, second[0], 0);

    ProcessResultTable processes;
    DigitalSignatureResultTable signatures;
    ASSERT_EQ(db_.FindProcessEntryWithSignature(firstProcess, processes, signatures), 1);
    ASSERT_EQ(db_.FindProcessEntryWithSignature(secondProcess, processes, signatures), 1);
    ASSERT_EQ(signatures.GetRowCount(), 2u);
    EXPECT_EQ(signatures.GetKey(0), first[0]);
    EXPECT_EQ(signatures.GetKey(1), second[0]);

    db_.FindProcessEntryWithSignature(9999, processes, signatures);
    EXPECT_EQ(signatures.GetRowCount(), 2u) << "no signer for a process that is not there";
}

TEST_F(Processes, SignatureRowsRoundTrip) {
    const int valid = db_.AddDigitalSignatureEntry(L"K'elmar \u682a\u5f0f\u4f1a\u793e",
                                                   L"o'neil@example.org", L"2024/03/07 14:05", 1);
    const int invalid = db_.AddDigitalSignatureEntry(L"", L"", L"", 0);
    const int two = db_.AddDigitalSignatureEntry(L"n", L"e", L"t", 2);
    ASSERT_GT(valid, 0);
    EXPECT_EQ(db_.UpdateDigitalSignatureEntry(valid, invalid), 1);
    EXPECT_EQ(db_.UpdateDigitalSignatureEntry(9999, valid), 1) << "no row is no failure";

    RawDatabase raw(Path());
    EXPECT_EQ(
        raw.Query("SELECT * FROM DigitalSignatures ORDER BY KEY"),
        (Rows{{std::to_string(valid), "K'elmar \xe6\xa0\xaa\xe5\xbc\x8f\xe4\xbc\x9a\xe7\xa4\xbe",
               "o'neil@example.org", "2024/03/07 14:05", "Y", std::to_string(invalid)},
              {std::to_string(invalid), "", "", "", "N", "0"},
              {std::to_string(two), "n", "e", "t", "Y", "0"}}));

    DigitalSignatureResultTable table;
    ASSERT_EQ(db_.FindDigitalSignatureEntry(valid, table), 1);
    ASSERT_EQ(db_.FindDigitalSignatureEntry(invalid, table), 1);
    EXPECT_EQ(table.GetSignerName(0), L"K'elmar \u682a\u5f0f\u4f1a\u793e");
    EXPECT_EQ(table.GetSignerEmail(0), L"o'neil@example.org");
    EXPECT_EQ(table.GetSignedTime(0), L"2024/03/07 14:05");
    EXPECT_EQ(table.IsValid(0), 1);
    EXPECT_EQ(table.GetCounterSignerKey(0), invalid);
    EXPECT_EQ(table.IsValid(1), 0);

    DigitalSignatureResultTable none;
    EXPECT_EQ(db_.FindDigitalSignatureEntry(0, none), 0);
    EXPECT_EQ(Log().find(L"ERROR("), std::wstring::npos);
}

namespace {

constexpr int kNoRow = -9999;  // a counter-signer key that names no row

struct RemovalCase {
    const char* what;
    std::vector<int> links;  // see Processes::AddSigners
    int processSigner;       // index of the process's signer, -1 for none, or kNoRow
    std::set<int> removed;   // indexes of the signer rows that go
};

const RemovalCase kRemovalCases[] = {
    {"signer with counter-signer", {1, -1, -1}, 0, {0, 1}},
    {"chain of three", {1, 2, -1}, 0, {0, 1, 2}},
    {"self-referencing signer", {0}, 0, {0}},
    {"loop of two", {1, 0}, 0, {0, 1}},
    {"loop back into the middle", {1, 2, 1}, 0, {0, 1, 2}},
    {"counter-signer row missing", {kNoRow}, 0, {0}},
    {"no signer", {-1}, -1, {}},
    {"signer row missing", {-1}, kNoRow, {}},
};

}  // namespace

TEST_F(Processes, RemoveProcessEntryRemovesTheSignerChainAndEndsLoops) {
    const TRVFileInfo empty;
    for (const RemovalCase& c : kRemovalCases) {
        SCOPED_TRACE(c.what);
        // A bystander with a chain of its own stays.
        const std::vector<int> other = AddSigners({1, -1});
        const int bystander = db_.AddProcessEntry(empty, other[0], 0);
        const std::vector<int> signers = AddSigners(c.links);
        const int signerKey = c.processSigner >= 0
                                  ? signers[static_cast<std::size_t>(c.processSigner)]
                              : c.processSigner == kNoRow ? -kNoRow
                                                          : 0;
        const int process = db_.AddProcessEntry(empty, signerKey, 0);

        EXPECT_EQ(db_.RemoveProcessEntry(process), 1);

        std::set<int> expectedSigners(other.begin(), other.end());
        for (std::size_t i = 0; i < signers.size(); ++i) {
            if (!c.removed.count(static_cast<int>(i))) expectedSigners.insert(signers[i]);
        }
        EXPECT_EQ(KeysOf(L"Processes"), std::set<int>{bystander});
        EXPECT_EQ(KeysOf(L"DigitalSignatures"), expectedSigners);
        EXPECT_EQ(Log().find(L"ERROR("), std::wstring::npos);

        RawDatabase(Path()).Exec("DELETE FROM Processes; DELETE FROM DigitalSignatures");
    }
}

TEST_F(Processes, RemoveDigitalSignatureEntryFollowsTheSameChain) {
    for (const RemovalCase& c : kRemovalCases) {
        if (c.processSigner < 0) continue;
        SCOPED_TRACE(c.what);
        const std::vector<int> other = AddSigners({-1});
        const std::vector<int> signers = AddSigners(c.links);

        EXPECT_EQ(
            db_.RemoveDigitalSignatureEntry(signers[static_cast<std::size_t>(c.processSigner)]), 1);

        std::set<int> expected(other.begin(), other.end());
        for (std::size_t i = 0; i < signers.size(); ++i) {
            if (!c.removed.count(static_cast<int>(i))) expected.insert(signers[i]);
        }
        EXPECT_EQ(KeysOf(L"DigitalSignatures"), expected);
        RawDatabase(Path()).Exec("DELETE FROM DigitalSignatures");
    }
}

TEST_F(Processes, RemovingAMissingRowReturnsZeroAndTouchesNothing) {
    const TRVFileInfo empty;
    const std::vector<int> signers = AddSigners({-1});
    const int process = db_.AddProcessEntry(empty, signers[0], 0);

    EXPECT_EQ(db_.RemoveProcessEntry(process + 100), 0);
    EXPECT_EQ(db_.RemoveDigitalSignatureEntry(signers[0] + 100), 0);
    EXPECT_EQ(db_.RemoveDigitalSignatureEntry(0), 0);
    EXPECT_EQ(KeysOf(L"Processes"), std::set<int>{process});
    EXPECT_EQ(KeysOf(L"DigitalSignatures"), std::set<int>{signers[0]});
    EXPECT_EQ(Log().find(L"ERROR("), std::wstring::npos);
}

// A delete that fails half-way (here: a trigger refuses one row of the chain)
// leaves every row in place and reports that first failure, whether the
// removal runs on its own or inside the caller's transaction.
TEST_F(Processes, RemovalIsAllOrNothing) {
    const TRVFileInfo empty;
    struct FailureCase {
        const char* what;
        bool viaProcess;
        bool callerTransaction;
    };
    const FailureCase cases[] = {
        {"process, own transaction", true, false},
        {"process, caller's transaction", true, true},
        {"signer, own transaction", false, false},
        {"signer, caller's transaction", false, true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        VostrelDatabase db(Settings(), L"failure.txt");
        ASSERT_EQ(db.OpenDatabase(Path(), 0), 1);
        const std::vector<int> signers = AddSigners({1, 2, -1});
        const int process = db_.AddProcessEntry(empty, signers[0], 0);
        RawDatabase raw(Path());
        raw.Exec("CREATE TRIGGER refuse BEFORE DELETE ON DigitalSignatures WHEN OLD.KEY = " +
                 std::to_string(signers[2]) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");

        int alert = 0;
        if (c.callerTransaction) {
            ASSERT_EQ(db.BeginTransaction(), 1);
            ASSERT_EQ(db.AddAlertEntry(1, L"kept", L"", L"", 0, 0, 0), 1);
            alert = 1;
        }
        EXPECT_EQ(c.viaProcess ? db.RemoveProcessEntry(process)
                               : db.RemoveDigitalSignatureEntry(signers[0]),
                  0);
        if (c.callerTransaction) {
            EXPECT_EQ(db.EndTransaction(), 1);
        }

        EXPECT_EQ(KeysOf(L"Processes"), std::set<int>{process});
        EXPECT_EQ(KeysOf(L"DigitalSignatures"), std::set<int>(signers.begin(), signers.end()));
        std::set<int> alerts;
        EXPECT_EQ(db_.RequestKeysFromTable(alerts, L"Alert"), 1);
        EXPECT_EQ(alerts.size(), static_cast<std::size_t>(alert)) << "the caller's work stays";
        EXPECT_EQ(db.GetErrorMessage(), L"refused");
        const std::wstring log = Log(L"failure.txt");
        EXPECT_NE(log.find(L"ERROR(RemoveDigitalSignatureEntry): refused"), std::wstring::npos)
            << log;
        EXPECT_EQ(log.find(L"ERROR("), log.rfind(L"ERROR(")) << "one failure line:\n" << log;

        raw.Exec(
            "DROP TRIGGER refuse; DELETE FROM Processes; DELETE FROM DigitalSignatures; "
            "DELETE FROM Alert");
    }
}
