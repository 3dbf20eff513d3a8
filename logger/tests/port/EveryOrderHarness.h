#pragma once
// The harness of the every-order table: writes made through the driver's
// exact records (Write, Perform), the cases' steps and plans, the families
// the table covers (Shape, RegisteredShapes), and the fixture that runs them
// on the engine with the replaying stand-in (ReplayedRecords).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LoggerTestUtil.h"
#include "engine/Engine.h"
#include "engine/LoadPointTypesLogger.h"
#include "port/DriverEntries.h"
#include "port/RecordCollector.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "TRVUtilities/Time.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

namespace everyorder {

inline const std::wstring kMachine = L"\\REGISTRY\\MACHINE\\";
inline const std::wstring kDelayLoad =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ShellServiceObjectDelayLoad";
inline const std::wstring kSvcHost = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SvcHost";

// One value an installer writes: the machine key as records name it
// ("SYSTEM\ControlSet001\..." or "SOFTWARE\..."), or a whole native path
// ("\REGISTRY\USER\..."), the value and its data.
struct Write {
    std::wstring key;
    std::wstring name;
    DWORD type = REG_SZ;
    std::wstring text;
    DWORD number = 0;
    // A list (the provider order, a list value): `text` is appended to the
    // items it holds, as one more string of a multi-string.
    bool appendToOrder = false;
    // The list without `text`.
    bool removeFromOrder = false;
    // Not a value but a file of this path with these bytes (a task file).
    std::wstring file;
    std::string bytes;
    // The file is not written but moved here from this path.
    std::wstring movedFrom;
};

std::wstring NativeOf(const std::wstring& key);

// The same name in the other case: ASCII letters and a/A umlaut swapped (the
// umlaut shows a name compared beyond ASCII).
inline std::wstring OtherCase(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
        else if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        else if (c == L'\u00e4')
            c = L'\u00c4';
        else if (c == L'\u00c4')
            c = L'\u00e4';
    }
    return text;
}

Write Text(const std::wstring& key, const std::wstring& name, const std::wstring& text,
           DWORD type = REG_SZ);

Write Number(const std::wstring& key, const std::wstring& name, DWORD number);

// Where the registry keeps a machine key that records name.
bool KeptAt(const std::wstring& key, HKEY& root, std::wstring& path);

std::string Record(std::uint32_t code, const std::wstring& key, const std::wstring& name,
                   DWORD type, const std::string& data);

Write File(const std::wstring& path, const std::string& bytes);

Write Moved(const std::wstring& from, const std::wstring& to);

// Writes the file and gives the driver's records of it: opened new, then
// written; or moves it and gives the record of its new name.
std::vector<std::string> PerformFile(const Write& write);

// Writes the value into the registry and gives the driver's record of it.
std::string Perform(const Write& write);

// What one case writes: the entry's id, its class, and the tag that names
// the class and its server (the class an entry is switched to has its own);
// a second class where a case needs one.
struct Ids {
    std::wstring id;
    std::wstring clsid;
    std::wstring tag;
    std::wstring other = {};
};

// What one step writes, as the driver's records of it.
using Step = std::function<std::vector<std::string>()>;

// One step of a case and who takes it: this process, or another one.
struct Act {
    Step step;
    bool byOther = false;
    // The helper-object watchers look once the step's records are handled.
    bool watched = false;
};

// A row a case compares: its type, scope and entry.
struct RowId {
    int type;
    std::wstring scope;
    std::wstring entry;
};

// How the records of a case's changes reach the engine, all together: at
// once (no scan before them), waiting behind a periodic scan, or handed
// over only once the scan's grace for its records has passed. (Families
// decided once all their values are known give one event for records that
// wait together, several for records one at a time: the at-once table
// holds those two apart.) LateForTheScan hands them over as AfterGrace
// does, for writes the scan read whose records are no longer the last word
// once it is written (a value written twice): what is out of reach, where
// only the rows and the scan's summary are held to account.
enum class Mode { AtOnce, BehindScan, AfterGrace, LateForTheScan };

// What one run of a case gave: its events (not their times) and its rows,
// the names it made replaced by placeholders; the scan's summary events.
struct Outcome {
    std::vector<std::wstring> events;
    std::vector<std::wstring> rows;
    int summaries = 0;
    // The events of writes made once the case is over, where a case has them.
    std::vector<std::wstring> later;
};

// A case run twice with fresh names: `before` handled at once, `behind`
// the changes compared, `after` handled at once to leave nothing behind.
// The plan is made when a run begins, before any of its writes.
struct Plan {
    std::vector<Act> before;
    std::vector<Act> behind;
    std::vector<Act> after;
};
struct Twin {
    std::string what;
    std::function<Plan(const Ids&)> plan;
    std::function<std::vector<RowId>(const Ids&)> rows;
    // Puts back at the end what the writes of the ids leave.
    std::function<void(const Ids&)> keep;
    // What the run with each record at once must give in itself.
    std::function<void(const Outcome& atOnce)> check;
    // The entry's key is one key in both registry views (as Wine links
    // some): a scan finds the entry in the other view too, where no record
    // names it, and writes that row itself.
    bool otherView = false;
};

std::wstring Replaced(std::wstring text, const std::wstring& what, const std::wstring& with);

// Whether a value written to a machine key shows in the same key of the
// other registry view ("SOFTWARE\Wow6432Node\..." and "SOFTWARE\...").
bool SeenInBothViews(const std::wstring& key);

std::string Narrow(const std::wstring& text);

// Two runs' lines side by side, those that differ marked.
std::string SideBySide(const std::vector<std::wstring>& left,
                       const std::vector<std::wstring>& right, const char* leftName,
                       const char* rightName);

// One change event as the history shows it.
struct SeenEvent {
    int type = 0;
    std::wstring shown;    // PARAM_1
    std::wstring command;  // PARAM_4
    std::wstring old;      // PARAM_5
    int process = 0;
};

// One family of the every-family table.
struct Shape {
    std::string what;
    // The watch kinds whose registered handler the family's records reach.
    std::vector<std::uint32_t> kinds;
    int type = 0;
    std::wstring scope;
    std::function<std::wstring(const Ids&)> entry;
    // The entry's own values; a class-backed family's class name and server
    // come last.
    std::function<std::vector<Write>(const Ids&)> writes;
    std::function<std::wstring(const Ids&)> row;
    // Class-backed: the class key of a class id.
    std::function<std::wstring(const std::wstring&)> classKey;
    // The entry's first write names its class (it can be switched to
    // another class); else its name is the class.
    bool classInData = false;
    // Also removed by deleting these keys (in every order); for a
    // class-backed family the entry's key and then the class key.
    std::function<std::vector<std::wstring>(const Ids&)> removedKeys;
    // Removed only so (a task's file is not put back by a record).
    bool keysOnly = false;
    // The entry is a value: the first of the removed "keys" is taken out
    // by deleting that value.
    bool entryIsValue = false;
    // Written before the case without a record of its own (a svchost group
    // that lists the service), and put back afterwards.
    std::function<void(const Ids&, std::vector<std::function<void()>>& undo)> prepare;
    // Records waiting give the events records handled one at a time give
    // (families that decide a row only once all its values are known do
    // not: they give one event where one at a time gives several).
    bool atRecord = true;
    // Found by the Browser Helper Objects watchers' scan, not by records.
    bool watcherScan = false;
    // The prefix links the 32-bit view's key to the native one (Wine's
    // "Wow6432Node\Classes"): a scan sees each entry in both views while a
    // record names only the key it was written to, so no entry is left for
    // the closing rescan.
    bool sharedViews = false;
};

// The engine on the replaying stand-in, which serves each batch the test
// adds to its file; the engine's first full scan has run once it starts.
class ReplayedRecords : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The every-family table; afterScan: the records of each change are
    // handed over only after a periodic scan has run.
    void EveryFamilyTable(bool afterScan);
    // Every family the table knows, and which of them the engine's
    // registration asks for, in its order (a watch kind with a handler and
    // no family is a failure). Their programs are FamilyExe and FamilyDll.
    std::vector<Shape> RegisteredShapes();
    std::vector<std::size_t> RegisteredFamilies(const std::vector<Shape>& shapes);
    static std::wstring FamilyExe(const std::wstring& tag) { return L"C:\\fam\\" + tag + L".exe"; }
    static std::wstring FamilyDll(const std::wstring& tag) { return L"C:\\fam\\" + tag + L".dll"; }
    // A scan finds the family's entries in the other registry view too,
    // where no record names them (Wine keeps their key as one in both).
    static bool InBothViews(const Shape& s);
    // The user hive of the prefix's user (a "S-1-5-21-" name), or empty.
    std::wstring UserSid();
    VostrelDatabase& Db() { return *engine.GetDatabase(); }
    std::wstring OrderKey() const { return L"SYSTEM\\" + set + L"\\Control\\NetworkProvider\\Order"; }
    std::wstring OrderPath() const {
        return TRVUtilities::ControlSetKeyPath(set, L"Control\\NetworkProvider\\Order");
    }
    std::wstring ServiceKey(const std::wstring& name) const {
        return L"SYSTEM\\" + set + L"\\Services\\" + name;
    }

    // The records as one batch: all of them wait in the queue before the
    // first is handled (afterScan: behind a periodic scan, as the changes
    // written while it runs do). Once the queue is empty no note of them is
    // left.
    void Deliver(const std::vector<std::string>& records, bool afterScan = false,
                 bool settle = true);
    // The writes, each handled as it comes, or all waiting until the last.
    void Install(const std::vector<Write>& writes, bool waiting);
    int LastEventKey() {
        int key = 0;
        Db().RequestLastKeyFromTable(key, L"ChangeEvents");
        return key;
    }
    int RowKey(int type, const std::wstring& scope, const std::wstring& entry) {
        LoadPointResultTable row;
        return Db().FindLoadPointEntry(type, scope, entry, row) && row.HasRows() ? row.GetKey(0)
                                                                                : 0;
    }
    // "command|display", with " -> name|server" for a row with a class.
    std::wstring RowText(int type, const std::wstring& scope, const std::wstring& entry);
    // The events of one row from firstKey on, by kind.
    // An event of the table as the tables compare it (kind, process, details).
    SeenEvent SeenAt(const ChangeEventResultTable& table, int r);
    std::vector<SeenEvent> EventsOf(int rowKey, int firstKey, int kind);
    int CountEvents(int firstKey);
    // The program a process row names.
    std::wstring ProcessPath(int processKey);

    // A value as it was before a case wrote it.
    struct Kept {
        bool present = false;
        DWORD type = 0;
        std::string bytes;
    };
    static Kept ReadKept(const std::wstring& key, const std::wstring& name);
    // Puts the value back as it was (deletes it when it was not there) and
    // gives the driver's record of that.
    static std::string PerformRestore(const std::wstring& key, const std::wstring& name,
                                      const Kept& kept);
    static std::string PerformDeleteKey(const std::wstring& key);
    // A family's writes and removals as steps: a write; a value put back as
    // it was; a key deleted; the values of an order put back (a file is not
    // put back by a record); an entry removed (its keys deleted, or its
    // values put back); each value as it is before the writes.
    static Step StepOf(const Write& w);
    static Step RestoreStep(const Write& w, const Kept& k);
    static Step DeleteKeyStep(const std::wstring& key);
    static std::vector<Step> Restoring(const std::vector<Write>& all, const std::vector<Kept>& kept,
                                       const std::vector<std::size_t>& order);
    static std::vector<Act> RemovalOf(const Shape& s, const Ids& ids, const std::vector<Write>& all,
                                      const std::vector<Kept>& kept,
                                      const std::vector<std::size_t>& order);
    static std::vector<Kept> KeptOf(const std::vector<Write>& all);
    // Whatever a case leaves is put back at the end: each value as it was,
    // the entry's and the class's own keys removed (KeepShapeNames: also
    // for the entry's second tag and its other class).
    void KeepShape(const Shape& s, const Ids& ids);
    void KeepShapeNames(const Shape& s, const Ids& ids);
    // Every event of one row from firstKey on, in the order recorded:
    // "type:shown:command:old" and whether a process is named.
    std::vector<std::pair<SeenEvent, std::wstring>> AllEventsOf(int rowKey, int firstKey);

    // ---- Scan mode against at once ---------------------------------------
    // Another process that writes: its records carry this id, and the
    // process monitor learns its program from its creation record.
    static constexpr std::uint64_t kOtherProcess = 0x7A5E1;
    static const std::wstring& OtherProgram() {
        static const std::wstring path = L"C:\\windows\\notepad.exe";
        return path;
    }
    inline static ProcessOwnerLookup realLookup = nullptr;
    static int LookUpOwner(std::uint64_t processId, std::wstring& path, std::wstring& owner) {
        if (processId != kOtherProcess)
            return realLookup ? realLookup(processId, path, owner) : 0;
        path = OtherProgram();
        owner.clear();
        return 1;
    }
    void MeetOtherProcess() {
        if (otherMet) return;
        realLookup = ProcessEntry::SetOwnerLookup(&LookUpOwner);
        otherMet = true;
        ASSERT_NO_FATAL_FAILURE(Deliver({fixtures::Record(Lookout::kProcessCreated, 0, kOtherProcess,
                                                          ::GetCurrentProcessId(), 1)}));
    }
    // The record as the other process's.
    static std::string ByOther(std::string record) {
        for (int i = 0; i < 8; ++i)
            record[16 + i] = static_cast<char>((kOtherProcess >> (8 * i)) & 0xFF);
        return record;
    }
    std::vector<std::string> RecordsOf(const Act& act) {
        std::vector<std::string> records = act.step();
        if (act.byOther)
            for (std::string& record : records) record = ByOther(std::move(record));
        return records;
    }
    void Watch() {
        engine.WatcherControl(LoadPointEngine::WATCHER_NATIVE) |= LoadPointEngine::kWatcherChanged;
        engine.ProcessQueue();
    }
    // Each act's records handed over as it comes.
    void HandEach(const std::vector<Act>& acts) {
        for (const Act& act : acts) {
            ASSERT_NO_FATAL_FAILURE(Deliver(RecordsOf(act)));
            if (act.watched) Watch();
        }
    }
    static std::wstring Normal(std::wstring text, const Ids& ids) {
        text = Replaced(text, ids.other, L"<B>");
        text = Replaced(text, ids.clsid, L"<A>");
        return Replaced(text, ids.id, L"<id>");
    }
    std::wstring ProcessLabel(int processKey) {
        if (processKey <= 0) return L"no process";
        const std::wstring path = ProcessPath(processKey);
        if (path.find(L"logger_tests.exe") != std::wstring::npos) return L"this process";
        if (TRVUtilities::IsEqualNoCase(path, OtherProgram()) == 0) return L"other process";
        return L"process " + path;
    }
    // Every event from firstKey on but the scans' summaries, which are
    // counted: "kind row | details | process", by row (each row's in order).
    void CaseEvents(int firstKey, const Ids& ids, Outcome& out);
    // The same with the names a case made replaced by `normal`.
    void CaseEvents(int firstKey, const std::function<std::wstring(const std::wstring&)>& normal,
                    Outcome& out);
    // Past the grace a scan gives the records behind it (stamped in whole
    // seconds): a record received now did not wait behind it.
    static void WaitPastTheScansGrace() {
        const __time64_t ended = TRVUtilities::CurrentTime();
        while (TRVUtilities::CurrentTime() <= ended + 3) ::Sleep(100);
    }
    Outcome RunTwinMode(const Twin& twin, const Ids& ids, Mode mode);
    // The case at once and in `mode` with fresh names. Behind a scan it
    // gives the same events and rows, and the records explain all the scan
    // found, so it writes no summary; past the grace the scan has taken the
    // changes (its summary counts them) and no record gives an event of its own.
    void RunTwin(const Twin& twin, Mode mode = Mode::BehindScan);
    bool otherMet = false;
    std::wstring twinStem = testsupport::UniqueName(L"VoTwin");
    int twinNumber = 0;

    testsupport::TempDir dir;
    std::wstring set;
    // Run in reverse order at the end: values put back as they were.
    std::vector<std::function<void()>> undo;
    std::vector<ReplayBatch> batches;
    std::unique_ptr<loggertest::StandIn> standIn;
    DataCollector collector;
    TRVUtilities::TRVAppSettings settings;
    LoadPointEngine engine;
    // Removed at the end: whole keys, single values; the provider order put
    // back as it was.
    std::vector<std::wstring> trees;
    std::vector<std::pair<std::wstring, std::wstring>> values;
    std::vector<std::wstring> files;
    std::wstring order;
};

}  // namespace everyorder
