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
// Needs the TLS test authority (made and planted by `make test`).

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "NetKit.h"
#include "TRVUtilities/Handles.h"
#include "VostrelNet/VostrelNet.h"
#include "standins/HttpStandin.h"
#include "testsupport/TestSupport.h"

using Clock = std::chrono::steady_clock;
using namespace VostrelNetKit;

namespace {

constexpr int kRounds = 7;
constexpr DWORD kFileSize = 5000000;
constexpr DWORD kPlainBlock = 64 * 1024;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

}  // namespace

int wmain() {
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
    server.Script("/bench", standins::HttpAnswer::Ok("<response/>"));
    testsupport::TempDir dir;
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
    printf("  VostrelNet upload, window-message sink  %8.3f s  ratio %.2f (target <= 1.3)\n", r,
           r / p);
    printf("  the same, window on another thread      %8.3f s  ratio %.2f\n", x, x / p);
    DestroyWindow(window);
    return 0;
}
