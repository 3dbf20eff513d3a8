// Progress published as the progress row of vr_state: what each call writes,
// and a sequence published by one process and read back by another.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MainDatabaseFixture.h"
#include "TRVUtilities/Handles.h"
#include "VostrelUtil/VostrelProgressDatabase.h"

using namespace VostrelUtil;
using TRVUtilities::UniqueHandle;

namespace {

struct Row {
    int state;
    std::wstring pos, lower, upper;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.state << " [" << testing::PrintToString(r.pos) << ", "
        << testing::PrintToString(r.lower) << ", " << testing::PrintToString(r.upper) << "]";
}

// What a reader sees of the row with that key; state -2 for no row.
Row ReadRow(VostrelDatabase& db, int key) {
    VRStateResultTable table;
    if (!db.FindVRStateEntry(key, table)) return {-2, L"", L"", L""};
    return {table.GetStateType(0), table.GetValue1(0), table.GetValue2(0), table.GetValue3(0)};
}

}  // namespace

class Progress : public MainDatabaseTest {
protected:
    void SetUp() override {
        MainDatabaseTest::SetUp();
        ASSERT_EQ(db.AddVRStateEntry(1), 1);
    }
    // Overwrites the row behind the progress object's back, to see whether a
    // call writes it at all.
    void Mark() { ASSERT_EQ(db.UpdateVRStateEntry(1, 77, L"m1", L"m2", L"m3"), 1); }
    const Row kMarked{77, L"m1", L"m2", L"m3"};
};

TEST_F(Progress, EachCallPublishesTheWholeRowButSetStepNothing) {
    VostrelProgressDatabase progress(1, &db);
    EXPECT_EQ(ReadRow(db, 1), (Row{0, L"", L"", L""}));  // construction writes nothing

    struct Step {
        const char* what;
        void (*call)(VostrelProgress&);
        Row row;
    };
    const Step steps[] = {
        {"SetValues",
         [](VostrelProgress& p) { p.SetValues(2002, 3, 1, 250, 4); },
         {2002, L"3", L"1", L"250"}},
        {"StepIt by the step of SetValues",
         [](VostrelProgress& p) { p.StepIt(); },
         {2002, L"7", L"1", L"250"}},
        {"SetPos negative",
         [](VostrelProgress& p) { p.SetPos(-42); },
         {2002, L"-42", L"1", L"250"}},
        {"SetRange",
         [](VostrelProgress& p) { p.SetRange(-5, 2147483647); },
         {2002, L"-42", L"-5", L"2147483647"}},
        {"SetRange(0, 0)",
         [](VostrelProgress& p) { p.SetRange(0, 0); },
         {2002, L"-42", L"0", L"0"}},
        {"SetState", [](VostrelProgress& p) { p.SetState(2001); }, {2001, L"-42", L"0", L"0"}},
        {"SetPos lowest",
         [](VostrelProgress& p) { p.SetPos(-2147483647 - 1); },
         {2001, L"-2147483648", L"0", L"0"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Mark();
        s.call(progress);
        EXPECT_EQ(ReadRow(db, 1), s.row);
    }

    // The step is kept but not shown; StepIt shows its effect.
    progress.SetPos(0);
    Mark();
    progress.SetStep(5);
    EXPECT_EQ(ReadRow(db, 1), kMarked);
    progress.StepIt();
    EXPECT_EQ(ReadRow(db, 1), (Row{2001, L"5", L"0", L"0"}));
    progress.StepIt();
    EXPECT_EQ(ReadRow(db, 1), (Row{2001, L"10", L"0", L"0"}));
    EXPECT_EQ(progress.GetStep(), 5);
}

TEST_F(Progress, FreshObjectStepsByOneFromZero) {
    VostrelProgressDatabase progress(1, &db);
    progress.StepIt();
    progress.StepIt();
    EXPECT_EQ(ReadRow(db, 1), (Row{0, L"2", L"0", L"0"}));
}

TEST_F(Progress, CopiesCarryRowDatabaseAndValues) {
    VostrelProgressDatabase original(1, &db);
    original.SetValues(3002, 10, 0, 100, 10);
    VostrelProgressDatabase copy(original);
    copy.StepIt();
    EXPECT_EQ(ReadRow(db, 1), (Row{3002, L"20", L"0", L"100"}));

    ASSERT_EQ(db.AddVRStateEntry(2), 1);
    VostrelProgressDatabase other(2, &db);
    other = original;  // now rewrites row 1 as well
    other.SetState(3001);
    EXPECT_EQ(ReadRow(db, 1), (Row{3001, L"10", L"0", L"100"}));
    EXPECT_EQ(ReadRow(db, 2), (Row{0, L"", L"", L""}));
}

TEST_F(Progress, AMissingRowOrDatabaseIsNoFailureOfTheCaller) {
    VostrelProgressDatabase missing(5, &db);
    missing.SetValues(2002, 1, 0, 9, 1);
    missing.StepIt();
    EXPECT_EQ(ReadRow(db, 5).state, -2);  // not created
    EXPECT_EQ(ReadRow(db, 1), (Row{0, L"", L"", L""}));

    VostrelProgressDatabase none(1, nullptr);
    none.SetValues(2002, 1, 0, 9, 1);
    none.StepIt();
    EXPECT_EQ(none.GetPos(), 2);

    // A connection that cannot write: the caller goes on, the row stays.
    VostrelDatabase reader(nullptr);
    ASSERT_EQ(reader.OpenDatabase(Path(), 1), 1);
    VostrelProgressDatabase readOnly(1, &reader);
    readOnly.SetValues(2002, 1, 0, 9, 1);
    EXPECT_EQ(ReadRow(db, 1), (Row{0, L"", L"", L""}));
}

TEST_F(Progress, ASecondProcessReadsTheSequenceInOrder) {
    const std::wstring publishedName = testsupport::UniqueName(L"progress-published");
    const std::wstring nextName = testsupport::UniqueName(L"progress-next");
    UniqueHandle published(CreateEventW(nullptr, FALSE, FALSE, publishedName.c_str()));
    UniqueHandle next(CreateEventW(nullptr, FALSE, FALSE, nextName.c_str()));
    ASSERT_TRUE(published && next);

    std::wstring command = L"\"" + testsupport::ProgramDir() +
                           L"\\util_helper_progress_publisher.exe\" \"" + Path() + L"\" " +
                           publishedName + L" " + nextName;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi));
    UniqueHandle publisher(pi.hProcess);
    UniqueHandle publisherThread(pi.hThread);

    // The reader holds a read-only connection of its own, as the user
    // interface does.
    VostrelDatabase reader(nullptr);
    ASSERT_EQ(reader.OpenDatabase(Path(), 1), 1);
    std::vector<Row> seen;
    HANDLE waits[] = {published.get(), publisher.get()};
    while (WaitForMultipleObjects(2, waits, FALSE, 60000) == WAIT_OBJECT_0) {
        seen.push_back(ReadRow(reader, 1));
        SetEvent(next.get());
    }
    ASSERT_EQ(WaitForSingleObject(publisher.get(), 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(publisher.get(), &code);
    EXPECT_EQ(code, 0u);

    const std::vector<Row> expected = {
        {2002, L"0", L"0", L"40"},      // SetValues
        {2002, L"1", L"0", L"40"},      // StepIt by 1
        {2002, L"6", L"0", L"40"},      // SetStep(5) shows nothing; StepIt
        {2002, L"11", L"0", L"40"},     // StepIt
        {2002, L"11", L"-10", L"100"},  // SetRange
        {2002, L"-7", L"-10", L"100"},  // SetPos
        {2002, L"-7", L"0", L"0"},      // SetRange(0, 0)
        {2001, L"-7", L"0", L"0"},      // SetState: finished
    };
    EXPECT_EQ(seen, expected);
}
