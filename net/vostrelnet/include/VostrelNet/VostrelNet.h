#pragma once
// VostrelNet: the few network tasks of the user interface and the protection
// service (update check, external address, rating-service check, adapter and
// workgroup, report and survey uploads with progress).
//
// Every function returns 1 for success and 0 for failure and writes its
// out-parameters only on success. Strings and line lists that cross into
// this library come from AllocString / CreateMultiLineResponse and go back
// through DeallocString / DestroyMultiLineResponse. Each call opens its own
// WinHTTP session and closes it before it returns; nothing is retried.
//
// The outside servers have built-in hosts; an administrator may point each
// one elsewhere ("host" or "host:port", TRVUtilities/ServerAddress.h).

#include <windows.h>

#include <string>
#include <vector>

#include "VostrelUtil/VostrelProgress.h"

#ifdef VOSTRELNET_EXPORTS
#define VOSTRELNET_API __declspec(dllexport)
#else
#define VOSTRELNET_API __declspec(dllimport)
#endif

namespace VostrelNet {

// 3 selects the management-console product's update server, any other value
// the main product's (the user interface passes 2).
enum VostrelProductType : int {
    VostrelProductMain = 2,
    VostrelProductConsole = 3,
};

// Reply lines of the report server, in arrival order.
class VOSTRELNET_API MultiLineResponse {
public:
    MultiLineResponse();
    ~MultiLineResponse();

    void AddLine(const std::wstring& line);  // appends a copy
    unsigned long long GetLineCount() const;
    // index must be below GetLineCount(); past the end an empty line.
    const std::wstring& GetLine(unsigned long long index) const;

private:
    std::vector<std::wstring> lines_;
};

// A progress sink that turns calls into window messages, sent with
// SendMessageW (handled before the call returns). A null window sends nothing.
// A window shows a whole percentage and a state: position and state messages
// go out only when what the window shows changes (a step that leaves the
// percentage as it was sends nothing; one that changes it sends the position
// message with the new position). Range and step messages always go out.
class VOSTRELNET_API VostrelProgressNet : public VostrelUtil::VostrelProgress {
public:
    // A step goes out as a position message: stepItMessage is taken for the
    // callers' sake and never sent.
    VostrelProgressNet(HWND window, UINT posMessage, UINT rangeMessage, UINT stepMessage,
                       UINT stepItMessage, UINT stateMessage);
    ~VostrelProgressNet() override;

    // SetState, SetRange, SetStep, SetPos in this order.
    void SetValues(int state, int pos, int lower, int upper, int step) override;
    void SetPos(int pos) override;                 // wParam pos
    void SetRange(int lower, int upper) override;  // wParam lower, lParam upper
    void SetState(int state) override;             // wParam state
    void SetStep(int step) override;               // wParam step
    void StepIt() override;                        // position += step

private:
    void Send(UINT message, WPARAM wParam, LPARAM lParam) const;
    // What the window shows of a position: its whole percentage of the
    // range, or the position itself while no range is known.
    long long Shown(long long pos) const;
    void Show(long long pos);

    long long lower_ = 0;
    long long upper_ = 0;
    long long pos_ = 0;
    long long step_ = 0;
    bool shown_ = false;  // a position message went out since the last range
    long long shownValue_ = 0;
    bool stateSent_ = false;
    int state_ = 0;

    HWND window_;
    UINT posMessage_;
    UINT rangeMessage_;
    UINT stepMessage_;
    UINT stateMessage_;
};

// GET of the update query on the product's update server over HTTPS, its
// certificate validated (a forged offer could bring an old patch back); on
// HTTP 200 the body (UTF-8) replaces *reply, passed on unchecked; an empty
// body is no answer. Every call here asks in HTTP/1.0 and takes an answer of
// HTTP/1.0 or 1.1 only when it came whole: by its Content-Length, or without
// one up to the close. A chunked answer (which a server must not give to such
// a request, and whose end the platform does not show) and one in a content
// coding (none is asked for) are refused.

VOSTRELNET_API int CheckForUpdate(VostrelProductType product, const wchar_t* version,
                                  const wchar_t* language, std::wstring* reply);
// The computer's external IPv4 address as the address-echo server sees it
// (an HTTP 200 body of 1 to 17 bytes).
VOSTRELNET_API int GetExternalIPv4Address(std::wstring* address);
// 1 exactly when the rating service at host ("host" or "host:port", 443 by
// default) answers the check at path over HTTPS, its certificate valid, with
// HTTP 200 and the body "1". The query carries the machine's identifier.
VOSTRELNET_API int CheckProxyConnection(const wchar_t* host, const wchar_t* path);
// The adapter of the machine's own connection (the first IPv4 adapter that
// is up and is neither the loopback nor a tunnel): its address replaces *address, its
// physical address ("00-1A-2B-3C-4D-5E") is appended to *physicalAddress.
VOSTRELNET_API int GetAdapterInfo(std::wstring* address, std::wstring* physicalAddress);
// The workgroup (*isWorkgroup 1) or domain (*isWorkgroup 0) name; 1 when the
// join state could be read (an unjoined computer leaves both untouched).
VOSTRELNET_API int GetWorkgroupInfo(std::wstring* name, int* isWorkgroup);
// Uploads the compressed report to the report server: 1 once the whole report
// went out, also when no answer can be read. The answer's lines (cut at line
// feeds, carriage returns kept) are appended to *lines only when an HTTP 200
// answer came whole; a broken answer adds none.
VOSTRELNET_API int SendReportToRapsel(const wchar_t* reportPath, MultiLineResponse* lines,
                                      VostrelUtil::VostrelProgress* progress);
// Uploads the compressed survey to host ("host" or "host:port") and path; the
// answer body goes to answerPath (removed before the upload starts), written
// only once it came whole and is not empty; else 0.
VOSTRELNET_API int SendSurveyFile(const wchar_t* host, const wchar_t* path,
                                  const wchar_t* surveyPath, const wchar_t* answerPath,
                                  VostrelUtil::VostrelProgress* progress);

// Results of DownloadUpdateFile.
enum DownloadResult : int {
    DownloadDone = 0,
    // The server could not be reached, or answered without HTTP 200 and a
    // length above 0.
    DownloadNoLength = 2,
    DownloadFailed = 3,
    DownloadStopped = 4,
};

// Told of a download's progress from the downloading thread.
class VOSTRELNET_API DownloadProgress {
public:
    virtual ~DownloadProgress();
    // After each chunk written: bytes so far of the announced length.
    virtual void OnProgress(unsigned long long received, unsigned long long expected) = 0;
};

// Downloads the update file fileName ("/updates/" + name on the main
// product's update server, over HTTPS with a validated certificate) into
// targetPath, replacing what is there. The name must be a plain file name.
// *stop non-zero (set from another thread) ends the transfer before its next
// chunk. A DownloadResult; on anything but DownloadDone no file is left.
VOSTRELNET_API int DownloadUpdateFile(const wchar_t* fileName, const wchar_t* targetPath,
                                      DownloadProgress* progress, const volatile LONG* stop);

VOSTRELNET_API std::wstring* AllocString();             // null when memory is short
VOSTRELNET_API void DeallocString(std::wstring* text);  // null is ignored
VOSTRELNET_API MultiLineResponse* CreateMultiLineResponse();
VOSTRELNET_API void DestroyMultiLineResponse(MultiLineResponse* lines);

}  // namespace VostrelNet
