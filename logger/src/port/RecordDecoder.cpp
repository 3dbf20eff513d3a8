#include "RecordDecoder.h"

#include <algorithm>
#include <new>

LookoutRecordDecoder::LookoutRecordDecoder(const RecordPathTranslator& paths) : paths_(paths) {}

uint32_t LookoutRecordDecoder::DecodeBatch(const uint8_t* buffer, size_t size, uint32_t count,
                                           RecordEntrySink& sink) {
    LookoutBatchReader reader(buffer, size, count);
    LookoutRecord record;
    uint32_t read = 0;
    while (reader.Next(record)) {
        uint32_t index = read++;
        RecordDataFault fault = CheckRecordData(record);
        if (fault != RecordDataFault::None) {
            sink.ReportFault(DescribeRecordFault(fault, index, record));
            continue;
        }
        std::unique_ptr<SystemLogEntry> entry;
        switch (Lookout::ClassifyEventCode(record.eventCode)) {
            case Lookout::RecordKind::Process:
                entry.reset(new (std::nothrow) ProcessEntry(record));
                break;
            case Lookout::RecordKind::Thread:
                entry.reset(new (std::nothrow) ThreadEntry(record));
                break;
            case Lookout::RecordKind::Registry:
                entry.reset(new (std::nothrow) RegistryEntry(record));
                break;
            case Lookout::RecordKind::File: {
                // The record changes the tracking state even when no entry is due
                // or none could be allocated.
                FileEntry scratch;
                if (TrackFileRecord(record, scratch) == 1) {
                    entry.reset(new (std::nothrow) FileEntry(std::move(scratch)));
                }
                break;
            }
        }
        if (entry) sink.Push(std::move(entry));
    }
    if (reader.GetFault() != LookoutBatchReader::Fault::None) {
        sink.ReportFault(reader.DescribeFault());
    }
    return read;
}

int LookoutRecordDecoder::TrackFileRecord(const LookoutRecord& record, FileEntry& entry) {
    FileRecordData data;
    if (DecodeFileData(record, data) != RecordDataFault::None) return 0;

    auto found = files_.find(record.subjectId);
    if (found == files_.end()) {
        auto file = std::make_unique<TrackedFile>();
        bool opening =
            record.eventCode == Lookout::kFileOpened || record.eventCode == Lookout::kFileReopened;
        file->excluded = (opening && record.subCode == Lookout::kFileExcludedSubCode) ? 1 : 0;
        file->key = record.subjectId;
        file->path = data.path;
        found = files_.emplace(record.subjectId, std::move(file)).first;
    }
    TrackedFile& file = *found->second;
    const TrackedFile::Actor actor(record.processId, record.threadId);

    switch (record.eventCode) {
        case Lookout::kFileOpened:
            entry.SetHeader(SYSTEM_LOG_FILE, record.processId, record.threadId);
            entry.Set(FILE_OP_OPENED, paths_.DeviceToDos(file.path), file.excluded);
            return 1;
        case Lookout::kFileDeleteMark:
            if (record.subCode != 0) {
                file.deleteMarkers.push_back(actor);
            } else {
                auto& markers = file.deleteMarkers;
                markers.erase(std::remove(markers.begin(), markers.end(), actor), markers.end());
            }
            return 0;
        case Lookout::kFileCleanup: {
            int result = 0;
            if (!file.deleteMarkers.empty()) {
                const TrackedFile::Actor& first = file.deleteMarkers.front();
                entry.SetHeader(SYSTEM_LOG_FILE, first.first, first.second);
                entry.Set(FILE_OP_DELETED, paths_.DeviceToDos(file.path), file.excluded);
                result = 1;
            }
            files_.erase(found);
            return result;
        }
        case Lookout::kFileRenamed:
            if (!data.hasNewName) return 0;
            entry.SetHeader(SYSTEM_LOG_FILE, record.processId, record.threadId);
            entry.Set(FILE_OP_RENAMED, paths_.DeviceToDos(file.path), file.excluded);
            entry.SetNewPath(data.newName);
            // Later records of this file object report the new name.
            file.path = paths_.DosToDevice(data.newName);
            return 1;
        case Lookout::kFileReopened:
            file.writeReported.erase(actor);
            return 0;
        case Lookout::kFileWritten:
            if (!file.writeReported.insert(actor).second) return 0;
            entry.SetHeader(SYSTEM_LOG_FILE, record.processId, record.threadId);
            entry.Set(FILE_OP_WRITTEN, paths_.DeviceToDos(file.path), file.excluded);
            return 1;
        default:
            return 0;
    }
}
