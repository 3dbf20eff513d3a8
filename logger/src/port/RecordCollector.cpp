#include "RecordCollector.h"

#include <cstdio>

#include "RecordParser.h"
#include "TRVUtilities/Accounts.h"
#include "TRVUtilities/Environment.h"

std::wstring DeviceMapPathTranslator::DeviceToDos(const std::wstring& devicePath) const {
    return TRVUtilities::DevicePathToDosPath(devicePath);
}

std::wstring DeviceMapPathTranslator::DosToDevice(const std::wstring& dosPath) const {
    return TRVUtilities::DosPathToDevicePath(dosPath);
}

class DataCollector::QueueSink : public RecordEntrySink {
public:
    explicit QueueSink(DataCollector& owner) : owner_(owner) {}
    void Push(std::unique_ptr<SystemLogEntry> entry) override { owner_.Push(std::move(entry)); }
    void ReportFault(const std::wstring& message) override {
        ++owner_.faults_;
        owner_.WriteLog(L"ERROR(Poll): " + message);
    }

private:
    DataCollector& owner_;
};

DataCollector::DataCollector(const RecordPathTranslator* paths)
    : decoder_(paths ? *paths : devicePaths_),
      buffer_(Lookout::kOutputBufferSize),
      queued_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

DataCollector::~DataCollector() = default;

void DataCollector::SetPort(std::unique_ptr<DriverPort> port) {
    if (port_) port_->Disconnect();
    port_ = std::move(port);
}

void DataCollector::WriteLog(const std::wstring& text) {
    if (log_) log_->Write(text);
}

int DataCollector::Connect() {
    HRESULT result = port_ ? port_->Connect() : E_HANDLE;
    if (SUCCEEDED(result)) return 1;
    std::printf("ERROR: Cannot open VostrelLookoutPort\n");
    std::fflush(stdout);
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(result));
    WriteLog(L"ERROR: Cannot open VostrelLookoutPort (" +
             (port_ ? port_->GetName() : std::wstring(L"no port")) + L", " + code + L")");
    return 0;
}

int DataCollector::Disconnect() {
    if (!port_ || !port_->IsConnected()) return 0;
    port_->Disconnect();
    return 1;
}

bool DataCollector::IsConnected() const {
    return port_ && port_->IsConnected();
}

int DataCollector::Poll() {
    if (!IsConnected()) return -1;
    uint32_t count = 0;
    uint32_t validBytes = 0;
    HRESULT result =
        port_->Exchange(count, buffer_.data(), static_cast<uint32_t>(buffer_.size()), validBytes);
    if (FAILED(result)) return -1;
    if (validBytes > buffer_.size()) validBytes = static_cast<uint32_t>(buffer_.size());
    QueueSink sink(*this);
    return static_cast<int>(decoder_.DecodeBatch(buffer_.data(), validBytes, count, sink));
}

void DataCollector::Push(std::unique_ptr<SystemLogEntry> entry) {
    if (!entry) return;
    std::lock_guard<std::mutex> hold(queueLock_);
    waiting_.Add(*entry);
    queue_.push_back(std::move(entry));
    if (queued_) ::SetEvent(queued_.get());
}

bool DataCollector::WaitForEntries(DWORD milliseconds) {
    // Without the event the wait degrades to the plain pause it replaces.
    if (!queued_) {
        ::Sleep(milliseconds);
        return false;
    }
    return ::WaitForSingleObject(queued_.get(), milliseconds) == WAIT_OBJECT_0;
}

void DataCollector::WakeConsumer() {
    if (queued_) ::SetEvent(queued_.get());
}

SystemLogEntry* DataCollector::Pop() {
    std::lock_guard<std::mutex> hold(queueLock_);
    current_.reset();
    if (!queue_.empty()) {
        current_ = std::move(queue_.front());
        queue_.pop_front();
        waiting_.Remove(*current_);
    }
    return current_.get();
}

size_t DataCollector::WaitingChangesOfValue(const std::wstring& keyPath,
                                            const std::wstring& valueName) const {
    std::lock_guard<std::mutex> hold(queueLock_);
    return waiting_.ChangesOfValue(keyPath, valueName);
}

size_t DataCollector::WaitingChangesUnderKey(const std::wstring& keyPath) const {
    std::lock_guard<std::mutex> hold(queueLock_);
    return waiting_.ChangesUnderKey(keyPath);
}

size_t DataCollector::GetQueueLength() const {
    std::lock_guard<std::mutex> hold(queueLock_);
    return queue_.size();
}
