// Building and tearing down the engine object.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "engine/Engine.h"
#include "TRVUtilities/AppSettings.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

TEST(EngineObject, PerUserTypes) {
    const int perUser[] = {3, 4, 6, 14, 38, 46, 49, 56};
    int count = 0;
    for (int type = -1; type <= 70; ++type) {
        bool expected =
            std::find(std::begin(perUser), std::end(perUser), type) != std::end(perUser);
        EXPECT_EQ(LoadPointEngine::IsPerUserLoadPointType(type), expected ? 1 : 0) << type;
        count += LoadPointEngine::IsPerUserLoadPointType(type);
    }
    EXPECT_EQ(count, 8);
}

TEST(EngineObject, StartsEmptyWithWatcherWordsOneAndFive) {
    LoadPointEngine engine;
    EXPECT_EQ(engine.GetDatabase(), nullptr);
    EXPECT_EQ(engine.GetSettings(), nullptr);
    EXPECT_EQ(engine.GetEngineMutex(), nullptr);
    EXPECT_TRUE(engine.GetControlSets().empty());
    EXPECT_TRUE(engine.GetUserProfiles().GetProfiles().empty());
    EXPECT_EQ(engine.GetProcessMonitor().GetProcessCount(), 0u);
    EXPECT_EQ(engine.GetProcessMonitorInterface(), &engine.GetProcessMonitor());
    EXPECT_EQ(engine.WatcherControl(LoadPointEngine::WATCHER_NATIVE).load(), 1u);
    EXPECT_EQ(engine.WatcherControl(LoadPointEngine::WATCHER_WOW64).load(), 5u);
    EXPECT_EQ(engine.IsFullScanActive(), 0);
    EXPECT_EQ(engine.HasScanChanged(), 0);
}

namespace {
struct WatcherArgs {
    std::atomic<uint32_t>* word;
    HANDLE stopped;
};
DWORD WINAPI Watcher(void* p) {
    auto* args = static_cast<WatcherArgs*>(p);
    while (args->word->load() & LoadPointEngine::kWatcherRun) Sleep(1);
    SetEvent(args->stopped);
    return 0;
}
}  // namespace

TEST(EngineObject, TeardownStopsWatchersAndClosesTheDatabase) {
    testsupport::TempDir dir;
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"Kelmar Verozaru Tests", L"", testsupport::UniqueName(L"Engine"));
    // The engine's storage outlives the engine, as a process-wide object's does
    // while a watcher that was told to stop still reads its word.
    std::optional<LoadPointEngine> engine;
    engine.emplace();
    engine->SetSettings(&settings);
    auto db = std::make_unique<VostrelDatabase>(&settings, L"EngineTest_DB_Log.txt");
    ASSERT_EQ(db->OpenDatabase(dir / L"Vostrel.data", 0), 1);
    engine->SetDatabase(std::move(db));

    HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WatcherArgs args{&engine->WatcherControl(LoadPointEngine::WATCHER_WOW64), stopped};
    HANDLE thread = CreateThread(nullptr, 0, Watcher, &args, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    HANDLE mine = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &mine,
                                SYNCHRONIZE, FALSE, 0));
    engine->SetWatcherThread(LoadPointEngine::WATCHER_WOW64, thread);
    EXPECT_EQ(WaitForSingleObject(stopped, 50), static_cast<DWORD>(WAIT_TIMEOUT));

    engine.reset();
    EXPECT_EQ(WaitForSingleObject(stopped, 10000), WAIT_OBJECT_0) << "bit 0 cleared";
    WaitForSingleObject(mine, 10000);
    CloseHandle(mine);
    CloseHandle(stopped);
    // The connection is closed: nothing holds the file any more.
    EXPECT_TRUE(DeleteFileW((dir / L"Vostrel.data").c_str()));
    std::wstring logFolder = settings.GetLogFolder();
    DeleteFileW((logFolder + L"\\EngineTest_DB_Log.txt").c_str());
    RemoveDirectoryW(logFolder.c_str());
    RemoveDirectoryW(settings.GetDataFolder().c_str());
}
