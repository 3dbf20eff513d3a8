#include "DriverEntries.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "RecordParser.h"

#ifdef _WIN32
#include <windows.h>

#include "TRVUtilities/Accounts.h"
#include "TRVUtilities/Log.h"
#endif

namespace {

// REG_* value types as the driver reports them (the numbers are fixed by
// the registry, spelled out here so this file needs no Windows header).
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;

ReceiptClock g_receiptClock = nullptr;

std::wstring LocalTimeTextOf(std::time_t when) {
    std::tm parts{};
#ifdef _WIN32
    if (localtime_s(&parts, &when) != 0) return std::wstring();
#else
    localtime_r(&when, &parts);
#endif
    wchar_t text[32];
    std::swprintf(text, 32, L"%d-%.2d-%.2d %.2d:%.2d:%.2d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

std::wstring LocalTimeText() {
    if (g_receiptClock) return LocalTimeTextOf(static_cast<std::time_t>(g_receiptClock()));
#ifdef _WIN32
    return TRVUtilities::FormatLogTime(1);
#else
    return LocalTimeTextOf(std::time(nullptr));
#endif
}

#ifdef _WIN32
int LookUpProcessOwner(uint64_t processId, std::wstring& imagePath, std::wstring& owner) {
    return TRVUtilities::GetProcessOwner(static_cast<ULONG_PTR>(processId), imagePath, owner);
}
ProcessOwnerLookup g_ownerLookup = &LookUpProcessOwner;
#else
ProcessOwnerLookup g_ownerLookup = nullptr;
#endif

}  // namespace

ReceiptClock SetReceiptClock(ReceiptClock clock) {
    const ReceiptClock old = g_receiptClock;
    g_receiptClock = clock;
    return old;
}

int64_t ReceiptTimeNow() {
    return g_receiptClock ? g_receiptClock() : static_cast<int64_t>(std::time(nullptr));
}

// ---- SystemLogEntry ---------------------------------------------------------

SystemLogEntry::~SystemLogEntry() = default;

void SystemLogEntry::SetHeader(uint32_t type, uint64_t processId, uint64_t threadId) {
    type_ = type;
    processId_ = processId;
    threadId_ = threadId;
    timeText_ = LocalTimeText();
}

// ---- ProcessEntry -----------------------------------------------------------

ProcessEntry::ProcessEntry(const LookoutRecord& record) {
    SetHeader(SYSTEM_LOG_PROCESS, record.processId, 0);
    Parse(record);
}

ProcessOwnerLookup ProcessEntry::SetOwnerLookup(ProcessOwnerLookup lookup) {
    ProcessOwnerLookup old = g_ownerLookup;
    g_ownerLookup = lookup;
    return old;
}

int ProcessEntry::Parse(const LookoutRecord& record) {
    subjectProcessId_ = record.subjectId;
    if (record.eventCode == Lookout::kProcessCreated) {
        state_ = PROCESS_CREATED;
        // Read at once: the new process may be gone by the time the engine
        // looks at the entry.
        if (g_ownerLookup) {
            std::wstring path;
            std::wstring owner;
            g_ownerLookup(subjectProcessId_, path, owner);
            imagePath_ = std::move(path);
            owner_ = std::move(owner);
        }
        return 1;
    }
    if (record.eventCode == Lookout::kProcessExited) {
        state_ = PROCESS_EXITED;
        return 1;
    }
    state_ = PROCESS_STATE_UNKNOWN;
    return 0;
}

// ---- ThreadEntry ------------------------------------------------------------

ThreadEntry::ThreadEntry(const LookoutRecord& record) {
    SetHeader(SYSTEM_LOG_THREAD, record.processId, record.threadId);
    Parse(record);
}

int ThreadEntry::Parse(const LookoutRecord& record) {
    subjectThreadId_ = record.subjectId;
    if (record.eventCode == Lookout::kThreadCreated) {
        state_ = THREAD_CREATED;
        return 1;
    }
    if (record.eventCode == Lookout::kThreadExited) {
        state_ = THREAD_EXITED;
        return 1;
    }
    state_ = THREAD_STATE_UNKNOWN;
    return 0;
}

// ---- RegistryEntry ----------------------------------------------------------

RegistryEntry::RegistryEntry(const LookoutRecord& record) {
    SetHeader(SYSTEM_LOG_REGISTRY, record.processId, 0);
    Parse(record);
}

int RegistryEntry::Parse(const LookoutRecord& record) {
    switch (record.eventCode) {
        case Lookout::kRegistrySetValue:
            operation_ = REG_OP_SET_VALUE;
            break;
        case Lookout::kRegistryDeleteValue:
            operation_ = REG_OP_DELETE_VALUE;
            break;
        case Lookout::kRegistryDeleteKey:
            operation_ = REG_OP_DELETE_KEY;
            break;
        default:
            operation_ = REG_OP_NONE;
            return 1;
    }
    valueType_ = record.subCode;
    // The data is sized from the record, whatever its length: a long Run
    // command line is still a load point.
    RegistryRecordData parts;
    DecodeRegistryData(record, parts);
    keyPath_ = std::move(parts.keyPath);
    valueName_ = std::move(parts.valueName);
    if (parts.value && parts.valueSize > 0) {
        data_.assign(parts.value, parts.value + parts.valueSize);
    }
    if (valueType_ == kRegMultiSz) SplitMultiString();
    return 1;
}

bool RegistryEntry::TakeNameTail(size_t units) {
    if (data_.size() / 2 < units + 1) return false;
    const uint8_t* bytes = data_.data();
    if (bytes[2 * units] != 0 || bytes[2 * units + 1] != 0) return false;
    std::wstring name = valueName_;
    name.push_back(L'\0');
    for (size_t i = 0; i < units; ++i)
        name.push_back(static_cast<wchar_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    valueName_ = std::move(name);
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(2 * (units + 1)));
    if (valueType_ == kRegMultiSz) SplitMultiString();
    return true;
}

void RegistryEntry::SplitMultiString() {
    items_.clear();
    size_t units = data_.size() / 2;
    if (units == 0) return;
    bool atItemStart = true;
    for (size_t i = 0; i < units; ++i) {
        uint16_t unit = static_cast<uint16_t>(data_[2 * i] | (data_[2 * i + 1] << 8));
        if (atItemStart) {
            atItemStart = false;
            if (unit == 0) return;  // the empty item that ends the list
            items_.push_back(i);
        } else if (unit == 0) {
            atItemStart = true;
        }
    }
    // The last item's NUL ended the data with no final empty string: the
    // last character stands for one more, empty item.
    if (atItemStart) items_.push_back(units - 1);
}

std::wstring RegistryEntry::TextAt(size_t unitIndex) const {
    size_t offset = unitIndex * 2;
    if (offset >= data_.size()) return std::wstring();
    return ReadTextToNul(data_.data() + offset, data_.size() - offset);
}

int RegistryEntry::GetData(void* buffer, uint64_t& size) const {
    if (data_.empty()) return 0;
    if (buffer == nullptr) {
        size = data_.size();
        return 1;
    }
    if (data_.size() > size) return 0;
    std::memcpy(buffer, data_.data(), data_.size());
    return 1;
}

int RegistryEntry::GetDataText(std::wstring& out, uint32_t index) const {
    if (data_.empty()) return 0;
    switch (valueType_) {
        case kRegSz:
        case kRegExpandSz:
            out = TextAt(0);
            return 1;
        case kRegMultiSz:
            if (index >= items_.size()) return 0;
            out = TextAt(items_[index]);
            return 1;
        case kRegDword: {
            if (data_.size() < 4) return 0;
            uint32_t raw = Lookout::ReadU32LE(data_.data());
            out = std::to_wstring(static_cast<int32_t>(raw));
            return 1;
        }
        case kRegBinary: {
            static const wchar_t kDigits[] = L"0123456789abcdef";
            std::wstring text;
            text.reserve(data_.size() * 3);
            for (size_t i = 0; i < data_.size(); ++i) {
                if (i > 0) text.push_back(L' ');
                text.push_back(kDigits[data_[i] >> 4]);
                text.push_back(kDigits[data_[i] & 0x0F]);
            }
            out = std::move(text);
            return 1;
        }
        default:
            return 0;
    }
}

// ---- FileEntry --------------------------------------------------------------

int FileEntry::Parse(const LookoutRecord&) {
    return 1;
}

void FileEntry::Set(uint32_t operation, const std::wstring& path, uint32_t excludedFlag) {
    operation_ = operation;
    path_ = path;
    excluded_ = excludedFlag;
    newPath_.clear();
}

void FileEntry::SetNewPath(const std::wstring& text) {
    static const std::wstring kPrefix = L"\\??\\";
    if (text.compare(0, kPrefix.size(), kPrefix) == 0) {
        newPath_ = text.substr(kPrefix.size());
    } else {
        newPath_ = text;
    }
}
