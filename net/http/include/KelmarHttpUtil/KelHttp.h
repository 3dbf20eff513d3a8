#pragma once
// KelmarHttpUtil: posts HTML forms over WinHTTP and hands back the answer.
//
// Calling order: construct a KelHttp; OpenConnection; CreateRequest;
// AddValue / AddFile in the order the fields are to appear; Send;
// GetResponse, or GetResponseLength and Read; DestroyRequest; CloseConnection
// (or the destructor). Requests are created and released by the library
// (CreateRequest / DestroyRequest), never deleted by the caller.
//
// No operation throws; every failure is one of the result codes below.

#include <windows.h>
#include <winhttp.h>

#include <string>

#include "KelmarHttpUtil/KelHttpCodes.h"
#include "TRVUtilities/Handles.h"

#ifdef KELMARHTTPUTIL_EXPORTS
#define KELHTTP_API __declspec(dllexport)
#else
#define KELHTTP_API __declspec(dllimport)
#endif

// A form request. Reached through its virtual functions only; the one
// implementation lives inside the library.
class KELHTTP_API KelHttpRequest {
public:
    explicit KelHttpRequest(const std::wstring& target);
    virtual ~KelHttpRequest();

    KelHttpRequest(const KelHttpRequest&) = delete;
    KelHttpRequest& operator=(const KelHttpRequest&) = delete;

    // Sends the form once: url-encoded while every part is a value without '&'
    // or '%', multipart otherwise. 8 without parts.
    virtual unsigned int Send() = 0;
    // The whole stored answer as text (wide: decoded from the library's UTF-8),
    // cut at its first zero byte. 8 when the answer is empty or already read.
    virtual unsigned int GetResponse(std::wstring& text) = 0;
    virtual unsigned int GetResponse(std::string& text) = 0;
    // The next bytes of the stored answer; 7 at its end, 8 when it is empty.
    virtual unsigned int Read(void* destination, unsigned int length, unsigned int& got) = 0;
    // A form value; an empty value gives 6 and adds nothing.
    virtual unsigned int AddValue(const std::wstring& name, const std::wstring& value) = 0;
    virtual unsigned int AddValue(const std::string& name, const std::string& value) = 0;
    // A file part; an empty content type takes the extension's registered
    // "Content Type", else "text/plain".
    virtual unsigned int AddFile(const std::wstring& name, const std::wstring& path,
                                 const std::wstring& contentType) = 0;
    // Bytes of the stored answer (0 for a request that keeps none).
    virtual unsigned int GetResponseLength() = 0;
    // The HTTP status of the answer's head (200, 404, ...); 0 while no head
    // was received. The library reads every answer whatever its status; a
    // caller to whom only a success counts asks here.
    virtual unsigned int GetStatusCode() = 0;

    const std::wstring& GetTarget() const;

private:
    std::wstring target_;
};

// WinHTTP handles: null when invalid.
namespace KelHttpDetail {
struct WinHttpCloseFn {
    void operator()(HINTERNET handle) const noexcept { ::WinHttpCloseHandle(handle); }
};
using UniqueInternet = TRVUtilities::UniqueResource<HINTERNET, WinHttpCloseFn,
                                                    TRVUtilities::detail::NullValue<HINTERNET>>;
}  // namespace KelHttpDetail

class KelBuffer;

// Every request ends within this time from its send, however slowly the
// server answers (each wait is cut to what is left).
constexpr unsigned int kKelRequestDeadlineMs = 120000;
// Answers are read up to this many bytes unless the caller sets a limit of
// its own; one byte more fails the request while it is read.
constexpr unsigned long long kKelDefaultAnswerLimit = 1024 * 1024;

// One WinHTTP session to one host.
class KELHTTP_API KelHttp {
public:
    KelHttp();  // user agent "KelHttp App"
    explicit KelHttp(const std::wstring& userAgent);
    ~KelHttp();

    KelHttp(const KelHttp&) = delete;
    KelHttp& operator=(const KelHttp&) = delete;

    // host is a name, optionally followed by ":port"; without a port HTTPS
    // goes to 443 and HTTP to 80. The session must be closed when called.
    unsigned int OpenConnection(const std::wstring& host, int secure);
    unsigned int CloseConnection();  // always 0

    // A POST request for the target whose answer is kept in memory; null on failure.
    KelHttpRequest* CreateRequest(const std::wstring& target);
    // The same, the answer body written to the file (created or truncated at
    // the first byte of the answer); null on failure.
    KelHttpRequest* CreateRequest(const std::wstring& target, const std::wstring& responsePath);
    void DestroyRequest(KelHttpRequest* request);  // null is ignored

    // Milliseconds; applied at once to an open session (result ignored).
    void SetResolveTimeout(int milliseconds);
    void SetConnectionTimeout(int milliseconds);
    void SetSendTimeout(int milliseconds);
    void SetReceiveTimeout(int milliseconds);
    // For requests created afterwards: the overall deadline (milliseconds)
    // and the most answer bytes kept; more gives AnswerTooLarge, the deadline
    // DeadlinePassed.
    void SetRequestDeadline(unsigned int milliseconds);
    void SetAnswerLimit(unsigned long long bytes);

protected:
    // Takes ownership of the buffer (null: a request that only waits for the
    // answer's headers); the buffer is released on failure too.
    KelHttpRequest* CreateRequestWithBuffer(const std::wstring& target, KelBuffer* buffer);
    unsigned int ApplyTimeoutChange();

private:
    KelHttpDetail::UniqueInternet session_;
    KelHttpDetail::UniqueInternet connection_;
    int secure_ = 0;
    std::wstring host_;
    std::wstring userAgent_;
    int resolveTimeout_ = 0;
    int connectTimeout_ = 60000;
    int sendTimeout_ = 30000;
    int receiveTimeout_ = 30000;
    unsigned int deadlineMs_ = kKelRequestDeadlineMs;
    unsigned long long answerLimit_ = kKelDefaultAnswerLimit;
};
