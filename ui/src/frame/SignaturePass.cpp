#include "frame/SignaturePass.h"

#include <objbase.h>

SignatureWorker::~SignatureWorker() {
    if (pass_ && thread_) pass_->RequestStop();
    Wait();
}

bool SignatureWorker::Start(IStartupSignaturePass& pass, HWND notify, UINT doneMessage) {
    Wait();
    pass_ = &pass;
    notify_ = notify;
    doneMessage_ = doneMessage;
    thread_.reset(CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr));
    return thread_.valid();
}

void SignatureWorker::Wait() {
    if (!thread_) return;
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
}

DWORD WINAPI SignatureWorker::ThreadProc(void* context) {
    auto* self = static_cast<SignatureWorker*>(context);
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    self->pass_->Run();
    if (SUCCEEDED(com)) CoUninitialize();
    PostMessageW(self->notify_, self->doneMessage_, 0, 0);
    return 0;
}
