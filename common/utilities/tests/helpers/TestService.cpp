// A small service on TRVService for the service tests. Its service name is its
// own file name without ".exe", so each test run copies it under a name of its own.
//   -i   install (demand start) and set a description; exit code 0 on success
//   -u   uninstall; exit code 0 on success
//   (no switch) run as the service: the manager passes the journal file as the
//        first service argument, and "fail-init" as the second makes Initialize fail.
// The service appends one line per hook to the journal, with the state the
// manager reports at that moment.
#include "TRVUtilities/ServiceBase.h"
#include "TRVUtilities/Services.h"
#include "TRVUtilities/Text.h"

#include <windows.h>

#include <string>

using namespace TRVUtilities;

namespace {

std::wstring OwnServiceName() {
    std::wstring path = GetModulePath(0);
    size_t slash = path.rfind(L'\\');
    std::wstring file = slash == std::wstring::npos ? path : path.substr(slash + 1);
    size_t dot = file.rfind(L'.');
    return dot == std::wstring::npos ? file : file.substr(0, dot);
}

class JournalService : public TRVService {
public:
    JournalService() : stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~JournalService() override { CloseHandle(stopEvent_); }

    int Initialize() override {
        serviceName_ = GetName();
        if (GetArgCount() >= 2) journal_ = GetArg(1);
        std::wstring line =
            L"initialize state=" + State() + L" args=" + NumberToTextW(GetArgCount());
        for (int i = 0; i < GetArgCount(); ++i) line += L" [" + std::wstring(GetArg(i)) + L"]";
        Write(line);
        return GetArgCount() >= 3 && std::wstring(GetArg(2)) == L"fail-init" ? 0 : 1;
    }
    void Execute() override {
        Write(L"execute state=" + State());
        WaitForSingleObject(stopEvent_, INFINITE);
    }
    int Stop() override {
        Write(L"stop");
        SetEvent(stopEvent_);
        return 1;
    }
    int Pause() override {
        Write(L"pause");
        return 1;
    }
    int Cleanup() override {
        Write(L"cleanup state=" + State());
        return 1;
    }

private:
    std::wstring State() { return NumberToTextW(QueryServiceState(serviceName_)); }
    void Write(const std::wstring& line) {
        if (journal_.empty()) return;
        HANDLE f =
            CreateFileW(journal_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_ALWAYS, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return;
        std::string bytes = WideToUtf8(line) + "\n";
        DWORD put = 0;
        WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
        CloseHandle(f);
    }

    HANDLE stopEvent_;
    std::wstring serviceName_;
    std::wstring journal_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    JournalService service;
    if (!service.Init(OwnServiceName())) return 10;
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"-i") {
        if (!service.Install(SERVICE_DEMAND_START)) return 1;
        return service.SetDescription(L"Vostrel test service") ? 0 : 2;
    }
    if (mode == L"-u") return service.Uninstall() ? 0 : 1;
    return service.Run() ? 0 : 3;
}
