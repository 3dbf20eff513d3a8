#include <winsock2.h>

#include "standins/HttpStandin.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace standins {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

template <typename Condition>
bool WaitFor(Condition condition, DWORD milliseconds) {
    for (DWORD waited = 0; waited < milliseconds; waited += 25) {
        if (condition()) return true;
        Sleep(25);
    }
    return condition();
}

// A socket that no process started later inherits: a lifeline held by a
// child would keep its stand-in alive after the test program ended.
UniqueSocket NewSocket() {
    return UniqueSocket(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

// Listens on a free loopback port for the stand-in's lifeline; 0 when it cannot.
unsigned short ListenForLifeline(UniqueSocket& listener) {
    listener = NewSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof(address);
    if (!listener.valid() ||
        bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener.get(), 1) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// The stand-in's lifeline connection, taken within the time; invalid when
// none came.
UniqueSocket AcceptLifeline(const UniqueSocket& listener, DWORD milliseconds) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener.get(), &ready);
    timeval wait{static_cast<long>(milliseconds / 1000),
                 static_cast<long>(milliseconds % 1000) * 1000};
    if (select(0, &ready, nullptr, nullptr, &wait) != 1) return UniqueSocket();
    UniqueSocket line(accept(listener.get(), nullptr, nullptr));
    if (line.valid())
        SetHandleInformation(reinterpret_cast<HANDLE>(line.get()), HANDLE_FLAG_INHERIT, 0);
    return line;
}

std::wstring FullPath(const std::wstring& path) {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, buffer, nullptr);
    return n && n < MAX_PATH ? std::wstring(buffer, n) : path;
}

}  // namespace

HttpAnswer HttpAnswer::Ok(const std::string& body) {
    HttpAnswer answer;
    answer.body = body;
    return answer;
}

HttpAnswer HttpAnswer::Drop() {
    HttpAnswer answer;
    answer.action = Action::Drop;
    return answer;
}

HttpAnswer HttpAnswer::HangUp() {
    HttpAnswer answer;
    answer.action = Action::HangUp;
    return answer;
}

namespace {

// An answer of the action paced by the interval.
HttpAnswer Paced(HttpAnswer::Action action, unsigned int milliseconds) {
    HttpAnswer answer;
    answer.action = action;
    answer.stallMs = milliseconds;
    return answer;
}

}  // namespace

HttpAnswer HttpAnswer::Stall(unsigned int milliseconds) {
    return Paced(Action::Stall, milliseconds);
}

HttpAnswer HttpAnswer::Cut(const std::string& body, size_t bytesSent) {
    HttpAnswer answer;
    answer.action = Action::Cut;
    answer.body = body;
    answer.cutAfter = bytesSent;
    return answer;
}

HttpAnswer HttpAnswer::Trickle(const std::string& piece, unsigned int milliseconds, bool chunked) {
    HttpAnswer answer;
    answer.action = Action::Trickle;
    answer.body = piece;
    answer.stallMs = milliseconds;
    answer.framing = chunked ? Framing::Chunked : Framing::Close;
    return answer;
}

HttpAnswer HttpAnswer::Flood(const std::string& piece, unsigned long long times, bool announce) {
    HttpAnswer answer;
    answer.action = Action::Flood;
    answer.body = piece;
    answer.repeat = times;
    answer.contentLength = announce;
    return answer;
}

HttpAnswer HttpAnswer::TrickleHead(unsigned int milliseconds) {
    return Paced(Action::TrickleHead, milliseconds);
}

HttpAnswer HttpAnswer::EndlessHead(unsigned int milliseconds) {
    return Paced(Action::EndlessHead, milliseconds);
}

namespace {

HttpAnswer WithBody(HttpAnswer::Action action, const std::string& body) {
    HttpAnswer answer;
    answer.action = action;
    answer.body = body;
    return answer;
}

}  // namespace

HttpAnswer HttpAnswer::ResetHead() {
    return WithBody(Action::ResetHead, {});
}

HttpAnswer HttpAnswer::EndlessChunkExtensions(unsigned int milliseconds) {
    return Paced(Action::EndlessChunkExtensions, milliseconds);
}

HttpAnswer HttpAnswer::CutChunk(const std::string& body) {
    return WithBody(Action::CutChunk, body);
}

HttpAnswer HttpAnswer::NoLastChunk(const std::string& body) {
    return WithBody(Action::NoLastChunk, body);
}

HttpAnswer HttpAnswer::OversizeChunk(const std::string& body) {
    return WithBody(Action::OversizeChunk, body);
}

HttpAnswer HttpAnswer::Framed(const std::string& body, Framing framing, size_t chunkBytes,
                              size_t segmentBytes) {
    HttpAnswer answer = WithBody(Action::Framed, body);
    answer.framing = framing;
    answer.chunkBytes = chunkBytes;
    answer.segmentBytes = segmentBytes;
    return answer;
}

HttpAnswer HttpAnswer::ResetBody(const std::string& body, size_t bytesSent, bool announce) {
    HttpAnswer answer = WithBody(Action::ResetBody, body);
    answer.cutAfter = bytesSent;
    answer.contentLength = announce;
    return answer;
}

HttpAnswer HttpAnswer::Held(const std::string& body, size_t bytesFirst,
                            unsigned int milliseconds) {
    HttpAnswer answer = WithBody(Action::Held, body);
    answer.cutAfter = bytesFirst;
    answer.stallMs = milliseconds;
    return answer;
}

namespace {

// The framed answer with header lines of its own before those the framing adds.
HttpAnswer WithHeaders(HttpAnswer answer, std::vector<std::string> headers) {
    answer.headers = std::move(headers);
    return answer;
}

// The body, then the close, under the given head lines (no length of the
// stand-in's own).
HttpAnswer ClosedUnder(const std::string& body, std::vector<std::string> headers) {
    HttpAnswer answer = HttpAnswer::Ok(body);
    answer.contentLength = false;
    answer.headers = std::move(headers);
    return answer;
}

}  // namespace

std::vector<AnswerShape> WellFormedAnswers(const std::string& body) {
    using Framing = HttpAnswer::Framing;
    const std::string length = "Content-Length: " + std::to_string(body.size());
    return {
        {"Content-Length, kept alive", HttpAnswer::Framed(body, Framing::KeepAlive)},
        {"Content-Length, then the close", HttpAnswer::Framed(body, Framing::Length)},
        {"ended by the close", HttpAnswer::Framed(body, Framing::Close), true},
        {"Content-Length, kept alive, a byte per segment",
         HttpAnswer::Framed(body, Framing::KeepAlive, 0, 1)},
        {"ended by the close, a byte per segment", HttpAnswer::Framed(body, Framing::Close, 0, 1),
         true},
        {"the same Content-Length twice",
         WithHeaders(HttpAnswer::Framed(body, Framing::Length), {length})},
        {"Content-Encoding: Identity",
         WithHeaders(HttpAnswer::Framed(body, Framing::KeepAlive), {"Content-Encoding: Identity"})},
        // Blanks and tabs around a value are not part of it.
        {"Content-Length with blanks around it",
         ClosedUnder(body, {"Content-Length:  " + std::to_string(body.size()) + "  "})},
        {"Content-Length with tabs around it",
         ClosedUnder(body, {"Content-Length:\t" + std::to_string(body.size()) + "\t"})},
    };
}

std::vector<AnswerShape> AnswersNotToTake(const std::string& whole, const std::string& cut) {
    using Framing = HttpAnswer::Framing;
    // What came of a body framed by its length: always short of it.
    const size_t came = cut.size() < whole.size() ? cut.size() : whole.size() - 1;
    HttpAnswer gzip =
        HttpAnswer::Framed(std::string("\x1f\x8b\x08\x00", 4) + whole, Framing::KeepAlive);
    gzip.headers.push_back("Content-Encoding: gzip");
    HttpAnswer future = HttpAnswer::Framed(whole, Framing::KeepAlive);
    future.version = "HTTP/9.9";
    const std::string size = std::to_string(whole.size());
    const std::string more = std::to_string(whole.size() + 10);
    std::string codings;
    while (codings.size() < 60) codings += "identity, ";
    std::ostringstream chunkSize;
    chunkSize << std::hex << whole.size();
    const std::string chunked = chunkSize.str() + "\r\n" + whole + "\r\n0\r\n\r\n";
    return {
        {"chunked, one chunk", HttpAnswer::Framed(whole, Framing::Chunked)},
        {"chunked, a chunk per byte", HttpAnswer::Framed(whole, Framing::Chunked, 1)},
        {"chunked, a chunk promising 100 bytes more", HttpAnswer::CutChunk(cut)},
        {"chunked, no last chunk", HttpAnswer::NoLastChunk(cut)},
        {"chunked, a chunk size of ffffffffffffffff", HttpAnswer::OversizeChunk(whole)},
        {"short of its Content-Length", HttpAnswer::Cut(whole, came)},
        {"reset in the body, with Content-Length", HttpAnswer::ResetBody(whole, came, true)},
        {"reset in the body, without length", HttpAnswer::ResetBody(whole, came, false), true,
         true},
        {"gzip, not asked for", gzip},
        {"gzip last in a Content-Encoding of 64 characters",
         WithHeaders(HttpAnswer::Framed(whole, Framing::KeepAlive),
                     {"Content-Encoding: " + codings + "gzip"})},
        // A value too long for the platform's query is still there.
        {"chunked last in a Transfer-Encoding of 67 characters",
         ClosedUnder(chunked, {"Transfer-Encoding: " + codings + "chunked"}), true},
        {"HTTP/9.9", future},
        {"Content-Length: N, then N + 10",
         ClosedUnder(whole, {"Content-Length: " + size, "Content-Length: " + more})},
        {"Content-Length: N + 10, then N",
         ClosedUnder(whole, {"Content-Length: " + more, "Content-Length: " + size})},
        {"Content-Length: Nabc", ClosedUnder(whole, {"Content-Length: " + size + "abc"})},
        {"a Content-Length of 64 digits",
         ClosedUnder(whole, {"Content-Length: " + std::string(64, '9')})},
    };
}

bool ResetMayGoUnseen(const AnswerShape& shape) {
    return shape.resetAlone && testsupport::RunningOnWine();
}

std::string HttpRecord::Header(const std::string& name) const {
    const std::string wanted = Lower(name);
    for (const auto& [key, value] : headers)
        if (Lower(key) == wanted) return value;
    return std::string();
}

bool HttpRecord::HasHeader(const std::string& name) const {
    const std::string wanted = Lower(name);
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return Lower(header.first) == wanted; });
}

HttpRecord ParseHttpRecord(const std::string& raw) {
    HttpRecord record;
    record.raw = raw;
    size_t headEnd = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, headEnd);
    record.body = headEnd == std::string::npos ? std::string() : raw.substr(headEnd + 4);
    size_t lineEnd = head.find("\r\n");
    std::istringstream requestLine(head.substr(0, lineEnd));
    requestLine >> record.method >> record.target >> record.version;
    while (lineEnd != std::string::npos) {
        size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t valueStart = line.find_first_not_of(' ', colon + 1);
        record.headers.emplace_back(line.substr(0, colon), valueStart == std::string::npos
                                                               ? std::string()
                                                               : line.substr(valueStart));
    }
    return record;
}

void UniqueSocket::reset(UINT_PTR socket) {
    if (socket_ != kInvalid) closesocket(socket_);
    socket_ = socket;
}

HttpStandin::Winsock::Winsock() {
    WSADATA data;
    ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

HttpStandin::Winsock::~Winsock() {
    if (ready) WSACleanup();
}

std::wstring TlsAuthorityDir() {
    return FullPath(testsupport::ProgramDir() + L"\\..\\testca\\tls");
}

HttpStandin::HttpStandin(const std::vector<std::string>& tlsCertificates) {
    const std::wstring python = testsupport::DosPath("/usr/bin/python3");
    const std::string script =
        testsupport::HostPath(testsupport::ProgramDir() + L"\\httpstandin.py");
    const std::string control = testsupport::HostPath(control_.Path());
    if (python.empty() || script.empty() || control.empty()) {
        error_ = "the host paths of python3, the stand-in script or the control folder are unknown";
        return;
    }
    UniqueSocket listener;
    const unsigned short lifelinePort = winsock_.ready ? ListenForLifeline(listener) : 0;
    if (!lifelinePort) {
        error_ = "no loopback port for the stand-in's lifeline";
        return;
    }
    std::wstring arguments = L"\"" + Widen(script) + L"\" --dir \"" + Widen(control) +
                             L"\" --lifeline " + std::to_wstring(lifelinePort);
    for (const auto& name : tlsCertificates) {
        std::wstring stem = TlsAuthorityDir() + L"\\" + Widen(name);
        if (!FileExists(stem + L".pem")) {
            error_ = "TLS test authority has no certificate " + name +
                     " (run the tls_test_authority fixture)";
            return;
        }
        arguments += L" --https " + Widen(name) + L" \"" +
                     Widen(testsupport::HostPath(stem + L".pem")) + L"\" \"" +
                     Widen(testsupport::HostPath(stem + L".key")) + L"\"";
    }
    if (!testsupport::RunHostToolWithin("/usr/bin/python3", arguments,
                                        std::chrono::milliseconds(20000))) {
        error_ = "python3 could not be started within 20 s";
        return;
    }
    // Its first act: until its lifeline is held, nothing ends it with us.
    lifeline_ = AcceptLifeline(listener, 20000);
    listener.reset();
    if (!lifeline_.valid()) {
        error_ = "the stand-in did not take its lifeline within 20 s";
        return;
    }
    const std::wstring ready = control_ / L"ready";
    if (!WaitFor([&] { return FileExists(ready); }, 20000)) {
        error_ = "the stand-in did not report ready within 20 s";
        return;
    }
    std::istringstream lines(testsupport::ReadFileBytes(ready));
    std::string kind;
    unsigned long pid = 0;
    while (lines >> kind) {
        if (kind == "pid") {
            lines >> pid;
        } else if (kind == "http") {
            unsigned int port = 0;
            lines >> port;
            ports_.emplace_back("http", static_cast<unsigned short>(port));
        } else if (kind == "https") {
            std::string label;
            unsigned int port = 0;
            lines >> label >> port;
            ports_.emplace_back(label, static_cast<unsigned short>(port));
        }
    }
    pid_ = pid;
    if (!pid_) error_ = "the stand-in's ready file names no process";
}

HttpStandin::~HttpStandin() {
    Stop();
}

bool HttpStandin::Stop() {
    const bool held = lifeline_.valid();
    lifeline_.reset();
    if (!pid_) return true;
    const std::wstring stopped = control_ / L"stopped";
    // The cut lifeline ends it; should that not come through, its id does
    // (python itself sends the signal: no other host tool is needed).
    bool gone = held && WaitFor([&] { return FileExists(stopped); }, 10000);
    if (!gone && testsupport::RunHostToolWithin("/usr/bin/python3",
                                                L"-c \"import os, signal; os.kill(" +
                                                    std::to_wstring(pid_) + L", signal.SIGTERM)\"",
                                                std::chrono::milliseconds(10000)))
        gone = WaitFor([&] { return FileExists(stopped); }, 10000);
    pid_ = 0;
    return gone;
}

unsigned short HttpStandin::Port(const std::string& listener) const {
    for (const auto& [label, port] : ports_)
        if (label == listener) return port;
    return 0;
}

std::wstring HttpStandin::Host(const std::string& listener) const {
    return L"localhost:" + std::to_wstring(Port(listener));
}

bool HttpStandin::Script(const std::string& target, const HttpAnswer& answer) {
    static const char* const kActions[] = {"respond",      "drop",          "stall",
                                           "cut",          "hangup",        "console",
                                           "trickle",      "flood",         "trickle-head",
                                           "endless-head", "reset-head",    "chunk-extensions",
                                           "cut-chunk",    "no-last-chunk", "oversize-chunk",
                                           "framed",       "reset-body",    "held"};
    static const char* const kFramings[] = {"keep-alive", "length", "close", "chunked"};
    std::string text =
        "path " + target + "\naction " + kActions[static_cast<int>(answer.action)] + "\nstatus " +
        answer.status + "\nlength " + (answer.contentLength ? "auto" : "none") + "\nstall-ms " +
        std::to_string(answer.stallMs) + "\ncut-after " + std::to_string(answer.cutAfter) +
        "\nrepeat " + std::to_string(answer.repeat) + "\nversion " + answer.version + "\nframing " +
        kFramings[static_cast<int>(answer.framing)] + "\nchunk-bytes " +
        std::to_string(answer.chunkBytes) + "\nsegment-bytes " +
        std::to_string(answer.segmentBytes) + "\n";
    for (const auto& header : answer.headers) text += "header " + header + "\n";
    text += "\n" + answer.body;
    CreateDirectoryW((control_ / L"answers").c_str(), nullptr);
    wchar_t name[32];
    swprintf(name, 32, L"%06u", ++answers_);
    const std::wstring file = control_ / (L"answers\\" + std::wstring(name) + L".answer");
    const std::wstring temporary = file + L".tmp";
    return testsupport::WriteFileBytes(temporary, text) &&
           MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool HttpStandin::Release() {
    const std::wstring file = control_ / L"release";
    return testsupport::WriteFileBytes(file, "release\n");
}

bool HttpStandin::HoldHandshakes(unsigned int milliseconds) {
    const std::wstring file = control_ / L"handshake";
    const std::wstring temporary = file + L".tmp";
    const std::string mode =
        milliseconds == 0 ? "stall\n" : "trickle " + std::to_string(milliseconds) + "\n";
    return testsupport::WriteFileBytes(temporary, mode) &&
           MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::vector<HttpRecord> HttpStandin::Records() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((control_ / L"requests\\*.meta").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do names.push_back(found.cFileName);
        while (FindNextFileW(find, &found));
        FindClose(find);
    }
    std::sort(names.begin(), names.end());
    std::vector<HttpRecord> records;
    for (const auto& name : names) {
        const std::wstring stem = control_ / (L"requests\\" + name.substr(0, name.size() - 5));
        HttpRecord record = ParseHttpRecord(testsupport::ReadFileBytes(stem + L".raw"));
        std::istringstream meta(testsupport::ReadFileBytes(stem + L".meta"));
        std::string key;
        while (meta >> key) {
            if (key == "listener") meta >> record.listener;
            if (key == "handshake") {
                int handshake = 0;
                meta >> handshake;
                record.handshake = handshake != 0;
            }
            if (key == "complete") {
                int complete = 0;
                meta >> complete;
                record.complete = complete != 0;
            }
        }
        std::istringstream gone(testsupport::ReadFileBytes(stem + L".gone"));
        while (gone >> key) {
            if (key == "head-bytes") gone >> record.headBytesSent;
            if (key == "ms") gone >> record.headMs;
        }
        records.push_back(std::move(record));
    }
    return records;
}

HttpRecord HttpStandin::WaitForHeadEnd(const std::string& target, DWORD milliseconds) const {
    HttpRecord last;
    WaitFor(
        [&] {
            const std::vector<HttpRecord> records = Records(target);
            if (!records.empty()) last = records.back();
            return last.headMs >= 0;
        },
        milliseconds);
    return last;
}

std::vector<HttpRecord> HttpStandin::Records(const std::string& target) const {
    std::vector<HttpRecord> all = Records(), matching;
    for (auto& record : all)
        if (record.target == target) matching.push_back(std::move(record));
    return matching;
}

}  // namespace standins
