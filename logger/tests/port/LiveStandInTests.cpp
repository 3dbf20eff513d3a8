// The stand-in driver's live mode: registry changes of watched keys arrive
// as the driver's records would, without a driver.

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "LoggerTestUtil.h"
#include "port/DriverEntries.h"
#include "port/DriverPort.h"
#include "port/RecordCollector.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "testsupport/TestSupport.h"

namespace {

const wchar_t* kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

struct Seen {
    uint32_t operation = 0;
    std::wstring key;
    std::wstring data;
    uint64_t processId = 99;
};

// Polls until an entry for the value arrives (or about ten seconds pass).
bool WaitFor(DataCollector& collector, const std::wstring& value, Seen& seen,
             std::set<std::wstring>* others = nullptr) {
    for (int i = 0; i < 200; ++i) {
        if (collector.Poll() < 0) return false;
        while (SystemLogEntry* entry = collector.Pop()) {
            auto* registry = dynamic_cast<RegistryEntry*>(entry);
            if (registry && others) others->insert(registry->GetValueName());
            if (!registry || registry->GetValueName() != value) continue;
            seen.operation = registry->GetOperation();
            seen.key = registry->GetKeyPath();
            seen.data.clear();
            registry->GetDataText(seen.data, 0);
            seen.processId = registry->GetProcessId();
            return true;
        }
        ::Sleep(50);
    }
    return false;
}

// A registry file that writes `set` (with one path each) and removes
// `deleted` in the machine's Run key.
std::string RunKeyImport(const std::vector<std::wstring>& set,
                         const std::vector<std::wstring>& deleted) {
    std::vector<std::pair<std::wstring, std::wstring>> values;
    for (const std::wstring& name : set) values.emplace_back(name, L"C:\\burst\\b.exe");
    return testsupport::RegistryFileText(std::wstring(L"HKEY_LOCAL_MACHINE\\") + kRunKey, values,
                                         deleted);
}

// What the stand-in reported per value name of the Run key, by operation.
using Reports = std::map<std::wstring, std::map<uint32_t, int>>;

// Polls until `done` holds for what was reported (or the deadline passes),
// counting every record of the Run key whose value name starts with `prefix`.
bool CollectRunReports(DataCollector& collector, const std::wstring& prefix, Reports& reports,
                       const std::function<bool()>& done, DWORD milliseconds) {
    const std::wstring runPath = std::wstring(L"\\REGISTRY\\MACHINE\\") + kRunKey;
    const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
    for (;;) {
        if (collector.Poll() < 0) return false;
        while (SystemLogEntry* entry = collector.Pop()) {
            auto* registry = dynamic_cast<RegistryEntry*>(entry);
            if (!registry || _wcsicmp(registry->GetKeyPath().c_str(), runPath.c_str()) != 0 ||
                registry->GetValueName().compare(0, prefix.size(), prefix) != 0)
                continue;
            ++reports[registry->GetValueName()][registry->GetOperation()];
        }
        if (done && done()) return true;
        if (::GetTickCount64() >= deadline) return !done;
        ::Sleep(50);
    }
}

}  // namespace

TEST(LiveStandIn, ABurstOfDeletesByOneImportReportsEachValueOnceAndNothingUntouched) {
    // Untouched values sit between the ones a single import adds and then
    // deletes, so that every delete moves untouched values to lower indexes
    // while the stand-in may be reading the key. A few rounds, because the
    // reads and the import race each other.
    const std::wstring prefix = testsupport::UniqueName(L"LiveBurst") + L"_";
    std::vector<std::wstring> untouched, burst;
    for (int i = 0; i < 600; ++i) {
        wchar_t number[8];
        std::swprintf(number, 8, L"%04d", i);
        (i % 6 == 0 ? untouched : burst).push_back(prefix + number);
    }
    struct Cleanup {
        const std::vector<std::wstring>* names[2];
        ~Cleanup() {
            for (auto* list : names)
                for (const auto& name : *list)
                    TRVUtilities::RegDeleteValue(HKEY_LOCAL_MACHINE, kRunKey, name);
        }
    } cleanup{{&untouched, &burst}};
    for (const std::wstring& name : untouched) {
        const std::wstring data = L"C:\\burst\\untouched.exe";
        ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kRunKey, name.c_str(), REG_SZ, data.c_str(),
                                    static_cast<DWORD>((data.size() + 1) * 2)),
                  ERROR_SUCCESS);
    }
    testsupport::TempDir dir;
    const std::wstring add = dir / L"add.reg";
    const std::wstring remove = dir / L"delete.reg";
    ASSERT_TRUE(testsupport::WriteFileBytes(add, RunKeyImport(burst, {})));
    ASSERT_TRUE(testsupport::WriteFileBytes(remove, RunKeyImport({}, burst)));

    loggertest::LiveStandIn standIn;
    ASSERT_TRUE(standIn.Started());
    DataCollector collector;
    collector.SetPort(CreateDriverPort(standIn.pipe));
    ASSERT_EQ(collector.Connect(), 1);

    const int kRounds = 4;
    Reports reports;
    auto reachedEach = [&](uint32_t operation, int count) {
        return [&reports, &burst, operation, count] {
            for (const std::wstring& name : burst) {
                auto it = reports.find(name);
                if (it == reports.end() || it->second[operation] < count) return false;
            }
            return true;
        };
    };
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(testsupport::ImportRegistryFile(add), 0);
        ASSERT_TRUE(CollectRunReports(collector, prefix, reports,
                                      reachedEach(REG_OP_SET_VALUE, round), 60000));
        ASSERT_EQ(testsupport::ImportRegistryFile(remove), 0);
        ASSERT_TRUE(CollectRunReports(collector, prefix, reports,
                                      reachedEach(REG_OP_DELETE_VALUE, round), 60000));
    }
    // A false deletion is followed by a false "set" at the stand-in's next
    // look (at least once a second): wait for those too.
    CollectRunReports(collector, prefix, reports, nullptr, 2500);

    int falseForUntouched = 0;
    for (const std::wstring& name : untouched) {
        auto it = reports.find(name);
        if (it == reports.end()) continue;
        ++falseForUntouched;
        ADD_FAILURE() << "untouched value reported: " << testing::PrintToString(name)
                      << " set " << it->second[REG_OP_SET_VALUE] << " deleted "
                      << it->second[REG_OP_DELETE_VALUE];
        if (falseForUntouched >= 5) break;
    }
    int wrongCounts = 0;
    for (const std::wstring& name : burst) {
        auto& seen = reports[name];
        if (seen[REG_OP_SET_VALUE] == kRounds && seen[REG_OP_DELETE_VALUE] == kRounds) continue;
        ++wrongCounts;
        ADD_FAILURE() << testing::PrintToString(name) << " set " << seen[REG_OP_SET_VALUE]
                      << " deleted " << seen[REG_OP_DELETE_VALUE] << " (each " << kRounds
                      << " expected)";
        if (wrongCounts >= 5) break;
    }
    collector.Disconnect();
}

TEST(LiveStandIn, ReportsSetAndDeletedRunValuesAsDriverRecords) {
    loggertest::LiveStandIn standIn;
    ASSERT_TRUE(standIn.Started());

    DataCollector collector;
    collector.SetPort(CreateDriverPort(standIn.pipe));
    ASSERT_EQ(collector.Connect(), 1);

    const std::wstring name = testsupport::UniqueName(L"LiveValue");
    const std::wstring data = L"C:\\live\\tool.exe /x";
    ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kRunKey, name.c_str(), REG_SZ, data.c_str(),
                                static_cast<DWORD>((data.size() + 1) * 2)),
              ERROR_SUCCESS);
    Seen seen;
    ASSERT_TRUE(WaitFor(collector, name, seen));
    EXPECT_EQ(seen.operation, static_cast<uint32_t>(REG_OP_SET_VALUE));
    EXPECT_EQ(seen.key, L"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
    EXPECT_EQ(seen.data, data);
    // Which process did it cannot be known without the driver.
    EXPECT_EQ(seen.processId, 0u);

    ASSERT_EQ(TRVUtilities::RegDeleteValue(HKEY_LOCAL_MACHINE, kRunKey, name), 1);
    ASSERT_TRUE(WaitFor(collector, name, seen));
    EXPECT_EQ(seen.operation, static_cast<uint32_t>(REG_OP_DELETE_VALUE));

    // A value of a key nobody watches is not reported; a watched one made
    // after it is.
    const std::wstring quiet = testsupport::UniqueName(L"Unwatched");
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                      quiet.c_str(), REG_SZ, L"x", 4);
    ::Sleep(1500);
    ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kRunKey, name.c_str(), REG_SZ, data.c_str(),
                                static_cast<DWORD>((data.size() + 1) * 2)),
              ERROR_SUCCESS);
    std::set<std::wstring> others;
    ASSERT_TRUE(WaitFor(collector, name, seen, &others));
    EXPECT_EQ(others.count(quiet), 0u);
    TRVUtilities::RegDeleteValue(HKEY_LOCAL_MACHINE, kRunKey, name);
    TRVUtilities::RegDeleteValue(HKEY_LOCAL_MACHINE,
                                 L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", quiet);
    collector.Disconnect();
}
