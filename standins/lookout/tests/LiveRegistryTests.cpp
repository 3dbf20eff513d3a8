// The live stand-in's snapshots and their comparison, over a registry the
// tests play: one that another process changes while the stand-in reads it
// (values deleted under the enumeration's index), and one with links.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LiveRegistry.h"
#include "port/DriverEntries.h"
#include "port/RecordParser.h"
#include "TRVUtilities/Registry.h"

namespace {

using NoCase = TRVUtilities::NoCaseCompareFunctor;

// Counted names, letter case aside, as the registry compares them (a NUL
// inside a name is part of it).
bool SameName(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && TRVUtilities::IsEqualNoCase(a, b) == 0;
}

// One key of the played registry. A link is the node it leads to, found
// under a second name.
struct FakeNode {
    std::wstring path;  // its full name, as the registry keeps it
    std::vector<std::pair<std::wstring, LiveValue>> values;  // in enumeration order
    std::map<std::wstring, std::shared_ptr<FakeNode>, NoCase> subkeys;
    int writes = 0;  // stands for the last-write time
    // Another process at work: called before the enumeration reads `index`.
    std::function<void(FakeNode&, DWORD)> beforeValueAt;
    // Subkeys the next enumerations miss, as a concurrent delete of other
    // subkeys makes them.
    TRVUtilities::NoCaseStringSet missedSubkeys;
    int enumerations = 0;
    std::vector<std::wstring> namedReads;

    void Set(const std::wstring& name, const std::wstring& text) {
        LiveValue value{REG_SZ, std::string(reinterpret_cast<const char*>(text.c_str()),
                                            (text.size() + 1) * sizeof(wchar_t))};
        ++writes;
        for (auto& [existing, old] : values) {
            if (SameName(existing, name)) {
                old = value;
                return;
            }
        }
        values.emplace_back(name, value);
    }
    bool Delete(const std::wstring& name) {
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (!SameName(it->first, name)) continue;
            values.erase(it);
            ++writes;
            return true;
        }
        return false;
    }
};

class FakeKey : public LiveKey {
public:
    explicit FakeKey(std::shared_ptr<FakeNode> node) : node_(std::move(node)) {}
    std::unique_ptr<LiveKey> OpenSubkey(const std::wstring& name) override {
        std::shared_ptr<FakeNode> node = node_;
        size_t start = 0;
        for (;;) {
            const size_t end = name.find(L'\\', start);
            auto it = node->subkeys.find(name.substr(start, end - start));
            if (it == node->subkeys.end()) return nullptr;
            node = it->second;
            if (end == std::wstring::npos) return std::make_unique<FakeKey>(node);
            start = end + 1;
        }
    }
    std::wstring ResolvedPath() override { return node_->path; }
    LONG ValueAt(DWORD index, std::wstring& name, LiveValue& value) override {
        if (index == 0) ++node_->enumerations;
        if (node_->beforeValueAt) node_->beforeValueAt(*node_, index);
        if (index >= node_->values.size()) return ERROR_NO_MORE_ITEMS;
        name = node_->values[index].first;
        value = node_->values[index].second;
        return ERROR_SUCCESS;
    }
    LONG ValueNamed(const std::wstring& name, LiveValue& value) override {
        node_->namedReads.push_back(name);
        for (const auto& [existing, stored] : node_->values) {
            if (!SameName(existing, name)) continue;
            value = stored;
            return ERROR_SUCCESS;
        }
        return ERROR_FILE_NOT_FOUND;
    }
    bool Stamp(LiveKeyStamp& stamp) override {
        stamp.valueCount = static_cast<DWORD>(node_->values.size());
        stamp.lastWrite.dwLowDateTime = static_cast<DWORD>(node_->writes);
        stamp.lastWrite.dwHighDateTime = 0;
        return true;
    }
    std::vector<std::wstring> SubkeyNames() override {
        std::vector<std::wstring> names;
        for (const auto& [name, node] : node_->subkeys)
            if (!node_->missedSubkeys.count(name)) names.push_back(name);
        return names;
    }

private:
    std::shared_ptr<FakeNode> node_;
};

// The played registry; machine paths are given below HKEY_LOCAL_MACHINE and
// kept in the letter case Wine gives its keys' full names.
class FakeRegistry {
public:
    FakeRegistry() {
        machine_->path = L"\\REGISTRY\\Machine";
        users_->path = L"\\REGISTRY\\User";
    }
    std::shared_ptr<FakeNode> Key(const std::wstring& path) {
        std::shared_ptr<FakeNode> node = machine_;
        size_t start = 0;
        for (;;) {
            const size_t end = path.find(L'\\', start);
            const std::wstring name = path.substr(start, end - start);
            std::shared_ptr<FakeNode>& child = node->subkeys[name];
            if (!child) {
                child = std::make_shared<FakeNode>();
                child->path = node->path + L"\\" + name;
            }
            node = child;
            if (end == std::wstring::npos) return node;
            start = end + 1;
        }
    }
    void Link(const std::wstring& link, const std::wstring& target) {
        const size_t last = link.rfind(L'\\');
        Key(link.substr(0, last))->subkeys[link.substr(last + 1)] = Key(target);
    }
    void Remove(const std::wstring& path) {
        const size_t last = path.rfind(L'\\');
        Key(path.substr(0, last))->subkeys.erase(path.substr(last + 1));
    }
    LiveSnapshot Snapshot(const WatchedKeyTable& table, const LiveSnapshot& previous,
                          const std::wstring& currentSet = L"ControlSet001") {
        FakeKey machine(machine_);
        FakeKey users(users_);
        return TakeLiveSnapshot(table, previous, LiveRegistryRoots{&machine, &users, currentSet});
    }

private:
    std::shared_ptr<FakeNode> machine_ = std::make_shared<FakeNode>();
    std::shared_ptr<FakeNode> users_ = std::make_shared<FakeNode>();
};

// A record as text: "set KEY|NAME", "deleted KEY|NAME" or "key deleted KEY".
std::wstring Describe(const std::string& record) {
    LookoutBatchReader reader(reinterpret_cast<const uint8_t*>(record.data()), record.size(), 1);
    LookoutRecord parsed;
    if (!reader.Next(parsed)) return L"<malformed>";
    RegistryEntry entry(parsed);
    switch (entry.GetOperation()) {
        case REG_OP_SET_VALUE:
            return L"set " + entry.GetKeyPath() + L"|" + entry.GetValueName();
        case REG_OP_DELETE_VALUE:
            return L"deleted " + entry.GetKeyPath() + L"|" + entry.GetValueName();
        case REG_OP_DELETE_KEY:
            return L"key deleted " + entry.GetKeyPath();
        default:
            return L"<other>";
    }
}

std::map<std::wstring, int> Count(const std::vector<std::string>& records) {
    std::map<std::wstring, int> counts;
    for (const std::string& record : records) ++counts[Describe(record)];
    return counts;
}

const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kRunPath = L"\\REGISTRY\\MACHINE\\" + kRun;

class LiveSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override { table.Build(); }
    WatchedKeyTable table;
    FakeRegistry registry;
};

}  // namespace

// A burst of deletes (or adds) beside untouched values, made while the
// stand-in reads the key: each snapshot is compared with the one before, as
// the live mode does, until the burst is over. Every burst value is
// reported exactly once; an untouched value never is.
TEST_F(LiveSnapshotTest, ABurstWhileTheKeyIsReadReportsEachValueOnceAndNothingUntouched) {
    struct Case {
        const char* what;
        int values;     // in the key, one in four untouched
        bool adding;    // the burst adds its values rather than deleting them
        int every;      // before every so many reads of a value, `count` of the burst change;
        int count;      // 0: the whole burst at once before reading index `count`
    };
    const Case cases[] = {
        {"one deleted before every read of a value", 400, false, 1, 1},
        {"three deleted before every read of a value", 1000, false, 1, 3},
        {"one deleted before every fourth read", 400, false, 4, 1},
        {"one deleted before every tenth read of a large key", 1000, false, 10, 1},
        {"all deleted at once in the middle of an enumeration", 400, false, 0, 150},
        {"all deleted at once right after the first value", 40, false, 0, 1},
        {"one added before every read of a value", 400, true, 1, 1},
        {"one added before every fourth read", 400, true, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRegistry fake;
        std::shared_ptr<FakeNode> run = fake.Key(kRun);
        std::vector<std::wstring> untouched, burst;
        for (int i = 0; i < c.values; ++i) {
            wchar_t name[16];
            std::swprintf(name, 16, L"Value%04d", i);
            (i % 4 == 0 ? untouched : burst).push_back(name);
        }
        for (const std::wstring& name : untouched) run->Set(name, L"C:\\kept.exe");
        if (!c.adding)
            for (const std::wstring& name : burst) run->Set(name, L"C:\\burst.exe");
        LiveSnapshot snapshot = fake.Snapshot(table, LiveSnapshot());

        // The other process, one change at a time in the burst's order.
        size_t next = 0;
        auto changeNext = [&](FakeNode& node) {
            if (next >= burst.size()) return;
            const std::wstring& name = burst[next++];
            if (c.adding) {
                node.Set(name, L"C:\\burst.exe");
            } else {
                node.Delete(name);
            }
        };
        int reads = 0;
        run->beforeValueAt = [&](FakeNode& node, DWORD index) {
            if (c.every == 0) {
                if (index == static_cast<DWORD>(c.count))
                    while (next < burst.size()) changeNext(node);
            } else if (++reads % c.every == 0) {
                for (int i = 0; i < c.count; ++i) changeNext(node);
            }
        };
        std::vector<std::string> records;
        // Until one whole look after the burst's end.
        for (int round = 0; round < 1000; ++round) {
            const bool over = next >= burst.size();
            LiveSnapshot now = fake.Snapshot(table, snapshot);
            for (std::string& r : DiffLiveSnapshots(snapshot, now, table)) records.push_back(r);
            snapshot = std::move(now);
            if (over) break;
        }
        ASSERT_EQ(next, burst.size());

        std::map<std::wstring, int> counts = Count(records);
        const std::wstring expected = c.adding ? L"set " : L"deleted ";
        int wrong = 0;
        for (const std::wstring& name : burst) {
            const std::wstring line = expected + kRunPath + L"|" + name;
            if (counts[line] != 1 && ++wrong <= 5)
                ADD_FAILURE() << testing::PrintToString(line) << " reported " << counts[line]
                              << " times";
            counts.erase(line);
        }
        for (const auto& [line, count] : counts) {
            if (count > 0 && ++wrong <= 10)
                ADD_FAILURE() << "reported, though nobody made it: " << testing::PrintToString(line)
                              << " x" << count;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(LiveSnapshotTest, AKeyChangedWhileReadIsEnumeratedAgainAndAtMostThreeTimes) {
    std::shared_ptr<FakeNode> run = registry.Key(kRun);
    for (int i = 0; i < 20; ++i) run->Set(L"Kept" + std::to_wstring(i), L"C:\\kept.exe");
    for (int i = 0; i < 20; ++i) run->Set(L"Gone" + std::to_wstring(i), L"C:\\gone.exe");
    const LiveSnapshot before = registry.Snapshot(table, LiveSnapshot());

    // Every "Gone" value deleted at once while the first enumeration is at
    // its third value: the second enumeration finds the key as it is now,
    // and only the values really gone are read by name.
    bool done = false;
    run->beforeValueAt = [&](FakeNode& node, DWORD index) {
        if (done || index != 2) return;
        done = true;
        for (int i = 0; i < 20; ++i) node.Delete(L"Gone" + std::to_wstring(i));
    };
    run->enumerations = 0;
    const LiveSnapshot after = registry.Snapshot(table, before);
    EXPECT_EQ(run->enumerations, 2);
    for (const std::wstring& name : run->namedReads)
        EXPECT_EQ(name.rfind(L"Gone", 0), 0u) << testing::PrintToString(name);
    ASSERT_EQ(after.count(kRunPath), 1u);
    EXPECT_EQ(after.at(kRunPath).size(), 20u);

    // A key that changes under every enumeration is enumerated three times;
    // what those miss is read by name.
    int added = 0;
    run->beforeValueAt = [&](FakeNode& node, DWORD index) {
        if (index == 0) node.Set(L"Added" + std::to_wstring(added++), L"C:\\added.exe");
    };
    run->enumerations = 0;
    run->namedReads.clear();
    const LiveSnapshot busy = registry.Snapshot(table, after);
    EXPECT_EQ(run->enumerations, 3);
    std::map<std::wstring, int> counts = Count(DiffLiveSnapshots(after, busy, table));
    for (const auto& [line, count] : counts) {
        EXPECT_EQ(line.rfind(L"set " + kRunPath + L"|Added", 0), 0u) << testing::PrintToString(line);
        EXPECT_EQ(count, 1);
    }
}

TEST_F(LiveSnapshotTest, ASubkeyTheEnumerationMissesIsNoDeletedKey) {
    const std::wstring services = L"SYSTEM\\CurrentControlSet\\Services";
    for (const wchar_t* name : {L"Alpha", L"Beta", L"Gamma", L"Delta"})
        registry.Key(services + L"\\" + name)->Set(L"ImagePath", L"C:\\service.exe");
    const LiveSnapshot before = registry.Snapshot(table, LiveSnapshot());
    const std::wstring setPath = L"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\";
    ASSERT_EQ(before.count(setPath + L"Beta"), 1u);

    // Gamma is deleted; the enumeration, disturbed by it, also misses Beta
    // and Delta.
    registry.Remove(services + L"\\Gamma");
    registry.Key(services)->missedSubkeys = {L"Beta", L"Delta"};
    const LiveSnapshot after = registry.Snapshot(table, before);
    std::map<std::wstring, int> counts = Count(DiffLiveSnapshots(before, after, table));
    EXPECT_EQ(counts, (std::map<std::wstring, int>{{L"key deleted " + setPath + L"Gamma", 1}}));
    EXPECT_EQ(after.count(setPath + L"Beta"), 1u);
    EXPECT_EQ(after.count(setPath + L"Delta"), 1u);
}

// A change reached through a registry link is reported once, under the key
// where it lands, whichever way the link points.
TEST_F(LiveSnapshotTest, AChangeReachedThroughALinkIsReportedOnceWhereItLands) {
    const std::wstring ifeo = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
    const std::wstring ifeoWow =
        L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
    const std::wstring services = L"\\Services\\LinkedService";
    struct Case {
        const char* what;
        std::function<void(FakeRegistry&)> layout;
        // Where the change is written, below HKEY_LOCAL_MACHINE.
        std::wstring written;
        std::wstring valueName;
        // The one record expected; empty: none.
        std::wstring expected;
    };
    const std::wstring setService = L"SYSTEM\\ControlSet001" + services;
    const std::wstring currentService = L"SYSTEM\\CurrentControlSet" + services;
    const std::wstring reportedService =
        L"set \\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001" + services + L"|ImagePath";
    const Case cases[] = {
        {"image debugger, 32-bit key a link to the native one",
         [&](FakeRegistry& r) {
             r.Key(ifeo);
             r.Key(L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion");
             r.Link(ifeoWow, ifeo);
         },
         ifeo + L"\\tool.exe", L"Debugger",
         L"set \\REGISTRY\\MACHINE\\" + ifeo + L"\\tool.exe|Debugger"},
        {"image debugger, 32-bit key a link to a key nobody watches",
         [&](FakeRegistry& r) {
             r.Key(ifeo);
             r.Key(L"SOFTWARE\\Elsewhere\\Options");
             r.Key(L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion");
             r.Link(ifeoWow, L"SOFTWARE\\Elsewhere\\Options");
         },
         L"SOFTWARE\\Elsewhere\\Options\\tool.exe", L"Debugger", L""},
        {"image debugger, separate 32-bit key",
         [&](FakeRegistry& r) {
             r.Key(ifeo);
             r.Key(ifeoWow);
         },
         ifeoWow + L"\\tool.exe", L"Debugger",
         L"set \\REGISTRY\\MACHINE\\" + ifeoWow + L"\\tool.exe|Debugger"},
        {"CurrentControlSet a key of its own, no set key (Wine)",
         [&](FakeRegistry& r) { r.Key(currentService); }, currentService, L"ImagePath",
         reportedService},
        {"the set a key, CurrentControlSet a link to it (Windows)",
         [&](FakeRegistry& r) {
             r.Key(setService);
             r.Link(L"SYSTEM\\CurrentControlSet", L"SYSTEM\\ControlSet001");
         },
         setService, L"ImagePath", reportedService},
        {"the set a link to CurrentControlSet",
         [&](FakeRegistry& r) {
             r.Key(currentService);
             r.Link(L"SYSTEM\\ControlSet001", L"SYSTEM\\CurrentControlSet");
         },
         currentService, L"ImagePath", reportedService},
        {"both keys of their own, the set changed",
         [&](FakeRegistry& r) {
             r.Key(setService);
             r.Key(currentService);
         },
         setService, L"ImagePath", reportedService},
        {"both keys of their own, only the stray copy changed",
         [&](FakeRegistry& r) {
             r.Key(setService);
             r.Key(currentService);
         },
         currentService, L"ImagePath", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRegistry fake;
        c.layout(fake);
        const LiveSnapshot before = fake.Snapshot(table, LiveSnapshot());
        fake.Key(c.written)->Set(c.valueName, L"C:\\debugger.exe");
        const LiveSnapshot after = fake.Snapshot(table, before);
        std::map<std::wstring, int> expected;
        if (!c.expected.empty()) expected[c.expected] = 1;
        EXPECT_EQ(Count(DiffLiveSnapshots(before, after, table)), expected);
    }
}

TEST_F(LiveSnapshotTest, AValueNameWithANulInsideIsReportedWholeBesideTheNameItBeginsWith) {
    using namespace std::string_literals;
    std::shared_ptr<FakeNode> run = registry.Key(kRun);
    const std::wstring nul = L"HcNul\0Tail"s;
    run->Set(L"HcNul", L"C:\\plain.exe");
    run->Set(nul, L"C:\\nul.exe");
    LiveSnapshot before = registry.Snapshot(table, LiveSnapshot());
    // Two values, kept apart: the name with a NUL in the form rows keep it.
    ASSERT_EQ(before[kRunPath].size(), 2u);
    EXPECT_EQ(before[kRunPath].count(L"HcNul\\0Tail"), 1u);

    // The longer one changes and the plain one goes; then the longer one goes.
    run->Set(nul, L"C:\\nul2.exe");
    ASSERT_TRUE(run->Delete(L"HcNul"));
    LiveSnapshot after = registry.Snapshot(table, before);
    const std::vector<std::string> records = DiffLiveSnapshots(before, after, table);
    auto u16z = [](const std::wstring& text) {
        return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
    };
    auto record = [](uint32_t code, uint32_t type, const std::string& data) {
        LookoutRecord header;
        header.dataLength = static_cast<uint32_t>(data.size());
        header.eventCode = code;
        header.subCode = type;
        std::string out;
        AppendLookoutRecord(out, header, data.data(), data.size());
        return out;
    };
    const std::string key = u16z(kRunPath);
    std::vector<std::string> expected = {
        record(Lookout::kRegistryDeleteValue, REG_SZ, key + u16z(L"HcNul")),
        // The name whole, as a driver copies a counted name, then the data.
        record(Lookout::kRegistrySetValue, REG_SZ, key + u16z(nul) + u16z(L"C:\\nul2.exe")),
    };
    EXPECT_EQ(records, expected);

    ASSERT_TRUE(run->Delete(nul));
    LiveSnapshot gone = registry.Snapshot(table, after);
    EXPECT_EQ(
        DiffLiveSnapshots(after, gone, table),
        std::vector<std::string>{record(Lookout::kRegistryDeleteValue, REG_SZ, key + u16z(nul))});
}
