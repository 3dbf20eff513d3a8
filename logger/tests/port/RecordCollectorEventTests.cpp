// Registry entries from the collector go straight into the monitored-key
// table: the entry type fits the table's matching as it is.

#include <gtest/gtest.h>

#include "LoggerTestUtil.h"
#include "engine/MonitoredKeys.h"
#include "port/RecordCollector.h"

TEST(RecordCollectorEvents, CollectedRegistryEntriesMatchTheWatchedKeys) {
    fixtures::FixedPathTranslator paths;
    DataCollector collector(&paths);
    auto port = std::make_unique<MemoryDriverPort>();
    const ReplayBatch registry = fixtures::MainRoadBatches()[1];
    port->AddBatch(registry.count, registry.bytes);
    collector.SetPort(std::move(port));
    ASSERT_EQ(collector.Connect(), 1);
    ASSERT_EQ(collector.Poll(), static_cast<int>(registry.count));

    WatchedKeyTable table;
    table.Build();
    std::vector<std::wstring> matched;
    while (SystemLogEntry* entry = collector.Pop()) {
        ASSERT_EQ(entry->GetType(), static_cast<uint32_t>(SYSTEM_LOG_REGISTRY));
        RegistryEventList events;
        if (!table.MatchRegistryEntry(static_cast<const RegistryEntry&>(*entry), events)) continue;
        for (const auto& event : events) {
            std::wstring line = event->GetEntryName() + L"=";
            for (uint32_t i = 0; i < event->GetDataCount(); ++i) {
                line += (i ? L"|" : L"") + event->GetDataText(i);
            }
            matched.push_back(line);
        }
    }
    // The Run value as set, the long command line whole, the list value item
    // by item, and the Run value deleted.
    ASSERT_EQ(matched.size(), 4u);
    EXPECT_EQ(matched[0], L"Updater=C:\\x\\u.exe");
    EXPECT_EQ(matched[1].substr(0, 22), L"Long=C:\\Tools\\run.exe ");
    EXPECT_GT(matched[1].size(), 1500u);
    EXPECT_EQ(matched[2], L"Notification Packages=a|b");
    EXPECT_EQ(matched[3], L"Updater=");
}
