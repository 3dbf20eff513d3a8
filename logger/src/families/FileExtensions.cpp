// The file-extension handlers of program files: the association of ".exe",
// the default verb and the command of each verb of ".exe" and "exefile", in
// the machine's classes key and in every loaded user classes hive. The scan
// keeps the FileExtension table up to date, recording only what is gone; the
// change handler records each live change with its acting process.

#include <set>

#include "Families.h"
#include "engine/Engine.h"
#include "engine/LoadPointTypesLogger.h"
#include "engine/ScanAccess.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace {

// The two watched names, in scan order.
const wchar_t* const kWatchedNames[] = {L".exe", L"exefile"};

// The key of a row's value below its classes key: ".exe", "exefile\shell",
// "exefile\shell\<verb>\command": what names the removed row in a deletion's
// details, the verb with it.
std::wstring FileExtensionValueKey(int type, const std::wstring& entryId,
                                   const std::wstring& verb) {
    switch (type) {
        case FET_DEFAULT_VERB:
            return entryId + L"\\shell";
        case FET_VERB_COMMAND:
            return entryId + L"\\shell\\" + verb + L"\\command";
        default:
            return entryId;
    }
}

}  // namespace

int LoadPointEngine::ScanFileExtensions() {
    VostrelDatabase* db = GetDatabase();
    if (!db) return 1;
    // The stored rows are read once for the whole comparison instead of one
    // query per item; an empty table (the first scan) is asked item by item.
    std::set<int> before;
    StoredFileExtensions storedRows;
    StoredFileExtensions* stored = nullptr;
    if (rescanFileExtensions_) {
        storedRows = std::move(*rescanFileExtensions_);
        before = std::move(rescanFileExtensionKeys_);
        rescanFileExtensions_.reset();
        rescanFileExtensionKeys_.clear();
        stored = &storedRows;
    } else if (ReadStoredFileExtensions(storedRows, before)) {
        stored = &storedRows;
    } else {
        db->RequestKeysFromTable(before, L"FileExtension");
    }
    std::set<int> seen;
    for (const wchar_t* name : kWatchedNames) ScanFileExtension(name, seen, stored);

    for (const int key : before) {
        if (seen.count(key)) continue;
        FileExtensionResultTable row;
        if (!db->FindFileExtensionEntry(key, row)) continue;
        // A logged-off user's rows stay: the scan cannot see that hive.
        uint32_t hiveLoaded = 0;
        const int known = GetUserProfiles().Find(row.GetUserID(0), &hiveLoaded);
        // A row gone while no change reported it is recorded as gone, as
        // the full scan records the load points it no longer finds.
        if (!known || hiveLoaded) RemoveFileExtensionRow(row, std::wstring(), nullptr);
    }
    return 1;
}

int LoadPointEngine::RemoveFileExtensionRow(const FileExtensionResultTable& row,
                                            const std::wstring& eventTime,
                                            const std::uint64_t* processId) {
    VostrelDatabase* db = GetDatabase();
    if (!db || row.GetRowCount() == 0) return 0;
    const int key = row.GetKey(0);
    if (!db->RemoveFileExtensionEntry(key)) return 0;
    const int processKey = processId ? RecordActingProcess(*processId) : 0;
    // The row is gone with the event: its details say what was removed.
    LoadPointExtEventData details;
    details.SetDeletedValues(row.GetEntryValue(0), L"");
    details.SetLoadPointValues(
        row.GetType(0), FileExtensionValueKey(row.GetType(0), row.GetEntryID(0), row.GetVerb(0)),
        row.GetUserID(0));
    const int changeKey =
        RecordChangeEvent(eventTime, key, processKey, EVENT_FILE_EXTENSION_DELETED, &details);
    return changeKey > 0 ? 1 : 0;
}

int LoadPointEngine::ReadStoredFileExtensions(StoredFileExtensions& stored, std::set<int>& keys) {
    VostrelDatabase* db = GetDatabase();
    FileExtensionResultTable rows;
    if (!db || !db->RequestFileExtensionEntries(rows)) return 0;
    for (unsigned i = 0; i < rows.GetRowCount(); ++i) {
        const int r = static_cast<int>(i);
        keys.insert(rows.GetKey(r));
        stored.Add({rows.GetType(r), rows.GetUserID(r), rows.GetEntryID(r), rows.GetVerb(r)},
                   rows.GetKey(r), rows.GetEntryValue(r));
    }
    return 1;
}

int LoadPointEngine::ScanFileExtension(const std::wstring& name, std::set<int>& seenKeys,
                                       StoredFileExtensions* stored) {
    ScanFileExtensionKey(HKEY_LOCAL_MACHINE, L"", name, seenKeys, stored);
    for (const std::wstring& hive : GetUserClassesHives()) {
        ScanFileExtensionKey(HKEY_USERS, hive, name, seenKeys, stored);
    }
    return 1;
}

int LoadPointEngine::ScanFileExtensionKey(HKEY root, const std::wstring& userId,
                                          const std::wstring& name, std::set<int>& seenKeys,
                                          StoredFileExtensions* stored) {
    std::wstring base;
    if (root == HKEY_USERS) {
        if (userId.empty()) return 0;
        base = userId + L"\\";
    } else {
        base = L"Software\\Classes\\";
    }
    const std::wstring key = base + name;
    auto keep = [&seenKeys](int k) {
        if (k >= 1) seenKeys.insert(k);
    };
    std::wstring value;
    if (!name.empty() && name[0] == L'.' && TRVUtilities::RegReadString(root, key, L"", value)) {
        keep(StoreFileExtension(FET_ASSOCIATION, userId, name, L"", value, nullptr, stored));
    }
    // The default verb and the verbs below it: the shell key is opened once.
    TRVUtilities::UniqueRegKey shell;
    if (OpenForScan(root, key + L"\\shell", TRVUtilities::WithRegistryView(0), shell) <= 0)
        return 1;
    if (TRVUtilities::RegReadString(shell.get(), L"", value)) {
        keep(StoreFileExtension(FET_DEFAULT_VERB, userId, name, L"", value, nullptr, stored));
    }
    TRVUtilities::StringList verbs;
    TRVUtilities::RegEnumSubKeys(shell.get(), verbs);
    for (const std::wstring& verb : verbs) {
        if (TRVUtilities::RegReadString(shell.get(), verb + L"\\command", L"", value)) {
            keep(StoreFileExtension(FET_VERB_COMMAND, userId, name, verb, value, nullptr, stored));
        }
    }
    return 1;
}

int LoadPointEngine::StoreFileExtension(int type, const std::wstring& userId,
                                        const std::wstring& entryId, const std::wstring& verb,
                                        const std::wstring& value, std::wstring* oldValue,
                                        StoredFileExtensions* stored) {
    VostrelDatabase* db = GetDatabase();
    if (!db) return 0;
    if (stored) {
        if (StoredFileExtensions::Row* row = stored->Find({type, userId, entryId, verb})) {
            if (TRVUtilities::IsEqualNoCase(row->value, value) != 0 &&
                db->UpdateFileExtensionValue(row->key, value)) {
                if (oldValue) *oldValue = row->value;
                row->value = value;
            }
            return row->key;
        }
        const int key = db->AddFileExtenstionEntry(type, userId, entryId, value, verb);
        if (key <= 0) return 0;
        stored->Add({type, userId, entryId, verb}, key, value);
        return key;
    }
    FileExtensionResultTable row;
    db->FindFileExtensionEntry(type, userId, entryId, verb, row);
    if (row.GetRowCount() > 0) {
        const int key = row.GetKey(0);
        const std::wstring storedValue = row.GetEntryValue(0);
        if (TRVUtilities::IsEqualNoCase(storedValue, value) != 0 &&
            db->UpdateFileExtensionValue(key, value) && oldValue) {
            *oldValue = storedValue;
        }
        return key;
    }
    const int key = db->AddFileExtenstionEntry(type, userId, entryId, value, verb);
    return key > 0 ? key : 0;
}

int LoadPointEngine::ParseFileExtensionEvent(const VostrelRegistryEvent& event,
                                             std::wstring& entryId, std::wstring& verb) {
    const KeyPath& key = event.GetKey();
    int index = 0;
    switch (key.GetRoot()) {
        case KEY_ROOT_MACHINE:
            index = 2;
            break;  // SOFTWARE\Classes\<name>
        case KEY_ROOT_USER_CLASSES:
            index = 0;
            break;  // <name> at the hive's top
        default:
            return 0;
    }
    const int count = key.GetSegmentCount();
    if (count < index + 1) return 0;
    const uint32_t kind = event.GetWatchKind();
    // name\shell\<verb>\command
    if (kind == WK_FILE_EXT_VERB_COMMAND && count < index + 3) return 0;
    entryId = key.GetSegment(index);
    if (kind == WK_FILE_EXT_VERB_COMMAND) {
        verb = key.GetSegment(index + 2);
    } else if (kind == WK_FILE_EXT_DEFAULT_VERB) {
        verb.clear();
    }
    if (event.GetOperation() == REG_EVENT_SET_VALUE) {
        // The association's and the verb's keys as the registry holds them:
        // a row the record adds keeps their spelling, not the program's.
        const std::size_t last = static_cast<std::size_t>(count - 1);
        entryId = KeyNameAsHeld(key, last - static_cast<std::size_t>(index), entryId);
        if (kind == WK_FILE_EXT_VERB_COMMAND)
            verb = KeyNameAsHeld(key, last - static_cast<std::size_t>(index + 2), verb);
    }
    return 1;
}

void LoadPointEngine::HandleFileExtensionEvent(const VostrelRegistryEvent& event,
                                               std::uint64_t processId) {
    std::wstring entryId, verb;
    if (!ParseFileExtensionEvent(event, entryId, verb)) {
        WriteLog(L"[ERROR] Malformed file extension event: " + event.GetKey().ToString(1));
        return;
    }
    const std::wstring scope = event.GetScope();
    const std::wstring userId = scope.empty() ? std::wstring() : scope + L"_Classes";
    const int type = MapWatchKindToFileExtensionType(event);
    VostrelDatabase* db = GetDatabase();
    // The association is the record's, also where it finds nothing to write.
    heldScan_.fileExtensions.Drop(HeldFileExtensionId{type, userId, entryId, verb});
    switch (event.GetOperation()) {
        case REG_EVENT_SET_VALUE: {
            // Every set is recorded, also one that leaves the value as it was.
            const int key =
                StoreFileExtension(type, userId, entryId, verb, event.GetDataText(0), nullptr);
            if (key > 0) {
                const int processKey = RecordActingProcess(processId);
                RecordChangeEvent(event.GetTimeText(), key, processKey,
                                  EVENT_FILE_EXTENSION_CHANGED, nullptr);
            }
            break;
        }
        case REG_EVENT_DELETE_VALUE:
        case REG_EVENT_DELETE_KEY: {
            // A deleted key takes the watched default value with it: the
            // driver reports the key of a verb or its command (and the
            // extension's or its shell key) with the watch of that value.
            // Verbs below a deleted shell key are not reported (the table
            // does not look below a "*" under the deleted key); the next
            // scan records them as gone.
            FileExtensionResultTable row;
            if (!db || !db->FindFileExtensionEntry(type, userId, entryId, verb, row) ||
                row.GetRowCount() == 0) {
                break;
            }
            RemoveFileExtensionRow(row, event.GetTimeText(), &processId);
            break;
        }
        default:
            break;
    }
}

void LoadPointEngine::ReadFileExtensionRowsForRescan() {
    auto extensions = std::make_unique<StoredFileExtensions>();
    std::set<int> keys;
    if (ReadStoredFileExtensions(*extensions, keys)) {
        rescanFileExtensions_ = std::move(extensions);
        rescanFileExtensionKeys_ = std::move(keys);
    }
}

void RegisterFileExtensionFamilies(EngineFamilies& families) {
    families.fileExtensionHandler = [](LoadPointEngine& e, const VostrelRegistryEvent& ev,
                                       std::uint64_t processId) {
        e.HandleFileExtensionEvent(ev, processId);
    };
    families.fileExtensionScan = [](LoadPointEngine& e, int) { e.ScanFileExtensions(); };
    families.readFileExtensionRows = [](LoadPointEngine& e) { e.ReadFileExtensionRowsForRescan(); };
}
