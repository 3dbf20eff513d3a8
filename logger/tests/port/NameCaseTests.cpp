// The every-family table's rows for names spelled in another case: the
// registry keeps one value (one key, one file) for every spelling of its
// name, in the spelling it was first written with, while a driver's record
// carries the name as the writing program passed it. Every family is
// written, changed and removed by records that name its entry (its key, its
// value, its class's key, its file) in another case, letters beyond ASCII
// too ("...\u00e4" written as "...\u00c4"): with no scan, behind a periodic
// scan inside its grace, and setting back inside the grace what a scan
// found changed with no record.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "EveryOrderHarness.h"
#include "LoggerTestUtil.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/VostrelDatabase.h"

using namespace everyorder;

namespace {

// The case's own names: the entry's id ends in a letter beyond ASCII; its
// programs (named by the tag) stay as they are.
Ids Named(const Ids& ids) {
    return Ids{ids.id + L"\u00e4", ids.clsid, ids.tag, ids.other};
}

// The write with the entry's names (its keys, its value, its file, the
// class's key) in the other case; its data as it was.
Write Respelled(Write w, const Ids& named) {
    for (const std::wstring& own : {named.id, named.clsid}) {
        const std::wstring other = OtherCase(own);
        w.key = Replaced(w.key, own, other);
        w.name = Replaced(w.name, own, other);
        w.file = Replaced(w.file, own, other);
        w.movedFrom = Replaced(w.movedFrom, own, other);
    }
    return w;
}

std::vector<Write> Respelled(const std::vector<Write>& writes, const Ids& named) {
    std::vector<Write> out;
    for (const Write& w : writes) out.push_back(Respelled(w, named));
    return out;
}

// Whether a write names anything of the entry in a way the other case
// changes (a list item's entry is its data, which keeps its spelling).
bool NamesTheEntry(const std::vector<Write>& writes, const Ids& named) {
    for (const Write& w : writes) {
        const Write other = Respelled(w, named);
        if (other.key != w.key || other.name != w.name || other.file != w.file) return true;
    }
    return false;
}

bool HasEventOfKind(const Outcome& outcome, int kind) {
    for (const std::wstring& e : outcome.events)
        if (e.rfind(std::to_wstring(kind) + L" ", 0) == 0) return true;
    return false;
}

}  // namespace

// Written (each value again, the program's paths changed) and removed by
// records naming the entry in the other case: the stored row changes and
// goes with the records' events and process, at once and behind a scan
// alike; no second row, no "added" for a change, nothing left for a scan.
TEST_F(ReplayedRecords, EveryRegisteredFamilyNamedInAnotherCaseByItsRecords) {
    const std::vector<Shape> shapes = RegisteredShapes();
    ASSERT_FALSE(shapes.empty());
    const std::vector<std::size_t> toRun = RegisteredFamilies(shapes);
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t index : toRun) {
        const Shape& s = shapes[index];
        SCOPED_TRACE(s.what);
        const auto familyStart = std::chrono::steady_clock::now();
        const Ids probe = Named(Ids{L"x", L"{x}", L"x"});
        if (!NamesTheEntry(s.writes(probe), probe)) continue;
        const std::size_t count = s.writes(probe).size();
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < count; ++i) order.push_back(i);
        auto rows = [&s](const Ids& ids) {
            return std::vector<RowId>{{s.type, s.scope, s.entry(Named(ids))}};
        };
        auto keep = [this, &s](const Ids& ids) {
            const Ids named = Named(ids);
            KeepShapeNames(s, named);
            KeepShape(s, Ids{named.id, named.clsid, named.tag + L"B"});
        };
        auto install = [&s, order](const Ids& named) {
            std::vector<Act> acts;
            for (std::size_t i : order) acts.push_back(Act{StepOf(s.writes(named)[i])});
            if (s.watcherScan) acts.back().watched = true;
            return acts;
        };
        auto removal = [&s, order](const Ids& named, const std::vector<Write>& all) {
            const std::vector<Kept> kept = KeptOf(s.writes(named));
            Ids respelled{OtherCase(named.id), OtherCase(named.clsid), named.tag, named.other};
            return RemovalOf(s, respelled, all, kept, order);
        };
        Twin written{
            s.what + ": written again by records naming it in another case",
            [&s, install, removal, order](const Ids& ids) {
                const Ids named = Named(ids);
                Plan plan;
                plan.before = install(named);
                const std::vector<Write> changed =
                    Respelled(s.writes(Ids{named.id, named.clsid, named.tag + L"B"}), named);
                for (std::size_t i : order) plan.behind.push_back(Act{StepOf(changed[i])});
                if (s.watcherScan) plan.behind.back().watched = true;
                plan.after = removal(named, Respelled(s.writes(named), named));
                return plan;
            },
            rows, keep,
            [&s](const Outcome& atOnce) {
                EXPECT_FALSE(HasEventOfKind(atOnce, EVENT_LP_ADDED))
                    << "a change named in another case is no new entry"
                    << SideBySide(atOnce.events, {}, "at once", "");
                EXPECT_EQ(atOnce.rows.size(), 1u);
                if (!s.watcherScan) {
                    for (const std::wstring& e : atOnce.events)
                        EXPECT_NE(e.find(L"| this process"), std::wstring::npos) << Narrow(e);
                }
            }};
        Twin removed{
            s.what + ": removed by records naming it in another case",
            [install, removal, &s](const Ids& ids) {
                const Ids named = Named(ids);
                Plan plan;
                plan.before = install(named);
                plan.behind = removal(named, Respelled(s.writes(named), named));
                return plan;
            },
            rows, keep,
            [&s](const Outcome& atOnce) {
                ASSERT_EQ(atOnce.rows.size(), 1u);
                EXPECT_NE(atOnce.rows[0].find(L"<none>"), std::wstring::npos)
                    << Narrow(atOnce.rows[0]);
                EXPECT_TRUE(HasEventOfKind(atOnce, EVENT_LP_DELETED))
                    << SideBySide(atOnce.events, {}, "at once", "");
                if (!s.watcherScan) {
                    for (const std::wstring& e : atOnce.events)
                        EXPECT_NE(e.find(L"| this process"), std::wstring::npos) << Narrow(e);
                }
            }};
        const bool otherView = InBothViews(s);
        for (Twin* t : {&written, &removed}) {
            t->otherView = otherView;
            RunTwin(*t);
        }
        std::printf("[ family   ] %s: %.1f s\n", s.what.c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - familyStart)
                        .count());
    }
    std::printf("[ families ] %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// A change a scan found with no record, set back as stored by another
// process inside the scan's grace through records that name the entry in
// another case: the records' rows are theirs, so the row stays as stored
// and as the registry holds it, and a scan afterwards finds nothing.
TEST_F(ReplayedRecords, EveryRegisteredFamilySetBackInAnotherCaseInsideTheGrace) {
    const std::vector<Shape> shapes = RegisteredShapes();
    ASSERT_FALSE(shapes.empty());
    const std::vector<std::size_t> toRun = RegisteredFamilies(shapes);
    MeetOtherProcess();
    int number = 0;
    const std::wstring stem = testsupport::UniqueName(L"VoCase");
    for (std::size_t index : toRun) {
        const Shape& s = shapes[index];
        SCOPED_TRACE(s.what);
        const Ids probe = Named(Ids{L"x", L"{x}", L"x"});
        bool files = false;
        for (const Write& w : s.writes(probe)) files = files || !w.file.empty();
        // A file's content and the helper objects' watchers are no value a
        // record sets back.
        // An entry a scan also finds in the other registry view, where no
        // record names it, is the scan's there.
        if (files || s.watcherScan || InBothViews(s) || !NamesTheEntry(s.writes(probe), probe))
            continue;
        const std::wstring id = stem + L"-" + std::to_wstring(++number);
        const Ids named = Named(Ids{id, loggertest::FreshClsid(), id, loggertest::FreshClsid()});
        const Ids changedIds{named.id, named.clsid, named.tag + L"B"};
        KeepShapeNames(s, named);
        KeepShape(s, changedIds);
        const std::vector<Write> stored = s.writes(named);
        const std::vector<Write> changed = s.writes(changedIds);
        ASSERT_NO_FATAL_FAILURE(Install(stored, false));
        const std::wstring entry = s.entry(named);
        const std::wstring asStored = RowText(s.type, s.scope, entry);
        ASSERT_NE(asStored, L"<none>");
        // Changed with no record; the periodic scan reads it so.
        std::vector<std::size_t> setBack;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            if (changed[i].text == stored[i].text && changed[i].number == stored[i].number)
                continue;
            Perform(changed[i]);
            setBack.push_back(i);
        }
        // A family whose entry's data names none of its programs.
        if (setBack.empty()) continue;
        const int first = LastEventKey() + 1;
        ASSERT_EQ(engine.Rescan(0), 1);
        // Inside its grace the other process sets it back, naming it in the
        // other case; the scan is settled once the records are handled.
        std::vector<std::string> records;
        for (std::size_t i : setBack)
            records.push_back(ByOther(Perform(Respelled(stored[i], named))));
        ASSERT_NO_FATAL_FAILURE(Deliver(records));
        EXPECT_EQ(RowText(s.type, s.scope, entry), asStored) << "the scan's older read was written";
        Outcome during;
        CaseEvents(first, named, during);
        EXPECT_EQ(during.summaries, 0) << "the scan wrote what the records set back";
        // Nothing is left different for the next scan.
        const int settled = LastEventKey() + 1;
        ASSERT_EQ(engine.Rescan(0), 1);
        engine.SettleScan();
        Outcome after;
        CaseEvents(settled, named, after);
        EXPECT_TRUE(after.events.empty() && after.summaries == 0)
            << SideBySide(after.events, {}, "a scan after", "");
        EXPECT_EQ(RowText(s.type, s.scope, entry), asStored);
        // Removed again as stored.
        std::vector<std::string> removals;
        for (const Write& w : stored) {
            if (!w.file.empty()) continue;
            removals.push_back(PerformRestore(w.key, w.name, Kept{}));
        }
        ASSERT_NO_FATAL_FAILURE(Deliver(removals));
    }
}
