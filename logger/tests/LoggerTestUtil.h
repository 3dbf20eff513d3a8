#pragma once
// Helpers of the logger tests: the stand-in driver as a child process, and
// a sink that keeps what the decoder hands out.

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "port/DriverPort.h"
#include "port/DriverPortReplay.h"
#include "engine/Engine.h"
#include "port/RecordCollector.h"
#include "port/RecordDecoder.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Handles.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "fixtures/RecordFixtures.h"
#include "testsupport/TestSupport.h"

namespace loggertest {

// The device form of a drive-letter path, as the driver's file records
// carry it; empty when the drive has no device.
inline std::wstring DevicePathOf(const std::wstring& dosPath) {
    wchar_t device[MAX_PATH] = {};
    if (dosPath.size() < 2 || !::QueryDosDeviceW(dosPath.substr(0, 2).c_str(), device, MAX_PATH))
        return L"";
    return device + dosPath.substr(2);
}

// Creates a folder and the folders above it that are missing (a fresh
// prefix may lack a Startup folder).
inline void CreateFolderTree(const std::wstring& folder) {
    for (std::size_t cut = folder.find(L'\\', 3); cut != std::wstring::npos;
         cut = folder.find(L'\\', cut + 1))
        ::CreateDirectoryW(folder.substr(0, cut).c_str(), nullptr);
    ::CreateDirectoryW(folder.c_str(), nullptr);
}

class RecordingSink : public RecordEntrySink {
public:
    void Push(std::unique_ptr<SystemLogEntry> entry) override {
        lines.push_back(fixtures::DescribeEntry(*entry));
    }
    void ReportFault(const std::wstring& message) override { faults.push_back(message); }

    std::vector<std::wstring> lines;
    std::vector<std::wstring> faults;
};

// The stand-in driver serving `batches` on a fresh pipe name; the pipe
// exists once the constructor returns (Started() tells whether it did).
// `moreArguments` go last on its command line (a later --timeout wins).
class StandIn {
public:
    StandIn(const testsupport::TempDir& dir, const std::vector<ReplayBatch>& batches,
            const std::wstring& moreArguments = std::wstring()) {
        pipe = testsupport::UniqueName(L"VostrelLookoutTest");
        replay = dir / L"batches.vlkr";
        report = dir / L"standin-report.txt";
        testsupport::WriteFileBytes(replay, EncodeReplayFile(batches));
        std::wstring ready = testsupport::UniqueName(L"StandInReady");
        servedName = testsupport::UniqueName(L"StandInServed");
        readyEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
        servedEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, servedName.c_str()));
        std::wstring command =
            L"\"" + testsupport::ProgramDir() + L"\\VostrelLookoutStandIn.exe\" --pipe " + pipe +
            L" --replay \"" + replay + L"\" --ready-event " + ready + L" --served-event " +
            servedName + L" --report \"" + report + L"\" --timeout 60 " + moreArguments;
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi)) {
            ::CloseHandle(pi.hThread);
            process.reset(pi.hProcess);
            HANDLE waits[2] = {readyEvent.get(), process.get()};
            started = ::WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
        }
    }
    ~StandIn() {
        if (process && ::WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) {
            ::TerminateProcess(process.get(), 9);
            ::WaitForSingleObject(process.get(), 5000);
        }
    }
    bool Started() const { return started; }
    bool WaitServed(DWORD ms) {
        return ::WaitForSingleObject(servedEvent.get(), ms) == WAIT_OBJECT_0;
    }
    // Exit code once the client has gone, or -1 on a time-out.
    int WaitExit(DWORD ms) {
        if (::WaitForSingleObject(process.get(), ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(process.get(), &code);
        return static_cast<int>(code);
    }
    std::string Report() const { return testsupport::ReadFileBytes(report); }

    // For a stand-in started with --follow: the replay file written anew
    // with `batches` (those served already first), whole or not at all, and
    // the served event reset so that WaitServed waits for the new ones.
    bool Follow(const std::vector<ReplayBatch>& batches) {
        ::ResetEvent(servedEvent.get());
        const std::wstring next = replay + L".next";
        if (!testsupport::WriteFileBytes(next, EncodeReplayFile(batches))) return false;
        // The stand-in may be reading the file at this moment; the replace
        // then fails with a sharing error until it has closed it.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (::MoveFileExW(next.c_str(), replay.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
            DWORD error = ::GetLastError();
            if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return false;
            ::Sleep(20);
        }
        return false;
    }

    std::wstring pipe;
    std::wstring replay;
    std::wstring report;
    std::wstring servedName;
    TRVUtilities::UniqueHandle readyEvent;
    TRVUtilities::UniqueHandle servedEvent;
    TRVUtilities::UniqueHandle process;
    bool started = false;
};

// The stand-in driver in its live mode (the registry's own changes as the
// driver's records) on a fresh pipe name; ended when this goes.
class LiveStandIn {
public:
    LiveStandIn() {
        pipe = testsupport::UniqueName(L"VostrelLookoutLive");
        const std::wstring readyName = testsupport::UniqueName(L"LiveReady");
        TRVUtilities::UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
        std::wstring command = L"\"" + testsupport::ProgramDir() +
                               L"\\VostrelLookoutStandIn.exe\" --pipe " + pipe +
                               L" --live --ready-event " + readyName;
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                              nullptr, nullptr, &si, &pi))
            return;
        ::CloseHandle(pi.hThread);
        process.reset(pi.hProcess);
        HANDLE waits[2] = {ready.get(), process.get()};
        started = ::WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
    }
    ~LiveStandIn() {
        if (!process) return;
        ::TerminateProcess(process.get(), 0);
        ::WaitForSingleObject(process.get(), 5000);
    }
    bool Started() const { return started; }

    std::wstring pipe;
    TRVUtilities::UniqueHandle process;
    bool started = false;
};

// The native calls that take a value name by its counted length, NULs
// inside included, as a program that means to hide a value uses them.
struct CountedName {
    // The native UNICODE_STRING.
    struct Text {
        USHORT Length;
        USHORT MaximumLength;
        wchar_t* Buffer;
    };
    explicit CountedName(const std::wstring& text) : units(text) {
        name.Length = static_cast<USHORT>(units.size() * sizeof(wchar_t));
        name.MaximumLength = name.Length;
        name.Buffer = units.data();
    }
    std::wstring units;
    Text name{};
};

inline LONG SetCountedValue(const wchar_t* keyPath, const std::wstring& name, const std::wstring& text) {
    using SetValueKey = LONG(NTAPI*)(HANDLE, CountedName::Text*, ULONG, ULONG, void*, ULONG);
    auto set = reinterpret_cast<SetValueKey>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtSetValueKey")));
    HKEY opened = nullptr;
    if (!set ||
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS)
        return -1;
    TRVUtilities::UniqueRegKey key(opened);
    CountedName counted(name);
    std::wstring data = text;
    return set(key.get(), &counted.name, 0, REG_SZ, data.data(),
               static_cast<ULONG>((data.size() + 1) * sizeof(wchar_t)));
}

inline LONG DeleteCountedValue(const wchar_t* keyPath, const std::wstring& name) {
    using DeleteValueKey = LONG(NTAPI*)(HANDLE, CountedName::Text*);
    auto remove = reinterpret_cast<DeleteValueKey>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtDeleteValueKey")));
    HKEY opened = nullptr;
    if (!remove ||
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS)
        return -1;
    TRVUtilities::UniqueRegKey key(opened);
    CountedName counted(name);
    return remove(key.get(), &counted.name);
}

// A class identifier no other run (and no other call) uses.
// A load-point row as the tables compare it: its command line and display
// name, and the row it leads to, if any; "<none>" for no row.
inline std::wstring LoadPointRowText(VostrelDatabase& db, int type, const std::wstring& scope,
                                     const std::wstring& entry) {
    LoadPointResultTable row;
    if (!db.FindLoadPointEntry(type, scope, entry, row) || !row.HasRows()) return L"<none>";
    std::wstring text = row.GetCommandLine(0) + L"|" + row.GetDisplayName(0);
    IndirectionResultTable indirection;
    if (db.FindIndirectionEntryByLoadPoint(row.GetKey(0), indirection) && indirection.HasRows())
        text += L" -> " + indirection.GetEntryName(0) + L"|" + indirection.GetCommandLine(0);
    return text;
}

inline std::wstring FreshClsid() {
    static unsigned counter = 0;
    wchar_t text[64];
    std::swprintf(text, 64, L"{%08X-%04X-4000-8000-%012llX}", ::GetCurrentProcessId(), ++counter,
                  static_cast<unsigned long long>(::GetTickCount64()));
    return text;
}

// An engine started, with a database of its own, on the stand-in driver
// serving `batches`; each Poll of the collector takes one batch.
struct ReplayedEngine {
    ReplayedEngine(const testsupport::TempDir& dir, const std::vector<ReplayBatch>& batches,
                   const std::wstring& name)
        : standIn(dir, batches) {
        if (!standIn.Started()) return;
        collector.SetPort(CreateDriverPort(standIn.pipe));
        if (collector.Connect() != 1) return;
        settings.Init(L"Kelmar Verozaru Tests", L"", testsupport::UniqueName(name));
        started = engine.Initialize(&collector, &settings) == 1 && engine.GetDatabase();
    }

    StandIn standIn;
    DataCollector collector;
    TRVUtilities::TRVAppSettings settings;
    LoadPointEngine engine;
    bool started = false;
};

}  // namespace loggertest
