// The WinHTTP side of VostrelNet: one session per call, bounded waits, the
// answer read into a string or a file, and the multipart upload.

#include <memory>
#include <new>
#include <set>
#include <vector>

#include "NetKit.h"
#include "TRVUtilities/Deadline.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "TRVUtilities/WholeAnswer.h"

namespace VostrelNetKit {

namespace {

// One session and its connection to one server.
struct Connection {
    UniqueInternet session;
    UniqueInternet connect;
};

bool OpenSession(const Timeouts& timeouts, Connection& connection) {
    connection.session.reset(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    return connection.session &&
           WinHttpSetTimeouts(connection.session.get(), timeouts.resolve, timeouts.connect,
                              timeouts.send, timeouts.receive);
}

bool Connect(const TRVUtilities::ServerAddress& server, Connection& connection) {
    connection.connect.reset(
        WinHttpConnect(connection.session.get(), server.host.c_str(), server.port, 0));
    return connection.connect.valid();
}

// Certificates of a secure request are checked (unknown authority, wrong host
// name, expired): no security flag is relaxed. Redirects are looked at here,
// never followed by WinHTTP.
UniqueInternet OpenRequest(const Connection& connection, const wchar_t* verb,
                           const std::wstring& path, bool secure, const Timeouts& timeouts) {
    UniqueInternet request(
        TRVUtilities::OpenHttp10Request(connection.connect.get(), verb, path, secure));
    if (request) {
        // Wine waits for the answer's headers without limit unless told; a
        // server that never answers must fail within the receive time-out.
        DWORD wait = static_cast<DWORD>(timeouts.receive);
        WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait,
                         sizeof(wait));
    }
    return request;
}

// Cuts the request's waits to what is left of the deadline before its next
// blocking call; false once the deadline has passed.
bool Arm(HINTERNET request, const Timeouts& timeouts, const TRVUtilities::Deadline& deadline) {
    return TRVUtilities::ArmWinHttpRequest(request, deadline, timeouts.resolve, timeouts.connect,
                                           timeouts.send, timeouts.receive);
}

// A blocking call (connect and TLS handshake inside the send, a body write,
// the answer's head, each wait for and read of the body) held to the
// deadline from outside: the platform's own waits restart with every byte
// that trickles, and its handshake has none at all. False when it failed or
// the deadline passed meanwhile, whatever the platform reported.
template <typename Call>
bool Watched(HINTERNET request, const TRVUtilities::Deadline& deadline, Call call) {
    return TRVUtilities::CallWatched(request, deadline, call) && !deadline.Passed();
}

bool SendWatched(HINTERNET request, const Timeouts& timeouts,
                 const TRVUtilities::Deadline& deadline) {
    return Arm(request, timeouts, deadline) && Watched(request, deadline, [&] {
               return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                         WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
           });
}

// The answer's head is in (within the deadline); its status, 0 when unread.
DWORD ReceiveStatus(HINTERNET request, const Timeouts& timeouts,
                    const TRVUtilities::Deadline& deadline) {
    if (!Arm(request, timeouts, deadline) ||
        !Watched(request, deadline, [&] { return WinHttpReceiveResponse(request, nullptr); }) ||
        !TRVUtilities::WinHttpHeadEnded(request))
        return 0;
    // A head in a version that is not read (HTTP/9.9) is no answer.
    TRVUtilities::AnswerFrame frame;
    if (!TRVUtilities::ReadAnswerFrame(request, frame)) return 0;
    DWORD status = 0, size = sizeof(status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return 0;
    return status;
}

bool ReceiveOk(HINTERNET request, const Timeouts& timeouts,
               const TRVUtilities::Deadline& deadline) {
    return ReceiveStatus(request, timeouts, deadline) == 200;
}

// Receives the body into sink(data, count) -> bool through the one reader
// (WholeAnswer.h), every wait and read under the deadline's watch.
template <typename Sink>
TRVUtilities::BodyRead ReadBody(HINTERNET request, const Timeouts& timeouts,
                                const TRVUtilities::Deadline& deadline, unsigned long long limit,
                                Sink sink) {
    TRVUtilities::AnswerFrame frame;
    if (!TRVUtilities::ReadAnswerFrame(request, frame)) return TRVUtilities::BodyRead::Failed;
    return TRVUtilities::ReadAnswerBody(
        request, frame, limit,
        [&](auto call) {
            return Arm(request, timeouts, deadline) && Watched(request, deadline, call);
        },
        sink);
}

// The whole body into a string (each chunk up to its first zero byte, or
// every byte with raw); text untouched unless it came whole within the limit.
bool ReadToString(HINTERNET request, const Timeouts& timeouts,
                  const TRVUtilities::Deadline& deadline, size_t limit, std::string& text,
                  bool raw = false) {
    std::string body;
    const TRVUtilities::BodyRead read =
        ReadBody(request, timeouts, deadline, limit, [&](const char* data, DWORD count) {
            if (raw)
                body.append(data, count);
            else
                AppendUpToZero(body, data, count);
            return true;
        });
    if (read != TRVUtilities::BodyRead::Whole) return false;
    text.swap(body);
    return true;
}

// The body into a new file (replacing none: the caller removed the old one),
// written only once the answer is whole: a reader of the file never meets a
// cut answer, and nothing is left of one.
bool ReadToFile(HINTERNET request, const Timeouts& timeouts, const TRVUtilities::Deadline& deadline,
                const std::wstring& path, VostrelUtil::VostrelProgress* progress) {
    if (progress) progress->SetState(VostrelUtil::VRStateUploadReceiving);
    std::string body;
    // An empty answer names no surveyed file: it is no survey answer.
    if (!ReadToString(request, timeouts, deadline, kSurveyAnswerLimit, body, true) || body.empty())
        return false;
    bool ok = false;
    {
        TRVUtilities::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return false;
        DWORD written = 0;
        ok = WriteFile(file.get(), body.data(), static_cast<DWORD>(body.size()), &written,
                       nullptr) &&
             written == body.size();
    }
    if (!ok) DeleteFileW(path.c_str());
    return ok;
}

// Writes every byte or fails.
bool WriteAll(HINTERNET request, const char* data, DWORD length, const Timeouts& timeouts,
              const TRVUtilities::Deadline& deadline) {
    while (length > 0) {
        DWORD written = 0;
        if (!Arm(request, timeouts, deadline) ||
            !Watched(request, deadline,
                     [&] { return WinHttpWriteData(request, data, length, &written); }) ||
            written == 0)
            return false;
        data += written;
        length -= written;
    }
    return true;
}

// Progress calls that do nothing without a sink.
class Reporter {
public:
    explicit Reporter(VostrelUtil::VostrelProgress* sink) : sink_(sink) {}
    void State(int state) const {
        if (sink_) sink_->SetState(state);
    }
    void Start(int upper) const {
        if (!sink_) return;
        sink_->SetState(VostrelUtil::VRStateUploadSending);
        sink_->SetRange(0, upper);
        sink_->SetPos(0);
        sink_->SetStep(1);
    }
    void Step() const {
        if (sink_) sink_->StepIt();
    }

private:
    VostrelUtil::VostrelProgress* sink_;
};

// The upload between the first and the last state; true when done.
bool RunUpload(const std::wstring& filePath, int kind, const UploadTarget& target,
               const std::wstring* answerPath, std::string* answer, bool& answered,
               VostrelUtil::VostrelProgress* progress, const Timeouts& timeouts,
               const Reporter& report) {
    // An answer left by an earlier upload must never pass for this one's.
    if (answerPath && !DeleteFileW(answerPath->c_str()) &&
        GetFileAttributesW(answerPath->c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;

    Connection connection;
    if (!OpenSession(timeouts, connection)) return false;
    report.State(VostrelUtil::VRStateUploadConnecting);
    if (!Connect(target.server, connection)) return false;
    UniqueInternet request = OpenRequest(connection, L"POST", target.path, true, timeouts);
    if (!request) return false;

    TRVUtilities::UniqueFile file(CreateFileW(filePath.c_str(), GENERIC_READ, 0, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        size.QuadPart > static_cast<LONGLONG>(kUploadMaxBytes))
        return false;
    const DWORD fileSize = static_cast<DWORD>(size.QuadPart);

    const size_t slash = filePath.find_last_of(L'\\');
    const std::string fileName = TRVUtilities::WideToNarrow(
        slash == std::wstring::npos ? filePath : filePath.substr(slash + 1));
    const std::string boundary = MakeBoundary();
    const std::string head = MultipartHead(boundary, fileName, kind);
    const std::string tail = MultipartTail(boundary);
    const std::wstring headers = L"Content-Type: multipart/form-data; boundary=" +
                                 TRVUtilities::AnsiToWide(boundary) + L"\r\n";
    const DWORD total = fileSize + static_cast<DWORD>(head.size() + tail.size());

    report.Start(UploadRangeUpper(fileSize));
    const TRVUtilities::Deadline deadline(timeouts.deadline);
    // The connect and the TLS handshake run inside the send.
    if (!Arm(request.get(), timeouts, deadline) || !Watched(request.get(), deadline, [&] {
            return WinHttpSendRequest(request.get(), headers.c_str(), static_cast<DWORD>(-1),
                                      const_cast<char*>(head.data()),
                                      static_cast<DWORD>(head.size()), total, 0);
        }))
        return false;

    // The pieces go out a block at a time: one WinHTTP write per piece costs
    // a TLS record and a socket call each, several times the transfer itself.
    // The progress still moves one step per piece, once the piece is out.
    std::vector<char> block(kUploadBlock);
    DWORD sent = 0;
    int stepped = 0;
    while (sent < fileSize) {
        DWORD want = fileSize - sent < kUploadBlock ? fileSize - sent : kUploadBlock;
        DWORD got = 0;
        if (!ReadFile(file.get(), block.data(), want, &got, nullptr) || got == 0) return false;
        if (!WriteAll(request.get(), block.data(), got, timeouts, deadline)) return false;
        sent += got;
        const int piecesOut = static_cast<int>(
            sent == fileSize ? (sent + kUploadPiece - 1) / kUploadPiece : sent / kUploadPiece);
        for (; stepped < piecesOut; ++stepped) report.Step();
    }
    file.reset();
    if (!WriteAll(request.get(), tail.data(), static_cast<DWORD>(tail.size()), timeouts, deadline))
        return false;

    if (answerPath) {
        answered = ReceiveOk(request.get(), timeouts, deadline) &&
                   ReadToFile(request.get(), timeouts, deadline, *answerPath, progress);
        return answered;
    }
    // The whole body went out: the upload is done whatever comes back. Its
    // answer is taken only when it came whole; the caller learns of any other
    // from the missing answer.
    std::string body;
    // An empty answer holds no line of the report service's.
    answered = ReceiveOk(request.get(), timeouts, deadline) &&
               ReadToString(request.get(), timeouts, deadline, kReportAnswerLimit, body) &&
               !body.empty();
    if (answered && answer) answer->swap(body);
    return true;
}

}  // namespace

int HttpGet(const TRVUtilities::ServerAddress& server, const std::wstring& path, size_t limit,
            const Timeouts& timeouts, std::string& body, bool secure) {
    try {
        Connection connection;
        if (!OpenSession(timeouts, connection) || !Connect(server, connection)) return 0;
        const TRVUtilities::Deadline deadline(timeouts.deadline);
        std::set<std::wstring> asked;
        std::wstring current = path;
        for (int hop = 0; hop <= kMaxRedirects; ++hop) {
            if (!asked.insert(current).second) return 0;  // a loop: back where it was
            UniqueInternet request = OpenRequest(connection, L"GET", current, secure, timeouts);
            if (!request || !SendWatched(request.get(), timeouts, deadline)) return 0;
            const DWORD status = ReceiveStatus(request.get(), timeouts, deadline);
            if (status == 200)
                return ReadToString(request.get(), timeouts, deadline, limit, body) ? 1 : 0;
            if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
                return 0;
            wchar_t location[2048];
            DWORD size = sizeof(location);
            if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_LOCATION,
                                     WINHTTP_HEADER_NAME_BY_INDEX, location, &size,
                                     WINHTTP_NO_HEADER_INDEX) ||
                !RedirectPathOnServer(location, server, secure, current))
                return 0;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int UploadFile(const std::wstring& filePath, int kind, const UploadTarget& target,
               const std::wstring* answerPath, std::string* answer,
               VostrelUtil::VostrelProgress* progress, const Timeouts& timeouts, bool* answered) {
    const Reporter report(progress);
    report.State(VostrelUtil::VRStateUploadStarted);
    bool done = false, taken = false;
    try {
        done = RunUpload(filePath, kind, target, answerPath, answer, taken, progress, timeouts,
                         report);
    } catch (const std::bad_alloc&) {
        done = false;
    }
    if (answered) *answered = taken;
    report.State(done ? VostrelUtil::VRStateUploadFinished : VostrelUtil::VRStateUploadFailed);
    return done ? 1 : 0;
}

namespace {

int FetchToFile(const TRVUtilities::ServerAddress& server, const std::wstring& path,
                const std::wstring& target, const Timeouts& timeouts,
                VostrelNet::DownloadProgress* progress, const volatile LONG* stop) {
    using VostrelNet::DownloadDone;
    using VostrelNet::DownloadFailed;
    using VostrelNet::DownloadNoLength;
    using VostrelNet::DownloadStopped;
    const auto stopped = [stop] { return stop && *stop != 0; };
    try {
        Connection connection;
        if (!OpenSession(timeouts, connection) || !Connect(server, connection))
            return DownloadNoLength;
        const TRVUtilities::Deadline deadline(timeouts.deadline);
        // The transfer may take long on a slow line, the answer's head never:
        // it comes within the deadline of any other request.
        const TRVUtilities::Deadline headDeadline(
            timeouts.deadline < kRequestDeadlineMs ? timeouts.deadline : kRequestDeadlineMs);
        UniqueInternet request = OpenRequest(connection, L"GET", path, true, timeouts);
        if (!request || !SendWatched(request.get(), timeouts, headDeadline))
            return stopped() ? DownloadStopped : DownloadNoLength;
        if (ReceiveStatus(request.get(), timeouts, headDeadline) != 200)
            return stopped() ? DownloadStopped : DownloadNoLength;
        // The length as the one reader sees it: none, or one it cannot
        // meet (not a number, too long for one, two that differ).
        TRVUtilities::AnswerFrame frame;
        if (!TRVUtilities::ReadAnswerFrame(request.get(), frame) || !frame.hasLength)
            return DownloadNoLength;
        if (!frame.lengthReadable) return DownloadFailed;
        const unsigned long long expected = frame.length;
        if (expected == 0) return DownloadNoLength;
        if (expected > kPatchMaxBytes) return DownloadFailed;
        if (stopped()) return DownloadStopped;

        bool ok = false;
        bool halted = false;
        {
            TRVUtilities::UniqueFile file(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr,
                                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                      nullptr));
            if (!file) return DownloadFailed;
            unsigned long long received = 0;
            // A patch has no form that shows its end: only its length does.
            ok = ReadBody(request.get(), timeouts, deadline, expected,
                          [&](const char* data, DWORD count) {
                              if (stopped()) {
                                  halted = true;
                                  return false;
                              }
                              DWORD written = 0;
                              if (!WriteFile(file.get(), data, count, &written, nullptr) ||
                                  written != count)
                                  return false;
                              received += count;
                              if (progress) progress->OnProgress(received, expected);
                              return true;
                          }) == TRVUtilities::BodyRead::Whole;
            if (!ok && stopped()) halted = true;
        }
        if (ok) return DownloadDone;
        return halted ? DownloadStopped : DownloadFailed;
    } catch (const std::bad_alloc&) {
        return DownloadFailed;
    }
}

}  // namespace

int DownloadToFile(const TRVUtilities::ServerAddress& server, const std::wstring& path,
                   const std::wstring& target, const Timeouts& timeouts,
                   VostrelNet::DownloadProgress* progress, const volatile LONG* stop) {
    const int result = FetchToFile(server, path, target, timeouts, progress, stop);
    // Whatever lay at the target before the call is no download either: on
    // anything but success no file is left there.
    if (result != VostrelNet::DownloadDone) DeleteFileW(target.c_str());
    return result;
}

int CheckForUpdate(const TRVUtilities::ServerAddress& server, int productType,
                   const std::wstring& version, const std::wstring& language,
                   const Timeouts& timeouts, std::wstring& reply) {
    std::string body;
    // An empty answer is no offer and no "up to date" either.
    if (!HttpGet(server, BuildUpdatePath(productType, version, language), kUpdateAnswerLimit,
                 timeouts, body, true) ||
        body.empty())
        return 0;
    reply = TRVUtilities::Utf8ToWide(body);
    return 1;
}

int GetExternalIPv4Address(const TRVUtilities::ServerAddress& server, const Timeouts& timeouts,
                           std::wstring& address) {
    std::string body;
    // A body of kAddressEchoLimit bytes or more is no address: stop reading there.
    if (!HttpGet(server, kAddressEchoPath, kAddressEchoLimit - 1, timeouts, body) || body.empty())
        return 0;
    address = TRVUtilities::Utf8ToWide(body);
    return 1;
}

int CheckRatingService(const TRVUtilities::ServerAddress& server, const std::wstring& path,
                       const std::wstring& guid, const Timeouts& timeouts) {
    std::string body;
    return HttpGet(server, BuildRatingCheckPath(path, guid), 1, timeouts, body, true) && body == "1"
               ? 1
               : 0;
}

int SendReport(const UploadTarget& target, const std::wstring& reportPath,
               std::list<std::wstring>& lines, VostrelUtil::VostrelProgress* progress,
               const Timeouts& timeouts) {
    std::string answer;
    bool answered = false;
    if (!UploadFile(reportPath, FileKindGzip, target, nullptr, &answer, progress, timeouts,
                    &answered))
        return 0;
    // Sent, but no whole answer came: no lines, which the caller sees.
    if (!answered) return 1;
    try {
        lines.splice(lines.end(), SplitAnswerLines(answer));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

TRVUtilities::ServerAddress ServerOf(const wchar_t* valueName, const wchar_t* defaultHost,
                                     unsigned short defaultPort) {
    TRVUtilities::ServerAddress address;
    TRVUtilities::ReadServerAddress(valueName, defaultHost, defaultPort, address);
    return address;
}

}  // namespace VostrelNetKit
