#pragma once
// Turns the filter driver's batches into entries. Process, thread and
// registry records become one entry each; file records are followed per file
// object (open, delete marks, renames, writes, cleanup) so that a file entry
// is emitted only when an opening, rename, deletion or first write is due.
//
// Pure code: the two path conversions come from outside, so the same decoder
// runs in the service and, on the host, under the fuzzer.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DriverEntries.h"
#include "RecordParser.h"

// The device-path and drive-path forms of a file name.
class RecordPathTranslator {
public:
    virtual ~RecordPathTranslator() = default;
    // \Device\HarddiskVolume2\x -> C:\x; empty when no drive maps the device.
    virtual std::wstring DeviceToDos(const std::wstring& devicePath) const = 0;
    // C:\x or \??\C:\x -> \Device\HarddiskVolume2\x; empty for an unknown drive.
    virtual std::wstring DosToDevice(const std::wstring& dosPath) const = 0;
};

// Where decoded entries and the complaints about malformed records go.
class RecordEntrySink {
public:
    virtual ~RecordEntrySink() = default;
    virtual void Push(std::unique_ptr<SystemLogEntry> entry) = 0;
    virtual void ReportFault(const std::wstring& message) = 0;
};

// One file object seen by the driver, from its first record to its cleanup.
struct TrackedFile {
    using Actor = std::pair<uint64_t, uint64_t>;  // process id, thread id

    // 1 when the record that started tracking was an opening (code 1 or 64)
    // with the excluded subcode; copied into every entry of the object.
    uint32_t excluded = 0;
    uint64_t key = 0;
    // Native path, replaced after a rename.
    std::wstring path;
    // Actors whose write was reported since they last (re)opened the file.
    std::set<Actor> writeReported;
    // Actors that marked the file for deletion, in arrival order.
    std::vector<Actor> deleteMarkers;
};

class LookoutRecordDecoder {
public:
    explicit LookoutRecordDecoder(const RecordPathTranslator& paths);

    // Decodes up to `count` records of the batch (`size` valid bytes) into
    // the sink, in record order. A record whose data is malformed is
    // reported and skipped; a record that does not fit in the buffer is
    // reported and ends the batch. Returns the number of records read.
    uint32_t DecodeBatch(const uint8_t* buffer, size_t size, uint32_t count, RecordEntrySink& sink);

    // Follows one file record; 1 when `entry` was filled and is due, 0 when
    // the record only changed the tracking state.
    int TrackFileRecord(const LookoutRecord& record, FileEntry& entry);

    size_t GetTrackedFileCount() const { return files_.size(); }

private:
    const RecordPathTranslator& paths_;
    std::map<uint64_t, std::unique_ptr<TrackedFile>> files_;
};
