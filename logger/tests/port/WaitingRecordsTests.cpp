// What waits in the queue for a key: counted as entries are queued and
// popped, by value and by key and the keys below it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/RecordFixtures.h"
#include "port/RecordCollector.h"
#include "port/WaitingRecords.h"

namespace {

const std::wstring kService = L"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\Svc";

std::unique_ptr<RegistryEntry> Record(std::uint32_t code, const std::wstring& key,
                                      const std::wstring& name) {
    const std::string data = fixtures::RegistryData(
        key, name,
        code == Lookout::kRegistrySetValue ? fixtures::Utf16(L"C:\\x.exe") : std::string());
    LookoutRecord record;
    record.eventCode = code;
    record.subCode = REG_SZ;
    record.dataLength = static_cast<uint32_t>(data.size());
    record.data = reinterpret_cast<const uint8_t*>(data.data());
    return std::make_unique<RegistryEntry>(record);
}

std::unique_ptr<RegistryEntry> Set(const std::wstring& key, const std::wstring& name) {
    return Record(Lookout::kRegistrySetValue, key, name);
}

}  // namespace

TEST(WaitingRecords, CountsEachValuesChangesAndEveryRecordOfAKeyAndTheKeysBelowIt) {
    std::vector<std::unique_ptr<RegistryEntry>> queued;
    queued.push_back(Set(kService, L"Start"));
    queued.push_back(Set(kService, L"START"));
    queued.push_back(Record(Lookout::kRegistryDeleteValue, kService, L"ImagePath"));
    queued.push_back(Set(kService + L"\\Parameters", L"ServiceDll"));
    queued.push_back(Record(Lookout::kRegistryDeleteKey, kService, L""));
    queued.push_back(Set(kService + L"Other", L"Start"));
    WaitingRecords waiting;
    for (const auto& entry : queued) waiting.Add(*entry);

    struct Case {
        const char* what;
        std::wstring key;
        const wchar_t* value;  // null: the key and below
        std::size_t expected;
    };
    const Case before[] = {
        {"two sets of one value, letter case aside", kService, L"start", 2},
        {"a deletion of a value", kService, L"ImagePath", 1},
        {"a value no record names", kService, L"Type", 0},
        {"the key's deletion changes no value by name", kService, L"DisplayName", 0},
        {"nor its unnamed value (a class's name and server are read so)", kService, L"", 0},
        {"a subkey's value", kService + L"\\Parameters", L"ServiceDLL", 1},
        {"the key path in other letter case",
         L"\\registry\\machine\\system\\controlset001"
         L"\\services\\svc",
         L"Start", 2},
        {"the key and the key below it, not the one beside it", kService, nullptr, 5},
        {"the key below alone", kService + L"\\Parameters", nullptr, 1},
        {"a key beside whose name begins the same", kService + L"Other", nullptr, 1},
        {"a key with nothing queued", kService + L"\\Enum", nullptr, 0},
    };
    auto check = [&](const Case& c, std::size_t expected) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value ? waiting.ChangesOfValue(c.key, c.value) : waiting.ChangesUnderKey(c.key),
                  expected);
    };
    for (const Case& c : before) check(c, c.expected);

    // Popped in order, one after the other, down to nothing.
    waiting.Remove(*queued[0]);
    EXPECT_EQ(waiting.ChangesOfValue(kService, L"Start"), 1u);
    waiting.Remove(*queued[1]);
    waiting.Remove(*queued[2]);
    EXPECT_EQ(waiting.ChangesOfValue(kService, L"Start"), 0u);
    EXPECT_EQ(waiting.ChangesOfValue(kService, L"ImagePath"), 0u);
    EXPECT_EQ(waiting.ChangesUnderKey(kService), 2u);
    for (std::size_t i = 3; i < queued.size(); ++i) waiting.Remove(*queued[i]);
    EXPECT_TRUE(waiting.Empty());
    for (const Case& c : before) check(c, 0);
}

TEST(WaitingRecords, TheCollectorCountsWhatWaitsBehindTheEntryPoppedLast) {
    DataCollector collector;
    collector.Push(Set(kService, L"Start"));
    collector.Push(Set(kService, L"Start"));
    collector.Push(Set(kService, L"ImagePath"));
    EXPECT_EQ(collector.WaitingChangesOfValue(kService, L"Start"), 2u);
    ASSERT_NE(collector.Pop(), nullptr);
    // The entry handled now is not waiting.
    EXPECT_EQ(collector.WaitingChangesOfValue(kService, L"Start"), 1u);
    EXPECT_EQ(collector.WaitingChangesUnderKey(kService), 2u);
    ASSERT_NE(collector.Pop(), nullptr);
    ASSERT_NE(collector.Pop(), nullptr);
    EXPECT_EQ(collector.WaitingChangesUnderKey(kService), 0u);
    EXPECT_EQ(collector.Pop(), nullptr);
}
