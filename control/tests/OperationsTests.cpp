// The five operations on a fresh database with a protection library double
// whose results the test chooses: what is recorded for a failure, a warning
// and a success, in which order the library is called, and that a refused
// command touches neither the library nor the database.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ControlOperations.h"
#include "ControlTesting.h"
#include "ProtectionLibrary.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Log.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

using namespace VostrelControl;
using controltest::Strings;

namespace {

// Records every call; each operation returns `result`. The quarantine
// operations make and delete the Quarantine row as the real library does.
class FakeLibrary : public IProtectionLibrary {
public:
    explicit FakeLibrary(VostrelDatabase& db) : db_(db) {}

    int Init(VostrelDatabase*, const std::wstring&) override { return 1; }
    std::wstring LastError() override { return lastError; }

    int QuarantineLoadPoint(int k, int* q) override {
        if (Called(L"QuarantineLoadPoint", k, result) == 0) return 0;
        LoadPointResultTable row;
        db_.FindLoadPointEntry(k, row);
        *q = db_.AddQuarantineEntry(row, L"{guid}");
        return result;
    }
    int QuarantineTargetFile(int q) override {
        return Called(L"QuarantineTargetFile", q, targetResult);
    }
    int RemoveLoadPoint(int k) override { return Called(L"RemoveLoadPoint", k, result); }
    int SetLoadPointToDefault(int k) override {
        return Called(L"SetLoadPointToDefault", k, result);
    }
    int RestoreTargetFile(int q) override { return Called(L"RestoreTargetFile", q, targetResult); }
    int RestoreLoadPoint(int q) override { return DeletingRow(L"RestoreLoadPoint", q); }
    int RemoveQuarantine(int q) override { return DeletingRow(L"RemoveQuarantine", q); }
    int RemovePendingFileRenames(const std::wstring& source, const std::wstring& target) override {
        calls.push_back(L"RemovePendingFileRenames " + source + L" | " + target);
        return 1;
    }

    int result = 1;
    int targetResult = 1;  // of the target-file steps
    std::wstring lastError;
    std::vector<std::wstring> calls;

private:
    int Called(const wchar_t* name, int key, int value) {
        calls.push_back(name + (L" " + std::to_wstring(key)));
        return value;
    }
    // Both operations delete the Quarantine row when they succeed.
    int DeletingRow(const wchar_t* name, int q) {
        if (Called(name, q, result) != 0) db_.RemoveQuarantineEntry(q);
        return result;
    }

    VostrelDatabase& db_;
};

class Operations : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.Init(L"VostrelTests", L"", testsupport::UniqueName(L"control"));
        db_ = std::make_unique<VostrelDatabase>(&settings_, L"Control_Test_DB_Log.txt");
        ASSERT_EQ(1, db_->OpenDatabase(dir_ / L"Vostrel.data", 0));
        library_ = std::make_unique<FakeLibrary>(*db_);
        ASSERT_EQ(1, log_.Open(dir_ / L"log.txt", 1));
        operations_ = std::make_unique<ControlOperations>(*db_, *library_, log_);
    }
    void TearDown() override {
        log_.Close();
        operations_.reset();
        db_.reset();
        testsupport::RemoveTree(settings_.GetDataFolder());
    }

    int AddLoadPoint(int type, const std::wstring& name, const std::wstring& display) {
        const int key = db_->AddLoadPointEntry(type, L"S-1-5-18", name, L"cmd " + name, display);
        EXPECT_GT(key, 0);
        return key;
    }
    // A Quarantine row for a new load point, with that restore path.
    int AddQuarantined(const std::wstring& name, const std::wstring& display,
                       const std::wstring& restorePath) {
        LoadPointResultTable row;
        db_->FindLoadPointEntry(AddLoadPoint(LP_RUN, name, display), row);
        const int key = db_->AddQuarantineEntry(row, L"{guid}");
        EXPECT_GT(key, 0);
        if (!restorePath.empty()) db_->AddQuarantineRestoreTargetPath(key, restorePath);
        return key;
    }

    int OldKeyOf(int quarantineKey) {
        QuarantineResultTable row;
        db_->FindQuarantineEntry(quarantineKey, row);
        return row.GetOldLPKey(0);
    }

    Strings Events() { return controltest::EventsOf(*db_); }
    Strings Alerts() { return controltest::AlertsOf(*db_); }
    Strings LogLines() {
        return controltest::LogRecords(testsupport::ReadFileBytes(dir_ / L"log.txt"));
    }

    TRVUtilities::TRVAppSettings settings_;
    testsupport::TempDir dir_;
    std::unique_ptr<VostrelDatabase> db_;
    std::unique_ptr<FakeLibrary> library_;
    TRVUtilities::TRVLog log_;
    std::unique_ptr<ControlOperations> operations_;
};

}  // namespace

TEST_F(Operations, QuarantineRecordsTheUsersQuarantineWithTheAlertName) {
    // The alert names the indirection, else the display name, else the entry.
    const int shown = AddLoadPoint(LP_RUN, L"entryA", L"Shown A");
    const int plain = AddLoadPoint(LP_SERVICE, L"entryB", L"");
    const int indirect = AddLoadPoint(LP_RUN, L"entryC", L"Shown C");
    ASSERT_GT(db_->AddIndirectionEntry(indirect, L"indirect C", L"cmd C"), 0);

    for (const int k : {shown, plain, indirect}) {
        EXPECT_EQ(operations_->Run(ControlOperation::Quarantine, k), Outcome::Done);
    }
    const std::wstring a = std::to_wstring(shown), b = std::to_wstring(plain),
                       c = std::to_wstring(indirect);
    EXPECT_EQ(Events(), (Strings{a + L",0,0", a + L",0,11", b + L",0,0", b + L",0,11", c + L",0,0",
                                 c + L",0,11"}));
    EXPECT_EQ(Alerts(),
              (Strings{L"2:" + a + L",1,0:S-1-5-18|Shown A|", L"2:" + b + L",12,0:S-1-5-18|entryB|",
                       L"2:" + c + L",1,0:S-1-5-18|indirect C|"}));
    for (const int k : {shown, plain, indirect}) {
        QuarantineResultTable row;
        ASSERT_EQ(1, db_->FindQuarantineEntryWithOldLoadPointKey(k, row));
        EXPECT_EQ(row.GetReason(0), kReasonByUser);
    }
    // The target file follows the entry into quarantine.
    QuarantineResultTable first;
    db_->FindQuarantineEntryWithOldLoadPointKey(shown, first);
    EXPECT_EQ(library_->calls[0], L"QuarantineLoadPoint " + a);
    EXPECT_EQ(library_->calls[1], L"QuarantineTargetFile " + std::to_wstring(first.GetKey(0)));
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(Operations, AFailureRecordsTheLibrarysTextAndNothingElse) {
    const int k = AddLoadPoint(LP_WINLOGON_SHELL, L"evil.exe", L"");
    const int q = AddQuarantined(L"kept", L"", L"C:\\x.exe.vtg");
    library_->result = 0;
    library_->lastError = L"Unable to open load point key.";
    EXPECT_EQ(operations_->Run(ControlOperation::Quarantine, k), Outcome::Failed);
    EXPECT_EQ(operations_->Run(ControlOperation::Remove, k), Outcome::Failed);
    EXPECT_EQ(operations_->Run(ControlOperation::SetToDefault, k), Outcome::Failed);
    EXPECT_EQ(operations_->Run(ControlOperation::Restore, q), Outcome::Failed);
    EXPECT_EQ(operations_->Run(ControlOperation::DeleteQuarantined, q), Outcome::Failed);
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(Alerts().empty());
    QuarantineResultTable row;
    EXPECT_EQ(1, db_->FindQuarantineEntry(q, row));
    EXPECT_EQ(LogLines(), Strings(5, L"Error: Unable to open load point key."));
    // No pending rename is touched after a failed restore or deletion.
    for (const auto& call : library_->calls) {
        EXPECT_EQ(call.find(L"RemovePendingFileRenames"), std::wstring::npos) << call;
    }
    EXPECT_EQ(ExitCodeOf(Outcome::Failed), 1);

    library_->lastError.clear();
    EXPECT_EQ(operations_->Run(ControlOperation::Remove, k), Outcome::Failed);
    EXPECT_EQ(LogLines().back(), L"Error: The protection library failed without a reason.");
}

TEST_F(Operations, AWarningIsRecordedAndTheOperationCompletes) {
    const int k = AddLoadPoint(LP_BOOT_EXECUTE, L"autocheck", L"");
    const int r = AddLoadPoint(LP_RUN, L"run", L"");
    const int q = AddQuarantined(L"restored", L"", L"C:\\app\\run.exe.vtg");
    const int d = AddQuarantined(L"deleted", L"Deleted entry", L"C:\\app\\other.dll");
    const std::wstring oldKey = std::to_wstring(OldKeyOf(d));
    library_->result = 3;
    library_->lastError = L"Unable to remove quarantine entry.";
    EXPECT_EQ(operations_->Run(ControlOperation::Quarantine, k), Outcome::Done);
    EXPECT_EQ(operations_->Run(ControlOperation::Remove, r), Outcome::Done);
    EXPECT_EQ(operations_->Run(ControlOperation::SetToDefault, k), Outcome::Done);
    EXPECT_EQ(operations_->Run(ControlOperation::Restore, q), Outcome::Done);
    EXPECT_EQ(operations_->Run(ControlOperation::DeleteQuarantined, d), Outcome::Done);
    const std::wstring K = std::to_wstring(k), R = std::to_wstring(r), Q = std::to_wstring(q),
                       D = std::to_wstring(d);
    QuarantineResultTable deleted;
    EXPECT_EQ(0, db_->FindQuarantineEntry(d, deleted));
    EXPECT_EQ(Events(), (Strings{K + L",0,0", K + L",0,11", R + L",0,10", Q + L",0,12",
                                 D + L"," + oldKey + L",15"}));
    EXPECT_EQ(LogLines(), Strings(5, L"Warning: Unable to remove quarantine entry."));
    EXPECT_EQ(ExitCodeOf(Outcome::Done), 0);
}

TEST_F(Operations, RestoreAndDeletionCancelThePendingRenameOfTheirFile) {
    const int q = AddQuarantined(L"restored", L"", L"C:\\app\\run.exe.vtg");
    const int d = AddQuarantined(L"deleted", L"Deleted entry", L"C:\\app\\other.dll");
    const int none = AddQuarantined(L"no file", L"", L"");
    EXPECT_EQ(operations_->Run(ControlOperation::Restore, q), Outcome::Done);
    EXPECT_EQ(operations_->Run(ControlOperation::DeleteQuarantined, d), Outcome::Done);
    EXPECT_EQ(operations_->Run(ControlOperation::Restore, none), Outcome::Done);
    const std::wstring Q = std::to_wstring(q), D = std::to_wstring(d), N = std::to_wstring(none);
    EXPECT_EQ(library_->calls,
              (Strings{L"RestoreTargetFile " + Q, L"RestoreLoadPoint " + Q,
                       L"RemovePendingFileRenames C:\\app\\run.exe | C:\\app\\run.exe.vtg",
                       L"RemoveQuarantine " + D,
                       L"RemovePendingFileRenames C:\\app\\other.dll | C:\\app\\other.dll",
                       L"RestoreTargetFile " + N, L"RestoreLoadPoint " + N}));
}

TEST_F(Operations, DeletionFromQuarantineRecordsTheValuesReadBeforeIt) {
    const int d = AddQuarantined(L"deleted", L"Deleted entry", L"");
    const int e = AddQuarantined(L"plain", L"", L"");
    const int oldKeyD = OldKeyOf(d), oldKeyE = OldKeyOf(e);
    EXPECT_EQ(operations_->Run(ControlOperation::DeleteQuarantined, d), Outcome::Done);
    EXPECT_EQ(operations_->Run(ControlOperation::DeleteQuarantined, e), Outcome::Done);
    const std::wstring D = std::to_wstring(d), E = std::to_wstring(e);
    EXPECT_EQ(Alerts(), (Strings{L"8:" + D + L",1,0:S-1-5-18|Deleted entry|",
                                 L"8:" + E + L",1,0:S-1-5-18|plain|"}));
    EXPECT_EQ(Events(), (Strings{D + L"," + std::to_wstring(oldKeyD) + L",15",
                                 E + L"," + std::to_wstring(oldKeyE) + L",15"}));
}

TEST_F(Operations, ARowThatIsMissingOrDoesNotFitIsRefusedUntouched) {
    const int run = AddLoadPoint(LP_RUN, L"run", L"");
    const int q = AddQuarantined(L"kept", L"", L"");
    struct Case {
        ControlOperation operation;
        int key;
    };
    const Case cases[] = {
        {ControlOperation::Quarantine, run + 100},
        {ControlOperation::Remove, run + 100},
        {ControlOperation::SetToDefault, run + 100},
        {ControlOperation::SetToDefault, run},  // a Run value has no default
        {ControlOperation::Restore, q + 100},
        {ControlOperation::DeleteQuarantined, q + 100},
        // A quarantine key is no load-point key and the reverse.
        {ControlOperation::Restore, run + 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(operations_->Run(c.operation, c.key), Outcome::Refused) << c.key;
    }
    EXPECT_TRUE(library_->calls.empty());
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(Alerts().empty());
    const Strings lines = LogLines();
    ASSERT_EQ(lines.size(), std::size(cases));
    EXPECT_EQ(lines[3], L"Error: Refused: load point " + std::to_wstring(run) +
                            L" of type 1 has no default setting (-default).");
    EXPECT_EQ(ExitCodeOf(Outcome::Refused), 2);
}

TEST_F(Operations, ATargetFileLeftInPlaceIsAWarningOnly) {
    const int k = AddLoadPoint(LP_RUN, L"run", L"");
    const int q = AddQuarantined(L"restored", L"", L"");
    library_->targetResult = 0;
    library_->lastError = L"Target file not quarantined.";
    EXPECT_EQ(operations_->Run(ControlOperation::Quarantine, k), Outcome::Done);
    EXPECT_EQ(operations_->Run(ControlOperation::Restore, q), Outcome::Done);
    EXPECT_EQ(Events().size(), 3u);
    EXPECT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(LogLines(), Strings(2, L"Warning: Target file not quarantined."));
}
