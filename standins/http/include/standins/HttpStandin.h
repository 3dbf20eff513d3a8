#pragma once
// Test side of the loopback HTTP/HTTPS stand-in (httpstandin.py beside the
// test programs). Each object starts its own stand-in process on free ports
// and stops it; parallel test programs never share a port. The stand-in
// holds a connection to the test program (its lifeline) and ends when that
// connection ends: when the object stops it, and when the test program ends
// in any way, killed included, since the connection goes with the process.
//
//   standins::HttpStandin server({"localhost"});      // HTTP plus one HTTPS port
//   server.Script("/form", standins::HttpAnswer::Ok("1"));
//   ... client posts to server.Host() or server.Host("localhost") ...
//   auto records = server.Records("/form");           // raw requests as received
//
// HTTPS listeners name certificates of the TLS test authority (TlsAuthorityDir):
//   "localhost"  issued for localhost by the planted root   -> trusted
//   "untrusted"  issued for localhost by another authority  -> unknown authority
//   "wronghost"  issued by the planted root for another host -> wrong host name
//   "expired"    issued for localhost by the planted root, expired in 2020
// Clients must connect to the host name "localhost" (Wine checks the name).

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "testsupport/TestSupport.h"

namespace standins {

// What the stand-in does with a request for one target.
struct HttpAnswer {
    // Console: the stand-in answers as a management console (TarvoConsole.h).
    enum class Action {
        Respond,
        Drop,
        Stall,
        Cut,
        HangUp,
        Console,
        Trickle,
        Flood,
        TrickleHead,
        EndlessHead,
        ResetHead,
        EndlessChunkExtensions,
        CutChunk,
        NoLastChunk,
        OversizeChunk,
        Framed,
        ResetBody,
        Held
    };
    // Where a Framed answer's body ends, as real servers mark it.
    enum class Framing {
        KeepAlive,  // Content-Length and "Connection: keep-alive"; the connection stays open
        Length,     // Content-Length and "Connection: close"; then the close
        Close,      // no length, "Connection: close": the close ends the body
        Chunked,    // chunked with its last chunk; the connection stays open
    };
    Action action = Action::Respond;
    std::string version = "HTTP/1.1";  // of the status line
    std::string status = "200 OK";
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    bool contentLength = true;  // false: no Content-Length; the connection closes after the body
    unsigned int stallMs = 30000;
    size_t cutAfter = 0;
    unsigned long long repeat = 0;
    Framing framing = Framing::KeepAlive;
    size_t chunkBytes = 0;    // Chunked: body bytes per chunk (0: one chunk)
    size_t segmentBytes = 0;  // not 0: the whole answer goes out this many bytes per send

    static HttpAnswer Ok(const std::string& body);
    // Reads the request, then closes the connection without a byte of answer.
    static HttpAnswer Drop();
    // Resets the connection as soon as the request head is in, before its
    // body: the client's body writes fail.
    static HttpAnswer HangUp();
    // Answers nothing for the given time, then closes.
    static HttpAnswer Stall(unsigned int milliseconds);
    // Announces the whole body but sends only its first bytes, then closes.
    static HttpAnswer Cut(const std::string& body, size_t bytesSent);
    // A body that never ends: the piece once every interval until the client
    // goes away; chunked, or (chunked false) without length, as a body the
    // close would end.
    static HttpAnswer Trickle(const std::string& piece, unsigned int milliseconds,
                              bool chunked = true);
    // The piece sent times times as fast as the client takes it, with its
    // Content-Length or (announce false) without one, closing at the end.
    static HttpAnswer Flood(const std::string& piece, unsigned long long times, bool announce);
    // The status line, then one byte of a header line once every interval,
    // never ending.
    static HttpAnswer TrickleHead(unsigned int milliseconds);
    // The status line, then a header line of 1,000 bytes once every
    // interval, never ending.
    static HttpAnswer EndlessHead(unsigned int milliseconds);
    // The status line and half a header line, then a reset of the connection.
    static HttpAnswer ResetHead();
    // A chunked head, then a chunk-size line whose extensions never end:
    // 100 bytes of them once every interval.
    static HttpAnswer EndlessChunkExtensions(unsigned int milliseconds);
    // Chunked bodies that end early, each then closed: one chunk announcing
    // 100 bytes more than the body; the body as one whole chunk without the
    // last chunk; a chunk size of ffffffffffffffff before the body.
    static HttpAnswer CutChunk(const std::string& body);
    static HttpAnswer NoLastChunk(const std::string& body);
    static HttpAnswer OversizeChunk(const std::string& body);
    // A well-formed answer framed as given; with segmentBytes the head and
    // body go out a few bytes per TCP segment, each sent on its own.
    static HttpAnswer Framed(const std::string& body, Framing framing, size_t chunkBytes = 0,
                             size_t segmentBytes = 0);
    // The head (with the whole body's Content-Length, or with announce false
    // none), the first bytes of the body, then a reset of the connection.
    static HttpAnswer ResetBody(const std::string& body, size_t bytesSent, bool announce);
    // The head with the whole body's Content-Length and the body's first
    // bytes; the rest only once the test lets it go (HttpStandin::Release),
    // then the close. Held at most the given time, then closed unsent.
    static HttpAnswer Held(const std::string& body, size_t bytesFirst,
                           unsigned int milliseconds = 60000);
};

// A named answer of a table of answers.
struct AnswerShape {
    std::string what;
    HttpAnswer answer;
    bool lengthless = false;  // no Content-Length: only the close ends it
    // Cut short with only a reset to tell (no length to count against).
    bool resetAlone = false;
};

// Whether a client here may miss the shape's reset and read what came as an
// answer the close ended. Wine (8.0) loses a reset that reaches the
// connection while no read of it waits: the next read gives 0 as after a
// close, and nothing left on the socket tells otherwise; one that comes
// while a read waits fails that read. So whether a client sees it turns on
// the client's own timing (a reset at once is never seen, one 0.2 s after
// the last bytes nearly always). Windows fails the read either way. Where
// the cut, ended by the close, is an answer a client would take, the shape
// cannot be held to a result while this holds.
bool ResetMayGoUnseen(const AnswerShape& shape);

// The body in every framing a server uses for an answer to an HTTP/1.0
// request, each well-formed: its Content-Length on a kept connection or
// before the close, the close alone, and both sent a byte per TCP segment;
// also its Content-Length twice, "Content-Encoding: Identity" (no coding,
// in another case), and its Content-Length with blanks or tabs around it
// (then the close).
std::vector<AnswerShape> WellFormedAnswers(const std::string& body);

// Answers a client that asks in HTTP/1.0 must never take as the body: whole
// chunked ones (one chunk; a chunk per byte; named last in a Transfer-Encoding
// longer than 63 characters, then the close), which no server may send to such
// a request and whose end the platform does not show; chunked ones cut short
// (a chunk promising more, no last chunk, an unreadable chunk size); the
// whole one short of its Content-Length, or reset in its body with and without
// one (cut: what came of it; without one the reset alone tells, see
// ResetMayGoUnseen); in a content coding nobody asked for (gzip,
// also named last in a value longer than 63 characters); in a version that
// is not read; with a length nobody could meet, each with the whole body
// before the close: two that differ (either way round), the length followed
// by letters ("12abc"), 64 digits.
std::vector<AnswerShape> AnswersNotToTake(const std::string& whole, const std::string& cut);

// One request as the stand-in received it.
struct HttpRecord {
    std::string listener;   // "http" or the certificate name of the HTTPS port
    bool complete = false;  // false: the client went away before the whole body came
    std::string raw;        // every byte as it came off the wire
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A TLS handshake the stand-in held (HttpStandin::HoldHandshakes): no
    // request came, the record only tells how long the client stayed.
    bool handshake = false;
    // An answer that never ended (a head, chunk extensions, a trickled body,
    // a held handshake) or a flood the client left before its end: bytes of
    // it sent, and how long the client stayed (milliseconds), once the
    // stand-in saw it go; -1 before (and for a flood sent to its end).
    long long headBytesSent = -1;
    long long headMs = -1;

    // First header of that name (case-insensitive); empty when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// Splits raw request bytes into request line, headers and body.
HttpRecord ParseHttpRecord(const std::string& raw);

// An owned socket (closed with it); the invalid value is INVALID_SOCKET.
class UniqueSocket {
public:
    UniqueSocket() = default;
    explicit UniqueSocket(UINT_PTR socket) : socket_(socket) {}
    ~UniqueSocket() { reset(); }
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;
    UniqueSocket(UniqueSocket&& other) noexcept : socket_(other.socket_) {
        other.socket_ = kInvalid;
    }
    UniqueSocket& operator=(UniqueSocket&& other) noexcept {
        if (this != &other) {
            reset(other.socket_);
            other.socket_ = kInvalid;
        }
        return *this;
    }
    UINT_PTR get() const { return socket_; }
    bool valid() const { return socket_ != kInvalid; }
    void reset(UINT_PTR socket = kInvalid);

private:
    static constexpr UINT_PTR kInvalid = ~static_cast<UINT_PTR>(0);
    UINT_PTR socket_ = kInvalid;
};

class HttpStandin {
public:
    explicit HttpStandin(const std::vector<std::string>& tlsCertificates = {});
    ~HttpStandin();
    HttpStandin(const HttpStandin&) = delete;
    HttpStandin& operator=(const HttpStandin&) = delete;

    bool Started() const { return pid_ != 0; }
    const std::string& Error() const { return error_; }
    unsigned long Pid() const { return pid_; }
    // The folder through which the test and the server talk.
    const std::wstring& ControlDir() const { return control_.Path(); }

    // Port of the plain listener ("http") or of an HTTPS certificate; 0 if none.
    unsigned short Port(const std::string& listener = "http") const;
    // "localhost:<port>" of that listener, as a client's host setting takes it.
    std::wstring Host(const std::string& listener = "http") const;

    // Answer for every later request to exactly this target ("*": any target
    // without its own answer). The latest script for a target wins.
    bool Script(const std::string& target, const HttpAnswer& answer);

    // Holds every later TLS handshake, until the client goes away: the
    // server's handshake bytes one at a time, one every interval, or with an
    // interval of 0 none at all (the client's hello is read, never answered).
    bool HoldHandshakes(unsigned int milliseconds);
    // Lets the rest of the held answer (HttpAnswer::Held) go.
    bool Release();

    // Requests received so far, in arrival order; all, or those for one target.
    std::vector<HttpRecord> Records() const;
    std::vector<HttpRecord> Records(const std::string& target) const;
    // The last request for the target once the stand-in saw its client leave
    // an answer that never ends, or a flood before its end (headMs set); waits
    // up to the given time, and gives what it has (headMs -1) when the client
    // stayed longer.
    HttpRecord WaitForHeadEnd(const std::string& target, DWORD milliseconds) const;

    // Ends the process (its lifeline cut, else by its id) and waits for it to
    // go; also done by the destructor.
    bool Stop();

private:
    // Winsock for the lifeline, as long as the object lives (declared first:
    // it outlives the sockets).
    struct Winsock {
        Winsock();
        ~Winsock();
        Winsock(const Winsock&) = delete;
        Winsock& operator=(const Winsock&) = delete;
        bool ready = false;
    } winsock_;
    UniqueSocket lifeline_;
    testsupport::TempDir control_;
    unsigned long pid_ = 0;
    std::vector<std::pair<std::string, unsigned short>> ports_;
    unsigned int answers_ = 0;
    std::string error_;
};

// Folder of the TLS test authority's files (made by the test fixture
// "tls_test_authority" before any test program that needs it runs).
std::wstring TlsAuthorityDir();

}  // namespace standins
