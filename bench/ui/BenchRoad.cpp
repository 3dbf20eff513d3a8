// Part 9 of bench_ui: the whole road as a user meets it. With both services
// on the live driver stand-in and VostrelUI's window running (as make run
// leaves them), an unsigned program's Run value is written with reg.exe;
// the time from reg.exe's return to the notification pop-up showing is
// measured in three legs: recorded (the logging service's change event),
// evaluated (the protection service's evaluation alert), shown (the
// window's pop-up, found by its window class from a watcher thread).

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "BenchRoad.h"
#include "BenchRounds.h"
#include "TRVUtilities/Services.h"
#include "TRVUtilities/Text.h"

using Clock = std::chrono::steady_clock;

namespace {

const wchar_t kMainClass[] = L"VOSTREL_UI_{2DBD2EEA-548D-4204-93FF-D5C2659DFA5A}";
const wchar_t kPopupClass[] = L"#32770";
const wchar_t kPopupText[] = L"設定変更が検出されました。";
constexpr int kPopupTextId = 1000;
constexpr auto kLegTimeout = std::chrono::seconds(30);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Notes every pop-up of VostrelUI's process with the time it was first seen.
class PopupWatcher {
public:
    explicit PopupWatcher(DWORD process) : process_(process), thread_([this] { Run(); }) {}
    ~PopupWatcher() {
        stop_ = true;
        thread_.join();
    }
    // The first pop-up first seen after `since`, or false.
    bool SeenAfter(Clock::time_point since, Clock::time_point& when) {
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto& [window, seen] : seen_)
            if (seen >= since && !taken_.count(window)) {
                taken_[window] = true;
                when = seen;
                return true;
            }
        return false;
    }

private:
    struct Search {
        PopupWatcher* self;
        Clock::time_point now;
    };
    static BOOL CALLBACK Each(HWND window, LPARAM data) {
        auto* search = reinterpret_cast<Search*>(data);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process != search->self->process_ || !IsWindowVisible(window)) return TRUE;
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (std::wstring(name) != kPopupClass) return TRUE;
        wchar_t text[64] = {};
        GetDlgItemTextW(window, kPopupTextId, text, 64);
        if (std::wstring(text) != kPopupText) return TRUE;
        std::lock_guard<std::mutex> hold(search->self->lock_);
        search->self->seen_.emplace(window, search->now);
        return TRUE;
    }
    void Run() {
        while (!stop_) {
            Search search{this, Clock::now()};
            EnumWindows(Each, reinterpret_cast<LPARAM>(&search));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    DWORD process_;
    std::mutex lock_;
    std::map<HWND, Clock::time_point> seen_;
    std::map<HWND, bool> taken_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool Exists(sqlite3* db, const char* sql, const std::string& name) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return found;
}

bool RunReg(const std::wstring& arguments) {
    std::wstring command = L"\"C:\\windows\\system32\\reg.exe\" " + arguments;
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &start,
                        &process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 0;
}

std::wstring KnownFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, 0, path);
    return path;
}

}  // namespace

void RunRoadBench(int repetitions) {
    HWND window = FindWindowW(kMainClass, nullptr);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring bin = self;
    bin = bin.substr(0, bin.find_last_of(L'\\'));
    const std::wstring sample = bin + L"\\tessik_helper_RoadSample.exe";
    if (TRVUtilities::QueryServiceState(L"Vostrel") != SERVICE_RUNNING ||
        TRVUtilities::QueryServiceState(L"VostrelTessik") != SERVICE_RUNNING || !window ||
        GetFileAttributesW(sample.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::printf("9. the road (reg.exe to the notification pop-up): skipped; it needs both services and "
                    "VostrelUI's window running, as make run leaves them\n");
        return;
    }
    const std::wstring data = KnownFolder(CSIDL_COMMON_APPDATA) + L"\\Kelmar Verozaru\\Vostrel\\Vostrel.data";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(TRVUtilities::WideToUtf8(data).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::printf("9. the road: cannot open %ls\n", data.c_str());
        sqlite3_close(db);
        return;
    }
    sqlite3_busy_timeout(db, 200);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    PopupWatcher watcher(process);
    wchar_t tempPath[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, tempPath);
    const std::wstring temp = tempPath;

    std::vector<double> recorded, evaluated, shown, total;
    int missed = 0;
    for (int i = 0; i < repetitions; ++i) {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        wchar_t name[64];
        swprintf(name, 64, L"VostrelRoadBench%02u%02u%02u%02d", now.wHour, now.wMinute, now.wSecond, i);
        const std::wstring program = temp + name + L".exe";
        CopyFileW(sample.c_str(), program.c_str(), FALSE);
        const std::string key = TRVUtilities::WideToUtf8(name);
        const bool written = RunReg(L"add \"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\" /v " +
                                    std::wstring(name) + L" /t REG_SZ /d \"\\\"" + program + L"\\\"\" /f");
        const auto t0 = Clock::now();
        if (!written) {
            ++missed;
            continue;
        }
        Clock::time_point t1{}, t2{}, t3{};
        bool haveRecorded = false, haveEvaluated = false, haveShown = false;
        while (Clock::now() - t0 < kLegTimeout && !(haveRecorded && haveEvaluated && haveShown)) {
            if (!haveRecorded &&
                Exists(db,
                       "SELECT 1 FROM ChangeEvents c JOIN LoadPoints l ON c.LOAD_POINT_KEY = l.KEY "
                       "WHERE l.ENTRY_NAME = ?",
                       key))
                haveRecorded = true, t1 = Clock::now();
            if (haveRecorded && !haveEvaluated &&
                Exists(db, "SELECT 1 FROM Alert WHERE ALERT_TYPE = 1 AND STR_VAL_2 = ?", key))
                haveEvaluated = true, t2 = Clock::now();
            if (!haveShown && watcher.SeenAfter(t0, t3)) haveShown = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!(haveRecorded && haveEvaluated && haveShown)) {
            ++missed;
        } else {
            // A pop-up seen before the poll found the alert still counts from
            // the alert's own time (the legs overlap by the polls' step).
            recorded.push_back(Seconds(t1 - t0));
            evaluated.push_back(Seconds(t2 - t1));
            shown.push_back(std::max(0.0, Seconds(t3 - t2)));
            total.push_back(Seconds(t3 - t0));
        }
        // The quarantine that follows, before the next value.
        const auto waitFrom = Clock::now();
        while (Clock::now() - waitFrom < kLegTimeout &&
               !Exists(db, "SELECT 1 FROM Alert WHERE ALERT_TYPE IN (2, 3) AND STR_VAL_2 = ?", key))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        RunReg(L"delete \"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\" /v " + std::wstring(name) + L" /f");
        DeleteFileW(program.c_str());
    }
    sqlite3_close(db);
    std::printf("9. the road, %d unsigned programs' Run values written with reg.exe (%d missed):\n", repetitions,
                missed);
    std::printf("   reg.exe's return to the pop-up: p50 %.2f s, p95 %.2f s (target p95 <= 3 s: %s)\n",
                Percentile(total, 0.5), Percentile(total, 0.95),
                bench::Verdict(!total.empty() && Percentile(total, 0.95) <= 3));
    std::printf("   recorded:  p50 %.2f s, p95 %.2f s (the stand-in's change notice and the logging service's "
                "queue, polled every 10 ms)\n",
                Percentile(recorded, 0.5), Percentile(recorded, 0.95));
    std::printf("   evaluated: p50 %.2f s, p95 %.2f s (the protection service's one-second poll of ChangeEvents, "
                "then its tests)\n",
                Percentile(evaluated, 0.5), Percentile(evaluated, 0.95));
    std::printf("   shown:     p50 %.2f s, p95 %.2f s (the window's one-second alert poll)\n",
                Percentile(shown, 0.5), Percentile(shown, 0.95));
}
