#include "RecordParser.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

void AppendU64LE(std::string& out, uint64_t v) {
    Lookout::AppendU32LE(out, static_cast<uint32_t>(v));
    Lookout::AppendU32LE(out, static_cast<uint32_t>(v >> 32));
}

uint16_t UnitAt(const uint8_t* data, size_t index) {
    return static_cast<uint16_t>(data[2 * index] | (data[2 * index + 1] << 8));
}

std::wstring Format(const wchar_t* format, ...) {
    wchar_t buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(buffer, sizeof(buffer) / sizeof(buffer[0]), format, args);
    va_end(args);
    return n < 0 ? std::wstring() : std::wstring(buffer, static_cast<size_t>(n));
}

}  // namespace

namespace Lookout {

uint32_t ReadU32LE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t ReadU64LE(const uint8_t* p) {
    return static_cast<uint64_t>(ReadU32LE(p)) | (static_cast<uint64_t>(ReadU32LE(p + 4)) << 32);
}

void AppendU32LE(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

RecordKind ClassifyEventCode(uint32_t eventCode) {
    if (eventCode & (kProcessCreated | kProcessExited)) return RecordKind::Process;
    // The registry range before the thread bits: 0x3000 carries the thread
    // exit bit but is a registry record.
    if (eventCode >= kRegistrySetValue && eventCode <= kRegistryDeleteKey) {
        return RecordKind::Registry;
    }
    if (eventCode & (kThreadCreated | kThreadExited)) return RecordKind::Thread;
    return RecordKind::File;
}

}  // namespace Lookout

void AppendLookoutRecord(std::string& out, const LookoutRecord& header, const void* data,
                         size_t dataSize) {
    using Lookout::AppendU32LE;
    AppendU32LE(out, header.dataLength);
    AppendU32LE(out, 0);
    AppendU64LE(out, header.subjectId);
    AppendU64LE(out, header.processId);
    AppendU64LE(out, header.threadId);
    AppendU32LE(out, header.eventCode);
    AppendU32LE(out, header.subCode);
    AppendU32LE(out, 0);
    if (dataSize > 0) out.append(static_cast<const char*>(data), dataSize);
    AppendU32LE(out, 0);  // the stride counts 48 header bytes; data starts at 44
}

LookoutBatchReader::LookoutBatchReader(const uint8_t* buffer, size_t size, uint32_t count)
    : buffer_(buffer), size_(buffer ? size : 0), count_(count) {}

bool LookoutBatchReader::Next(LookoutRecord& record) {
    if (fault_ != Fault::None || index_ >= count_) return false;
    // Offsets only grow by 48 + a 32-bit length from a value at most size_,
    // so they cannot wrap in a 64-bit size_t.
    if (offset_ > size_ || size_ - offset_ < Lookout::kDataOffset) {
        fault_ = Fault::HeaderPastEnd;
        return false;
    }
    const uint8_t* p = buffer_ + offset_;
    uint32_t length = Lookout::ReadU32LE(p);
    if (size_ - offset_ - Lookout::kDataOffset < length) {
        fault_ = Fault::DataPastEnd;
        lastLength_ = length;
        return false;
    }
    record.dataLength = length;
    record.subjectId = Lookout::ReadU64LE(p + 8);
    record.processId = Lookout::ReadU64LE(p + 16);
    record.threadId = Lookout::ReadU64LE(p + 24);
    record.eventCode = Lookout::ReadU32LE(p + 32);
    record.subCode = Lookout::ReadU32LE(p + 36);
    record.data = p + Lookout::kDataOffset;
    offset_ += Lookout::kRecordStride + length;
    ++index_;
    return true;
}

std::wstring LookoutBatchReader::DescribeFault() const {
    switch (fault_) {
        case Fault::None:
            return std::wstring();
        case Fault::HeaderPastEnd:
            return Format(
                L"the driver announced %u records, but record %u would start at byte %llu "
                L"of a %llu-byte batch; the rest of the batch is skipped",
                count_, index_, static_cast<unsigned long long>(offset_),
                static_cast<unsigned long long>(size_));
        case Fault::DataPastEnd:
            return Format(
                L"record %u of %u (byte %llu) has DataLength %u, which runs past the end of "
                L"the %llu-byte batch; the rest of the batch is skipped",
                index_, count_, static_cast<unsigned long long>(offset_), lastLength_,
                static_cast<unsigned long long>(size_));
    }
    return std::wstring();
}

bool ReadTerminatedText(const uint8_t* data, size_t size, std::wstring& text, size_t& consumed) {
    size_t units = size / 2;
    for (size_t i = 0; i < units; ++i) {
        if (UnitAt(data, i) == 0) {
            std::wstring result;
            result.reserve(i);
            for (size_t k = 0; k < i; ++k) result.push_back(static_cast<wchar_t>(UnitAt(data, k)));
            text = std::move(result);
            consumed = (i + 1) * 2;
            return true;
        }
    }
    return false;
}

std::wstring ReadTextToNul(const uint8_t* data, size_t size) {
    std::wstring text;
    size_t units = data ? size / 2 : 0;
    for (size_t i = 0; i < units; ++i) {
        uint16_t unit = UnitAt(data, i);
        if (unit == 0) break;
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

RecordDataFault DecodeRegistryData(const LookoutRecord& record, RegistryRecordData& out) {
    size_t n = record.dataLength;
    const uint8_t* p = record.data;
    if (n == 0 || p == nullptr) return RecordDataFault::NoData;
    size_t used = 0;
    if (!ReadTerminatedText(p, n, out.keyPath, used)) return RecordDataFault::PathUnterminated;
    p += used;
    n -= used;
    if (n == 0) return RecordDataFault::None;
    if (record.eventCode == Lookout::kRegistryDeleteValue) {
        // A deletion carries no data: every unit up to the last NUL is the
        // name, copied by its counted length, which may hold NULs of its own.
        size_t end = n / 2;
        while (end > 0 && UnitAt(p, end - 1) != 0) --end;
        if (end == 0) return RecordDataFault::NameUnterminated;
        std::wstring name;
        name.reserve(end - 1);
        for (size_t i = 0; i + 1 < end; ++i) name.push_back(static_cast<wchar_t>(UnitAt(p, i)));
        out.valueName = std::move(name);
        used = end * 2;
    } else if (!ReadTerminatedText(p, n, out.valueName, used)) {
        return RecordDataFault::NameUnterminated;
    }
    p += used;
    n -= used;
    if (n > 0) {
        out.value = p;
        out.valueSize = n;
    }
    return RecordDataFault::None;
}

RecordDataFault DecodeFileData(const LookoutRecord& record, FileRecordData& out) {
    size_t n = record.dataLength;
    if (n == 0 || record.data == nullptr) return RecordDataFault::NoData;
    size_t used = 0;
    if (!ReadTerminatedText(record.data, n, out.path, used)) {
        return RecordDataFault::PathUnterminated;
    }
    std::wstring second;
    size_t secondUsed = 0;
    if (used < n && ReadTerminatedText(record.data + used, n - used, second, secondUsed) &&
        !second.empty()) {
        out.newName = std::move(second);
        out.hasNewName = true;
    }
    return RecordDataFault::None;
}

RecordDataFault CheckRecordData(const LookoutRecord& record) {
    switch (Lookout::ClassifyEventCode(record.eventCode)) {
        case Lookout::RecordKind::Process:
        case Lookout::RecordKind::Thread:
            return RecordDataFault::None;
        case Lookout::RecordKind::Registry: {
            if (record.eventCode != Lookout::kRegistrySetValue &&
                record.eventCode != Lookout::kRegistryDeleteValue &&
                record.eventCode != Lookout::kRegistryDeleteKey) {
                return RecordDataFault::None;
            }
            RegistryRecordData data;
            return DecodeRegistryData(record, data);
        }
        case Lookout::RecordKind::File: {
            FileRecordData data;
            return DecodeFileData(record, data);
        }
    }
    return RecordDataFault::None;
}

std::wstring DescribeRecordFault(RecordDataFault fault, uint32_t index,
                                 const LookoutRecord& record) {
    const wchar_t* what = L"";
    switch (fault) {
        case RecordDataFault::None:
            return std::wstring();
        case RecordDataFault::NoData:
            what = L"carries no data";
            break;
        case RecordDataFault::PathUnterminated:
            what = L"has no NUL after its path";
            break;
        case RecordDataFault::NameUnterminated:
            what = L"has no NUL after its value name";
            break;
    }
    return Format(L"record %u (code 0x%X, subcode %u, DataLength %u) %ls; it is skipped", index,
                  record.eventCode, record.subCode, record.dataLength, what);
}
