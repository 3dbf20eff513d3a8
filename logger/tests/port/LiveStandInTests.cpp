// The stand-in driver's live mode: registry changes of watched keys arrive
// as the driver's records would, without a driver.

#include <gtest/gtest.h>

#include <set>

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

}  // namespace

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
