// The exported face of VostrelNet: argument checks, the built-in servers and
// the memory that crosses into other modules.

#include "VostrelNet/VostrelNet.h"

#include <new>

#include "NetKit.h"
#include "TRVUtilities/PatchFolder.h"
#include "TRVUtilities/Registry.h"

namespace VostrelNet {

using namespace VostrelNetKit;

namespace {

// A caller's "host" or "host:port"; 0 when it is missing or malformed.
int CallerServer(const wchar_t* host, unsigned short defaultPort,
                 TRVUtilities::ServerAddress& server) {
    return host ? TRVUtilities::ParseServerAddress(host, defaultPort, server) : 0;
}

}  // namespace

MultiLineResponse::MultiLineResponse() = default;
MultiLineResponse::~MultiLineResponse() = default;

void MultiLineResponse::AddLine(const std::wstring& line) {
    lines_.push_back(line);
}

unsigned long long MultiLineResponse::GetLineCount() const {
    return lines_.size();
}

const std::wstring& MultiLineResponse::GetLine(unsigned long long index) const {
    // A caller's index past the end reads as an empty line, never as memory
    // beyond the list.
    static const std::wstring kNoLine;
    return index < lines_.size() ? lines_[static_cast<size_t>(index)] : kNoLine;
}

int CheckForUpdate(VostrelProductType product, const wchar_t* version, const wchar_t* language,
                   std::wstring* reply) {
    if (!version || !language || !reply) return 0;
    try {
        const wchar_t* valueName = nullptr;
        const wchar_t* defaultHost = nullptr;
        UpdateServerOf(product, valueName, defaultHost);
        return VostrelNetKit::CheckForUpdate(
            ServerOf(valueName, defaultHost, INTERNET_DEFAULT_HTTPS_PORT), product, version,
            language, kTimeouts, *reply);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int GetExternalIPv4Address(std::wstring* address) {
    if (!address) return 0;
    try {
        return VostrelNetKit::GetExternalIPv4Address(
            ServerOf(TRVUtilities::ServerValue::AddressEcho, kAddressEchoHost,
                     INTERNET_DEFAULT_HTTP_PORT),
            kTimeouts, *address);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CheckProxyConnection(const wchar_t* host, const wchar_t* path) {
    if (!path) return 0;
    try {
        // The machine's identifier is read before anything goes out.
        const std::wstring guid = TRVUtilities::GetMachineGuid();
        TRVUtilities::ServerAddress server;
        if (!CallerServer(host, INTERNET_DEFAULT_HTTPS_PORT, server)) return 0;
        return CheckRatingService(server, path, guid, kTimeouts);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int GetAdapterInfo(std::wstring* address, std::wstring* physicalAddress) {
    if (!address || !physicalAddress) return 0;
    return ReadAdapterInfo(*address, *physicalAddress);
}

int GetWorkgroupInfo(std::wstring* name, int* isWorkgroup) {
    if (!name || !isWorkgroup) return 0;
    return ReadWorkgroupInfo(*name, *isWorkgroup);
}

int SendReportToRapsel(const wchar_t* reportPath, MultiLineResponse* lines,
                       VostrelUtil::VostrelProgress* progress) {
    if (!reportPath || !lines) return 0;
    try {
        UploadTarget target{
            ServerOf(TRVUtilities::ServerValue::Report, kReportHost, INTERNET_DEFAULT_HTTPS_PORT),
            kReportPath};
        std::list<std::wstring> answer;
        if (!SendReport(target, reportPath, answer, progress, kTimeouts)) return 0;
        for (const std::wstring& line : answer) lines->AddLine(line);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int SendSurveyFile(const wchar_t* host, const wchar_t* path, const wchar_t* surveyPath,
                   const wchar_t* answerPath, VostrelUtil::VostrelProgress* progress) {
    if (!path || !surveyPath || !answerPath) return 0;
    try {
        UploadTarget target;
        if (!CallerServer(host, INTERNET_DEFAULT_HTTPS_PORT, target.server)) return 0;
        target.path = path;
        const std::wstring answerFile = answerPath;
        return UploadFile(surveyPath, FileKindGzip, target, &answerFile, nullptr, progress,
                          kTimeouts);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

DownloadProgress::~DownloadProgress() = default;

int DownloadUpdateFile(const wchar_t* fileName, const wchar_t* targetPath,
                       DownloadProgress* progress, const volatile LONG* stop) {
    if (!fileName || !targetPath) return DownloadFailed;
    try {
        // The name becomes part of the address and of nothing else: a name
        // with a path, a query or a device never goes out.
        if (!TRVUtilities::IsPlainUpdateFileName(fileName)) {
            // No file after any failure: an old one at the target is no download either.
            DeleteFileW(targetPath);
            return DownloadFailed;
        }
        const std::wstring path = std::wstring(kUpdateFilesPath) + fileName;
        Timeouts timeouts = kTimeouts;
        timeouts.deadline = kDownloadDeadlineMs;
        return DownloadToFile(ServerOf(TRVUtilities::ServerValue::Update, kUpdateHost,
                                       INTERNET_DEFAULT_HTTPS_PORT),
                              path, targetPath, timeouts, progress, stop);
    } catch (const std::bad_alloc&) {
        return DownloadFailed;
    }
}

std::wstring* AllocString() {
    return new (std::nothrow) std::wstring();
}

void DeallocString(std::wstring* text) {
    delete text;
}

MultiLineResponse* CreateMultiLineResponse() {
    return new (std::nothrow) MultiLineResponse();
}

void DestroyMultiLineResponse(MultiLineResponse* lines) {
    delete lines;
}

}  // namespace VostrelNet
