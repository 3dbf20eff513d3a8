// The cheap paths of the service: the acting program's file described once
// while it stays the same file, the poll pause that grows while quiet, and
// the worker woken by queued records instead of a timer.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/ActingFileCache.h"
#include "port/DriverEntries.h"
#include "port/RecordCollector.h"
#include "port/RecordParser.h"
#include "service/ServiceShell.h"
#include "testsupport/TestSupport.h"

namespace {

ActingFileRecord Described() {
    ActingFileRecord record;
    record.status = VostrelUtil::SIGNATURE_VALID;
    return record;
}

TEST(ActingFileCache, ServesOnlyTheSameFile) {
    ActingFileCache cache;
    ActingFileIdentity same;
    same.size = 1000;
    same.lastWrite = 42;
    same.volumeSerial = 7;
    same.fileIndex = 99;
    const std::wstring path = L"C:\\Tools\\maker.exe";
    EXPECT_EQ(cache.Find(path, same), nullptr);
    cache.Store(path, same, Described());
    ASSERT_NE(cache.Find(path, same), nullptr);
    // The path compares as Windows compares it.
    EXPECT_NE(cache.Find(L"c:\\tools\\MAKER.EXE", same), nullptr);

    struct Change {
        const char* what;
        void (*apply)(ActingFileIdentity&);
    };
    const Change changes[] = {
        {"size", [](ActingFileIdentity& i) { i.size += 1; }},
        {"last write", [](ActingFileIdentity& i) { i.lastWrite += 1; }},
        {"volume", [](ActingFileIdentity& i) { i.volumeSerial += 1; }},
        {"file id (replaced by another file)", [](ActingFileIdentity& i) { i.fileIndex += 1; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        cache.Store(path, same, Described());
        ActingFileIdentity changed = same;
        change.apply(changed);
        EXPECT_EQ(cache.Find(path, changed), nullptr);
        // A changed file's old description is dropped, not served later.
        EXPECT_EQ(cache.Find(path, same), nullptr);
    }
}

TEST(ActingFileCache, KeepsTheMostRecentlyUsedWithinItsCapacity) {
    ActingFileCache cache(2);
    ActingFileIdentity id;
    id.size = 1;
    cache.Store(L"C:\\a.exe", id, Described());
    cache.Store(L"C:\\b.exe", id, Described());
    ASSERT_NE(cache.Find(L"C:\\a.exe", id), nullptr);  // a is now the most recent
    cache.Store(L"C:\\c.exe", id, Described());
    EXPECT_EQ(cache.GetCount(), 2u);
    EXPECT_NE(cache.Find(L"C:\\a.exe", id), nullptr);
    EXPECT_EQ(cache.Find(L"C:\\b.exe", id), nullptr);
    EXPECT_NE(cache.Find(L"C:\\c.exe", id), nullptr);
}

TEST(ActingFileIdentity, FollowsWritesToTheFile) {
    testsupport::TempDir dir;
    const std::wstring path = dir / L"maker.exe";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, "MZ first"));
    ActingFileIdentity first, again, rewritten;
    ASSERT_TRUE(ActingFileIdentity::Read(path, first));
    ASSERT_TRUE(ActingFileIdentity::Read(path, again));
    EXPECT_EQ(first, again);
    EXPECT_EQ(first.size, 8u);
    ASSERT_TRUE(testsupport::WriteFileBytes(path, "MZ second version"));
    ASSERT_TRUE(ActingFileIdentity::Read(path, rewritten));
    EXPECT_NE(first, rewritten);

    ActingFileIdentity untouched = first;
    EXPECT_FALSE(ActingFileIdentity::Read(dir / L"missing.exe", untouched));
    EXPECT_FALSE(ActingFileIdentity::Read(dir.Path(), untouched));
    EXPECT_FALSE(ActingFileIdentity::Read(L"", untouched));
    EXPECT_EQ(untouched, first);
}

TEST(NextIdlePause, GrowsWhileQuietUpToTheCap) {
    struct Case {
        DWORD current, first, max, expected;
    };
    const Case cases[] = {
        {0, 10, 100, 10},   {10, 10, 100, 20},  {20, 10, 100, 40}, {40, 10, 100, 80},
        {80, 10, 100, 100}, {100, 10, 100, 100}, {5, 10, 100, 10},  {10, 10, 5, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextIdlePause(c.current, c.first, c.max), c.expected)
            << c.current << " " << c.first << " " << c.max;
    }
}

TEST(DataCollectorWait, APushWakesTheWaitingConsumer) {
    DataCollector collector;
    // Nothing queued: the wait runs out.
    EXPECT_FALSE(collector.WaitForEntries(0));
    std::thread pusher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        collector.Push(std::make_unique<ThreadEntry>(LookoutRecord{}));
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(collector.WaitForEntries(20000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    pusher.join();
    EXPECT_NE(collector.Pop(), nullptr);
    // One push wakes one wait; a wake without a push wakes one as well.
    EXPECT_FALSE(collector.WaitForEntries(0));
    collector.WakeConsumer();
    EXPECT_TRUE(collector.WaitForEntries(0));
}

}  // namespace
