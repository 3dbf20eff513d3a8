#include "TRVUtilities/NamedPipe.h"

#include <vector>

#include "TRVUtilities/Log.h"
#include "TRVUtilities/Text.h"

namespace TRVUtilities {

namespace {

std::wstring PipePath(const std::wstring& name) {
    return L"\\\\.\\pipe\\" + name;
}

void LogFailure(const wchar_t* operation, const std::wstring& what) {
    ProgramLog.Write(std::wstring(L"ERROR(TRVNamedPipe::") + operation + L"): " + what, 1, 1, 0);
}

class Lock {
public:
    explicit Lock(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
    ~Lock() { LeaveCriticalSection(&cs_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CRITICAL_SECTION& cs_;
};

}  // namespace

TRVNamedPipe::TRVNamedPipe() {
    InitializeCriticalSection(&lock_);
}

TRVNamedPipe::~TRVNamedPipe() {
    handle_.reset();
    DeleteCriticalSection(&lock_);
}

void TRVNamedPipe::SetBufferSize(DWORD size) {
    // Texts travel as UTF-16 units; an odd size would split one unit between
    // two chunks (or two reads), and the reader would drop its halves.
    bufferSize_ = size < 4 ? 4 : size & ~static_cast<DWORD>(1);
}

int TRVNamedPipe::Create(const std::wstring& name) {
    if (HasHandle()) return 0;
    // Local peers only, and the name must be new: nobody can have created it
    // before us to catch our clients.
    handle_.reset(CreateNamedPipeW(
        PipePath(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        bufferSize_, bufferSize_, 0, nullptr));
    if (!HasHandle()) return 0;
    // Systems that ignore the first-instance flag (Wine does) hand out one more
    // instance of a pipe somebody else created; its instance limit is theirs.
    DWORD maxInstances = 0;
    if (!GetNamedPipeInfo(handle_.get(), nullptr, nullptr, nullptr, &maxInstances) ||
        maxInstances != 1) {
        handle_.reset();
        LogFailure(L"Create", L"pipe name " + name + L" belongs to another server");
        return 0;
    }
    return 1;
}

int TRVNamedPipe::Open(const std::wstring& name) {
    if (HasHandle()) return 0;
    const std::wstring path = PipePath(name);
    DWORD elapsed = 0;
    for (;;) {
        if (IsStopped()) return 0;
        // Identification level only: the server cannot act as this process.
        handle_.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                  nullptr));
        if (HasHandle()) break;
        Sleep(100);
        elapsed += 100;
        if (elapsed >= openTimeout_) return 0;
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    return SetNamedPipeHandleState(handle_.get(), &mode, nullptr, nullptr) ? 1 : 0;
}

int TRVNamedPipe::WaitForClient() {
    if (!HasHandle()) return 0;
    DWORD elapsed = 0;
    while (!IsStopped()) {
        if (ConnectNamedPipe(handle_.get(), nullptr)) return 1;
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) return 1;
        if (error != ERROR_PIPE_LISTENING && error != ERROR_IO_PENDING) return 0;
        Sleep(connectPollInterval_);
        elapsed += connectPollInterval_;
        if (connectTimeout_ != 0 && elapsed >= connectTimeout_) return 0;
    }
    return 0;
}

int TRVNamedPipe::WriteMessage(const void* bytes, DWORD count, DWORD& written) {
    for (;;) {
        written = 0;
        if (!WriteFile(handle_.get(), bytes, count, &written, nullptr)) return 0;
        // The non-blocking server end reports success with nothing written
        // while the pipe is full: wait for the reader instead of losing the
        // message.
        if (written != 0 || count == 0) return 1;
        if (IsStopped()) return 0;
        Sleep(readRetryInterval_);
    }
}

int TRVNamedPipe::WriteRaw(const void* bytes, DWORD count) {
    if (!HasHandle()) return 0;
    DWORD written = 0;
    return WriteMessage(bytes, count, written) && written == count ? 1 : 0;
}

int TRVNamedPipe::WriteDWORD(DWORD value) {
    return WriteRaw(&value, sizeof value);
}

int TRVNamedPipe::WriteString(const std::wstring& text) {
    if (!HasHandle()) return 0;
    const unsigned long long total = 2ULL * (text.size() + 1);
    if (total > kMaxTextBytes) {
        LogFailure(L"WriteString", L"text too long for one message");
        return 0;
    }
    const DWORD count = static_cast<DWORD>((total + bufferSize_ - 1) / bufferSize_);
    if (!WriteDWORD(count)) return 0;

    const BYTE* data = reinterpret_cast<const BYTE*>(text.c_str());
    unsigned long long sent = 0;
    while (sent < total) {
        const DWORD piece = static_cast<DWORD>(total - sent < bufferSize_
                                                   ? total - sent
                                                   : static_cast<unsigned long long>(bufferSize_));
        DWORD written = 0;
        if (!WriteMessage(data + sent, piece, written)) return 0;
        sent += written;
    }
    return 1;
}

DWORD TRVNamedPipe::ReadDWORD() {
    if (!HasHandle()) return 0;
    DWORD value = 0;
    while (!IsStopped()) {
        DWORD read = 0;
        if (ReadFile(handle_.get(), &value, sizeof value, &read, nullptr)) return value;
        const DWORD error = GetLastError();
        if (error == ERROR_NO_DATA) {
            Sleep(readRetryInterval_);
        } else if (error != ERROR_MORE_DATA) {
            break;
        }
    }
    return 0;
}

int TRVNamedPipe::ReadChunk(std::wstring& text, DWORD& totalBytes) {
    std::vector<wchar_t> buffer(bufferSize_ / 2 + 1);
    bool complete = false;
    while (!IsStopped()) {
        DWORD read = 0;
        const BOOL ok = ReadFile(handle_.get(), buffer.data(), bufferSize_, &read, nullptr);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        if (!ok && error == ERROR_NO_DATA) {
            Sleep(readRetryInterval_);
            continue;
        }
        if (!ok && error != ERROR_MORE_DATA) break;
        if (read > kMaxTextBytes - totalBytes) {
            LogFailure(L"ReadString",
                       L"text longer than " + NumberToTextW(kMaxTextBytes) + L" bytes refused");
            return 0;
        }
        totalBytes += read;
        const DWORD units = read / 2;
        DWORD end = 0;
        while (end < units && buffer[end] != L'\0') ++end;
        text.append(buffer.data(), end);
        if (ok) {
            // Chunks are never empty; an empty message is not part of a text.
            complete = read > 0;
            break;
        }
    }
    return complete && !IsStopped() ? 1 : 0;
}

int TRVNamedPipe::ReadString(std::wstring& out) {
    if (!HasHandle()) return 0;
    const DWORD count = ReadDWORD();
    if (count == 0) return 0;
    if (count > kMaxChunkCount) {
        LogFailure(L"ReadString", L"announced chunk count " + NumberToTextW(count) + L" refused");
        return 0;
    }
    std::wstring text;
    DWORD totalBytes = 0;
    DWORD received = 0;
    while (received < count && !IsStopped()) {
        if (!ReadChunk(text, totalBytes)) break;
        ++received;
    }
    if (received != count || IsStopped()) return 0;
    out = text;
    return 1;
}

void TRVNamedPipe::Stop() {
    Lock lock(lock_);
    stop_ = 1;
}

void TRVNamedPipe::ResetStop() {
    Lock lock(lock_);
    stop_ = 0;
}

int TRVNamedPipe::IsStopped() const {
    Lock lock(lock_);
    return stop_;
}

}  // namespace TRVUtilities
