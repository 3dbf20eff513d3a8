#include "DriverPort.h"

#include <fltuser.h>

#include <cstring>

#include "RecordParser.h"

namespace {

const wchar_t kDriverPortName[] = L"\\VostrelLookoutPort";
const wchar_t kPipePrefix[] = L"\\\\.\\pipe\\";

HRESULT LastErrorResult() {
    DWORD error = ::GetLastError();
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

}  // namespace

// ---- FilterDriverPort -------------------------------------------------------

HRESULT FilterDriverPort::Connect() {
    if (port_.valid()) return S_OK;
    HANDLE port = INVALID_HANDLE_VALUE;
    HRESULT result =
        ::FilterConnectCommunicationPort(kDriverPortName, 0, nullptr, 0, nullptr, &port);
    if (FAILED(result)) return result;
    if (port == nullptr || port == INVALID_HANDLE_VALUE) return E_HANDLE;
    port_.reset(port);
    return S_OK;
}

HRESULT FilterDriverPort::Exchange(uint32_t& count, uint8_t* output, uint32_t outputSize,
                                   uint32_t& validBytes) {
    // The platform's message call must never see a port that did not connect.
    if (!port_.valid() || output == nullptr) return E_HANDLE;
    DWORD request = 0;
    DWORD returned = 0;
    HRESULT result = ::FilterSendMessage(port_.get(), &request, Lookout::kRequestSize, output,
                                         outputSize, &returned);
    if (FAILED(result)) return result;
    // The driver overwrites the request with the record count; the returned
    // byte count is not reliable, the whole buffer is the batch.
    count = request;
    validBytes = outputSize;
    return S_OK;
}

void FilterDriverPort::Disconnect() {
    port_.reset();
}

std::wstring FilterDriverPort::GetName() const {
    return L"VostrelLookoutPort";
}

// ---- PipeDriverPort ---------------------------------------------------------

PipeDriverPort::PipeDriverPort(std::wstring pipeName) : pipeName_(std::move(pipeName)) {}

HRESULT PipeDriverPort::Connect() {
    if (pipe_.valid()) return S_OK;
    if (!IsValidStandInPipeName(pipeName_)) return E_INVALIDARG;
    std::wstring path = std::wstring(kPipePrefix) + pipeName_;
    // Identification level only: the stand-in must not act as the service.
    TRVUtilities::UniqueFile pipe(
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe.valid()) return LastErrorResult();
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) return LastErrorResult();
    if (!reply_) {
        reply_.reset(new (std::nothrow) uint8_t[4 + Lookout::kOutputBufferSize]);
        if (!reply_) return E_OUTOFMEMORY;
    }
    pipe_ = std::move(pipe);
    return S_OK;
}

HRESULT PipeDriverPort::Exchange(uint32_t& count, uint8_t* output, uint32_t outputSize,
                                 uint32_t& validBytes) {
    if (!pipe_.valid() || output == nullptr) return E_HANDLE;
    uint32_t request = 0;
    const DWORD replyCapacity = 4 + Lookout::kOutputBufferSize;
    DWORD read = 0;
    if (!::TransactNamedPipe(pipe_.get(), &request, Lookout::kRequestSize, reply_.get(),
                             replyCapacity, &read, nullptr)) {
        HRESULT failure = LastErrorResult();
        if (::GetLastError() == ERROR_MORE_DATA) {
            // An over-long answer: drop the rest of the message so the next
            // exchange starts clean, and fail this one.
            uint8_t sink[4096];
            DWORD more = 0;
            while (!::ReadFile(pipe_.get(), sink, sizeof(sink), &more, nullptr) &&
                   ::GetLastError() == ERROR_MORE_DATA) {
            }
        }
        return failure;
    }
    if (read < 4) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    uint32_t bytes = read - 4;
    if (bytes > outputSize) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(&count, reply_.get(), 4);
    std::memcpy(output, reply_.get() + 4, bytes);
    validBytes = bytes;
    return S_OK;
}

void PipeDriverPort::Disconnect() {
    pipe_.reset();
}

std::wstring PipeDriverPort::GetName() const {
    return std::wstring(kPipePrefix) + pipeName_;
}

// ---- MemoryDriverPort -------------------------------------------------------

void MemoryDriverPort::AddBatch(uint32_t count, std::string bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    batches_.push_back(Batch{count, std::move(bytes)});
}

void MemoryDriverPort::SetConnectResult(HRESULT result) {
    std::lock_guard<std::mutex> hold(lock_);
    connectResult_ = result;
}

void MemoryDriverPort::FailExchangeAfter(int exchanges) {
    std::lock_guard<std::mutex> hold(lock_);
    failAfter_ = exchanges;
}

void MemoryDriverPort::FailConnectsFrom(int attempt) {
    std::lock_guard<std::mutex> hold(lock_);
    failConnectsFrom_ = attempt;
}

HRESULT MemoryDriverPort::Connect() {
    std::lock_guard<std::mutex> hold(lock_);
    ++connects_;
    if (FAILED(connectResult_)) return connectResult_;
    if (failConnectsFrom_ > 0 && connects_ >= failConnectsFrom_) {
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    connected_ = true;
    return S_OK;
}

HRESULT MemoryDriverPort::Exchange(uint32_t& count, uint8_t* output, uint32_t outputSize,
                                   uint32_t& validBytes) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!connected_ || output == nullptr) return E_HANDLE;
    if (failAfter_ == 0) {
        failAfter_ = -1;
        connected_ = false;
        return HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE);
    }
    if (failAfter_ > 0) --failAfter_;
    ++exchanges_;
    if (batches_.empty()) {
        count = 0;
        validBytes = 0;
        return S_OK;
    }
    Batch batch = std::move(batches_.front());
    batches_.pop_front();
    size_t bytes = batch.bytes.size() < outputSize ? batch.bytes.size() : outputSize;
    std::memcpy(output, batch.bytes.data(), bytes);
    count = batch.count;
    validBytes = static_cast<uint32_t>(bytes);
    return S_OK;
}

void MemoryDriverPort::Disconnect() {
    std::lock_guard<std::mutex> hold(lock_);
    connected_ = false;
}

bool MemoryDriverPort::IsConnected() const {
    std::lock_guard<std::mutex> hold(lock_);
    return connected_;
}

int MemoryDriverPort::GetConnectCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return connects_;
}

int MemoryDriverPort::GetExchangeCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return exchanges_;
}

size_t MemoryDriverPort::GetPendingBatchCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return batches_.size();
}

// ---- Choice of port ---------------------------------------------------------

bool IsValidStandInPipeName(const std::wstring& name) {
    if (name.empty() || name.size() > 200) return false;
    for (wchar_t c : name) {
        if (c == L'\\' || c == L'/' || c == 0) return false;
    }
    return true;
}

std::unique_ptr<DriverPort> CreateDriverPort(const std::wstring& standInPipeName) {
    if (standInPipeName.empty()) return std::make_unique<FilterDriverPort>();
    if (!IsValidStandInPipeName(standInPipeName)) return nullptr;
    return std::make_unique<PipeDriverPort>(standInPipeName);
}
