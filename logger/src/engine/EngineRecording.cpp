// Recording a change: the find-or-add of a load-point row, the removal of
// rows under a deleted key or of a vanished file, and the change event with
// the acting process, its signature and download origin.

#include <new>

#include "Engine.h"
#include "LoadPointTypesLogger.h"
#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelUtil/LoadPointHelpers.h"

using TRVUtilities::IsEqualNoCase;
using namespace VostrelUtil;

namespace {

// A name as the database gives it back once written: through its UTF-8 form.
std::wstring AsStored(const std::wstring& name) {
    return TRVUtilities::Utf8ToWide(TRVUtilities::WideToUtf8(name));
}

}  // namespace

LoadPointChange::LoadPointChange() : details(new (std::nothrow) LoadPointExtEventData()) {}

std::uint32_t LoadPointEngine::StoreLoadPoint(int type, const std::wstring& userId,
                                              const std::wstring& entryName,
                                              const std::wstring& commandLine, int* key) {
    return StoreLoadPoint(type, userId, entryName, commandLine, std::wstring(), key);
}

void LoadPointEngine::NoteScanRowWrites() {
    if (scanRowsUsable_ && database_) scanRowsWritten_ = database_->TotalChangedRows();
}

void LoadPointEngine::DropScanRows() {
    scanRowsUsable_ = false;
    scanRows_.clear();
}

LoadPointEngine::ScanRow* LoadPointEngine::FindScanRow(const std::wstring& userId,
                                                      const std::wstring& entryName, int type,
                                                      ScanRowIdentity& identity, bool& usable) {
    usable = false;
    if (!scanRowsUsable_ || !database_) return nullptr;
    if (!fullScanActive_ || !database_->InTransaction() ||
        database_->TotalChangedRows() != scanRowsWritten_) {
        DropScanRows();
        return nullptr;
    }
    usable = true;
    identity = ScanRowIdentity{type, AsStored(userId), AsStored(entryName)};
    auto found = scanRows_.find(identity);
    return found == scanRows_.end() ? nullptr : &found->second;
}

std::uint32_t LoadPointEngine::StoreLoadPoint(int type, const std::wstring& userId,
                                              const std::wstring& entryName,
                                              const std::wstring& commandLine,
                                              const std::wstring& displayName, int* key) {
    VostrelDatabase* db = database_.get();
    if (!db || entryName.empty()) return LP_CHANGE_NOTHING;
    ScanRowIdentity identity;
    bool fromScanRows = false;
    ScanRow queried;
    ScanRow* row = FindScanRow(userId, entryName, type, identity, fromScanRows);
    if (!fromScanRows) {
        LoadPointResultTable table;
        if (db->FindLoadPointEntry(type, userId, entryName, table) && table.HasRows()) {
            queried = ScanRow{table.GetKey(0), table.GetCommandLine(0), table.GetDisplayName(0)};
            row = &queried;
        }
    }
    std::uint32_t status;
    // A write that failed leaves the row as it was, which the kept rows no
    // longer know for sure.
    bool failedWrite = false;
    if (row) {
        const int rowKey = row->key;
        if (key) *key = rowKey;
        status = LP_CHANGE_NOTHING;
        if (IsEqualNoCase(row->commandLine, commandLine) != 0) {
            if (db->UpdateLoadPointEntry(rowKey, commandLine))
                row->commandLine = commandLine;
            else
                failedWrite = true;
            status = LP_CHANGE_CHANGED;
        } else if (!fullScanActive_) {
            status = VostrelUtil::IsFileType(type) ? LP_CHANGE_CHANGED : LP_CHANGE_UNCHANGED;
        }
        if (IsEqualNoCase(row->displayName, displayName) != 0) {
            if (db->UpdateLoadPointDisplayName(rowKey, displayName))
                row->displayName = displayName;
            else
                failedWrite = true;
            status = LP_CHANGE_CHANGED;
        }
        if (fullScanActive_) {
            pendingDeletions_.erase(rowKey);
            pendingInfo_.erase(rowKey);
        }
    } else {
        const int added = db->AddLoadPointEntry(type, userId, entryName, commandLine, displayName);
        if (key) *key = added;
        if (added < 1)
            failedWrite = true;
        else if (fromScanRows)
            scanRows_.try_emplace(std::move(identity), ScanRow{added, commandLine, displayName});
        status = LP_CHANGE_ADDED;
    }
    if (fromScanRows) {
        if (failedWrite)
            DropScanRows();
        else
            NoteScanRowWrites();
    }
    if (fullScanActive_ && (status == LP_CHANGE_CHANGED || status == LP_CHANGE_ADDED))
        scanChanged_ = 1;
    // Stored by a record (or a later read than a held scan's), the row is
    // not the held scan's to write: all of it where the record added it.
    if (!fullScanActive_ && !holdingScan_ && !heldScan_.loadPoints.Empty())
        ClaimHeldLoadPoint(HeldLoadPointId{type, userId, entryName},
                           status == LP_CHANGE_ADDED ? kHeldWhole : recordFields_);
    return status;
}

int LoadPointEngine::EntryLevelOfWatchKind(std::uint32_t watchKind) {
    switch (watchKind) {
        case WK_SERVICE_IMAGE_PATH:
        case WK_SERVICE_DLL:
        case WK_NETWORK_PROVIDER_PATH:
            return 4;
        case WK_ACTIVE_SETUP_STUB_PATH:
        case WK_IE_EXTENSION:
        case WK_USER_IE_EXTENSION:
        // "*" families whose entries are subkeys: deleting one subkey
        // removes that entry only.
        case WK_PROTOCOL_FILTER:
        case WK_PROTOCOL_HANDLER:
            return 5;
        case WK_ACTIVE_SETUP_STUB_PATH_WOW64:
        case WK_IE_EXTENSION_WOW64:
        case WK_PROTOCOL_FILTER_WOW64:
        case WK_PROTOCOL_HANDLER_WOW64:
        case WK_IMAGE_DEBUGGER:
        case WK_PRINT_MONITOR:
            return 6;
        case WK_BHO:
        case WK_WINLOGON_NOTIFY:
        case WK_ICON_OVERLAY:
        case WK_IMAGE_DEBUGGER_WOW64:
            return 7;
        case WK_BHO_WOW64:
        case WK_NAMESPACE_LIBRARY_PATH_WOW64:
        case WK_NAMESPACE_LIBRARY_PATH:
        case WK_LAYERED_PROVIDER_WOW64:
        case WK_LAYERED_PROVIDER:
        case WK_TASK_CACHE:
        case WK_WINLOGON_NOTIFY_WOW64:
        case WK_ICON_OVERLAY_WOW64:
            return 8;
        case WK_TASK_CACHE_WOW64:
            return 9;
        case WK_SERVICE_TYPE:
        case WK_SERVICE_START:
        case WK_SERVICE_DISPLAY_NAME:
        case WK_ACTIVE_SETUP_NAME:
        case WK_ACTIVE_SETUP_NAME_WOW64:
        case WK_NAMESPACE_DISPLAY_STRING_WOW64:
        case WK_NAMESPACE_DISPLAY_STRING:
        case WK_NETWORK_PROVIDER_NAME:
            return -1;
        default:
            return 0;
    }
}

namespace {

std::unique_ptr<LoadPointChange> DeletedChange(int key, int type, const std::wstring& name,
                                               const std::wstring& scope,
                                               const std::wstring& commandLine,
                                               const std::wstring& displayName) {
    std::unique_ptr<LoadPointChange> change(new (std::nothrow) LoadPointChange());
    if (!change) return nullptr;
    change->loadPointKey = key;
    change->status = LP_CHANGE_DELETED;
    if (change->details) {
        change->details->SetDeletedValues(commandLine, displayName);
        change->details->SetLoadPointValues(type, name, scope);
    }
    return change;
}

}  // namespace

void LoadPointEngine::HandleKeyDeletion(const VostrelRegistryEvent& event,
                                        LoadPointChangeList& changes) {
    HandleKeyDeletion(event, changes, MapWatchKindToLoadPointType(event));
}

void LoadPointEngine::HandleKeyDeletion(const VostrelRegistryEvent& event,
                                        LoadPointChangeList& changes, int type) {
    if (event.GetOperation() != REG_EVENT_DELETE_KEY || event.GetIndirectionLevel() != 0) return;
    VostrelDatabase* db = database_.get();
    if (!db) return;
    const std::wstring scope = event.GetScope();
    const int level = EntryLevelOfWatchKind(event.GetWatchKind());
    if (level < 0) return;
    const KeyPath& path = event.GetKey();
    if (level > 0 && path.GetSegmentCount() >= level) {
        const std::wstring entry = path.GetSegment(level - 1);
        LoadPointResultTable table;
        if (!db->FindLoadPointEntry(type, scope, entry, table) || !table.HasRows()) return;
        const int key = table.GetKey(0);
        if (!db->RemoveLoadPoint(key)) return;
        auto change = DeletedChange(key, type, table.GetEntryName(0), scope,
                                    table.GetCommandLine(0), L"");
        if (change) changes.push_back(std::move(change));
        return;
    }
    // A fixed key, or the key above the entries: every row of the type and scope.
    LoadPointResultTable table;
    if (!db->RequestLoadPointEntries(type, table)) return;
    for (unsigned row = 0; row < table.GetRowCount(); ++row) {
        const int r = static_cast<int>(row);
        if (TRVUtilities::CompareNames(table.GetUserID(r), scope) != 0) continue;
        const int key = table.GetKey(r);
        if (!db->RemoveLoadPoint(key)) continue;
        auto change = DeletedChange(key, type, table.GetEntryName(r), table.GetUserID(r),
                                    table.GetCommandLine(r), table.GetDisplayName(r));
        if (change) changes.push_back(std::move(change));
    }
}

int LoadPointEngine::RemoveFileLoadPoint(int type, const std::wstring& userId,
                                         const std::wstring& entryName, int recordEvent) {
    VostrelDatabase* db = database_.get();
    if (!db) return 0;
    LoadPointResultTable table;
    if (!db->FindLoadPointEntry(type, userId, entryName, table) || !table.HasRows()) return 0;
    const int key = table.GetKey(0);
    db->RemoveLoadPoint(key);
    if (recordEvent) db->AddChangeEventEntry(std::wstring(), key, 0, EVENT_LP_DELETED);
    return 1;
}

int LoadPointEngine::RecordSignature(const ActingFileRecord& file) {
    VostrelDatabase* db = database_.get();
    if (!db) return 0;
    if (file.status == SIGNATURE_NOT_SIGNED || file.status == SIGNATURE_TRUST_FAILURE) return 0;
    const int valid = file.status == SIGNATURE_VALID ? 1 : 0;
    const int signerKey = db->AddDigitalSignatureEntry(
        file.signer.GetName(), file.signer.GetEMail(), file.signer.GetSigningTime(), valid);
    if (signerKey < 1) return 0;
    if (!file.counterSigners.empty()) {
        const SignerInfo& counter = file.counterSigners.front();
        const int counterKey = db->AddDigitalSignatureEntry(counter.GetName(), counter.GetEMail(),
                                                            counter.GetSigningTime(), valid);
        if (counterKey >= 1) db->UpdateDigitalSignatureEntry(signerKey, counterKey);
    }
    return signerKey;
}

namespace {

ActingFileRecord ReadActingFile(const std::wstring& path) {
    ActingFileRecord file;
    if (path.empty()) return file;
    file.info.Fill(path);
    SignatureChecker checker;
    file.status = checker.VerifyFile(path, &file.signer, &file.counterSigners);
    return file;
}

}  // namespace

int LoadPointEngine::RecordSignature(const std::wstring& filePath) {
    if (!database_ || filePath.empty()) return 0;
    return RecordSignature(ReadActingFile(filePath));
}

const ActingFileRecord& LoadPointEngine::DescribeActingFile(const std::wstring& path) {
    // Reading the version resource and checking the signature cost far more
    // than the change being recorded; a program that makes many changes is
    // read again only when its file is no longer the one described.
    ActingFileIdentity identity;
    if (!ActingFileIdentity::Read(path, identity)) {
        uncachedFile_ = ReadActingFile(path);
        return uncachedFile_;
    }
    if (const ActingFileRecord* known = actingFiles_.Find(path, identity)) return *known;
    ActingFileRecord file = ReadActingFile(path);
    // Changed while it was read: describe it, but do not keep a description
    // that may mix the two versions.
    ActingFileIdentity after;
    if (!ActingFileIdentity::Read(path, after) || after != identity) {
        uncachedFile_ = std::move(file);
        return uncachedFile_;
    }
    return actingFiles_.Store(path, identity, std::move(file));
}

int LoadPointEngine::RecordActingProcess(std::uint64_t processId) {
    VostrelDatabase* db = database_.get();
    if (!db) return 0;
    const std::wstring path = processMonitor_.GetProcessPath(processId);
    static const ActingFileRecord kUnknown;
    const ActingFileRecord& file = path.empty() ? kUnknown : DescribeActingFile(path);
    const int signatureKey = RecordSignature(file);
    const int processKey = db->AddProcessEntry(file.info, signatureKey, 0);
    if (processKey < 1) {
        if (signatureKey >= 1) db->RemoveDigitalSignatureEntry(signatureKey);
        return processKey;
    }
    if (!path.empty()) {
        // Texts handed to the survey library come from its own heap.
        std::wstring* a = VostrelUtil::AllocString();
        std::wstring* b = VostrelUtil::AllocString();
        std::wstring* c = VostrelUtil::AllocString();
        if (a && b && c && VostrelUtil::GetVostrelTrackerData(path, a, b, c))
            db->AddDownloadDataToProcessFile(processKey, *a + L"\n" + *b + L"\n" + *c);
        VostrelUtil::DeallocString(a);
        VostrelUtil::DeallocString(b);
        VostrelUtil::DeallocString(c);
    }
    return processKey;
}

int LoadPointEngine::RecordChangeEvent(const std::wstring& eventTime, int key, int processKey,
                                       int type, LoadPointExtEventData* details) {
    VostrelDatabase* db = database_.get();
    if (!db) return 0;
    const bool own = transactionDepth_ == 0;
    if (own) db->BeginTransaction();
    const int changeKey = db->AddChangeEventEntry(eventTime, key, processKey, type);
    int ok = changeKey > 0;
    // A key below 1 names no row (the rows' keys start at 1): an event of
    // no row, such as the summary of a settings scan, has no back-link to
    // write.
    if (ok && key >= 1) {
        if (type == EVENT_SETTING_CHANGED) {
            ok = db->UpdateSystemSettingEntry(key, changeKey, nullptr);
        } else if (type == EVENT_FILE_EXTENSION_CHANGED || type == EVENT_FILE_EXTENSION_DELETED) {
            ok = db->UpdateFileExtensionEntry(key, changeKey, nullptr);
        } else {
            ok = db->UpdateLoadPointEntry(key, changeKey);
        }
    }
    if (ok && details && details->GetExEventType() != 0) {
        details->SetChangeEventKey(changeKey);
        details->SetParam3(processKey);
        ok = db->AddExtendedEventEntry(*details);
    }
    // A change is stored whole or not at all: a failed back-link or detail
    // row takes the event back with it.
    if (own) {
        if (ok) {
            db->EndTransaction();
        } else {
            db->RollbackTransaction();
        }
    }
    return ok ? changeKey : -1;
}

std::unique_ptr<LoadPointChange> LoadPointEngine::NewChange() {
    std::unique_ptr<LoadPointChange> change(new (std::nothrow) LoadPointChange());
    if (!change || !change->details) {
        WriteLog(L"[Critical] Out of memory.");
        change.reset();
    }
    return change;
}

void LoadPointEngine::AppendChange(LoadPointChangeList& changes,
                                   std::unique_ptr<LoadPointChange> change, int key,
                                   std::uint32_t status) {
    if (!change || key < 1 || status == LP_CHANGE_NONE) return;
    change->loadPointKey = key;
    change->status = status;
    changes.push_back(std::move(change));
}
