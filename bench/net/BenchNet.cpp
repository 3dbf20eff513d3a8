// Measures the upload of VostrelNet against the plainest WinHTTP post of the
// same bytes, both to the loopback HTTPS stand-in:
//
//   upload   the library's multipart upload of a 5,000,000-byte file in
//            1,460-byte pieces (one progress step each), with no progress
//            sink, with a window-message sink whose window is on the
//            uploading thread, and with one whose window belongs to another
//            thread (as in the user interface, every message a round trip);
//   plain    one request with the same Content-Length, the file written in
//            64 KiB blocks, no progress, the answer read and dropped.
//
// Rounds alternate which side goes first and the median round counts.
//
// The fault part: each of the nine clients (update check, patch download,
// report upload, rating check, survey upload, invitation check, console
// client, form post, address echo) with the product's waits and deadline,
// each in a process of its own, all side by side, against an answer head
// that trickles (the status line, then a header byte a second), endless head
// lines (a 1,000-byte header line every 10 ms), a TLS handshake of one byte
// a second (the secure clients; the address echo is plain HTTP) and a chunked
// body whose first chunk-size line's extensions never end (100 bytes every
// 10 ms); and, for the memory they need anyway, against a healthy answer.
// Each client's time and its process's peak memory are printed; the target
// is that each leaves at its deadline (120 s) plus 5 s.
//
// Needs the TLS test authority (made and planted by `make test`).

#include <winsock2.h>
#include <windows.h>
#include <psapi.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "InviteCheck.h"
#include "KelmarHttpUtil/KelHttp.h"
#include "NetKit.h"
#include "TRVUtilities/Handles.h"
#include "TarvoNet/TarvoNet.h"
#include "VostrelNet/VostrelNet.h"
#include "standins/HttpStandin.h"
#include "testsupport/Arguments.h"
#include "testsupport/BenchJudging.h"
#include "testsupport/TestSupport.h"

using Clock = std::chrono::steady_clock;
using namespace VostrelNetKit;
using testsupport::Median;

namespace {

constexpr int kRounds = 7;
constexpr DWORD kFileSize = 5000000;
constexpr DWORD kPlainBlock = 64 * 1024;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same bytes the library sends, posted by a bare WinHTTP loop.
bool PlainPost(const UploadTarget& target, const std::wstring& file) {
    UniqueInternet session(WinHttpOpen(L"Vostrel", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return false;
    UniqueInternet connect(
        WinHttpConnect(session.get(), target.server.host.c_str(), target.server.port, 0));
    if (!connect) return false;
    UniqueInternet request(WinHttpOpenRequest(connect.get(), L"POST", target.path.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              WINHTTP_FLAG_SECURE));
    if (!request) return false;
    const std::string boundary = MakeBoundary();
    const std::string head = MultipartHead(boundary, "bench.gz", FileKindGzip);
    const std::string tail = MultipartTail(boundary);
    const std::wstring headers = L"Content-Type: multipart/form-data; boundary=" +
                                 std::wstring(boundary.begin(), boundary.end()) + L"\r\n";
    TRVUtilities::UniqueFile in(
        CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!in) return false;
    if (!WinHttpSendRequest(request.get(), headers.c_str(), static_cast<DWORD>(-1),
                            const_cast<char*>(head.data()), static_cast<DWORD>(head.size()),
                            kFileSize + static_cast<DWORD>(head.size() + tail.size()), 0))
        return false;
    std::vector<char> block(kPlainBlock);
    DWORD got = 0, written = 0;
    while (ReadFile(in.get(), block.data(), kPlainBlock, &got, nullptr) && got > 0)
        if (!WinHttpWriteData(request.get(), block.data(), got, &written)) return false;
    if (!WinHttpWriteData(request.get(), tail.data(), static_cast<DWORD>(tail.size()), &written) ||
        !WinHttpReceiveResponse(request.get(), nullptr))
        return false;
    DWORD available = 0;
    while (WinHttpQueryDataAvailable(request.get(), &available) && available > 0) {
        std::vector<char> answer(available);
        if (!WinHttpReadData(request.get(), answer.data(), available, &got)) return false;
    }
    return true;
}

LRESULT CALLBACK CountingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    static long long count = 0;
    if (message >= 1554 && message <= 1558) return ++count;
    return DefWindowProcW(window, message, wParam, lParam);
}

// A window on a thread of its own that handles messages until told to quit.
struct WindowThread {
    HWND window = nullptr;
    DWORD threadId = 0;
    HANDLE thread = nullptr;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    static DWORD WINAPI Run(void* parameter) {
        auto* self = static_cast<WindowThread*>(parameter);
        self->window = CreateWindowExW(0, L"BenchNetProgress", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                       nullptr, GetModuleHandleW(nullptr), nullptr);
        SetEvent(self->ready);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        DestroyWindow(self->window);
        return 0;
    }
    void Start() {
        thread = CreateThread(nullptr, 0, Run, this, 0, &threadId);
        WaitForSingleObject(ready, INFINITE);
    }
    void Stop() {
        PostThreadMessageW(threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(ready);
    }
};

// ---- The fault part --------------------------------------------------------

constexpr const wchar_t* kClients[] = {
    L"update check",   L"patch download",    L"report upload",
    L"rating check",   L"survey upload",     L"invitation check",
    L"console client", L"form post",         L"address echo",
};
constexpr int kClientCount = static_cast<int>(sizeof(kClients) / sizeof(kClients[0]));
// A client that leaves the head within the deadline plus this is in time.
constexpr double kDeadlineSlackSeconds = 5.0;

// One client with the product's waits against the stand-in's ports (the
// answer is the stand-in's for every target); its own result.
int RunClient(int client, unsigned short httpPort, unsigned short httpsPort,
              const std::wstring& folder) {
    const TRVUtilities::ServerAddress secure{L"localhost", httpsPort};
    const TRVUtilities::ServerAddress plain{L"localhost", httpPort};
    const std::wstring secureHost = L"localhost:" + std::to_wstring(httpsPort);
    const std::wstring upload = folder + L"\\upload.gz";
    switch (client) {
        case 0: {
            std::wstring reply;
            return CheckForUpdate(secure, 2, L"1", L"ja", kTimeouts, reply);
        }
        case 1: {
            Timeouts timeouts = kTimeouts;
            timeouts.deadline = kDownloadDeadlineMs;  // as the updater's download has it
            return DownloadToFile(secure, L"/updates/patch.exe", folder + L"\\patch.exe",
                                  timeouts, nullptr, nullptr);
        }
        case 2: {
            std::string answer;
            return UploadFile(upload, FileKindGzip, {secure, kReportPath}, nullptr, &answer,
                              nullptr, kTimeouts);
        }
        case 3:
            return CheckRatingService(secure, L"/zpr", L"bench", kTimeouts);
        case 4: {
            const std::wstring answer = folder + L"\\answer.xml";
            return UploadFile(upload, FileKindGzip, {secure, L"/survey"}, &answer, nullptr,
                              nullptr, kTimeouts);
        }
        case 5:
            return TarvoAssistant::CheckInvitation(secureHost, L"BENCH-CODE", [](int) {});
        case 6: {
            TarvoNet::TarvoNetControl control(L"Vostrel Tessik", secureHost, L"/tarvo");
            return control.TestTarvoConnection();
        }
        case 7: {
            KelHttp http(L"Vostrel Bench");
            if (http.OpenConnection(secureHost, 1) != KelHttpCode::Success) return -1;
            KelHttpRequest* request = http.CreateRequest(L"/form");
            if (!request) return -1;
            request->AddValue(L"q", L"1");
            const int sent = static_cast<int>(request->Send());
            http.DestroyRequest(request);
            return sent;
        }
        case 8: {
            std::wstring address;
            return GetExternalIPv4Address(plain, kTimeouts, address);
        }
    }
    return -1;
}

// The child: runs one client, writes "result milliseconds peak-working-set
// peak-private" (bytes) to the result file.
int FaultChild(int argc, wchar_t** argv) {
    long long client = 0, httpPort = 0, httpsPort = 0;
    if (argc != 7 || !testsupport::ReadWholeNumber(argv[2], 0, kClientCount - 1, client) ||
        !testsupport::ReadWholeNumber(argv[3], 1, 65535, httpPort) ||
        !testsupport::ReadWholeNumber(argv[4], 1, 65535, httpsPort)) {
        fprintf(stderr, "usage: bench_net --fault-client CLIENT HTTP-PORT HTTPS-PORT FOLDER "
                        "RESULT-FILE\n");
        return 2;
    }
    const std::wstring folder = argv[5];
    const auto start = Clock::now();
    const int result = RunClient(static_cast<int>(client), static_cast<unsigned short>(httpPort),
                                 static_cast<unsigned short>(httpsPort), folder);
    const double seconds = Seconds(start);
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    char line[160];
    snprintf(line, sizeof(line), "%d %.3f %llu %llu\n", result, seconds,
             static_cast<unsigned long long>(counters.PeakWorkingSetSize),
             static_cast<unsigned long long>(counters.PeakPagefileUsage));
    return testsupport::WriteFileBytes(argv[6], line) ? 0 : 1;
}

struct FaultRun {
    int result = -99;
    double seconds = -1;
    double peakWorkingSetMb = -1;
    double peakPrivateMb = -1;
};

// Every client against one stand-in per answer, all side by side.
bool RunFaultPart(const std::wstring& folder) {
    const char* const kinds[] = {"healthy answer", "trickling head", "endless head lines",
                                 "slow TLS handshake", "endless chunk ext."};
    constexpr int kKinds = static_cast<int>(sizeof(kinds) / sizeof(kinds[0]));
    constexpr int kHandshakeKind = 3;
    std::vector<std::unique_ptr<standins::HttpStandin>> servers;
    for (int kind = 0; kind < kKinds; ++kind) {
        servers.push_back(std::make_unique<standins::HttpStandin>(
            std::vector<std::string>{"localhost"}));
        if (!servers.back()->Started()) {
            fprintf(stderr, "bench_net: stand-in: %s\n", servers.back()->Error().c_str());
            return false;
        }
    }
    servers[0]->Script("*", standins::HttpAnswer::Ok("1"));
    servers[1]->Script("*", standins::HttpAnswer::TrickleHead(1000));
    servers[2]->Script("*", standins::HttpAnswer::EndlessHead(10));
    servers[3]->Script("*", standins::HttpAnswer::Ok("1"));
    servers[3]->HoldHandshakes(1000);
    servers[4]->Script("*", standins::HttpAnswer::EndlessChunkExtensions(10));

    std::vector<HANDLE> processes;
    std::vector<std::wstring> results;
    const std::wstring self = testsupport::ProgramDir() + L"\\bench_net.exe";
    for (int kind = 0; kind < kKinds; ++kind) {
        for (int client = 0; client < kClientCount; ++client) {
            // Each client reads and writes files of its own.
            const std::wstring own = folder + L"\\c" + std::to_wstring(kind) + L"_" +
                                     std::to_wstring(client);
            CreateDirectoryW(own.c_str(), nullptr);
            testsupport::WriteFileBytes(own + L"\\upload.gz", std::string(3000, 'u'));
            const std::wstring result = own + L"\\result.txt";
            std::wstring command = L"\"" + self + L"\" --fault-client " +
                                   std::to_wstring(client) + L" " +
                                   std::to_wstring(servers[kind]->Port()) + L" " +
                                   std::to_wstring(servers[kind]->Port("localhost")) + L" \"" +
                                   own + L"\" \"" + result + L"\"";
            STARTUPINFOW startup{};
            startup.cb = sizeof(startup);
            PROCESS_INFORMATION info{};
            if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &info)) {
                fprintf(stderr, "bench_net: a client process did not start\n");
                return false;
            }
            CloseHandle(info.hThread);
            processes.push_back(info.hProcess);
            results.push_back(result);
        }
    }
    printf("\nFault part: each client in its own process, the product's waits and deadline\n");
    const auto start = Clock::now();
    for (HANDLE process : processes) {
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }
    printf("  all %zu client processes ended after %.1f s\n", processes.size(), Seconds(start));

    std::vector<FaultRun> runs;
    for (const auto& result : results) {
        FaultRun run;
        unsigned long long workingSet = 0, privateBytes = 0;
        const std::string text = testsupport::ReadFileBytes(result);
        if (sscanf(text.c_str(), "%d %lf %llu %llu", &run.result, &run.seconds, &workingSet,
                   &privateBytes) == 4) {
            run.peakWorkingSetMb = workingSet / 1048576.0;
            run.peakPrivateMb = privateBytes / 1048576.0;
        }
        runs.push_back(run);
    }
    const double deadline = kRequestDeadlineMs / 1000.0;
    printf("  %-18s %-20s %6s %9s %13s %13s\n", "client", "answer", "result", "time s",
           "peak WS MB", "peak priv MB");
    bool allInTime = true;
    for (int client = 0; client < kClientCount; ++client) {
        for (int kind = 0; kind < kKinds; ++kind) {
            const FaultRun& run = runs[static_cast<size_t>(kind * kClientCount + client)];
            printf("  %-18ls %-20s %6d %9.2f %13.1f %13.1f", kClients[client], kinds[kind],
                   run.result, run.seconds, run.peakWorkingSetMb, run.peakPrivateMb);
            // The address echo speaks plain HTTP: no handshake to hold.
            if (kind == 0 || (kind == kHandshakeKind && client == kClientCount - 1)) {
                printf(kind == 0 ? "\n" : "  (plain HTTP: no handshake)\n");
                continue;
            }
            const bool inTime = run.seconds >= 0 && run.seconds <= deadline + kDeadlineSlackSeconds;
            allInTime = allInTime && inTime;
            const FaultRun& healthy = runs[static_cast<size_t>(client)];
            printf("  +%.1f MB WS, +%.1f MB private; left within %.0f s + %.0f s: %s\n",
                   run.peakWorkingSetMb - healthy.peakWorkingSetMb,
                   run.peakPrivateMb - healthy.peakPrivateMb, deadline, kDeadlineSlackSeconds,
                   inTime ? "met" : "missed");
        }
    }
    printf("  every client left every endless answer within its deadline + %.0f s: %s\n",
           kDeadlineSlackSeconds, allInTime ? "met" : "missed");
    for (int kind = 1; kind < kKinds; ++kind)
        for (const auto& record : servers[kind]->Records())
            if (record.headMs >= 0)
                printf("  stand-in (%s) %s: %lld bytes sent, client left after %.2f s\n",
                       kinds[kind], record.handshake ? "handshake" : record.target.c_str(),
                       record.headBytesSent, record.headMs / 1000.0);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && wcscmp(argv[1], L"--fault-client") == 0) return FaultChild(argc, argv);
    bool faultsOnly = false;
    if (!testsupport::ReadProgramOptions("bench_net", argc, argv, 1, {},
                                         {{L"--faults-only", &faultsOnly}}))
        return 2;
    // The authority's root must be trusted by an earlier process.
    const std::wstring root = standins::TlsAuthorityDir() + L"\\root.der";
    if (GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES ||
        testsupport::RunProgram(L"\"" + testsupport::ProgramDir() +
                                L"\\tls_test_root_planter.exe\" \"" + root + L"\"") != 0) {
        fprintf(stderr, "bench_net: the TLS test authority is missing; run `make test` first\n");
        return 1;
    }
    standins::HttpStandin server({"localhost"});
    if (!server.Started()) {
        fprintf(stderr, "bench_net: stand-in: %s\n", server.Error().c_str());
        return 1;
    }
    testsupport::TempDir dir;
    if (faultsOnly) return RunFaultPart(dir.Path()) ? 0 : 1;
    server.Script("/bench", standins::HttpAnswer::Ok("<response/>"));
    const std::wstring file = dir / L"bench.gz";
    std::string bytes(kFileSize, '\0');
    for (DWORD i = 0; i < kFileSize; ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
    testsupport::WriteFileBytes(file, bytes);

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = CountingProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"BenchNetProgress";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, windowClass.hInstance, nullptr);
    VostrelNet::VostrelProgressNet sink(window, 1554, 1555, 1556, 1557, 1558);
    WindowThread other;
    other.Start();
    VostrelNet::VostrelProgressNet crossSink(other.window, 1554, 1555, 1556, 1557, 1558);

    const UploadTarget target{{L"localhost", server.Port("localhost")}, L"/bench"};
    std::vector<double> plain, quiet, reported, crossed;
    auto upload = [&](VostrelUtil::VostrelProgress* progress, std::vector<double>& times) {
        std::string answer;
        const auto start = Clock::now();
        if (!UploadFile(file, FileKindGzip, target, nullptr, &answer, progress, kTimeouts))
            return false;
        times.push_back(Seconds(start));
        return true;
    };
    auto post = [&] {
        const auto start = Clock::now();
        if (!PlainPost(target, file)) return false;
        plain.push_back(Seconds(start));
        return true;
    };
    for (int round = 0; round < kRounds; ++round) {
        bool ok = round % 2 == 0 ? post() && upload(nullptr, quiet) && upload(&sink, reported) &&
                                       upload(&crossSink, crossed)
                                 : upload(&crossSink, crossed) && upload(&sink, reported) &&
                                       upload(nullptr, quiet) && post();
        if (!ok) {
            fprintf(stderr, "bench_net: an upload failed in round %d\n", round + 1);
            return 1;
        }
    }
    other.Stop();
    const double p = Median(plain), q = Median(quiet), r = Median(reported), x = Median(crossed);
    printf("5,000,000-byte upload to the loopback HTTPS stand-in, median of %d rounds\n", kRounds);
    printf("  plain WinHTTP loop (64 KiB writes)      %8.3f s\n", p);
    printf("  VostrelNet upload, no progress sink     %8.3f s  ratio %.2f\n", q, q / p);
    printf("  VostrelNet upload, window-message sink  %8.3f s  ratio %.2f (target <= 1.3: %s)\n", r,
           r / p, r / p <= 1.3 ? "met" : "missed");
    // Each message to another thread's window waits for that thread: the
    // 1.3 target holds for the same-thread sink; this figure is shown alone.
    printf("  the same, window on another thread      %8.3f s  ratio %.2f (shown, no target)\n", x,
           x / p);
    DestroyWindow(window);
    return RunFaultPart(dir.Path()) ? 0 : 1;
}
