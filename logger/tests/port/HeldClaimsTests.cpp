// What a record's write claims of a periodic scan held before it: a class
// row a record writes claims the load point it belongs to, and nothing of
// a held row that only shares its key number (LoadPoints and Indirection
// count their keys apart, so equal numbers are common).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EveryOrderHarness.h"
#include "LoggerTestUtil.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

using namespace everyorder;

namespace {

const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kClasses = L"SOFTWARE\\Classes\\CLSID\\";

}  // namespace

// A Run value changed with no record, found so by a scan; inside its grace
// another entry's class is written by records, its class row taking the
// Run row's key number. The scan's finding of the Run value is still
// written; the class row is the records'.
TEST_F(ReplayedRecords, AClassRowARecordWritesClaimsItsOwnLoadPointNotTheRowOfItsKeyNumber) {
    const std::wstring stem = testsupport::UniqueName(L"VoClaim");
    struct Case {
        const char* what;
        // The class's values written by records spelled as given; the entry's
        // value named in the other case.
        bool classNamedInAnotherCase;
        // The Run value's record comes too, writing it as the scan found it.
        bool runRecordChangesNothing;
    };
    const Case cases[] = {
        {"class row added by records", false, false},
        {"class row added by records naming its key in another case", true, false},
        {"class row added, the Run value written again as the scan found it", false, true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring run = stem + L"R" + std::to_wstring(++number);
        const std::wstring entry = stem + L"D" + std::to_wstring(number);
        const std::wstring clsid = loggertest::FreshClsid();
        values.emplace_back(kRun, run);
        values.emplace_back(kDelayLoad, entry);
        trees.push_back(kClasses + clsid);
        ASSERT_NO_FATAL_FAILURE(Deliver({Perform(Text(kRun, run, FamilyExe(run)))}));
        const int runKey = RowKey(LP_RUN, L"", run);
        ASSERT_GT(runKey, 0);
        // The next class row takes the Run row's number (class keys are
        // never given twice).
        ASSERT_EQ(Db().BeginTransaction(), 1);
        int made = 0;
        for (int k = 1; made < runKey - 1; ++k) {
            made = Db().AddIndirectionEntry(-k, L"", L"");
            ASSERT_GT(made, 0);
            ASSERT_TRUE(Db().RemoveIndirectionEntry(made));
        }
        ASSERT_EQ(Db().EndTransaction(), 1);
        ASSERT_EQ(made, runKey - 1) << "the classes' keys are ahead of the load points'";
        // Changed with no record: only the scan finds it.
        Perform(Text(kRun, run, FamilyExe(run + L"B")));
        const std::wstring classKey =
            kClasses + (c.classNamedInAnotherCase ? TRVUtilities::ToLowerW(clsid) : clsid);
        std::vector<std::string> records = {
            Perform(Text(classKey, L"", L"Class " + entry)),
            Perform(Text(classKey + L"\\InprocServer32", L"", FamilyDll(entry))),
            Perform(Text(kDelayLoad, entry, clsid))};
        if (c.runRecordChangesNothing) records.push_back(Perform(Text(kRun, run, FamilyExe(run + L"B"))));
        ASSERT_NO_FATAL_FAILURE(Deliver(records, true));
        const int entryKey = RowKey(LP_SHELL_DELAY_LOAD, L"", entry);
        ASSERT_GT(entryKey, 0);
        IndirectionResultTable indirection;
        ASSERT_TRUE(Db().FindIndirectionEntryByLoadPoint(entryKey, indirection) &&
                    indirection.HasRows());
        ASSERT_EQ(indirection.GetKey(0), runKey) << "the numbers must meet for the case to hold";
        EXPECT_EQ(RowText(LP_RUN, L"", run), FamilyExe(run + L"B") + L"|");
        EXPECT_EQ(RowText(LP_SHELL_DELAY_LOAD, L"", entry),
                  clsid + L"| -> Class " + entry + L"|" + FamilyDll(entry));
        // Nothing is left for a scan.
        const int scanned = LastEventKey() + 1;
        EXPECT_EQ(engine.Rescan(0), 1);
        engine.SettleScan();
        EXPECT_EQ(CountEvents(scanned), 0);
        ASSERT_NO_FATAL_FAILURE(Deliver({PerformRestore(kRun, run, Kept{}),
                                         PerformRestore(kDelayLoad, entry, Kept{}),
                                         PerformDeleteKey(kClasses + clsid)}));
    }
}
