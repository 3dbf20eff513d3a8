#pragma once
// The filter driver's activity as entries: one SystemLogEntry object per
// process, thread, registry or file record. The collector builds them on the
// logger thread, the load-point engine reads them on the database worker.
// Entries copy everything they keep out of the driver's buffer.
//
// Pure code: no Win32 beyond what the standard library gives, so the record
// parser and everything it builds also compiles on the host for fuzzing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct LookoutRecord;  // RecordParser.h

enum SystemLogEntryType : uint32_t {
    SYSTEM_LOG_NONE = 0,  // a FileEntry before the collector fills it
    SYSTEM_LOG_PROCESS = 1,
    SYSTEM_LOG_THREAD = 2,
    SYSTEM_LOG_REGISTRY = 3,
    SYSTEM_LOG_FILE = 4,
};

enum ProcessEntryState : uint32_t {
    // A record whose code carries a process bit but is neither exact code.
    PROCESS_STATE_UNKNOWN = 0,
    PROCESS_CREATED = 2,
    PROCESS_EXITED = 3,
};

enum ThreadEntryState : uint32_t {
    THREAD_CREATED = 0,
    THREAD_EXITED = 1,
    // A record whose code carries a thread bit but is neither exact code: it
    // must not read as created, and 0 is "created".
    THREAD_STATE_UNKNOWN = 0xFFFFFFFFu,
};

enum RegistryOperation : uint32_t {
    REG_OP_NONE = 0,
    REG_OP_SET_VALUE = 1,
    REG_OP_DELETE_VALUE = 2,
    REG_OP_DELETE_KEY = 3,
};

enum FileOperation : uint32_t {
    FILE_OP_NONE = 0,
    FILE_OP_OPENED = 1,
    FILE_OP_RENAMED = 2,
    FILE_OP_DELETED = 3,
    FILE_OP_WRITTEN = 4,
};

// The clock receipts are stamped by, in seconds since 1970 (null: the
// system's), and the one a held scan's grace is measured on: the grace is
// about when records came. A test puts its own in place to say when each
// record came and when the worker looks. Returns the clock it replaces.
using ReceiptClock = int64_t (*)();
ReceiptClock SetReceiptClock(ReceiptClock clock);
// Now on that clock.
int64_t ReceiptTimeNow();

class SystemLogEntry {
public:
    SystemLogEntry() = default;
    virtual ~SystemLogEntry();
    SystemLogEntry(const SystemLogEntry&) = default;
    SystemLogEntry& operator=(const SystemLogEntry&) = default;

    // 1 when the record was understood. The entry is queued either way.
    virtual int Parse(const LookoutRecord& record) = 0;

    // Stores the three values and stamps the receipt time.
    void SetHeader(uint32_t type, uint64_t processId, uint64_t threadId);

    uint32_t GetType() const { return type_; }
    uint64_t GetProcessId() const { return processId_; }
    uint64_t GetThreadId() const { return threadId_; }
    // Local time of receipt, "YYYY-MM-DD hh:mm:ss".
    const std::wstring& GetTimeText() const { return timeText_; }

private:
    uint32_t type_ = SYSTEM_LOG_NONE;
    uint64_t processId_ = 0;
    uint64_t threadId_ = 0;
    std::wstring timeText_;
};

// Image path (drive-letter form) and owner ("domain\user") of a live process;
// 1 when the owner was resolved. The service uses the utility library's
// lookup; host builds have none.
using ProcessOwnerLookup = int (*)(uint64_t processId, std::wstring& imagePath,
                                   std::wstring& owner);

class ProcessEntry : public SystemLogEntry {
public:
    explicit ProcessEntry(const LookoutRecord& record);
    int Parse(const LookoutRecord& record) override;

    uint64_t GetSubjectProcessId() const { return subjectProcessId_; }
    const std::wstring& GetImagePath() const { return imagePath_; }
    const std::wstring& GetUser() const { return owner_; }
    uint32_t GetState() const { return state_; }

    // Replaces the process-wide owner lookup (null: none); returns the old one.
    static ProcessOwnerLookup SetOwnerLookup(ProcessOwnerLookup lookup);

private:
    uint64_t subjectProcessId_ = 0;
    std::wstring imagePath_;
    std::wstring owner_;
    uint32_t state_ = PROCESS_STATE_UNKNOWN;
};

class ThreadEntry : public SystemLogEntry {
public:
    explicit ThreadEntry(const LookoutRecord& record);
    int Parse(const LookoutRecord& record) override;

    uint64_t GetSubjectThreadId() const { return subjectThreadId_; }
    uint32_t GetState() const { return state_; }

private:
    uint64_t subjectThreadId_ = 0;
    uint32_t state_ = THREAD_STATE_UNKNOWN;
};

class RegistryEntry : public SystemLogEntry {
public:
    explicit RegistryEntry(const LookoutRecord& record);
    int Parse(const LookoutRecord& record) override;

    uint32_t GetOperation() const { return operation_; }
    // Native path: "\REGISTRY\MACHINE\..." or "\REGISTRY\USER\<SID>[_Classes]\...".
    const std::wstring& GetKeyPath() const { return keyPath_; }
    // Empty for the default value and when the record carries none.
    const std::wstring& GetValueName() const { return valueName_; }
    // The REG_* type as the driver reported it.
    uint32_t GetValueType() const { return valueType_; }
    // Number of REG_MULTI_SZ items.
    uint32_t GetDataItemCount() const { return static_cast<uint32_t>(items_.size()); }

    // No data: 0. Null buffer: size = data size, 1. Data larger than size: 0.
    // Else the data is copied into the buffer, 1 (size unchanged).
    int GetData(void* buffer, uint64_t& size) const;
    // The data as text (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ item `index`,
    // REG_DWORD in decimal, REG_BINARY as "01 ab ff"); 0 without data, for
    // other types, an item index out of range or a DWORD of under 4 bytes.
    int GetDataText(std::wstring& out, uint32_t index = 0) const;

    bool HasData() const { return !data_.empty(); }

    // A set value's name is read up to its first NUL, but a counted name may
    // hold NULs of its own and go on into what was read as the data: moves
    // the first `units` UTF-16 units of the data and the NUL after them onto
    // the name (behind a NUL). False, entry untouched, when the data does
    // not hold that many units followed by a NUL.
    bool TakeNameTail(size_t units);
    const std::vector<uint8_t>& GetDataBytes() const { return data_; }

private:
    void SplitMultiString();
    std::wstring TextAt(size_t unitIndex) const;

    uint32_t operation_ = REG_OP_NONE;
    std::wstring keyPath_;
    std::wstring valueName_;
    std::vector<uint8_t> data_;
    uint32_t valueType_ = 0;
    // Start of each REG_MULTI_SZ item, as an index of UTF-16 units in data_.
    std::vector<size_t> items_;
};

class FileEntry : public SystemLogEntry {
public:
    FileEntry() = default;
    // The collector fills file entries itself: nothing to parse.
    int Parse(const LookoutRecord& record) override;

    // Stores the three and clears the new path.
    void Set(uint32_t operation, const std::wstring& path, uint32_t excludedFlag);
    // Stores the text without a leading "\??\".
    void SetNewPath(const std::wstring& text);

    uint32_t GetOperation() const { return operation_; }
    const std::wstring& GetPath() const { return path_; }
    const std::wstring& GetNewPath() const { return newPath_; }
    uint32_t GetIsExcluded() const { return excluded_; }

private:
    uint32_t operation_ = FILE_OP_NONE;
    std::wstring path_;
    std::wstring newPath_;
    uint32_t excluded_ = 0;
};
