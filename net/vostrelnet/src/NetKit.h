#pragma once
// Inside of VostrelNet: the WinHTTP requests and the decoders behind the
// exported functions, with the server address and the time-outs as
// arguments, so the tests can aim them at the stand-in with short waits.

#include <windows.h>
#include <winhttp.h>

#include <list>
#include <string>

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/ServerAddress.h"
#include "TRVUtilities/WholeAnswer.h"
#include "VostrelNet/VostrelNet.h"
#include "VostrelUtil/VostrelProgress.h"

// The adapter list entry of the IP helper (iphlpapi.h).
struct _IP_ADAPTER_ADDRESSES_LH;

namespace VostrelNetKit {

// Milliseconds. A server that accepts the connection and never answers must
// not hold the protection service's loop, so no wait is unbounded.
// Every request also ends within its overall deadline, however slowly the
// server sends: each wait is cut to what is left of it.
constexpr unsigned long kRequestDeadlineMs = 120000;
struct Timeouts {
    int resolve;
    int connect;
    int send;
    int receive;
    unsigned long deadline = kRequestDeadlineMs;
};
constexpr int kResolveTimeoutMs = 15000;
constexpr int kConnectTimeoutMs = 20000;
constexpr int kSendTimeoutMs = 30000;
constexpr int kReceiveTimeoutMs = 30000;
constexpr Timeouts kTimeouts{kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs,
                             kReceiveTimeoutMs};

constexpr wchar_t kUserAgent[] = L"Vostrel";

// Built-in hosts of the outside servers; each may be overridden by the
// administrator (TRVUtilities::ServerValue names).
constexpr wchar_t kUpdateHost[] = L"update.kelmarverozaru.com";
constexpr wchar_t kConsoleUpdateHost[] = L"console-update.kelmarverozaru.com";
constexpr wchar_t kAddressEchoHost[] = L"ip.kelmarverozaru.com";
constexpr wchar_t kReportHost[] = L"console.kelmarverozaru.com";

constexpr wchar_t kAddressEchoPath[] = L"/ip_test";
constexpr wchar_t kReportPath[] = L"/rapsel/index.php";

// Upload limits: a body piece is one Ethernet payload, one progress step each.
constexpr DWORD kUploadPiece = 1460;
// Pieces read and written together (64,240 bytes).
constexpr DWORD kUploadBlock = 44 * kUploadPiece;
constexpr DWORD kUploadMaxBytes = 5000000;
// The address-echo body must stay below this many bytes.
constexpr size_t kAddressEchoLimit = 18;
// Answers are read up to these sizes, never further: an update offer is four
// short fields, a report answer a few lines, a survey answer names each
// surveyed file once (about 150 bytes each).
constexpr size_t kUpdateAnswerLimit = 4096;
constexpr size_t kReportAnswerLimit = 64 * 1024;
constexpr size_t kSurveyAnswerLimit = 8 * 1024 * 1024;
// A patch is an installer: a few megabytes, never near this.
constexpr unsigned long long kPatchMaxBytes = 1024ull * 1024 * 1024;
// A patch may take long on a slow line; each wait still ends on its own
// time-out, and the caller can stop the transfer between chunks.
constexpr unsigned long kDownloadDeadlineMs = 60ul * 60 * 1000;
constexpr wchar_t kUpdateFilesPath[] = L"/updates/";
// Redirects followed on one server before a GET gives up.
constexpr int kMaxRedirects = 8;

// Content types by file kind: 1 "text/xml", 2 "application/x-gzip", else none.
enum FileKind : int { FileKindXml = 1, FileKindGzip = 2 };

struct WinHttpCloseFn {
    void operator()(HINTERNET handle) const noexcept { ::WinHttpCloseHandle(handle); }
};
using UniqueInternet = TRVUtilities::UniqueResource<HINTERNET, WinHttpCloseFn,
                                                    TRVUtilities::detail::NullValue<HINTERNET>>;

// ---- Pure pieces ---------------------------------------------------------

// "/update_check?current_version=V&product_type=N&lang=L" (texts as given).
std::wstring BuildUpdatePath(int productType, const std::wstring& version,
                             const std::wstring& language);
// path + "?zpr_check=1&guid=" + guid.
std::wstring BuildRatingCheckPath(const std::wstring& path, const std::wstring& guid);
// The update server of a product type: value name and built-in host.
void UpdateServerOf(int productType, const wchar_t*& valueName, const wchar_t*& defaultHost);

// "-" x 27 and 13 decimal digits from the C run-time generator seeded with
// the time in seconds.
std::string MakeBoundary();
const char* ContentTypeOf(int kind);
// The multipart head before the file bytes and the tail after them.
std::string MultipartHead(const std::string& boundary, const std::string& fileName, int kind);
std::string MultipartTail(const std::string& boundary);
// Number of body pieces, which is also the upper end of the progress range
// (size / piece + 1, as the range has always been announced).
int UploadRangeUpper(unsigned long long fileSize);

// The report server's answer cut at every line feed (a trailing line feed
// gives a last empty line, an empty answer one empty line), each piece
// decoded from UTF-8; carriage returns stay.
std::list<std::wstring> SplitAnswerLines(const std::string& answer);

// "%02X" of each byte joined by '-'.
std::wstring FormatPhysicalAddress(const BYTE* bytes, DWORD length);

// Join states as NetGetJoinInformation gives them (NETSETUP_JOIN_STATUS).
// 1 for a workgroup or domain: name and flag set; 0 and both untouched else.
int ApplyJoinStatus(int joinStatus, const wchar_t* joinedName, std::wstring& name,
                    int& isWorkgroup);

// Appends a chunk of answer bytes up to its first zero byte.
void AppendUpToZero(std::string& text, const char* data, size_t length);

// Where a redirect of a request on the server points: true and the path
// (with its query) when the location is a path on the same server and
// scheme ("/x", or "http://host:port/x" naming the same host and port);
// false for anything else.
bool RedirectPathOnServer(const std::wstring& location, const TRVUtilities::ServerAddress& server,
                          bool secure, std::wstring& path);

// ---- Requests ------------------------------------------------------------

// GET of path on the server in HTTP/1.0, over plain HTTP or (secure) over
// HTTPS with a validated certificate. 1 and the body when the answer is
// HTTP/1.0 or 1.1 200, its body holds at most limit bytes and is whole: by
// its length, or without one up to the close, never coded (WholeAnswer.h);
// else 0 with body untouched. A redirect is followed only on the same server
// and scheme, and never to a place already asked (a loop ends at its first
// repeat).
int HttpGet(const TRVUtilities::ServerAddress& server, const std::wstring& path, size_t limit,
            const Timeouts& timeouts, std::string& body, bool secure = false);

struct UploadTarget {
    TRVUtilities::ServerAddress server;  // HTTPS
    std::wstring path;
};

// Posts the file as one multipart "file" part over HTTPS with a validated
// certificate and reports through progress (null: nobody listens). An answer
// is taken only when it is HTTP 200 and came whole; *answered tells whether
// one was.
// With answerPath (the survey) the answer body goes to that file (removed
// first): 1 when the whole body went out and a non-empty answer was taken;
// else 0, state 1006 and no answer file.
// Without it (the report) the answer goes to *answer, untouched unless taken:
// 1 once the whole body went out, whatever came back; else 0 and state 1006.
int UploadFile(const std::wstring& filePath, int kind, const UploadTarget& target,
               const std::wstring* answerPath, std::string* answer,
               VostrelUtil::VostrelProgress* progress, const Timeouts& timeouts,
               bool* answered = nullptr);

// GET of path on the server over HTTPS (validated) into a new file at
// target: the answer must be HTTP 200 with a Content-Length above 0 (else
// DownloadNoLength, also when the server cannot be reached); the body is
// written chunk by chunk, progress told after each, stop looked at before
// each. A body shorter or longer than announced, a failed write or read
// gives DownloadFailed, a stop DownloadStopped; in both the file is removed.
int DownloadToFile(const TRVUtilities::ServerAddress& server, const std::wstring& path,
                   const std::wstring& target, const Timeouts& timeouts,
                   VostrelNet::DownloadProgress* progress, const volatile LONG* stop);

// The exported operations with the server addresses resolved.
int CheckForUpdate(const TRVUtilities::ServerAddress& server, int productType,
                   const std::wstring& version, const std::wstring& language,
                   const Timeouts& timeouts, std::wstring& reply);
int GetExternalIPv4Address(const TRVUtilities::ServerAddress& server, const Timeouts& timeouts,
                           std::wstring& address);
// Over HTTPS, like the survey upload to the same server: the machine's
// identifier in the query never travels in clear.
int CheckRatingService(const TRVUtilities::ServerAddress& server, const std::wstring& path,
                       const std::wstring& guid, const Timeouts& timeouts);
// 1 once the report went out whole; its answer's lines are appended only
// when the answer came whole.
int SendReport(const UploadTarget& target, const std::wstring& reportPath,
               std::list<std::wstring>& lines, VostrelUtil::VostrelProgress* progress,
               const Timeouts& timeouts);

// Local facts.
// The adapter of the machine's own connection (TRVUtilities/Adapters.h):
// 1, its address in place of `address` and its physical address appended;
// 0 with both untouched when there is none. Winsock must be started.
int ChooseAdapterInfo(const _IP_ADAPTER_ADDRESSES_LH* first, std::wstring& address,
                      std::wstring& physicalAddress);
int ReadAdapterInfo(std::wstring& address, std::wstring& physicalAddress);
int ReadWorkgroupInfo(std::wstring& name, int& isWorkgroup);

// A built-in server's address, or the administrator's override of it.
TRVUtilities::ServerAddress ServerOf(const wchar_t* valueName, const wchar_t* defaultHost,
                                     unsigned short defaultPort);

}  // namespace VostrelNetKit
