#pragma once
// The start-up signature pass: the file status of every row loaded at start
// is computed on a worker thread, and the results are shown once it ends.
// The work itself (signatures, download records) lives with the file-signature
// module; the main window only sees this interface and the worker thread.

#include <windows.h>

#include <atomic>
#include <memory>

#include "TRVUtilities/Handles.h"

class IStartupSignaturePass {
public:
    virtual ~IStartupSignaturePass() = default;
    // Worker thread: computes the statuses of the queued rows. Touches no
    // window and no database; returns early once RequestStop was called.
    virtual void Run() = 0;
    // User-interface thread, after the worker has ended: shows the results.
    virtual void Apply() = 0;
    // Any thread: asks Run to return as soon as it can.
    virtual void RequestStop() {}
};

// Runs one pass on a thread of its own (COM initialised for it) and posts
// `doneMessage` to the window when it is over.
class SignatureWorker {
public:
    SignatureWorker() = default;
    // Waits for the thread: nothing the pass uses may go away before it ends.
    ~SignatureWorker();
    SignatureWorker(const SignatureWorker&) = delete;
    SignatureWorker& operator=(const SignatureWorker&) = delete;

    // false when the thread could not be started (nothing will be posted).
    bool Start(IStartupSignaturePass& pass, HWND notify, UINT doneMessage);
    bool Started() const { return thread_.valid(); }
    // Waits until the thread has ended and closes its handle; at once when
    // none runs.
    void Wait();

private:
    static DWORD WINAPI ThreadProc(void* context);

    TRVUtilities::UniqueHandle thread_;
    IStartupSignaturePass* pass_ = nullptr;
    HWND notify_ = nullptr;
    UINT doneMessage_ = 0;
};
