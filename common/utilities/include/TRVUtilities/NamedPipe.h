#pragma once
// One end of a local message-mode named pipe ("\\.\pipe\" + name) between two
// processes. The ends exchange 32-bit numbers (one 4-byte message each) and
// wide texts (a chunk count, then that many messages holding the UTF-16 units
// and a NUL, each at most the sender's buffer size). The server end is
// non-blocking and polls, so another thread can end its waits with Stop.

#include <windows.h>

#include <string>

#include "TRVUtilities/Handles.h"

namespace TRVUtilities {

class TRVNamedPipe {
public:
    // What a peer may send as one text: at most this many bytes in all, and
    // so at most kMaxChunkCount chunks (every chunk but the last carries at
    // least 4 bytes). A larger announcement or text is refused.
    static constexpr DWORD kMaxTextBytes = 16 * 1024 * 1024;
    static constexpr DWORD kMaxChunkCount = kMaxTextBytes / 4 + 1;

    TRVNamedPipe();
    ~TRVNamedPipe();
    TRVNamedPipe(const TRVNamedPipe&) = delete;
    TRVNamedPipe& operator=(const TRVNamedPipe&) = delete;

    // Bytes: pipe buffers, largest chunk written, read size. At least 4; an
    // odd size is taken one lower, so no chunk or read ends inside a UTF-16 unit.
    void SetBufferSize(DWORD size);
    DWORD GetBufferSize() const { return bufferSize_; }

    // Server end: a single local instance (remote clients refused, and no
    // second server may take the name). 0 when a handle is already open.
    int Create(const std::wstring& name);
    // Client end: opens the pipe in message read mode. 0 when a handle is
    // already open, no server listens, or the mode cannot be set.
    int Open(const std::wstring& name);
    // Server end: waits until a client has connected; 0 on a timeout, an
    // error or Stop.
    int WaitForClient();

    int WriteRaw(const void* bytes, DWORD count);
    int WriteDWORD(DWORD value);
    int WriteString(const std::wstring& text);
    // The number read, or 0 when none could be read.
    DWORD ReadDWORD();
    // One text; `out` is assigned only on success.
    int ReadString(std::wstring& out);

    // Ends every wait, read and connection attempt until ResetStop.
    void Stop();
    void ResetStop();
    int IsStopped() const;

private:
    int WriteMessage(const void* bytes, DWORD count, DWORD& written);
    int ReadChunk(std::wstring& text, DWORD& totalBytes);
    bool HasHandle() const { return handle_.valid(); }

    DWORD bufferSize_ = 1024;
    DWORD connectPollInterval_ = 100;
    DWORD connectTimeout_ = 0;
    DWORD openTimeout_ = 0;
    DWORD readRetryInterval_ = 100;
    UniqueFile handle_;
    int stop_ = 0;
    mutable CRITICAL_SECTION lock_;
};

}  // namespace TRVUtilities
