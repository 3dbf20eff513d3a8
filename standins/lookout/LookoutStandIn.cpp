// Stand-in for the filter driver's port, for tests on a system without the
// driver. It answers each 4-byte request on the pipe "\\.\pipe\<name>" with
// the next recorded batch (u32 record count, then the record bytes), and
// with empty batches once the recording is used up.
//
//   VostrelLookoutStandIn --pipe NAME [--replay FILE [--follow]] [--ready-event NAME]
//                         [--served-event NAME] [--report FILE] [--timeout S]
//   VostrelLookoutStandIn --pipe NAME --live [--ready-event NAME]
//
// --ready-event is set once the pipe exists, --served-event once every
// recorded batch went out. When the client disconnects the stand-in writes
// "exchanges=N batches=M" to the report file and exits 0.
//
// --follow reads the replay file again whenever its batches are used up and
// serves the batches added to it since (a test writes the whole file anew,
// with more batches, as its story goes on); --served-event is then set each
// time the batches are used up, for the test to reset before it adds more.
//
// --live reports the registry as it changes instead of a recording: the
// keys of the monitored-key table are watched (change notification, and a
// fresh comparison at least once a second) and every difference is sent as
// the driver's registry record would be, with process id 0, since which
// process made it cannot be known without the driver. A live stand-in
// runs until it is ended and takes a new client after one leaves.
//
// Whoever can write to the pipe steers what the service records, so the
// pipe admits only SYSTEM and Administrators, refuses remote clients, and
// fails when another process already owns the name.

#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cwchar>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/DriverPortReplay.h"
#include "LiveRegistry.h"
#include "port/RecordParser.h"
#include "TRVUtilities/Handles.h"

namespace {

using TRVUtilities::UniqueFile;
using TRVUtilities::UniqueHandle;
using TRVUtilities::UniqueLocalMem;

struct Options {
    std::wstring pipe;
    std::wstring replay;
    std::wstring readyEvent;
    std::wstring servedEvent;
    std::wstring report;
    DWORD timeoutSeconds = 120;
    bool live = false;
    bool follow = false;
};

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg == L"--live") {
            options.live = true;
            options.timeoutSeconds = 0;
            continue;
        }
        if (arg == L"--follow") {
            options.follow = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        std::wstring value = argv[++i];
        if (arg == L"--pipe") {
            options.pipe = value;
        } else if (arg == L"--replay") {
            options.replay = value;
        } else if (arg == L"--ready-event") {
            options.readyEvent = value;
        } else if (arg == L"--served-event") {
            options.servedEvent = value;
        } else if (arg == L"--report") {
            options.report = value;
        } else if (arg == L"--timeout") {
            options.timeoutSeconds = static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10));
        } else {
            return false;
        }
    }
    if (options.live && !options.replay.empty()) return false;
    if (options.follow && options.replay.empty()) return false;
    return !options.pipe.empty() && options.pipe.find_first_of(L"\\/") == std::wstring::npos;
}

bool ReadWholeFile(const std::wstring& path, std::string& content) {
    // A followed file may be replaced while it is read.
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > 64 * 1024 * 1024) return false;
    content.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    return content.empty() || (::ReadFile(file.get(), content.data(),
                                          static_cast<DWORD>(content.size()), &read, nullptr) &&
                               read == content.size());
}

void SignalEvent(const std::wstring& name) {
    if (name.empty()) return;
    UniqueHandle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
    if (event) ::SetEvent(event.get());
}

void WriteReport(const std::wstring& path, int exchanges, size_t batches) {
    if (path.empty()) return;
    char text[64];
    int n = std::snprintf(text, sizeof(text), "exchanges=%d batches=%zu\n", exchanges, batches);
    UniqueFile file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (file && n > 0) ::WriteFile(file.get(), text, static_cast<DWORD>(n), &written, nullptr);
}

DWORD WINAPI Watchdog(void* parameter) {
    ::Sleep(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(parameter)) * 1000);
    std::fprintf(stderr, "stand-in: no client finished in time\n");
    ::ExitProcess(3);
}

// Records of live changes waiting for the next request.
class LiveQueue {
public:
    void Push(std::vector<std::string> records) {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto& r : records) records_.push_back(std::move(r));
    }
    // As many whole records as fit into one batch.
    uint32_t Take(std::string& bytes) {
        std::lock_guard<std::mutex> hold(lock_);
        uint32_t count = 0;
        while (!records_.empty() &&
               bytes.size() + records_.front().size() <= Lookout::kOutputBufferSize) {
            bytes += records_.front();
            records_.pop_front();
            ++count;
        }
        // A record too large for any batch would block the queue for good.
        if (count == 0 && !records_.empty()) records_.pop_front();
        return count;
    }

private:
    std::mutex lock_;
    std::deque<std::string> records_;
};

// Arms one change notification per watched tree; the caller waits on them.
std::vector<UniqueHandle> ArmNotifications(std::vector<TRVUtilities::UniqueRegKey>& keys) {
    keys.clear();
    auto open = [&keys](HKEY root, const wchar_t* path) {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(root, path, 0, KEY_NOTIFY | KEY_READ, &key) == ERROR_SUCCESS)
            keys.emplace_back(key);
    };
    open(HKEY_LOCAL_MACHINE, L"SOFTWARE");
    open(HKEY_LOCAL_MACHINE, L"SYSTEM");
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD chars = 256;
        if (::RegEnumKeyExW(HKEY_USERS, i, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        open(HKEY_USERS, name);
    }
    std::vector<UniqueHandle> events;
    for (auto& key : keys) {
        UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event) continue;
        if (::RegNotifyChangeKeyValue(key.get(), TRUE,
                                      REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                      event.get(), TRUE) == ERROR_SUCCESS)
            events.push_back(std::move(event));
    }
    return events;
}

void WatchRegistry(const WatchedKeyTable& table, LiveSnapshot snapshot, LiveQueue& queue) {
    std::vector<TRVUtilities::UniqueRegKey> keys;
    for (;;) {
        std::vector<UniqueHandle> events = ArmNotifications(keys);
        std::vector<HANDLE> waits;
        for (auto& e : events) waits.push_back(e.get());
        if (!waits.empty() && waits.size() <= MAXIMUM_WAIT_OBJECTS) {
            ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, 1000);
        } else {
            ::Sleep(1000);
        }
        LiveSnapshot now = TakeLiveSnapshot(table, snapshot);
        queue.Push(DiffLiveSnapshots(snapshot, now, table));
        snapshot = std::move(now);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: VostrelLookoutStandIn --pipe NAME [--replay FILE [--follow]] "
                     "[--ready-event NAME] [--served-event NAME] [--report FILE] "
                     "[--timeout S]\n"
                     "       VostrelLookoutStandIn --pipe NAME --live [--ready-event NAME]\n");
        return 2;
    }
    std::vector<ReplayBatch> batches;
    if (!options.replay.empty()) {
        std::string content;
        std::wstring error;
        if (!ReadWholeFile(options.replay, content)) {
            std::fprintf(stderr, "stand-in: cannot read the replay file\n");
            return 2;
        }
        if (!DecodeReplayFile(content, batches, error)) {
            std::fprintf(stderr, "stand-in: %ls\n", error.c_str());
            return 2;
        }
    }
    if (options.timeoutSeconds > 0) {
        UniqueHandle watchdog(::CreateThread(
            nullptr, 0, Watchdog,
            reinterpret_cast<void*>(static_cast<ULONG_PTR>(options.timeoutSeconds)), 0, nullptr));
    }

    // Full access for LocalSystem and the Administrators group, nobody else;
    // protected, so no inherited entry widens it.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;;GA;;;SY)(A;;GA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr)) {
        std::fprintf(stderr, "stand-in: security descriptor failed (%lu)\n", ::GetLastError());
        return 2;
    }
    UniqueLocalMem descriptorMemory(descriptor);
    SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};

    const DWORD replySize = 4 + Lookout::kOutputBufferSize;
    std::wstring path = L"\\\\.\\pipe\\" + options.pipe;
    UniqueFile pipe(::CreateNamedPipeW(
        path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        replySize, 64, 0, &security));
    if (!pipe) {
        std::fprintf(stderr, "stand-in: cannot create the pipe (%lu)\n", ::GetLastError());
        return 2;
    }
    if (options.live) {
        static WatchedKeyTable table;
        table.Build();
        static LiveQueue queue;
        // Changes from here on are reported; what is there now is the start.
        std::thread(WatchRegistry, std::cref(table), TakeLiveSnapshot(table, LiveSnapshot()),
                    std::ref(queue))
            .detach();
        SignalEvent(options.readyEvent);
        std::printf("stand-in: live on \\\\.\\pipe\\%ls\n", options.pipe.c_str());
        std::fflush(stdout);
        for (;;) {
            if (!::ConnectNamedPipe(pipe.get(), nullptr) &&
                ::GetLastError() != ERROR_PIPE_CONNECTED) {
                ::Sleep(100);
                continue;
            }
            std::string reply;
            for (;;) {
                uint8_t request[Lookout::kRequestSize];
                DWORD read = 0;
                if (!::ReadFile(pipe.get(), request, sizeof(request), &read, nullptr) ||
                    read != Lookout::kRequestSize)
                    break;
                std::string records;
                uint32_t count = queue.Take(records);
                reply.clear();
                Lookout::AppendU32LE(reply, count);
                reply += records;
                DWORD written = 0;
                if (!::WriteFile(pipe.get(), reply.data(), static_cast<DWORD>(reply.size()),
                                 &written, nullptr))
                    break;
            }
            ::DisconnectNamedPipe(pipe.get());
        }
    }
    SignalEvent(options.readyEvent);

    if (!::ConnectNamedPipe(pipe.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
        std::fprintf(stderr, "stand-in: no client (%lu)\n", ::GetLastError());
        return 2;
    }

    std::string reply;
    reply.reserve(replySize);
    size_t next = 0;
    int exchanges = 0;
    bool servedSignalled = false;
    for (;;) {
        uint8_t request[Lookout::kRequestSize];
        DWORD read = 0;
        if (!::ReadFile(pipe.get(), request, sizeof(request), &read, nullptr)) break;
        if (read != Lookout::kRequestSize) break;
        reply.clear();
        uint32_t count = 0;
        const std::string* bytes = nullptr;
        if (options.follow && next == batches.size()) {
            // A file caught half written fails to decode and is read again
            // at the next request; batches already served stay served.
            std::string content;
            std::wstring error;
            std::vector<ReplayBatch> again;
            if (ReadWholeFile(options.replay, content) && DecodeReplayFile(content, again, error) &&
                again.size() > batches.size()) {
                batches = std::move(again);
                servedSignalled = false;
            }
        }
        if (next < batches.size()) {
            count = batches[next].count;
            bytes = &batches[next].bytes;
            ++next;
        }
        Lookout::AppendU32LE(reply, count);
        if (bytes) reply += *bytes;
        DWORD written = 0;
        if (!::WriteFile(pipe.get(), reply.data(), static_cast<DWORD>(reply.size()), &written,
                         nullptr)) {
            break;
        }
        ++exchanges;
        if (!servedSignalled && next == batches.size()) {
            SignalEvent(options.servedEvent);
            servedSignalled = true;
        }
    }
    WriteReport(options.report, exchanges, next);
    ::DisconnectNamedPipe(pipe.get());
    return 0;
}
