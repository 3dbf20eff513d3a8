// The notes a full scan keeps of the rows it wrote, and how a record that
// waited behind the scan takes its change back from them: the scan stores
// what the registry holds silently, while the event and the acting process
// of a change are the record's.

#include <algorithm>

#include "Engine.h"
#include "LoadPointTypesLogger.h"
#include "TRVUtilities/Text.h"
#include "TRVUtilities/Time.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

using TRVUtilities::IsEqualNoCase;

LoadPointEngine::ScanNote& LoadPointEngine::ScanNoteOf(int key, int type,
                                                       const std::wstring& userId,
                                                       const std::wstring& entryName) {
    auto [at, added] = scanNotes_.try_emplace(key);
    if (added) {
        at->second.type = type;
        at->second.userId = userId;
        at->second.entryName = entryName;
        scanNotesByEntry_.emplace(std::make_pair(type, TRVUtilities::ToLowerW(entryName)), key);
    }
    return at->second;
}

void LoadPointEngine::NoteScanRow(int key, std::uint32_t status, int type,
                                  const std::wstring& userId, const std::wstring& entryName,
                                  const std::wstring& commandLine,
                                  const std::wstring& displayName,
                                  const std::wstring& oldCommandLine) {
    if (key < 1 || !keepScanNotes_) return;
    ScanNote& note = ScanNoteOf(key, type, userId, entryName);
    // A row the scan added stays added whatever else it did to it, and
    // keeps what it held before the scan.
    if (note.status == LP_CHANGE_NONE) note.oldCommandLine = oldCommandLine;
    if (note.status != LP_CHANGE_ADDED) note.status = status;
    note.commandLine = commandLine;
    note.displayName = displayName;
    note.rowChanged = true;
}

void LoadPointEngine::NoteScanClass(int loadPointKey, const std::wstring& oldName,
                                    const std::wstring& oldPath, const std::wstring& name,
                                    const std::wstring& path) {
    if (!fullScanActive_ || loadPointKey < 1 || !database_) return;
    scanChanged_ = 1;
    if (!keepScanNotes_) return;
    if (!scanNotes_.count(loadPointKey)) {
        // Only the class changed: the row itself is as it was.
        LoadPointResultTable row;
        if (!database_->FindLoadPointEntry(loadPointKey, row) || !row.HasRows()) return;
        ScanNote& note = ScanNoteOf(loadPointKey, row.GetLPType(0), row.GetUserID(0),
                                    row.GetEntryName(0));
        note.status = LP_CHANGE_CHANGED;
        note.commandLine = note.oldCommandLine = row.GetCommandLine(0);
        note.displayName = row.GetDisplayName(0);
    }
    ScanNote& note = scanNotes_[loadPointKey];
    if (!note.classChanged) {
        note.oldClassName = oldName;
        note.oldServerPath = oldPath;
    }
    note.classChanged = true;
    note.className = name;
    note.serverPath = path;
}

void LoadPointEngine::DropScanNotesAfter(const std::wstring& receiptTime) {
    if (scanNotes_.empty()) return;
    // Records are stamped in local time; a stamp that does not read keeps
    // the notes, which the next scan drops in any case.
    __time64_t received = 0;
    if (!TRVUtilities::ParseTimeStamp(receiptTime, received) || received <= scanNotesUntil_)
        return;
    scanNotes_.clear();
    scanNotesByEntry_.clear();
}

void LoadPointEngine::DropScanNote(int key) {
    auto found = scanNotes_.find(key);
    if (found == scanNotes_.end()) return;
    auto range = scanNotesByEntry_.equal_range(
        std::make_pair(found->second.type, TRVUtilities::ToLowerW(found->second.entryName)));
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == key) {
            scanNotesByEntry_.erase(it);
            break;
        }
    }
    scanNotes_.erase(found);
}

namespace {

// Whether a list value's record holds the entry among its items.
bool RecordListsEntry(const VostrelRegistryEvent& event, const std::wstring& entry) {
    const std::wstring lowerEntry = TRVUtilities::ToLowerW(entry);
    for (std::uint32_t i = 0; i < event.GetDataCount(); ++i) {
        if (TRVUtilities::ToLowerW(event.GetDataText(i)).find(lowerEntry) != std::wstring::npos)
            return true;
    }
    return false;
}

}  // namespace

std::vector<int> LoadPointEngine::NotedRowsOfRecord(const VostrelRegistryEvent& event) const {
    std::vector<int> keys;
    if (scanNotes_.empty()) return keys;
    // A record of a class names the row that follows the class.
    if (event.GetIndirectionLevel() != 0) {
        const int key = static_cast<int>(event.GetIndirectionLevel());
        if (scanNotes_.count(key)) keys.push_back(key);
        return keys;
    }
    const int type = MapWatchKindToLoadPointType(event);
    if (type <= 0) return keys;
    std::vector<int> types = {type};
    // One service key holds a service or a driver.
    if (type == LP_SERVICE) types.push_back(LP_DRIVER);
    if (type == LP_DRIVER) types.push_back(LP_SERVICE);
    const std::uint32_t kind = event.GetWatchKind();
    // The entry the record names, or none where it concerns every entry of
    // its type and scope (a list, a key above the entries).
    bool anyEntry = false;
    // A list's record names its items in its data: it concerns the items it
    // holds (added or changed) and those it no longer holds (deleted).
    bool listed = false;
    std::wstring entry;
    if (event.GetOperation() == REG_EVENT_DELETE_KEY) {
        const int level = EntryLevelOfWatchKind(kind);
        if (level < 0) return keys;
        if (level > 0 && event.GetKey().GetSegmentCount() >= level)
            entry = event.GetKey().GetSegment(level - 1);
        else
            anyEntry = true;
    } else if (families_.listKinds.count(kind) ||
               EntryNameSourceOf(kind, 0) == EntryNameSource::Empty) {
        anyEntry = true;
        listed = true;
    } else {
        entry = event.GetEntryName();
    }
    const std::wstring scope = event.GetScope();
    for (int t : types) {
        auto first = anyEntry ? scanNotesByEntry_.lower_bound({t, std::wstring()})
                              : scanNotesByEntry_.lower_bound({t, TRVUtilities::ToLowerW(entry)});
        for (auto it = first; it != scanNotesByEntry_.end() && it->first.first == t; ++it) {
            if (!anyEntry && it->first.second != TRVUtilities::ToLowerW(entry)) break;
            const ScanNote& note = scanNotes_.at(it->second);
            if (IsEqualNoCase(note.userId, scope) != 0) continue;
            if (listed && RecordListsEntry(event, note.entryName) !=
                              (note.status != LP_CHANGE_DELETED))
                continue;
            // Elsewhere only a deletion's record is one of a deletion: a
            // value set again makes a row of its own.
            if (!listed && note.status == LP_CHANGE_DELETED &&
                event.GetOperation() == REG_EVENT_SET_VALUE)
                continue;
            keys.push_back(it->second);
        }
    }
    return keys;
}

std::unique_ptr<LoadPointChange> LoadPointEngine::ChangeOfScanNote(int key,
                                                                   const ScanNote& note) {
    VostrelDatabase* db = database_.get();
    if (!db) return nullptr;
    LoadPointResultTable row;
    const bool exists = db->FindLoadPointEntry(key, row) && row.HasRows();
    std::unique_ptr<LoadPointChange> change = NewChange();
    if (!change) return nullptr;
    LoadPointExtEventData& details = *change->details;
    if (note.status == LP_CHANGE_DELETED) {
        // Gone as the scan found it gone: its event is there already.
        if (exists) return nullptr;
        change->scanEventKey = note.eventKey;
        change->loadPointKey = key;
        change->status = LP_CHANGE_DELETED;
        return change;
    }
    if (!exists || IsEqualNoCase(row.GetCommandLine(0), note.commandLine) != 0 ||
        IsEqualNoCase(row.GetDisplayName(0), note.displayName) != 0)
        return nullptr;
    IndirectionResultTable indirection;
    const bool hasClass =
        db->FindIndirectionEntryByLoadPoint(key, indirection) && indirection.HasRows();
    if (note.classChanged &&
        (!hasClass || IsEqualNoCase(indirection.GetEntryName(0), note.className) != 0 ||
         IsEqualNoCase(indirection.GetCommandLine(0), note.serverPath) != 0))
        return nullptr;
    if (note.status == LP_CHANGE_ADDED) {
        details.SetCreatedValues(note.commandLine, note.displayName);
    } else if (note.rowChanged) {
        details.SetChangedValues(note.commandLine, note.oldCommandLine, note.displayName);
    } else if (IsEqualNoCase(note.serverPath, note.oldServerPath) != 0) {
        // Only the class changed, as a record of the class reports it.
        details.SetChangedValues(note.serverPath, note.oldServerPath, note.oldClassName);
    } else {
        details.SetDisplayNameChangedValues(note.className, note.oldClassName);
    }
    // A row with a class shows the class, as a live change of it does.
    if (hasClass && (note.rowChanged || note.status == LP_CHANGE_ADDED)) {
        details.SetParam1(indirection.GetEntryName(0));
        details.SetParam4(indirection.GetCommandLine(0));
    }
    details.SetLoadPointValues(note.type, note.entryName, note.userId);
    change->loadPointKey = key;
    change->status = note.status;
    return change;
}

void LoadPointEngine::TakeScanNotes(const VostrelRegistryEvent& event,
                                    LoadPointChangeList& changes) {
    TakeScanNotes(NotedRowsOfRecord(event), true, changes);
}

void LoadPointEngine::TakeScanNotes(const std::vector<int>& keys, bool withDeletions,
                                    LoadPointChangeList& changes) {
    for (int key : keys) {
        // The handler found a change of its own: that is the record's.
        if (std::any_of(changes.begin(), changes.end(),
                        [key](const auto& change) { return change->loadPointKey == key; }))
            continue;
        auto found = scanNotes_.find(key);
        if (found == scanNotes_.end()) continue;
        if (!withDeletions && found->second.status == LP_CHANGE_DELETED) continue;
        std::unique_ptr<LoadPointChange> change = ChangeOfScanNote(key, found->second);
        if (!change) continue;
        changes.push_back(std::move(change));
    }
}
