// Entries that are keys, named by records in another case than the registry
// holds their keys: the registry keeps the spelling a key was made with,
// while a driver's record carries the path as the writing program spelled
// it. A row a record adds, and its events, take the key's own spelling, and
// the next scan keeps it; a key gone before its records are handled leaves
// the records' spelling, never an empty name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EveryOrderHarness.h"
#include "LoggerTestUtil.h"
#include "fixtures/RecordFixtures.h"
#include "port/RecordParser.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

using namespace everyorder;

namespace {

// Whether the segment `name` is one of the segments of `key`.
bool HasSegment(const std::wstring& key, const std::wstring& name) {
    return (L"\\" + key + L"\\").find(L"\\" + name + L"\\") != std::wstring::npos;
}

// The key the entry's own write names, up to the entry's segment.
std::wstring EntryKeyOf(const Shape& s, const Ids& ids) {
    const std::wstring key = s.writes(ids)[0].key;
    const std::wstring entry = s.entry(ids);
    const std::size_t at = (L"\\" + key + L"\\").find(L"\\" + entry + L"\\");
    return key.substr(0, at + entry.size());
}

// A family whose entry is the key its own (first) write lies in, or a key
// one up from it (a service's Parameters, a provider's NetworkProvider).
bool EntryIsAKey(const Shape& s) {
    const Ids probe{L"{P}", L"{C}", L"t", L"{O}"};
    const std::vector<Write> writes = s.writes(probe);
    return !writes.empty() && writes[0].file.empty() && HasSegment(writes[0].key, s.entry(probe));
}

// The case's names: a class-id-like key in upper case, with a letter
// beyond ASCII.
Ids KeyNamed(const Ids& ids) {
    return Ids{L"{AB12" + ids.id + L"}\u00c4", ids.clsid, ids.tag, ids.other};
}

// The write through the entry's (and its class's) keys spelled in the other
// case; its value name, data and file as they are.
Write KeysRespelled(Write w, const Ids& named) {
    for (const std::wstring& own : {named.id, named.clsid})
        w.key = Replaced(w.key, own, OtherCase(own));
    return w;
}

// Makes every key of the writes that holds the entry's or its class's name,
// as spelled there, with no record.
void MakeKeys(const std::vector<Write>& writes, const Ids& named) {
    for (const Write& w : writes) {
        if (!w.file.empty()) continue;
        if (!HasSegment(w.key, named.id) && !HasSegment(w.key, named.clsid)) continue;
        HKEY root = nullptr;
        std::wstring path;
        ASSERT_TRUE(KeptAt(w.key, root, path));
        HKEY made = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    &made, nullptr),
                  ERROR_SUCCESS);
        ::RegCloseKey(made);
    }
}

// Records that no family watches, ahead of a case's records: a worker
// behind on an installer's writes.
std::vector<std::string> Backlog() {
    std::vector<std::string> out;
    for (int i = 0; i < 600; ++i)
        out.push_back(Record(Lookout::kRegistrySetValue,
                             L"SOFTWARE\\Kelmar Verozaru Tests\\Installer",
                             L"Item" + std::to_wstring(i % 40), REG_SZ,
                             fixtures::Utf16(L"part " + std::to_wstring(i))));
    return out;
}

class KeySpelling : public ReplayedRecords {
protected:
    Ids Fresh() {
        const std::wstring id = twinStem + L"-" + std::to_wstring(++twinNumber);
        // Class ids with letters, so that their other case differs.
        auto clsid = [] { return L"{AB" + loggertest::FreshClsid().substr(3); };
        return KeyNamed(Ids{id, clsid(), id, clsid()});
    }
    // The stored row's name as the table holds it, "<none>" without a row.
    std::wstring StoredName(const Shape& s, const Ids& named) {
        LoadPointResultTable row;
        if (!Db().FindLoadPointEntry(s.type, s.scope, s.entry(named), row) || !row.HasRows())
            return L"<none>";
        return row.GetEntryName(0);
    }
    // The events from `first` on of rows of the family's type (another
    // view's rows a scan writes are not the case's).
    std::vector<std::wstring> EventsOfType(int first, const Shape& s, const Ids& named) {
        Outcome out;
        CaseEvents(first, [](const std::wstring& text) { return text; }, out);
        std::vector<std::wstring> own;
        const std::wstring type = L" " + std::to_wstring(s.type) + L"/";
        for (const std::wstring& e : out.events)
            if (e.find(type) != std::wstring::npos || e.find(named.id) != std::wstring::npos ||
                e.find(OtherCase(named.id)) != std::wstring::npos)
                own.push_back(e);
        return own;
    }
    void Scan() {
        EXPECT_EQ(engine.Rescan(0), 1);
        engine.SettleScan();
    }
};

}  // namespace

// Each family whose entry is a key: the key made first in one spelling
// with no record, then the entry's values written through the other case,
// their records handled as they come and waiting behind a periodic scan.
TEST_F(KeySpelling, ANewRowOfEveryKeyFamilyTakesTheKeysSpellingAsTheRegistryHoldsIt) {
    const std::vector<Shape> shapes = RegisteredShapes();
    ASSERT_FALSE(shapes.empty());
    int families = 0;
    for (std::size_t index : RegisteredFamilies(shapes)) {
        const Shape& s = shapes[index];
        if (!EntryIsAKey(s)) continue;
        ++families;
        const bool bothViews = InBothViews(s);
        for (const bool behindScan : {false, true}) {
            SCOPED_TRACE(s.what + (behindScan ? ", behind a scan" : ", at once"));
            const Ids named = Fresh();
            KeepShapeNames(s, named);
            const std::vector<Write> writes = s.writes(named);
            const std::vector<Kept> kept = KeptOf(writes);
            ASSERT_NO_FATAL_FAILURE(MakeKeys(writes, named));
            const std::wstring held = s.entry(named);
            const std::wstring recorded = OtherCase(held);
            const int first = LastEventKey() + 1;
            std::vector<std::string> records;
            for (const Write& w : writes)
                for (std::string& r : StepOf(KeysRespelled(w, named))())
                    records.push_back(std::move(r));
            if (!behindScan) {
                for (const std::string& r : records) ASSERT_NO_FATAL_FAILURE(Deliver({r}));
                if (s.watcherScan) Watch();
            } else if (s.watcherScan) {
                ASSERT_NO_FATAL_FAILURE(Deliver(records, true, false));
                Watch();
                engine.SettleScan();
            } else {
                ASSERT_NO_FATAL_FAILURE(Deliver(records, true));
            }
            EXPECT_EQ(StoredName(s, named), held) << Narrow(recorded);
            const std::vector<std::wstring> events = EventsOfType(first, s, named);
            bool added = false;
            for (const std::wstring& e : events) {
                added = added || e.rfind(std::to_wstring(EVENT_LP_ADDED) + L" ", 0) == 0;
                EXPECT_EQ(e.find(recorded), std::wstring::npos) << Narrow(e);
                EXPECT_NE(e.find(held), std::wstring::npos) << Narrow(e);
            }
            // (The helper objects' watchers tell of what they find as a change.)
            EXPECT_TRUE(added || (s.watcherScan && !events.empty()))
                << SideBySide(events, {}, "events", "");
            // The next scan keeps the row as it is. (Where Wine keeps the
            // family's key as one in both views, the scan keeps the entry
            // under the view it lies in, whichever view records named.)
            const int scanned = LastEventKey() + 1;
            Scan();
            const std::vector<std::wstring> again = EventsOfType(scanned, s, named);
            for (const std::wstring& e : again) EXPECT_EQ(e.find(recorded), std::wstring::npos);
            if (!bothViews) {
                EXPECT_EQ(again, std::vector<std::wstring>{});
                EXPECT_EQ(StoredName(s, named), held);
            }
            std::vector<std::size_t> order;
            for (std::size_t i = 0; i < writes.size(); ++i) order.push_back(i);
            HandEach(RemovalOf(s, named, writes, kept, order));
            if (s.keysOnly || bothViews) Scan();
            EXPECT_EQ(StoredName(s, named), L"<none>");
        }
    }
    EXPECT_GE(families, 20);
}

// The entry's key deleted before the worker, behind a backlog, handles the
// records that wrote it: the row a record adds takes the records' name (no
// key to read it from), and the key's deletion removes it.
TEST_F(KeySpelling, AKeyGoneBeforeItsRecordsAreHandledLeavesTheRecordsName) {
    const std::vector<Shape> shapes = RegisteredShapes();
    ASSERT_FALSE(shapes.empty());
    for (std::size_t index : RegisteredFamilies(shapes)) {
        const Shape& s = shapes[index];
        if (!EntryIsAKey(s) || s.watcherScan) continue;
        SCOPED_TRACE(s.what);
        const Ids named = Fresh();
        KeepShapeNames(s, named);
        const std::vector<Write> writes = s.writes(named);
        ASSERT_NO_FATAL_FAILURE(MakeKeys(writes, named));
        const std::wstring recorded = OtherCase(s.entry(named));
        const int first = LastEventKey() + 1;
        std::vector<std::string> records = Backlog();
        for (const Write& w : writes)
            for (std::string& r : StepOf(KeysRespelled(w, named))()) records.push_back(std::move(r));
        records.push_back(PerformDeleteKey(KeysRespelled(Text(EntryKeyOf(s, named), L"", L""), named).key));
        ASSERT_NO_FATAL_FAILURE(Deliver(records));
        // Each event names its entry (or the class it names).
        const std::vector<std::wstring> events = EventsOfType(first, s, named);
        EXPECT_FALSE(events.empty());
        for (const std::wstring& e : events) {
            const std::size_t details = e.find(L" | ");
            ASSERT_NE(details, std::wstring::npos) << Narrow(e);
            const std::size_t name = e.find(L':', details);
            ASSERT_NE(name, std::wstring::npos) << Narrow(e);
            EXPECT_NE(e[name + 1], L':') << "an event of no name: " << Narrow(e);
        }
        EXPECT_EQ(StoredName(s, named), L"<none>");
        LoadPointResultTable unnamed;
        EXPECT_FALSE(Db().FindLoadPointEntry(s.type, s.scope, L"", unnamed) && unnamed.HasRows());
        if (InBothViews(s)) Scan();
    }
}

// A new verb of program files, its key made first in one spelling, its
// command written through the other case and through the class's key in
// upper case: the row keeps the registry's spelling of both keys, and the
// next scan finds it as stored.
TEST_F(KeySpelling, AFileAssociationsNewVerbTakesItsKeysSpellingAsTheRegistryHoldsThem) {
    const std::wstring shell = L"SOFTWARE\\Classes\\exefile\\shell\\";
    for (const bool behindScan : {false, true}) {
        SCOPED_TRACE(behindScan ? "behind a scan" : "at once");
        const std::wstring verb = L"{AB12" + twinStem + L"-" + std::to_wstring(++twinNumber) +
                                  L"}\u00c4";
        trees.push_back(shell + verb);
        ASSERT_NO_FATAL_FAILURE(MakeKeys({Text(shell + verb + L"\\command", L"", L"")},
                                         Ids{verb, L"{none}", L""}));
        FileExtensionResultTable open;
        ASSERT_EQ(Db().FindFileExtensionEntry(FET_VERB_COMMAND, L"", L"EXEFILE", L"open", open), 1);
        const std::wstring heldClass = open.GetEntryID(0);
        const std::wstring command = FamilyExe(verb) + L" \"%1\"";
        ASSERT_NO_FATAL_FAILURE(Deliver(
            {Perform(Text(L"SOFTWARE\\Classes\\EXEFILE\\shell\\" + OtherCase(verb) + L"\\command",
                          L"", command))},
            behindScan));
        FileExtensionResultTable row;
        ASSERT_EQ(Db().FindFileExtensionEntry(FET_VERB_COMMAND, L"", L"exefile", verb, row), 1);
        EXPECT_EQ(row.GetVerb(0), verb);
        EXPECT_EQ(row.GetEntryID(0), heldClass);
        EXPECT_EQ(row.GetEntryValue(0), command);
        const int scanned = LastEventKey() + 1;
        Scan();
        EXPECT_EQ(CountEvents(scanned), 0);
        ASSERT_EQ(Db().FindFileExtensionEntry(FET_VERB_COMMAND, L"", L"exefile", verb, row), 1);
        EXPECT_EQ(row.GetVerb(0), verb);
        ASSERT_NO_FATAL_FAILURE(Deliver({PerformDeleteKey(shell + verb)}));
    }
}

// A network provider is named as the provider order lists it, by a record
// as by the scan: listed (in the key's spelling, or in a third) with no
// record, then its path written through the key in the other case, the row
// its path's record adds and that row's event take the order's spelling.
TEST_F(KeySpelling, ANetworkProviderListedBeforeItsPathIsNamedAsTheOrderListsIt) {
    const std::vector<Shape> shapes = RegisteredShapes();
    const Shape* provider = nullptr;
    for (const Shape& s : shapes)
        if (s.what == "network provider and its order") provider = &s;
    ASSERT_NE(provider, nullptr);
    for (const bool thirdSpelling : {false, true}) {
        SCOPED_TRACE(thirdSpelling ? "listed in a third spelling" : "listed as the key");
        const Ids named = Fresh();
        KeepShapeNames(*provider, named);
        std::vector<Write> writes = provider->writes(named);
        ASSERT_EQ(writes.size(), 3u);
        const std::vector<Kept> kept = KeptOf(writes);
        // "{AB12...}Ä" listed as "{Ab12...}Ä".
        const std::wstring listed =
            thirdSpelling ? named.id.substr(0, 2) + OtherCase(named.id.substr(2, 2)) + named.id.substr(4)
                          : named.id;
        writes[2].text = listed;
        const std::wstring recorded = OtherCase(named.id);
        // Listed, and its key made, with no record: the path's record adds
        // the row.
        const int first = LastEventKey() + 1;
        Perform(writes[2]);
        ASSERT_NO_FATAL_FAILURE(MakeKeys({Text(EntryKeyOf(*provider, named), L"", L"")}, named));
        for (const Write& w : {KeysRespelled(writes[0], named), KeysRespelled(writes[1], named)})
            ASSERT_NO_FATAL_FAILURE(Deliver({Perform(w)}));
        EXPECT_EQ(StoredName(*provider, named), listed);
        const std::vector<std::wstring> events = EventsOfType(first, *provider, named);
        ASSERT_EQ(events.size(), 1u) << SideBySide(events, {}, "events", "");
        EXPECT_EQ(events[0].rfind(std::to_wstring(EVENT_LP_ADDED) + L" ", 0), 0u) << Narrow(events[0]);
        EXPECT_EQ(events[0].find(recorded), std::wstring::npos) << Narrow(events[0]);
        EXPECT_NE(events[0].find(L"/" + listed + L" | "), std::wstring::npos) << Narrow(events[0]);
        const int scanned = LastEventKey() + 1;
        Scan();
        EXPECT_EQ(EventsOfType(scanned, *provider, named), std::vector<std::wstring>{});
        EXPECT_EQ(StoredName(*provider, named), listed);
        HandEach(RemovalOf(*provider, named, writes, kept, {2, 0, 1}));
        EXPECT_EQ(StoredName(*provider, named), L"<none>");
    }
}
