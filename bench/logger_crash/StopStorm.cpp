// The stop storm: the logging service stopped and started again 50 times
// (--stops N) with 45,000 Run values stored as rows, each stop at a random
// moment of a 20,000-value `reg import` that no record reports (added in one
// round, removed in the next) and of the periodic scans that find it (one
// every 2 s here). Each round runs the service as VostrelLogger.exe runs it
// (its shell, its worker and the load-point engine on an idle stand-in
// driver) in a child process of its own whose output is read here, so a
// crash Wine reports in it is counted: target 0 crash lines. Each stop's
// time, from the stop control to the stopped report, is held against
// kStopTargetSeconds: a stop waits for the scan or backlog the worker is in
// (what it took is stored whole), so it is bounded by one periodic scan of
// the stored rows and the writing of what that scan held.

#include "ChildProcess.h"
#include "StopStorm.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/Engine.h"
#include "port/DriverPort.h"
#include "port/RecordCollector.h"
#include "service/ServiceEngine.h"
#include "service/ServiceShell.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "testsupport/TestSupport.h"

namespace {

using TRVUtilities::UniqueHandle;

constexpr int kStopTargetSeconds = 60;
constexpr int kImportValues = 20000;
const wchar_t kRunKeyName[] =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

class ReportingSink : public ServiceStatusSink {
public:
    int Report(const SERVICE_STATUS&) override { return 1; }
};

// Waits for a process to end; ends it when it has not within `ms`.
void EndWithin(HANDLE process, DWORD ms) {
    if (process && ::WaitForSingleObject(process, ms) == WAIT_TIMEOUT) {
        ::TerminateProcess(process, 1);
        ::WaitForSingleObject(process, 10000);
    }
}

// The child's whole output, read until it ends or `ms` pass (then it is
// ended and the output so far is returned).
std::string RunAndRead(const std::wstring& command, DWORD ms, bool& started) {
    SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
    HANDLE readRaw = nullptr, writeRaw = nullptr;
    started = false;
    if (!::CreatePipe(&readRaw, &writeRaw, &inherited, 0)) return "";
    UniqueHandle reader(readRaw), writer(writeRaw);
    ::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    DWORD error = 0;
    UniqueHandle child(logger_crash::StartDetached(command, writer.get(), error));
    writer.reset();
    if (!child) return "the child did not start (error " + std::to_string(error) + ")";
    started = true;
    std::string output;
    const ULONGLONG end = ::GetTickCount64() + ms;
    for (;;) {
        DWORD available = 0;
        if (::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr) &&
            available > 0) {
            std::string chunk(available, '\0');
            DWORD got = 0;
            if (::ReadFile(reader.get(), chunk.data(), available, &got, nullptr)) {
                output.append(chunk.data(), got);
                continue;
            }
        }
        const bool ended = ::WaitForSingleObject(child.get(), 50) == WAIT_OBJECT_0;
        if (ended) {
            // What it wrote last is still in the pipe.
            while (::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr) &&
                   available > 0) {
                std::string chunk(available, '\0');
                DWORD got = 0;
                if (!::ReadFile(reader.get(), chunk.data(), available, &got, nullptr)) break;
                output.append(chunk.data(), got);
            }
            return output;
        }
        if (::GetTickCount64() > end) {
            ::TerminateProcess(child.get(), 1);
            ::WaitForSingleObject(child.get(), 10000);
            return output + "\n(the round did not end in time and was ended)\n";
        }
    }
}

int CountCrashLines(const std::string& output) {
    int count = 0;
    for (const char* mark :
         {"Unhandled page fault", "Unhandled exception", "Unhandled stack overflow"}) {
        for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1))
            ++count;
    }
    return count;
}

std::wstring Numbered(const wchar_t* stem, int i) {
    wchar_t number[16];
    std::swprintf(number, 16, L"%05d", i);
    return stem + std::wstring(number);
}

// A stand-in driver that reports nothing, ready on `pipe`; why not in `why`.
UniqueHandle StartIdleStandIn(const std::wstring& pipe, std::string& why) {
    const std::wstring ready = pipe + L"Ready";
    UniqueHandle readyEvent(::CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
    DWORD error = 0;
    UniqueHandle standIn(logger_crash::StartDetached(
        L"\"" + testsupport::ProgramDir() + L"\\VostrelLookoutStandIn.exe\" --pipe " + pipe +
            L" --ready-event " + ready + L" --timeout 1800",
        nullptr, error));
    if (!standIn || !readyEvent) {
        why = "it could not be started (error " +
              std::to_string(standIn ? ::GetLastError() : error) + ")";
        return UniqueHandle();
    }
    HANDLE waits[2] = {readyEvent.get(), standIn.get()};
    const DWORD waited = ::WaitForMultipleObjects(2, waits, FALSE, 30000);
    if (waited != WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(standIn.get(), &code);
        why = waited == WAIT_TIMEOUT ? "it was not ready within 30 s"
                                     : "it ended with exit code " + std::to_string(code);
        EndWithin(standIn.get(), 0);
        return UniqueHandle();
    }
    return standIn;
}

// Run values an earlier storm left when it was ended half way (only this
// part writes names of this stem); how many were removed.
int RemoveEarlierStormValues() {
    HKEY run = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                        KEY_READ | KEY_SET_VALUE, &run) != ERROR_SUCCESS)
        return 0;
    std::vector<std::wstring> left;
    wchar_t name[16384];
    for (DWORD index = 0;; ++index) {
        DWORD length = 16384;
        if (::RegEnumValueW(run, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        static constexpr wchar_t kStem[] = L"VostrelStops";
        if (length >= 12 && std::wcsncmp(name, kStem, 12) == 0) left.emplace_back(name, length);
    }
    for (const std::wstring& gone : left) ::RegDeleteValueW(run, gone.c_str());
    ::RegCloseKey(run);
    return static_cast<int>(left.size());
}

}  // namespace

int StopRound(const std::wstring& product, const std::wstring& pipe, const std::wstring& delayMs,
              const std::wstring& importFile) {
    const DWORD delay = static_cast<DWORD>(std::wcstoul(delayMs.c_str(), nullptr, 10));
    TRVUtilities::TRVDeviceMap::Init();
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"Kelmar Verozaru Bench", L"", product);
    TRVUtilities::TRVLog log;
    log.Open(settings.GetDataFolder() + L"\\service.log", 1);
    DataCollector collector;
    collector.SetLog(&log);
    collector.SetPort(CreateDriverPort(pipe));
    LoadPointEngine loadPoints;
    LoadPointServiceEngine engine(loadPoints, &log);
    LoggerServiceOptions options;
    options.controlDriver = false;
    options.rescanSeconds = 2.0;
    LoggerService service(collector, engine, settings, log, options);
    ReportingSink sink;
    std::thread runner([&] { service.Run(sink); });
    // The first scan is written once the engine lets its mutex go.
    const auto started = std::chrono::steady_clock::now();
    bool scanned = false;
    for (int waited = 0; waited < 1200 && !scanned; ++waited) {
        if (service.GetStatus().dwCurrentState == SERVICE_STOPPED) break;
        UniqueHandle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, LoadPointEngine::kEngineMutexName));
        if (mutex && ::WaitForSingleObject(mutex.get(), 0) == WAIT_OBJECT_0) {
            ::ReleaseMutex(mutex.get());
            scanned = true;
        } else {
            ::Sleep(500);
        }
    }
    if (!scanned) {
        service.Control(SERVICE_CONTROL_STOP);
        runner.join();
        std::printf("the service's first scan was not written in 10 minutes\n");
        return 2;
    }
    const long long firstScanMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count();
    DWORD error = 0;
    UniqueHandle import(logger_crash::StartDetached(
        L"C:\\windows\\system32\\reg.exe import \"" + importFile + L"\"", nullptr, error));
    ::Sleep(delay);
    const bool importRan = import && ::WaitForSingleObject(import.get(), 0) == WAIT_TIMEOUT;
    const auto begin = std::chrono::steady_clock::now();
    service.Control(SERVICE_CONTROL_STOP);
    runner.join();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - begin)
                        .count();
    // The registry stays whole for the next round.
    EndWithin(import.get(), 300000);
    DWORD importCode = 0;
    if (!import || !::GetExitCodeProcess(import.get(), &importCode)) importCode = error ? error : 1;
    DWORD values = 0;
    HKEY run = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                        KEY_READ, &run) == ERROR_SUCCESS) {
        ::RegQueryInfoKeyW(run, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                           nullptr, nullptr, nullptr, nullptr);
        ::RegCloseKey(run);
    }
    std::printf(
        "stopped in %lld ms (%s; first scan %lld ms; import exit code %lu; %lu Run values)\n",
        static_cast<long long>(ms),
        importRan ? "during the import" : "after the import, its scans due",
        static_cast<long long>(firstScanMs), importCode, values);
    std::fflush(stdout);
    return importCode == 0 ? 0 : 3;
}

int StopStorm(int stops, int storedRows) {
    const DWORD self = ::GetCurrentProcessId();
    if (const int left = RemoveEarlierStormValues())
        std::printf("stop storm: %d Run values of an earlier storm ended half way removed\n", left);
    const std::wstring product = L"LoggerStops" + std::to_wstring(self);
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"Kelmar Verozaru Bench", L"", product);
    const std::wstring folder = settings.GetDataFolder();
    const std::wstring stem = L"VostrelStops" + std::to_wstring(self) + L"_";
    std::vector<std::pair<std::wstring, std::wstring>> stored, imported;
    std::vector<std::wstring> storedNames, importedNames;
    for (int i = 0; i < storedRows; ++i) {
        storedNames.push_back(Numbered((stem + L"S").c_str(), i));
        stored.emplace_back(storedNames.back(), L"C:\\stops\\stored.exe");
    }
    for (int i = 0; i < kImportValues; ++i) {
        importedNames.push_back(Numbered((stem + L"I").c_str(), i));
        imported.emplace_back(importedNames.back(), L"C:\\stops\\imported.exe");
    }
    const std::wstring storedFile = folder + L"\\stored.reg";
    const std::wstring addFile = folder + L"\\add.reg";
    const std::wstring removeFile = folder + L"\\remove.reg";
    const std::wstring cleanFile = folder + L"\\clean.reg";
    std::vector<std::wstring> everything = storedNames;
    everything.insert(everything.end(), importedNames.begin(), importedNames.end());
    if (!testsupport::WriteFileBytes(storedFile,
                                     testsupport::RegistryFileText(kRunKeyName, stored, {})) ||
        !testsupport::WriteFileBytes(addFile,
                                     testsupport::RegistryFileText(kRunKeyName, imported, {})) ||
        !testsupport::WriteFileBytes(
            removeFile, testsupport::RegistryFileText(kRunKeyName, {}, importedNames)) ||
        !testsupport::WriteFileBytes(cleanFile,
                                     testsupport::RegistryFileText(kRunKeyName, {}, everything))) {
        std::printf("stop storm: skipped (its registry files could not be written in %ls)\n",
                    folder.c_str());
        return 1;
    }
    if (testsupport::ImportRegistryFile(storedFile, 600000) != 0) {
        std::printf("stop storm: skipped (the %d stored values could not be imported)\n",
                    storedRows);
        testsupport::ImportRegistryFile(cleanFile, 600000);
        testsupport::RemoveTree(folder);
        return 1;
    }
    std::printf(
        "stop storm: %d Run values stored, %d stops at random moments of a %d-value "
        "import with no record and of its periodic scans\n",
        storedRows, stops, kImportValues);
    std::fflush(stdout);
    std::mt19937 random(20261218);
    int crashLines = 0, roundsRun = 0, roundsFailed = 0, missed = 0;
    double longest = 0;
    for (int round = 0; round < stops; ++round) {
        const std::wstring pipe =
            L"VostrelStopsPipe" + std::to_wstring(self) + L"_" + std::to_wstring(round);
        std::string why;
        UniqueHandle standIn = StartIdleStandIn(pipe, why);
        if (!standIn) {
            std::printf("stop %2d: the stand-in did not start: %s\n", round + 1, why.c_str());
            ++roundsFailed;
            if (roundsFailed >= 3) break;
            continue;
        }
        const DWORD delay = std::uniform_int_distribution<DWORD>(0, 8000)(random);
        const std::wstring import = round % 2 == 0 ? addFile : removeFile;
        bool started = false;
        const std::string output =
            RunAndRead(L"\"" + testsupport::ProgramPath() + L"\" --stop-round " + product + L" " +
                           pipe + L" " + std::to_wstring(delay) + L" \"" + import + L"\"",
                       1800000, started);
        ::TerminateProcess(standIn.get(), 0);
        ::WaitForSingleObject(standIn.get(), 10000);
        const int crashes = CountCrashLines(output);
        crashLines += crashes;
        const size_t at = output.find("stopped in ");
        long long ms = -1;
        if (at != std::string::npos) ms = std::atoll(output.c_str() + at + 11);
        if (ms < 0) {
            ++roundsFailed;
            std::printf(
                "stop %2d: the round did not stop the service (%d crash lines); it said: %s\n",
                round + 1, crashes, output.substr(0, 400).c_str());
        } else {
            ++roundsRun;
            const double seconds = ms / 1000.0;
            if (seconds > longest) longest = seconds;
            const bool met = seconds <= kStopTargetSeconds;
            missed += met ? 0 : 1;
            const size_t paren = output.find('(', at);
            const size_t close = output.find(')', at);
            const std::string when = paren != std::string::npos && close != std::string::npos
                                         ? output.substr(paren + 1, close - paren - 1)
                                         : "";
            std::printf(
                "stop %2d, %5lu ms into the %s (%s): stopped in %.1f s, %d crash lines "
                "(target <= %d s: %s)\n",
                round + 1, delay, round % 2 == 0 ? "adding import" : "removing import",
                when.c_str(), seconds, crashes, kStopTargetSeconds, met ? "met" : "MISSED");
        }
        std::fflush(stdout);
    }
    testsupport::ImportRegistryFile(cleanFile, 600000);
    testsupport::RemoveTree(folder);
    std::printf("stop storm: %d of %d stops ran; crash lines %d (target 0: %s)\n", roundsRun, stops,
                crashLines, crashLines == 0 && roundsRun > 0 ? "met" : "MISSED");
    std::printf("stop storm: the longest stop %.1f s, %d over %d s\n", longest, missed,
                kStopTargetSeconds);
    std::fflush(stdout);
    return crashLines == 0 && roundsFailed == 0 && roundsRun > 0 ? 0 : 1;
}
