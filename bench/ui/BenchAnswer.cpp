// Parts 14 to 16 of bench_ui: how long the main window leaves a message
// unanswered, whatever its data and whatever the services do. Another thread
// sends WM_NULL every 10 ms (SendMessageTimeout) and notes the longest wait:
//
//   14. during the start-up fill of a database of 20,000 load points and
//       100,000 change events (from the window's creation until its refresh
//       runs and its lists show the rows);
//   15. during 60 s in which 100 new change events a second arrive (written
//       from another connection, each with its extended event);
//   16. during 30 s in which another connection holds an exclusive lock of
//       Vostrel.data (as the logging service's full scan does).
//
// Target for each: no wait over 250 ms.

#include "BenchAnswer.h"
#include "BenchShared.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <sqlite3.h>

#include "TRVUtilities/Text.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelWindow/MessagePump.h"
#include "frame/Application.h"
#include "frame/UISettings.h"
#include "frame/VostrelUIDlg.h"
#include "events/EventDlg.h"

using bench::Clock;
using VostrelWindow::MessagePump;

namespace {

constexpr int kLoadPoints = 20000;
constexpr int kChangeEvents = 100000;
constexpr int kQuarantined = 12;
constexpr long long kTargetMs = 250;

// One change event of `type` on the load point, with its extended event.
void AddEvent(VostrelDatabase& db, int loadPoint, int type, int kind, int n) {
    const int key = db.AddChangeEventEntry(L"2026-12-15 05:41:18", loadPoint, 0, type);
    LoadPointExtEventData record;
    record.SetChangeEventKey(key);
    record.SetLoadPointValues(1, L"Entry " + std::to_wstring(loadPoint), L"");
    if (kind == EXT_EVENT_LP_CHANGED)
        record.SetChangedValues(L"\"C:\\Program Files\\Tool\\tool.exe\" /run " + std::to_wstring(n), L"C:\\old.exe",
                                L"");
    else
        record.SetCreatedValues(L"\"C:\\Program Files\\Tool\\tool.exe\" /run", L"");
    db.AddExtendedEventEntry(record);
}

bool BuildDatabase(const std::wstring& path) {
    VostrelDatabase db(nullptr);
    if (!db.OpenDatabase(path, 0)) return false;
    db.BeginTransaction();
    for (int i = 0; i < kLoadPoints; ++i) {
        const int key = db.AddLoadPointEntry(1, L"", L"Entry " + std::to_wstring(i),
                                             L"\"C:\\Program Files\\Vendor " + std::to_wstring(i % 300) +
                                                 L"\\tool.exe\" /run",
                                             L"");
        AddEvent(db, key, EVENT_LP_ADDED, EXT_EVENT_LP_CREATED, i);
        if (i % 3) db.AddEvalReportEntry(key, 0, 1 + i % 10, 0, L"");
    }
    for (int i = kLoadPoints; i < kChangeEvents; ++i)
        AddEvent(db, 1 + (i * 7919) % kLoadPoints, EVENT_LP_CHANGED, EXT_EVENT_LP_CHANGED, i);
    for (int i = 0; i < kQuarantined; ++i) {
        LoadPointResultTable row;
        if (db.FindLoadPointEntry(1 + i * 1000, row)) db.AddQuarantineEntry(row, L"{guid}");
    }
    return db.EndTransaction() != 0;
}

// The window of this process's main thread once it exists (null before).
HWND FindMainWindow(DWORD thread) {
    HWND found = nullptr;
    EnumThreadWindows(
        thread,
        [](HWND window, LPARAM data) {
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (std::wstring(name) != kMainWindowClass) return TRUE;
            *reinterpret_cast<HWND*>(data) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Sends WM_NULL to the main window every 10 ms from its own thread and keeps
// the longest wait and the number of waits over the target. It finds the
// window itself, so the time the window's creation keeps the thread counts
// as soon as the window exists.
class AnswerProbe {
public:
    explicit AnswerProbe(DWORD windowThread) : thread_([this, windowThread] { Run(windowThread); }) {}
    ~AnswerProbe() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    long long Longest() const { return longest_; }
    int Over() const { return over_; }
    int Sent() const { return sent_; }

private:
    void Run(DWORD windowThread) {
        HWND window = nullptr;
        while (!stop_) {
            if (!window) window = FindMainWindow(windowThread);
            if (window) {
                const auto t0 = Clock::now();
                DWORD_PTR result = 0;
                // Far above the target: a window that does not answer within
                // this counts as this long, and the probe goes on.
                SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
                const long long waited =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
                longest_ = std::max<long long>(longest_, waited);
                if (waited > kTargetMs) ++over_;
                ++sent_;
                if (!IsWindow(window)) window = nullptr;
            }
            Sleep(10);
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<long long> longest_{0};
    std::atomic<int> over_{0};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

void PrintAnswer(const char* part, const AnswerProbe& probe, const char* extra = "") {
    std::printf("%s: longest wait %lld ms, %d of %d waits over %lld ms%s (target <= %lld ms: %s)\n", part,
                probe.Longest(), probe.Over(), probe.Sent(), kTargetMs, extra, kTargetMs,
                bench::Verdict(probe.Longest() <= kTargetMs));
    std::fflush(stdout);
}

}  // namespace

void RunAnswerBench(const std::wstring& folder, int eventSeconds, int lockSeconds) {
    const std::wstring path = folder + L"\\Vostrel.data";
    DeleteFileW(path.c_str());
    std::printf("14.-16. building a database of %d load points and %d change events...\n", kLoadPoints,
                kChangeEvents);
    std::fflush(stdout);
    if (!BuildDatabase(path) || !RegisterMainWindowClass(GetModuleHandleW(nullptr))) {
        std::printf("14.-16. skipped: the database or the window class could not be made\n");
        DeleteFileW(path.c_str());
        return;
    }
    VostrelUISettings settings;
    settings.Init(L"Kelmar Verozaru Bench", L"", L"VostrelUI");
    settings.File().Init(L"VostrelUI", folder, L"VostrelUI.ini");
    settings.SetSize(1024, 768);
    const std::wstring mutexName = L"Local\\VostrelBenchAnswer" + std::to_wstring(GetCurrentProcessId());
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
    MainWindowOptions options = LocalWindowOptions(mutexName, folder);

    {
        // 14. The start-up fill, from the moment the window exists and its
        // thread returns to its messages; the building of its controls is
        // timed apart.
        const auto start = Clock::now();
        bench::BenchWindow window(&settings, false, std::move(options));
        const bool created = window.Create();
        const double built = bench::Seconds(Clock::now() - start);
        AnswerProbe probe(GetCurrentThreadId());
        const bool running =
            created && MessagePump::RunUntil(
                           [&] { return window.GetState() == CVostrelUIDlg::State::Running; }, std::chrono::seconds(300));
        const double took = bench::Seconds(Clock::now() - start);
        // A little more: the first refresh and the lists' first drawing.
        MessagePump::RunUntil([] { return false; }, std::chrono::seconds(2));
        probe.Stop();
        if (!running) {
            std::printf("14.-16. skipped: the main window did not start within 300 s\n");
            std::fflush(stdout);
        } else {
            char extra[200];
            std::snprintf(extra, sizeof(extra),
                          "; controls built in %.2f s, refresh running after %.1f s, %zu autorun rows, %d history rows",
                          built, took, window.GetAutorunList()->View().Model().RecordCount(),
                          window.GetEventsPage() ? window.GetEventsPage()->List().RowCount() : 0);
            PrintAnswer("14. answering during the start-up fill (20,000 load points, 100,000 change events)", probe,
                        extra);
        }

        if (running) {
            // 15. New change events, 100 a second, from another connection.
            AnswerProbe ticks(GetCurrentThreadId());
            std::atomic<bool> writing{true};
            std::atomic<int> written{0};
            std::atomic<bool> writerDone{false};
            std::thread writer([&] {
                struct Done {
                    std::atomic<bool>& flag;
                    ~Done() { flag = true; }
                } done{writerDone};
                VostrelDatabase db(nullptr);
                if (!db.OpenDatabase(path, 0)) return;
                int n = kChangeEvents;
                while (writing) {
                    const auto second = Clock::now();
                    // Ten times a tenth: the logging service writes as changes come.
                    for (int part = 0; part < 10 && writing; ++part) {
                        db.BeginTransaction();
                        for (int i = 0; i < 10; ++i, ++n)
                            AddEvent(db, 1 + (n * 7919) % kLoadPoints, EVENT_LP_CHANGED, EXT_EVENT_LP_CHANGED, n);
                        db.EndTransaction();
                        written += 10;
                        std::this_thread::sleep_until(second + std::chrono::milliseconds(100 * (part + 1)));
                    }
                }
            });
            MessagePump::RunUntil([] { return false; }, std::chrono::seconds(eventSeconds));
            writing = false;
            // The window keeps its messages going while the writer ends its last part.
            MessagePump::RunUntil([&] { return writerDone.load(); }, std::chrono::seconds(60));
            writer.join();
            ticks.Stop();
            char extra[96];
            std::snprintf(extra, sizeof(extra), "; %d events written, the window at key %d", written.load(),
                          window.GetLastChangeKey());
            char part[96];
            std::snprintf(part, sizeof(part), "15. answering during %d s of 100 new change events a second",
                          eventSeconds);
            PrintAnswer(part, ticks, extra);

            // 16. An exclusive lock held by another connection.
            AnswerProbe locked(GetCurrentThreadId());
            std::atomic<bool> held{false};
            std::atomic<bool> holderDone{false};
            std::thread holder([&] {
                sqlite3* db = nullptr;
                if (sqlite3_open_v2(TRVUtilities::WideToUtf8(path).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
                        SQLITE_OK &&
                    sqlite3_exec(db, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr) == SQLITE_OK) {
                    held = true;
                    Sleep(static_cast<DWORD>(lockSeconds) * 1000);
                    sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
                }
                sqlite3_close(db);
                holderDone = true;
            });
            MessagePump::RunUntil([] { return false; }, std::chrono::seconds(lockSeconds + 1));
            MessagePump::RunUntil([&] { return holderDone.load(); }, std::chrono::seconds(60));
            holder.join();
            locked.Stop();
            if (!held) {
                std::printf("16. skipped: the exclusive lock could not be taken\n");
            } else {
                char part[96];
                std::snprintf(part, sizeof(part), "16. answering during a %d s exclusive lock of Vostrel.data",
                              lockSeconds);
                PrintAnswer(part, locked);
            }
        }
    }
    if (mutex) CloseHandle(mutex);
    DeleteFileW(path.c_str());
}
