// The quarantine store shared by every family: whether a Quarantine row
// stands for a load point, deleting a record with its registry copy, and the
// steps that end a restore.

#include "Families.h"
#include "Library.h"
#include "Locations.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace Pellam {

namespace detail {

namespace {

bool SameText(const std::wstring& a, const std::wstring& b) {
    return TRVUtilities::IsEqualNoCase(a, b) == 0;
}

// Winsock catalog entries are named by catalog positions that change: they
// are matched by what they are instead.
bool IsProviderType(int type) {
    return type == LP_NAMESPACE_PROVIDER_WOW64 || type == LP_LAYERED_PROVIDER_WOW64 ||
           type == LP_NAMESPACE_PROVIDER || type == LP_LAYERED_PROVIDER;
}

}  // namespace

int AddQuarantineRecord(VostrelDatabase& db, const LoadPointResultTable& table,
                        const std::wstring& backupName, bool withIndirection) {
    IndirectionResultTable indirection;
    const int indirectionKey = table.GetIndirectionKey(0);
    if (withIndirection && indirectionKey > 0) db.FindIndirectionEntry(indirectionKey, indirection);
    const int newKey = db.AddQuarantineEntry(table, indirection, backupName);
    if (newKey > 0) return newKey;
    DropBackup(backupName);
    SetLastErrorText(L"Unable to add quarantine entry. Load point key = " +
                     Decimal(table.GetKey(0)));
    return 0;
}

int FindQuarantineRow(VostrelDatabase& db, int quarantineKey, QuarantineResultTable& row) {
    if (db.FindQuarantineEntry(quarantineKey, row)) return 1;
    SetLastErrorText(L"Unable to locate quarantine entry. Key = " + Decimal(quarantineKey));
    return 0;
}

int OnQuarantineRow(int quarantineKey, QuarantineRowOperation op) {
    return Guarded([&] {
        VostrelDatabase* db = Database();
        if (!db) return 0;
        QuarantineResultTable row;
        if (!FindQuarantineRow(*db, quarantineKey, row)) return 0;
        return op(*db, row, quarantineKey);
    });
}

void SetRowNotRemovedText(int quarantineKey) {
    SetLastErrorText(L"Unable to remove quarantine entry. Key = " + Decimal(quarantineKey));
}

int FinishRestore(VostrelDatabase& db, bool began, int quarantineKey, bool entryBack) {
    if (!entryBack) {
        if (began) db.EndTransaction();
        return 0;
    }
    int result = 1;
    if (!db.RemoveQuarantineEntry(quarantineKey)) {
        SetRowNotRemovedText(quarantineKey);
        result = 3;
    }
    if (began && !db.EndTransaction()) {
        // Nothing was committed: the row is still there.
        db.RollbackTransaction();
        SetRowNotRemovedText(quarantineKey);
        result = 3;
    }
    return result;
}

void DropBackup(const std::wstring& name) {
    const std::wstring path = BackupKeyPath(name);
    if (!path.empty()) Registry().DeleteTree(HKEY_LOCAL_MACHINE, path);
}

}  // namespace detail

int IsLoadPointQuarantined(const LoadPointResultTable& loadPoint, int* quarantineKey) {
    using namespace detail;
    return Guarded([&] {
        VostrelDatabase* db = Database(false);
        if (!db || loadPoint.IsEmpty()) return 0;
        const int type = loadPoint.GetLPType(0);
        QuarantineResultTable rows;
        int found = -1;
        if (IsProviderType(type)) {
            db->RequestQuarantinedEntries(type, rows);
            for (int i = 0; i < static_cast<int>(rows.GetRowCount()) && found < 0; ++i) {
                if (SameText(rows.GetCommandLine(i), loadPoint.GetCommandLine(0)) &&
                    SameText(rows.GetUserID(i), loadPoint.GetUserID(0)) &&
                    SameText(rows.GetDisplayName(i), loadPoint.GetDisplayName(0))) {
                    found = i;
                }
            }
        } else {
            db->FindQuarantineEntry(type, loadPoint.GetUserID(0), loadPoint.GetEntryName(0), rows);
            for (int i = 0; i < static_cast<int>(rows.GetRowCount()) && found < 0; ++i) {
                if (SameText(rows.GetCommandLine(i), loadPoint.GetCommandLine(0))) found = i;
            }
        }
        if (found < 0) return 0;
        if (quarantineKey) *quarantineKey = rows.GetKey(found);
        return 1;
    });
}

PellamResult RemoveQuarantine(int quarantineKey) {
    using namespace detail;
    return Guarded([&] {
        VostrelDatabase* db = Database();
        if (!db) return 0;
        QuarantineResultTable row;
        if (!db->FindQuarantineEntry(quarantineKey, row)) return 0;
        if (!db->RemoveQuarantineEntry(quarantineKey)) {
            SetRowNotRemovedText(quarantineKey);
            return 0;
        }
        // Whatever the family: a copy kept in the registry goes with its row
        // (a name that is not one key name addresses nothing of ours).
        const std::wstring guid = row.GetRestoreGUID(0);
        if (!guid.empty()) {
            PrivilegeScope privileges;
            DropBackup(guid);
        }
        return 1;
    });
}

}  // namespace Pellam
