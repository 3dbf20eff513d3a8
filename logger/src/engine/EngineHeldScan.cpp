// A periodic scan held for the records behind it: what it found different,
// kept as it read it, the rows and fields the records handle taken from it,
// and the rest written once the records have had time to come.

#include <algorithm>
#include <vector>

#include "Engine.h"
#include "LoadPointTypesLogger.h"
#include "port/DriverEntries.h"
#include "TRVUtilities/Text.h"
#include "TRVUtilities/Time.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace {

// A record of a change written while a scan ran reaches the queue within
// the collector's poll of the driver's port; a busy machine may hold the
// collector back a little longer.
constexpr __time64_t kRecordsBehindScanGraceSeconds = 2;

// The tables whose rows a held scan keeps, in the order NoteWrittenRows is
// given them.
enum HeldTable { kHeldLoadPoints, kHeldIndirection, kHeldSettings, kHeldFileExtensions };

// The server key below a class key, in lower case.
const std::wstring kServerKeySuffix = L"\\inprocserver32";

void NoteHeldTables(VostrelDatabase& db) {
    db.NoteWrittenRows({"LoadPoints", "Indirection", "SystemSetting", "FileExtension"});
}

}  // namespace

void LoadPointEngine::BeginHeldScan() {
    // What an earlier scan still held, this one reads again.
    heldScan_ = HeldScan();
    heldWatches_.clear();
    settingsSummaryDue_ = false;
    // Without a transaction to roll back, the scan writes as it reads.
    if (!database_ || database_->BeginTransaction() != 1) return;
    ++transactionDepth_;
    holdingScan_ = true;
    heldScanWritten_ = database_->TotalChangedRows();
    NoteHeldTables(*database_);
}

void LoadPointEngine::HoldWrittenRows() {
    VostrelDatabase& db = *database_;
    // Each written row once, by key: whether the scan added it (its key is
    // then the scan's own, and goes with the roll-back).
    std::map<long long, bool> loadPoints;
    std::map<long long, bool> settings;
    std::map<long long, bool> extensions;
    for (const auto& written : db.TakeWrittenRows()) {
        const bool added = written.write == VostrelDatabase::RowWrite::Inserted;
        switch (written.table) {
            case kHeldLoadPoints:
                loadPoints.emplace(written.key, added);
                break;
            case kHeldIndirection: {
                // A class written is its row's.
                IndirectionResultTable indirection;
                if (db.FindIndirectionEntry(static_cast<int>(written.key), indirection) &&
                    indirection.HasRows())
                    loadPoints.emplace(indirection.GetLPKey(0), false);
                break;
            }
            case kHeldSettings:
                settings.emplace(written.key, added);
                break;
            case kHeldFileExtensions:
                extensions.emplace(written.key, added);
                break;
            default:
                break;
        }
    }
    std::vector<int> goneLoadPoints;
    for (const auto& [key, added] : loadPoints) {
        LoadPointResultTable row;
        if (!db.FindLoadPointEntry(static_cast<int>(key), row) || !row.HasRows()) {
            if (!added) goneLoadPoints.push_back(static_cast<int>(key));
            continue;
        }
        HeldLoadPoint found;
        found.commandLine = row.GetCommandLine(0);
        found.displayName = row.GetDisplayName(0);
        IndirectionResultTable indirection;
        if (row.GetIndirectionKey(0) > 0 &&
            db.FindIndirectionEntry(row.GetIndirectionKey(0), indirection) &&
            indirection.HasRows()) {
            found.hasClass = true;
            found.className = indirection.GetEntryName(0);
            found.classServer = indirection.GetCommandLine(0);
        }
        auto watches = heldWatches_.find(static_cast<int>(key));
        if (watches != heldWatches_.end()) found.watches = std::move(watches->second);
        HeldLoadPointId id{row.GetLPType(0), row.GetUserID(0), row.GetEntryName(0)};
        if (found.hasClass) {
            for (const HeldClassWatch& watch : found.watches) {
                const std::wstring& classKey = watch.classKey;
                heldScan_.classKeys.emplace(classKey, id);
                heldScan_.classKeys.emplace(classKey + kServerKeySuffix, id);
            }
        }
        heldScan_.loadPoints.Hold(std::move(id), added ? 0 : static_cast<int>(key),
                                  std::move(found));
    }
    for (const auto& [key, added] : settings) {
        SystemSettingResultTable row;
        if (!db.FindSystemSetting(static_cast<int>(key), row) || row.GetRowCount() == 0) continue;
        heldScan_.settings.Hold(HeldSettingId{row.GetType(0), row.GetUserID(0)},
                                added ? 0 : static_cast<int>(key),
                                HeldSetting{row.GetPath(0), row.GetCurrentValue(0)});
    }
    std::vector<int> goneExtensions;
    for (const auto& [key, added] : extensions) {
        FileExtensionResultTable row;
        if (!db.FindFileExtensionEntry(static_cast<int>(key), row) || row.GetRowCount() == 0) {
            if (!added) goneExtensions.push_back(static_cast<int>(key));
            continue;
        }
        heldScan_.fileExtensions.Hold(
            HeldFileExtensionId{row.GetType(0), row.GetUserID(0), row.GetEntryID(0),
                                row.GetVerb(0)},
            added ? 0 : static_cast<int>(key), HeldFileExtension{false, row.GetEntryValue(0)});
    }
    heldWatches_.clear();
    if (database_->RollbackTransaction() != 1)
        WriteLog(L"ERROR: a periodic scan's writes could not be rolled back.");
    // A stored row the scan removed is named by what the roll-back put back.
    for (int key : goneLoadPoints) {
        LoadPointResultTable row;
        if (!db.FindLoadPointEntry(key, row) || !row.HasRows()) continue;
        HeldLoadPoint gone;
        gone.gone = true;
        heldScan_.loadPoints.Hold(
            HeldLoadPointId{row.GetLPType(0), row.GetUserID(0), row.GetEntryName(0)}, key,
            std::move(gone));
    }
    for (int key : goneExtensions) {
        FileExtensionResultTable row;
        if (!db.FindFileExtensionEntry(key, row) || row.GetRowCount() == 0) continue;
        heldScan_.fileExtensions.Hold(
            HeldFileExtensionId{row.GetType(0), row.GetUserID(0), row.GetEntryID(0),
                                row.GetVerb(0)},
            key, HeldFileExtension{true, row.GetEntryValue(0)});
    }
}

void LoadPointEngine::EndHeldScan() {
    if (!holdingScan_) return;
    holdingScan_ = false;
    // A scan that wrote nothing found nothing different: its transaction
    // keeps the settings scan's summary, its only write, and no commit of
    // its own is needed for it.
    if (heldScan_.loadPoints.Empty() && database_->TotalChangedRows() == heldScanWritten_) {
        if (settingsSummaryDue_) RecordChangeEvent(L"", 0, 0, EVENT_SETTINGS_SCANNED, nullptr);
        settingsSummaryDue_ = false;
        --transactionDepth_;
        database_->NoteWrittenRows({});
        heldWatches_.clear();
        if (database_->EndTransaction() != 1)
            WriteLog(L"ERROR: a periodic scan's summary could not be written.");
        return;
    }
    --transactionDepth_;
    HoldWrittenRows();
    heldScan_.settingsSummary = settingsSummaryDue_;
    settingsSummaryDue_ = false;
    heldScan_.until = ReceiptTimeNow() + kRecordsBehindScanGraceSeconds;
    // From here on the rows written are the records'.
    if (heldScan_.Rows() > 0)
        NoteHeldTables(*database_);
    else
        database_->NoteWrittenRows({});
    if (!source_) SettleScan();
}

std::size_t LoadPointEngine::HeldScanParts() const {
    return heldScan_.Rows() + (heldScan_.settingsSummary ? 1 : 0);
}

unsigned LoadPointEngine::HeldFieldsOfRecord(const VostrelRegistryEvent& event) {
    if (event.GetOperation() == REG_EVENT_DELETE_KEY) return kHeldWhole;
    if (event.GetIndirectionLevel() != 0) return kHeldClass;
    switch (event.GetWatchKind()) {
        case WK_SERVICE_DISPLAY_NAME:
        case WK_ACTIVE_SETUP_NAME:
        case WK_ACTIVE_SETUP_NAME_WOW64:
        case WK_NAMESPACE_DISPLAY_STRING:
        case WK_NAMESPACE_DISPLAY_STRING_WOW64:
        case WK_NETWORK_PROVIDER_NAME:
            return kHeldDisplayName;
        case WK_SERVICE_TYPE:
        case WK_SERVICE_START:
            return kHeldPresence;
        // A provider is in the list by the order, whatever its path.
        case WK_NETWORK_PROVIDER_PATH:
            return kHeldCommand | kHeldClass;
        // The entry's command, and whether it is one; its name has a value
        // of its own.
        case WK_SERVICE_IMAGE_PATH:
        case WK_SERVICE_DLL:
        case WK_ACTIVE_SETUP_STUB_PATH:
        case WK_ACTIVE_SETUP_STUB_PATH_WOW64:
        case WK_NAMESPACE_LIBRARY_PATH:
        case WK_NAMESPACE_LIBRARY_PATH_WOW64:
            return kHeldWhole & ~kHeldDisplayName;
        default:
            return kHeldWhole;
    }
}

void LoadPointEngine::ClaimHeldLoadPoint(const HeldLoadPointId& id, unsigned fields) {
    auto* row = heldScan_.loadPoints.Find(id);
    if (!row) return;
    row->found.claimed |= fields;
    if (!row->found.LeftToWrite(row->key)) heldScan_.loadPoints.Drop(id);
}

void LoadPointEngine::ClaimHeldLoadPointKey(long long key, unsigned fields) {
    const HeldLoadPointId* id = heldScan_.loadPoints.IdentityOfKey(key);
    if (id) ClaimHeldLoadPoint(HeldLoadPointId(*id), fields);
}

void LoadPointEngine::ClaimHeldRowsOfScope(int type, const std::wstring& scope) {
    heldScan_.loadPoints.DropWhere([&](const HeldLoadPointId& id) {
        return std::get<0>(id) == type && TRVUtilities::CompareNames(std::get<1>(id), scope) == 0;
    });
}

void LoadPointEngine::ClaimHeldRowsOfRecord(const VostrelRegistryEvent& event, unsigned fields) {
    if (heldScan_.loadPoints.Empty()) return;
    // A record of a class is about the rows watched through it.
    if (event.GetIndirectionLevel() != 0) {
        ClaimHeldLoadPointKey(event.GetIndirectionLevel(), fields);
        return;
    }
    const std::uint32_t kind = event.GetWatchKind();
    std::vector<int> types{MapWatchKindToLoadPointType(event)};
    // One service key holds a service or a driver.
    if (kind == WK_SERVICE_IMAGE_PATH || kind == WK_SERVICE_DLL || kind == WK_SERVICE_TYPE ||
        kind == WK_SERVICE_START || kind == WK_SERVICE_DISPLAY_NAME) {
        // What a value of the service decides (its kind, whether it is one,
        // a field, or nothing) its handler knows and claims; the service
        // key's deletion is its rows whole.
        if (event.GetOperation() != REG_EVENT_DELETE_KEY || IsServiceParametersRecord(event))
            return;
        types = {LP_SERVICE, LP_DRIVER};
    }
    const std::wstring scope = event.GetScope();
    if (event.GetOperation() == REG_EVENT_DELETE_KEY) {
        const int level = EntryLevelOfWatchKind(kind);
        // Another watch of the same key tells of its deletion.
        if (level < 0) return;
        const KeyPath& path = event.GetKey();
        for (int type : types) {
            if (level > 0 && path.GetSegmentCount() >= level)
                ClaimHeldLoadPoint(HeldLoadPointId{type, scope, path.GetSegment(level - 1)},
                                   kHeldWhole);
            else
                ClaimHeldRowsOfScope(type, scope);
        }
        return;
    }
    // A list or an order names every entry of its type and scope at once.
    if (families_.listKinds.count(kind) || EntryNameSourceOf(kind, 0) == EntryNameSource::Empty) {
        for (int type : types) ClaimHeldRowsOfScope(type, scope);
        return;
    }
    const std::wstring entry = event.GetEntryName();
    if (entry.empty()) return;
    for (int type : types) {
        HeldLoadPointId id{type, scope, entry};
        if (fields == kHeldDisplayName) TakeHeldName(id, event);
        ClaimHeldLoadPoint(id, fields);
    }
}

void LoadPointEngine::TakeHeldName(const HeldLoadPointId& id, const VostrelRegistryEvent& event) {
    // An entry the scan found added has no row for the record's handler to
    // name: the row the scan adds takes the record's name.
    auto* row = heldScan_.loadPoints.Find(id);
    if (!row || row->key != 0 || row->found.gone) return;
    row->found.displayName =
        event.GetOperation() == REG_EVENT_SET_VALUE ? event.GetDataText(0) : std::wstring();
}

void LoadPointEngine::TakeHeldClassRecord(const RegistryEntry& entry) {
    if (heldScan_.classKeys.empty() || !entry.GetValueName().empty()) return;
    const std::uint32_t operation = entry.GetOperation();
    if (operation != REG_OP_SET_VALUE && operation != REG_OP_DELETE_VALUE) return;
    const std::wstring key = entry.GetKeyPath();
    auto [first, last] = heldScan_.classKeys.equal_range(key);
    if (first == last) return;
    const std::size_t suffix = kServerKeySuffix.size();
    const bool server = key.size() > suffix &&
                        TRVUtilities::CompareNames(key.c_str() + key.size() - suffix, suffix,
                                                   kServerKeySuffix.c_str(), suffix) == 0;
    std::wstring text;
    if (operation == REG_OP_SET_VALUE && !entry.GetDataText(text, 0)) text.clear();
    // A class a held row names but no stored row watches yet: the row is
    // written with the class as the record leaves it.
    for (auto it = first; it != last; ++it) {
        auto* row = heldScan_.loadPoints.Find(it->second);
        if (!row || row->found.gone || !row->found.hasClass) continue;
        (server ? row->found.classServer : row->found.className) = text;
    }
}

void LoadPointEngine::ClaimHeldRowsWritten(unsigned fieldsOfUpdates) {
    VostrelDatabase* db = database_.get();
    if (!db || !db->HasWrittenRows()) return;
    for (const auto& written : db->TakeWrittenRows()) {
        const int key = static_cast<int>(written.key);
        switch (written.table) {
            case kHeldLoadPoints:
            case kHeldIndirection: {
                // A class added, changed or removed is its row's class.
                const bool whole = written.table == kHeldLoadPoints &&
                                   written.write != VostrelDatabase::RowWrite::Updated;
                const unsigned fields = whole ? kHeldWhole : fieldsOfUpdates;
                int rowKey = key;
                if (written.table == kHeldIndirection) {
                    IndirectionResultTable indirection;
                    if (!db->FindIndirectionEntry(key, indirection) || !indirection.HasRows())
                        continue;
                    rowKey = indirection.GetLPKey(0);
                }
                // A row the scan knew by its key: stored then, its class too
                // (a class row belongs to a stored row).
                ClaimHeldLoadPointKey(rowKey, fields);
                // A row of an identity the scan held that the record added
                // (under a key the scan did not know).
                LoadPointResultTable row;
                if (written.table == kHeldLoadPoints &&
                    written.write == VostrelDatabase::RowWrite::Inserted &&
                    db->FindLoadPointEntry(rowKey, row) && row.HasRows())
                    ClaimHeldLoadPoint(
                        HeldLoadPointId{row.GetLPType(0), row.GetUserID(0), row.GetEntryName(0)},
                        fields);
                break;
            }
            case kHeldSettings: {
                heldScan_.settings.DropKey(key);
                SystemSettingResultTable row;
                if (db->FindSystemSetting(key, row) && row.GetRowCount() > 0)
                    heldScan_.settings.Drop(HeldSettingId{row.GetType(0), row.GetUserID(0)});
                break;
            }
            case kHeldFileExtensions: {
                heldScan_.fileExtensions.DropKey(key);
                FileExtensionResultTable row;
                if (db->FindFileExtensionEntry(key, row) && row.GetRowCount() > 0)
                    heldScan_.fileExtensions.Drop(HeldFileExtensionId{
                        row.GetType(0), row.GetUserID(0), row.GetEntryID(0), row.GetVerb(0)});
                break;
            }
            default:
                break;
        }
    }
    if (heldScan_.Rows() == 0) db->NoteWrittenRows({});
}

bool LoadPointEngine::SettleScanBefore(const std::wstring& receiptTime) {
    if (heldScan_.Empty()) return false;
    // Records are stamped in local time; a stamp that does not read leaves
    // the scan held, which the end of the grace settles in any case.
    __time64_t received = 0;
    if (!TRVUtilities::ParseTimeStamp(receiptTime, received) || received <= heldScan_.until)
        return false;
    SettleScan();
    return true;
}

void LoadPointEngine::SettleDueScan() {
    if (!heldScan_.Empty() && ReceiptTimeNow() > heldScan_.until) SettleScan();
}

bool LoadPointEngine::WriteHeldLoadPoint(const HeldLoadPointId& id, const HeldLoadPoint& found) {
    VostrelDatabase& db = *database_;
    const auto& [type, userId, entryName] = id;
    LoadPointResultTable row;
    int key = 0;
    int indirectionKey = 0;
    bool changed = false;
    // The class follows the command the row ends up with: a record's of
    // the class it named is no longer about the row once the scan's command
    // names another.
    bool commandWritten = false;
    if (db.FindLoadPointEntry(type, userId, entryName, row) && row.HasRows()) {
        key = row.GetKey(0);
        indirectionKey = row.GetIndirectionKey(0);
        if (!(found.claimed & kHeldCommand) &&
            TRVUtilities::IsEqualNoCase(row.GetCommandLine(0), found.commandLine) != 0 &&
            db.UpdateLoadPointEntry(key, found.commandLine))
            changed = commandWritten = true;
        if (!(found.claimed & kHeldDisplayName) &&
            TRVUtilities::IsEqualNoCase(row.GetDisplayName(0), found.displayName) != 0 &&
            db.UpdateLoadPointDisplayName(key, found.displayName))
            changed = true;
    } else {
        key = db.AddLoadPointEntry(type, userId, entryName, found.commandLine, found.displayName);
        if (key < 1) return false;
        changed = commandWritten = true;
    }
    if ((found.claimed & kHeldClass) && !commandWritten) return changed;
    if (found.hasClass) {
        if (indirectionKey < 1) {
            if (db.AddIndirectionEntry(key, found.className, found.classServer) >= 1)
                changed = true;
        } else if (UpdateIndirection(indirectionKey, found.className, found.classServer)) {
            changed = true;
        }
    }
    for (const HeldClassWatch& watch : found.watches)
        AddClsidWatch(watch.clsid, watch.watchKind, key, watch.wow64);
    return changed;
}

void LoadPointEngine::SettleScan() {
    HeldScan held = std::move(heldScan_);
    heldScan_ = HeldScan();
    VostrelDatabase* db = database_.get();
    if (!db) return;
    db->NoteWrittenRows({});
    if (held.Empty()) return;
    // One transaction for all the scan read: the rows, the deletions with
    // their events and the summaries.
    db->BeginTransaction();
    ++transactionDepth_;
    // The rows found gone, in the order a scan deletes them.
    std::vector<int> gone;
    bool changed = false;
    for (const auto& [id, row] : held.loadPoints.Rows()) {
        if (row.found.gone)
            gone.push_back(row.key);
        else if (WriteHeldLoadPoint(id, row.found))
            changed = true;
    }
    std::sort(gone.begin(), gone.end());
    for (int key : gone) {
        LoadPointResultTable row;
        if (db->FindLoadPointEntry(key, row) && row.HasRows()) DeleteGoneRow(row);
    }
    if (changed) db->AddChangeEventEntry(0, 0, EVENT_LP_SCAN_ADDED);
    for (const auto& [id, row] : held.settings.Rows())
        StoreSystemSetting(id.first, row.found.path, row.found.value, id.second);
    if (held.settingsSummary) RecordChangeEvent(L"", 0, 0, EVENT_SETTINGS_SCANNED, nullptr);
    for (const auto& [id, row] : held.fileExtensions.Rows()) {
        const auto& [type, userId, entryId, verb] = id;
        if (!row.found.gone) {
            StoreFileExtension(type, userId, entryId, verb, row.found.value, nullptr);
            continue;
        }
        FileExtensionResultTable stored;
        if (db->FindFileExtensionEntry(row.key, stored) && stored.GetRowCount() > 0)
            RemoveFileExtensionRow(stored, std::wstring(), nullptr);
    }
    --transactionDepth_;
    if (db->EndTransaction() != 1)
        WriteLog(L"ERROR: what a periodic scan found could not be written.");
}
