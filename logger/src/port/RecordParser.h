#pragma once
// The filter driver's record layout and a bounded reader for one batch.
//
// One exchange with the driver fills a 107,200-byte buffer with consecutive
// records and says how many there are. Each record (little-endian):
//
//   0  u32 DataLength   bytes of data at offset 44
//   4  u32 reserved
//   8  u64 SubjectId    process/thread the record is about; file object key
//  16  u64 ProcessId    acting process
//  24  u64 ThreadId     acting thread
//  32  u32 EventCode
//  36  u32 SubCode      registry: REG_* type; file: excluded / delete mark
//  40  u32 reserved
//  44  Data             registry: key path, NUL, value name, NUL, value data
//                       file: native path, NUL [, new name, NUL]
//
// The next record starts 48 + DataLength bytes after the current one.
// Nothing here trusts the driver: every read stays inside the buffer and
// inside the record's DataLength, and a record that does not fit ends the
// batch instead of being read past.
//
// Pure code (no Win32), built on the host too for fuzzing.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Lookout {

inline constexpr uint32_t kOutputBufferSize = 107200;
inline constexpr uint32_t kRequestSize = 4;
inline constexpr size_t kDataOffset = 44;
inline constexpr size_t kRecordStride = 48;  // plus DataLength

inline constexpr uint32_t kProcessCreated = 0x200;
inline constexpr uint32_t kProcessExited = 0x400;
inline constexpr uint32_t kThreadCreated = 0x800;
inline constexpr uint32_t kThreadExited = 0x1000;
inline constexpr uint32_t kRegistrySetValue = 0x2000;
inline constexpr uint32_t kRegistryDeleteValue = 0x4000;
inline constexpr uint32_t kRegistryDeleteKey = 0x8000;

inline constexpr uint32_t kFileOpened = 1;
inline constexpr uint32_t kFileTouched = 2;
inline constexpr uint32_t kFileDeleteMark = 4;
inline constexpr uint32_t kFileCleanup = 16;
inline constexpr uint32_t kFileRenamed = 32;
inline constexpr uint32_t kFileReopened = 64;
inline constexpr uint32_t kFileWritten = 128;
// SubCode of codes 1 and 64 that marks the file object as excluded.
inline constexpr uint32_t kFileExcludedSubCode = 2;

enum class RecordKind { Process, Thread, Registry, File };

// Little-endian numbers as the driver, the stand-in's wire and the replay
// files write them.
uint32_t ReadU32LE(const uint8_t* p);
uint64_t ReadU64LE(const uint8_t* p);
void AppendU32LE(std::string& out, uint32_t value);

// Process bits first, then the registry range (0x2000 to 0x8000), then
// thread bits; all else is a file record.
RecordKind ClassifyEventCode(uint32_t eventCode);

}  // namespace Lookout

// One record, decoded from the batch buffer. `data` points into that
// buffer and holds exactly dataLength bytes.
struct LookoutRecord {
    uint32_t dataLength = 0;
    uint64_t subjectId = 0;
    uint64_t processId = 0;
    uint64_t threadId = 0;
    uint32_t eventCode = 0;
    uint32_t subCode = 0;
    const uint8_t* data = nullptr;
};

// Builds the 44 header bytes and the data of a record; the inverse of the
// reader, for the stand-in driver, fixtures and tests. Appends the record
// and its 4 padding bytes to `out`.
void AppendLookoutRecord(std::string& out, const LookoutRecord& header, const void* data,
                         size_t dataSize);

// Walks the records of one batch.
class LookoutBatchReader {
public:
    enum class Fault {
        None,
        // The count promised more records than the buffer holds.
        HeaderPastEnd,
        // A record's DataLength runs past the end of the buffer.
        DataPastEnd,
    };

    // `size` is the number of valid bytes in the buffer (at most the output
    // buffer's size); `count` the driver's record count.
    LookoutBatchReader(const uint8_t* buffer, size_t size, uint32_t count);

    // The next record, or false when the count is reached or the next record
    // does not fit (Fault() then says why).
    bool Next(LookoutRecord& record);

    Fault GetFault() const { return fault_; }
    // Index of the record that Next returns next (or failed on).
    uint32_t GetIndex() const { return index_; }
    size_t GetOffset() const { return offset_; }
    uint32_t GetCount() const { return count_; }
    // One line describing the fault, for the service log.
    std::wstring DescribeFault() const;

private:
    const uint8_t* buffer_;
    size_t size_;
    uint32_t count_;
    uint32_t index_ = 0;
    size_t offset_ = 0;
    uint32_t lastLength_ = 0;
    Fault fault_ = Fault::None;
};

// What is wrong with a record's data, for the record kinds that read it.
enum class RecordDataFault {
    None,
    // A registry change or file record without any data.
    NoData,
    // The key path or file path has no NUL inside DataLength.
    PathUnterminated,
    // The value name has no NUL inside what follows the key path.
    NameUnterminated,
};

// Texts are UTF-16 in the record; each unit becomes one wchar_t.
//
// Reads the NUL-terminated text at the start of [data, data + size): true
// with the text and `consumed` = its units plus the NUL, in bytes; false
// (outputs untouched) when no NUL lies inside.
bool ReadTerminatedText(const uint8_t* data, size_t size, std::wstring& text, size_t& consumed);
// The text at the start of [data, data + size) up to its first NUL, or up
// to the end (an odd last byte is ignored).
std::wstring ReadTextToNul(const uint8_t* data, size_t size);

// Registry record data split into its three parts; the value points into
// the record.
struct RegistryRecordData {
    std::wstring keyPath;
    std::wstring valueName;
    const uint8_t* value = nullptr;
    size_t valueSize = 0;
};
// Key path, then (when bytes remain) value name, then the rest as the value.
// A value deletion carries no value: its name runs to the last NUL, NULs
// inside it included (the driver copies a name by its counted length). A
// set value's name ends at its first NUL; what follows is the value, which
// the engine checks against the registry where a name may go on past it.
// A fault leaves what was read before it in `out`.
RecordDataFault DecodeRegistryData(const LookoutRecord& record, RegistryRecordData& out);

// File record data: the native path and, for renames, the new name.
struct FileRecordData {
    std::wstring path;
    bool hasNewName = false;
    std::wstring newName;
};
// The path must be NUL-terminated inside the data. A second text counts
// only when it is NUL-terminated and not empty; otherwise hasNewName stays
// false.
RecordDataFault DecodeFileData(const LookoutRecord& record, FileRecordData& out);

// The data fault of a record of the given kind that would make it unusable:
// registry change records and file records need their texts; process and
// thread records and registry records of other codes read no data.
RecordDataFault CheckRecordData(const LookoutRecord& record);

// One line naming the fault, the record's place in the batch and its codes.
std::wstring DescribeRecordFault(RecordDataFault fault, uint32_t index,
                                 const LookoutRecord& record);
