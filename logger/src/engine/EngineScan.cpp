// The full scan and the generic scanners: every load-point location is read
// again, LoadPoints brought into line in one transaction, and the rows of
// load points that are gone deleted with an event each.

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Engine.h"
#include "LoadPointTypesLogger.h"
#include "RecordEntry.h"
#include "ScanAccess.h"
#include "port/DriverEntries.h"
#include "TRVUtilities/Accounts.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/RegistryExport.h"
#include "TRVUtilities/Text.h"
#include "TRVUtilities/Time.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

using TRVUtilities::UniqueRegKey;

namespace {

constexpr DWORD kValueDataBytes = 2048;
constexpr DWORD kValueNameChars = 16383;
constexpr DWORD kSubkeyNameChars = 260;
// Listings of one key a scan makes while the key keeps changing.
constexpr int kListings = 3;

// What changes whenever a key's subkeys or values do: their counts and the
// key's last write.
struct KeyStamp {
    DWORD subkeys = 0;
    DWORD values = 0;
    FILETIME written{};
    bool operator==(const KeyStamp& other) const {
        return subkeys == other.subkeys && values == other.values &&
               written.dwLowDateTime == other.written.dwLowDateTime &&
               written.dwHighDateTime == other.written.dwHighDateTime;
    }
};

bool ReadKeyStamp(HKEY key, KeyStamp& stamp) {
    KeyStamp read;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &read.subkeys, nullptr, nullptr,
                           &read.values, nullptr, nullptr, nullptr, &read.written) != ERROR_SUCCESS)
        return false;
    stamp = read;
    return true;
}

// A key is listed by index: while another writer deletes some of its
// entries, the later ones move to lower indexes and a listing passes over
// them, and an entry passed over would be deleted as gone. A listing counts
// only when the key is the same after it as before; listOnce() (which first
// undoes what an earlier run of it gave) runs again while the key changes.
// False when a listing broke off or the key kept changing through every one.
template <typename List>
bool ListWhileKeyHoldsStill(HKEY key, List&& listOnce) {
    for (int listing = 1;; ++listing) {
        KeyStamp before;
        const bool stamped = ReadKeyStamp(key, before);
        if (!listOnce()) return false;
        KeyStamp after;
        if (!stamped || !ReadKeyStamp(key, after) || after == before) return true;
        if (listing == kListings) return false;
    }
}

int ListSubkeysOnce(HKEY key, std::list<std::wstring>& names) {
    wchar_t name[kSubkeyNameChars + 1];
    int complete = 1;
    for (DWORD index = 0;; ++index) {
        DWORD nameChars = kSubkeyNameChars;
        const LONG result =
            ::RegEnumKeyExW(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) return complete;
        // A name too long for the buffer is passed over; any other failure
        // ends the listing.
        if (result == ERROR_MORE_DATA) {
            complete = 0;
            continue;
        }
        if (result != ERROR_SUCCESS) return 0;
        names.emplace_back(name, nameChars);
    }
}

// A value too long for the scan's buffer, read whole: by its name, or where
// the name holds a NUL (which no call by name can pass) by its index again,
// as long as that index still holds the name.
bool ReadValueBytesAt(HKEY key, DWORD index, const std::wstring& name, DWORD& valueType,
                      std::vector<BYTE>& data) {
    if (name.find(L'\0') == std::wstring::npos)
        return ReadValueBytes(key, name, valueType, data) != 0;
    std::vector<wchar_t> read(name.size() + 2);
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD longest = 0;
        if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &longest, nullptr, nullptr) != ERROR_SUCCESS)
            return false;
        std::vector<BYTE> buffer(longest + 2);
        DWORD chars = static_cast<DWORD>(read.size());
        DWORD size = longest;
        DWORD type = 0;
        const LONG result =
            ::RegEnumValueW(key, index, read.data(), &chars, nullptr, &type, buffer.data(), &size);
        if (result == ERROR_MORE_DATA) continue;  // grew between the two calls
        if (result != ERROR_SUCCESS || std::wstring(read.data(), chars) != name) return false;
        buffer.resize(size);
        valueType = type;
        data.swap(buffer);
        return true;
    }
    return false;
}

}  // namespace

int ReadValueBytes(HKEY key, const std::wstring& valueName, DWORD& valueType,
                   std::vector<BYTE>& data) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD size = 0;
        if (::RegQueryValueExW(key, valueName.c_str(), nullptr, &valueType, nullptr, &size) !=
            ERROR_SUCCESS)
            return 0;
        std::vector<BYTE> buffer(size + 2);
        DWORD got = size;
        const LONG result =
            ::RegQueryValueExW(key, valueName.c_str(), nullptr, &valueType, buffer.data(), &got);
        if (result == ERROR_MORE_DATA) continue;  // grew between the two calls
        if (result != ERROR_SUCCESS) return 0;
        buffer.resize(got);
        data.swap(buffer);
        return 1;
    }
    return 0;
}

std::wstring LoadPointEngine::ValueDataText(DWORD valueType, const BYTE* data, DWORD size,
                                            int enumerated) {
    if (!data || size == 0) return std::wstring();
    if (valueType == REG_BINARY && enumerated) return TRVUtilities::BytesToHex(data, size, L"");
    std::wstring units(size / 2, L'\0');
    if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
    if (valueType == REG_MULTI_SZ)
        return TRVUtilities::JoinMultiString(units.data(), static_cast<DWORD>(units.size() * 2));
    return TRVUtilities::BufferToText(units.data(), static_cast<DWORD>(units.size() * 2));
}

LoadPointEngine::ScanBuffers& LoadPointEngine::GetScanBuffers() {
    // A scan reads thousands of values: the buffers are made once, not per key.
    if (scanBuffers_.data.empty()) {
        scanBuffers_.data.resize(kValueDataBytes + 2);
        scanBuffers_.name.resize(kValueNameChars + 1);
    }
    return scanBuffers_;
}

void LoadPointEngine::ScanValues(HKEY key, int type, const std::wstring& valueName,
                                 const std::wstring& userId, std::list<int>* keys) {
    ScanBuffers& buffers = GetScanBuffers();
    std::vector<BYTE>& data = buffers.data;
    if (!valueName.empty()) {
        DWORD valueType = 0;
        DWORD size = kValueDataBytes;
        const LONG result =
            ::RegQueryValueExW(key, valueName.c_str(), nullptr, &valueType, data.data(), &size);
        std::vector<BYTE> whole;
        const BYTE* bytes = data.data();
        if (result == ERROR_MORE_DATA) {
            if (!ReadValueBytes(key, valueName, valueType, whole)) {
                KeepPendingEntry(type, userId, valueName);
                return;
            }
            bytes = whole.data();
            size = static_cast<DWORD>(whole.size());
        } else if (result != ERROR_SUCCESS) {
            return;
        }
        int k = 0;
        StoreLoadPoint(type, userId, valueName, ValueDataText(valueType, bytes, size, 0), &k);
        if (keys && k >= 1) keys->push_back(k);
        return;
    }
    // A key that keeps changing keeps the rows no listing confirmed, for the
    // live changes and the next scan to settle.
    const size_t keysBefore = keys ? keys->size() : 0;
    if (!ListWhileKeyHoldsStill(key, [&] {
            if (keys) keys->resize(keysBefore);
            return ListValuesForScan(key, type, userId, keys);
        }))
        KeepPendingRows(type, userId);
}

bool LoadPointEngine::ListValuesForScan(HKEY key, int type, const std::wstring& userId,
                                        std::list<int>* keys) {
    ScanBuffers& buffers = GetScanBuffers();
    std::vector<BYTE>& data = buffers.data;
    std::vector<wchar_t>& name = buffers.name;
    for (DWORD index = 0;; ++index) {
        DWORD nameChars = kValueNameChars + 1;
        DWORD size = kValueDataBytes;
        DWORD valueType = 0;
        const LONG result = ::RegEnumValueW(key, index, name.data(), &nameChars, nullptr,
                                            &valueType, data.data(), &size);
        if (result == ERROR_NO_MORE_ITEMS) return true;
        // Wine answers some failures for every index; a run of them ends it,
        // and the rows it did not reach stay.
        if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) return false;
        const BYTE* bytes = data.data();
        std::vector<BYTE> whole;
        if (result == ERROR_MORE_DATA) {
            // Longer than the scan's buffer: the name is asked again without
            // the data, and the value read whole by it.
            nameChars = kValueNameChars + 1;
            if (::RegEnumValueW(key, index, name.data(), &nameChars, nullptr, nullptr, nullptr,
                                nullptr) != ERROR_SUCCESS) {
                KeepPendingRows(type, userId);
                continue;
            }
            const std::wstring longName(name.data(), nameChars);
            if (!ReadValueBytesAt(key, index, longName, valueType, whole)) {
                KeepPendingEntry(type, userId, TRVUtilities::StoredValueName(longName));
                continue;
            }
            bytes = whole.data();
            size = static_cast<DWORD>(whole.size());
        }
        // The name is counted: one with a NUL inside is kept whole, in the
        // form rows keep such names in, never cut at the NUL.
        int k = 0;
        StoreLoadPoint(type, userId,
                       TRVUtilities::StoredValueName(std::wstring(name.data(), nameChars)),
                       ValueDataText(valueType, bytes, size, 1), &k);
        if (keys && k >= 1) keys->push_back(k);
    }
}

void LoadPointEngine::ScanSubkeys(HKEY key, int type, const std::wstring& valueName,
                                  std::list<int>* addedKeys) {
    std::vector<BYTE>& data = GetScanBuffers().data;
    std::list<std::wstring> names;
    // A listing that broke off keeps the rows it did not reach.
    if (!ListSubkeysForScan(key, names)) KeepPendingRows(type, L"");
    for (const std::wstring& subkeyName : names) {
        UniqueRegKey subkey;
        const int opened = OpenForScan(key, subkeyName, 0, subkey);
        if (opened <= 0) {
            // Present but unreadable: its row stays as stored.
            if (opened < 0) KeepPendingEntry(type, L"", subkeyName);
            continue;
        }
        DWORD valueType = 0;
        DWORD size = kValueDataBytes;
        std::uint32_t status = LP_CHANGE_NONE;
        int k = 0;
        const LONG result = ::RegQueryValueExW(subkey.get(), valueName.c_str(), nullptr,
                                               &valueType, data.data(), &size);
        std::vector<BYTE> whole;
        if (result == ERROR_MORE_DATA) {
            if (ReadValueBytes(subkey.get(), valueName, valueType, whole)) {
                status = StoreLoadPoint(type, L"", subkeyName,
                                        ValueDataText(REG_SZ, whole.data(),
                                                      static_cast<DWORD>(whole.size()), 0),
                                        &k);
            } else {
                KeepPendingEntry(type, L"", subkeyName);
            }
        } else if (result == ERROR_SUCCESS) {
            status = StoreLoadPoint(type, L"", subkeyName,
                                    ValueDataText(REG_SZ, data.data(), size, 0), &k);
        } else if (valueName.empty()) {
            status = StoreLoadPoint(type, L"", subkeyName, L"", &k);
        }
        if (status == LP_CHANGE_ADDED && addedKeys) addedKeys->push_back(k);
    }
}

void LoadPointEngine::KeepPendingRows(int type, const std::wstring& userId) {
    KeepPendingRowsWhere([&](int rowType, const std::wstring& rowUser) {
        return rowType == type && TRVUtilities::CompareNames(rowUser, userId) == 0;
    });
}

void LoadPointEngine::KeepPendingRowsWhere(
    const std::function<bool(int type, const std::wstring& userId)>& keep) {
    if (!fullScanActive_) return;
    for (auto it = pendingInfo_.begin(); it != pendingInfo_.end();) {
        if (keep(it->second.first, it->second.second)) {
            pendingDeletions_.erase(it->first);
            it = pendingInfo_.erase(it);
        } else {
            ++it;
        }
    }
}

void LoadPointEngine::KeepPendingEntry(int type, const std::wstring& userId,
                                       const std::wstring& entryName) {
    if (!fullScanActive_ || !database_) return;
    LoadPointResultTable rows;
    if (!database_->FindLoadPointEntry(type, userId, entryName, rows)) return;
    for (unsigned i = 0; i < rows.GetRowCount(); ++i) {
        const int64_t key = rows.GetKey(static_cast<int>(i));
        pendingDeletions_.erase(key);
        pendingInfo_.erase(key);
    }
}

int OpenForScan(HKEY root, const std::wstring& path, REGSAM viewFlags, UniqueRegKey& key) {
    HKEY opened = nullptr;
    const LONG result = ::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | viewFlags, &opened);
    if (result == ERROR_SUCCESS) {
        key.reset(opened);
        return 1;
    }
    return IsAbsenceError(static_cast<DWORD>(result)) ? 0 : -1;
}

int IsLinkedKey(HKEY root, const std::wstring& path) {
    UniqueRegKey key;
    if (OpenForScan(root, path, 0, key) <= 0) return 0;
    const std::wstring parent = TRVUtilities::RegKeyNativeName(root);
    const std::wstring resolved = TRVUtilities::RegKeyNativeName(key.get());
    if (parent.empty() || resolved.empty()) return 0;
    return TRVUtilities::IsEqualNoCase(resolved, parent + L"\\" + path) != 0 ? 1 : 0;
}

int ListSubkeysForScan(HKEY key, std::list<std::wstring>& names) {
    const size_t namesBefore = names.size();
    return ListWhileKeyHoldsStill(key, [&] {
               names.resize(namesBefore);
               return ListSubkeysOnce(key, names) != 0;
           })
               ? 1
               : 0;
}

void LoadPointEngine::ScanKeyValues(HKEY root, const std::wstring& path, REGSAM viewFlags, int type,
                                    const std::wstring& valueName, const std::wstring& userId) {
    ScanKeyValues(root, path, viewFlags, {{type, valueName.c_str()}}, userId);
}

void LoadPointEngine::ScanKeyValues(HKEY root, const std::wstring& path, REGSAM viewFlags,
                                    std::initializer_list<KeyValueScan> values,
                                    const std::wstring& userId) {
    UniqueRegKey key;
    const int opened = OpenForScan(root, path, viewFlags, key);
    for (const KeyValueScan& value : values) {
        if (opened > 0) {
            ScanValues(key.get(), value.type, value.valueName, userId, nullptr);
        } else if (opened < 0) {
            KeepPendingRows(value.type, userId);
        }
    }
}

void LoadPointEngine::ScanKeySubkeys(HKEY root, const std::wstring& path, REGSAM viewFlags,
                                     int type, const std::wstring& valueName,
                                     std::list<int>* addedKeys) {
    UniqueRegKey key;
    const int opened = OpenForScan(root, path, viewFlags, key);
    if (opened > 0) {
        ScanSubkeys(key.get(), type, valueName, addedKeys);
    } else if (opened < 0) {
        KeepPendingRows(type, L"");
    }
}

void LoadPointEngine::HandleValueChange(const VostrelRegistryEvent& event,
                                        LoadPointChangeList& changes) {
    if (event.GetOperation() == REG_EVENT_DELETE_KEY) {
        HandleKeyDeletion(event, changes);
        return;
    }
    std::unique_ptr<LoadPointChange> change(new (std::nothrow) LoadPointChange());
    if (!change) {
        WriteLog(L"[Critical] Out of memory.");
        return;
    }
    VostrelDatabase* db = database_.get();
    if (!db) return;
    EntryEvent e;
    LookUpEntry(*db, event, event.GetScope(), e);
    const std::wstring& entry = e.entry;
    const std::wstring& scope = e.scope;
    const int type = e.type;
    const LoadPointResultTable& row = e.row;
    const bool found = e.found;
    const std::wstring dataText = event.GetDataText(0);
    int k = 0;
    std::uint32_t status = LP_CHANGE_NONE;
    if (event.GetOperation() == REG_EVENT_SET_VALUE) {
        if (!found) {
            k = db->AddLoadPointEntry(type, scope, entry, dataText, L"");
            status = LP_CHANGE_ADDED;
        } else {
            k = row.GetKey(0);
            if (TRVUtilities::IsEqualNoCase(dataText, row.GetCommandLine(0)) != 0) {
                if (db->UpdateLoadPointEntry(k, dataText)) status = LP_CHANGE_CHANGED;
            }
        }
        if ((status == LP_CHANGE_ADDED || status == LP_CHANGE_CHANGED) && k >= 1 &&
            families_.reResolveClsid)
            families_.reResolveClsid(*this, event, change->details.get(), k,
                                     found ? row.GetCommandLine(0) : std::wstring());
    } else if (event.GetOperation() == REG_EVENT_DELETE_VALUE && found) {
        k = row.GetKey(0);
        if (db->RemoveLoadPoint(k)) status = LP_CHANGE_DELETED;
    }
    if (k < 1 || status == LP_CHANGE_NONE) return;
    change->loadPointKey = k;
    change->status = status;
    if (LoadPointExtEventData* details = change->details.get()) {
        if (status == LP_CHANGE_CHANGED) {
            details->SetChangedValues(dataText, row.GetCommandLine(0), L"");
        } else if (status == LP_CHANGE_ADDED) {
            details->SetCreatedValues(dataText, L"");
        } else {
            details->SetDeletedValues(row.GetCommandLine(0), row.GetDisplayName(0));
        }
        details->SetLoadPointValues(type, entry, scope);
    }
    changes.push_back(std::move(change));
}

int LoadPointEngine::ScanUserHive(HKEY userHive, const std::wstring& userId, int resolve) {
    const std::wstring software = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
    const std::wstring softwareNt = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\";
    ScanKeyValues(userHive, software + L"Run", 0, LP_USER_RUN, L"", userId);
    ScanKeyValues(userHive, software + L"RunOnce", 0, LP_USER_RUN_ONCE, L"", userId);
    ScanKeyValues(userHive, software + L"Policies\\Explorer\\Run", 0, LP_USER_POLICY_RUN, L"",
                  userId);
    ScanKeyValues(userHive, softwareNt + L"Windows", 0,
                  {{LP_USER_WINDOWS_LOAD, L"load"}, {LP_USER_WINDOWS_LOAD, L"run"}}, userId);
    ScanKeyValues(userHive, softwareNt + L"Winlogon", 0, LP_USER_WINLOGON_SHELL, L"Shell", userId);
    ScanKeyValues(userHive, L"Control Panel\\Desktop", 0, LP_USER_SCREEN_SAVER, L"SCRNSAVE.EXE",
                  userId);
    if (families_.userHiveScan) families_.userHiveScan(*this, userHive, userId, resolve);
    return 1;
}

int LoadPointEngine::ScanUserHives(int resolve) {
    // A full scan listed the hives when it began; HKEY_USERS is not walked
    // a second time for the same scan.
    if (!fullScanActive_) RefreshHiveLists();
    for (const std::wstring& hiveName : userHives_) {
        UniqueRegKey hive;
        const int opened = OpenForScan(HKEY_USERS, hiveName, 0, hive);
        if (opened > 0) {
            ScanUserHive(hive.get(), hiveName, resolve);
        } else if (opened < 0) {
            // A loaded hive that does not open: every row it holds stays.
            KeepPendingRowsWhere([&](int type, const std::wstring& userId) {
                return IsPerUserLoadPointType(type) &&
                       TRVUtilities::CompareNames(userId, hiveName) == 0;
            });
        }
    }
    return 1;
}

void LoadPointEngine::RefreshHiveLists() {
    userHives_.clear();
    userClassesHives_.clear();
    std::list<std::wstring> names;
    TRVUtilities::EnumRegistrySubkeys(HKEY_USERS, L"", names);
    for (const std::wstring& name : names) {
        if (TRVUtilities::IsUserHive(name)) {
            userHives_.push_back(name);
        } else if (TRVUtilities::IsUserClassesHive(name)) {
            userClassesHives_.push_back(name);
        }
    }
}

void LoadPointEngine::BeginFullScan() {
    RefreshHiveLists();
    userProfiles_.Load();
    pendingDeletions_.clear();
    pendingInfo_.clear();
    if (VostrelDatabase* db = database_.get()) {
        // The stored rows are read inside the scan's own transaction (or the
        // held scan's around it): one lock for the whole scan, and the rows
        // compared are the rows updated.
        const bool locked =
            transactionDepth_ == 0 ? db->BeginTransaction() == 1 : db->InTransaction();
        ++transactionDepth_;
        // The same read serves StoreLoadPoint for every entry the scan sees,
        // instead of one query per entry: under the scan's exclusive lock no
        // one else writes.
        DropScanRows();
        LoadPointResultTable rows;
        if (db->RequestLoadPointEntriesWithIdentity(rows)) {
            bool exact = locked;
            for (unsigned i = 0; i < rows.GetRowCount(); ++i) {
                const int r = static_cast<int>(i);
                const int type = rows.GetLPType(r);
                const std::wstring userId = rows.GetUserID(r);
                int exactIdentity = 0;
                if (!rows.GetIntByName(r, "EXACT_IDENTITY", &exactIdentity) || !exactIdentity)
                    exact = false;
                if (exact) {
                    // A later row of one identity is not the one a find gives.
                    scanRows_.try_emplace(
                        ScanRowIdentity{type,
                                        TRVUtilities::Utf8ToWide(rows.GetCellByName(r, "USER_ID")),
                                        TRVUtilities::Utf8ToWide(
                                            rows.GetCellByName(r, "ENTRY_NAME"))},
                        ScanRow{rows.GetKey(r), rows.GetCommandLine(r), rows.GetDisplayName(r)});
                }
                uint32_t loaded = 0;
                // A logged-off user's rows: the scan cannot see that hive.
                if (IsPerUserLoadPointType(type) && userProfiles_.Find(userId, &loaded) && !loaded)
                    continue;
                pendingDeletions_.insert(rows.GetKey(r));
                pendingInfo_[rows.GetKey(r)] = {type, userId};
            }
            // One row that a find might match otherwise than as read (a NULL,
            // another storage class) and the rows are not used at all.
            if (exact) {
                scanRowsUsable_ = true;
                scanRowsWritten_ = db->TotalChangedRows();
            } else {
                DropScanRows();
            }
        }
        // No rows: an empty table (the first scan) and a failed read look
        // alike, so each entry is asked for on its own.
    }
    scanSvchostGroups_.clear();
    fullScanActive_ = 1;
    scanChanged_ = 0;
}

void LoadPointEngine::DeleteGoneRow(const LoadPointResultTable& row) {
    VostrelDatabase* db = database_.get();
    const int key = row.GetKey(0);
    if (!db || !db->RemoveLoadPoint(key)) return;
    const int changeKey = db->AddChangeEventEntry(std::wstring(), key, 0, EVENT_LP_DELETED);
    if (changeKey < 1) return;
    LoadPointExtEventData details;
    details.SetDeletedValues(row.GetCommandLine(0), L"");
    details.SetParam0(row.GetLPType(0));
    details.SetParam1(row.GetEntryName(0));
    details.SetParam2(row.GetUserID(0));
    details.SetChangeEventKey(changeKey);
    db->AddExtendedEventEntry(details);
}

void LoadPointEngine::EndFullScan() {
    VostrelDatabase* db = database_.get();
    if (db) {
        for (int64_t pending : pendingDeletions_) {
            const int key = static_cast<int>(pending);
            LoadPointResultTable row;
            if (!db->FindLoadPointEntry(key, row) || !row.HasRows()) continue;
            if (holdingScan_) {
                // Gone as the scan read it; the records behind it tell who
                // removed it, or the scan does once they have had time.
                HeldLoadPoint gone;
                gone.gone = true;
                heldScan_.loadPoints.Hold(
                    HeldLoadPointId{row.GetLPType(0), row.GetUserID(0), row.GetEntryName(0)}, key,
                    std::move(gone));
                continue;
            }
            DeleteGoneRow(row);
        }
        if (readRowsOfLaterScans_) ReadRowsOfLaterScans();
        DropScanRows();
        if (--transactionDepth_ == 0) db->EndTransaction();
    }
    fullScanActive_ = 0;
    scanSvchostGroups_.clear();
    if (db && scanChanged_ && !holdingScan_) db->AddChangeEventEntry(0, 0, EVENT_LP_SCAN_ADDED);
}

int LoadPointEngine::FullScan(int firstRun) {
    BeginFullScan();
    for (int step = 1; step <= 43; ++step) {
        if (families_.scanSteps[step]) families_.scanSteps[step](*this, firstRun);
    }
    EndFullScan();
    return 1;
}
