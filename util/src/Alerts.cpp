// Alerts saved to and loaded from the Alert table.

#include "VostrelUtil/VostrelAlert.h"

#include "VostrelDatabase/VostrelDatabase.h"

namespace VostrelUtil {

VostrelAlert::VostrelAlert() = default;
VostrelAlert::VostrelAlert(const VostrelAlert& other) = default;
VostrelAlert& VostrelAlert::operator=(const VostrelAlert& other) = default;
VostrelAlert::~VostrelAlert() = default;

int VostrelAlert::Save(VostrelDatabase* database) const {
    if (!database) return 0;
    return database->AddAlertEntry(type_, str1_, str2_, str3_, int1_, int2_, int3_) ? 1 : 0;
}

void VostrelAlert::Load(const AlertResultTable& table, int row) {
    // A row the table does not hold would read as a blank alert.
    if (row < 0 || static_cast<unsigned>(row) >= table.GetRowCount()) return;
    key_ = table.GetKey(row);
    type_ = static_cast<AlertType>(table.GetAlertType(row));
    time_ = table.GetAlertTime(row);
    int1_ = table.GetIntVal1(row);
    int2_ = table.GetIntVal2(row);
    int3_ = table.GetIntVal3(row);
    str1_ = table.GetStrVal1(row);
    str2_ = table.GetStrVal2(row);
    str3_ = table.GetStrVal3(row);
}

int VostrelAlert::Load(VostrelDatabase* database, int key) {
    if (!database) return 0;
    AlertResultTable table;
    if (!database->FindAlertEntry(key, table)) return 0;
    Load(table, 0);
    return 1;
}

// ---- Load-point alerts ---------------------------------------------------------

VostrelAutorunAlert::VostrelAutorunAlert() = default;
VostrelAutorunAlert::VostrelAutorunAlert(const VostrelAutorunAlert& other) = default;
VostrelAutorunAlert& VostrelAutorunAlert::operator=(const VostrelAutorunAlert& other) = default;
VostrelAutorunAlert::~VostrelAutorunAlert() = default;

void VostrelAutorunAlert::SetLoadPointValues(AlertType type, int loadPointKey, int loadPointType,
                                             const std::wstring& user,
                                             const std::wstring& entryName) {
    type_ = type;
    int1_ = loadPointKey;
    int2_ = loadPointType;
    str1_ = user;
    str2_ = entryName;
}

void VostrelAutorunAlert::SetEvalValues(int loadPointKey, int loadPointType, int score,
                                        const std::wstring& user, const std::wstring& entryName,
                                        int flag) {
    SetLoadPointValues(flag != 0 ? ALERT_EVALUATED_FLAGGED : ALERT_EVALUATED, loadPointKey,
                       loadPointType, user, entryName);
    int3_ = score;
}

void VostrelAutorunAlert::SetQuarantineValues(int loadPointKey, int loadPointType,
                                              const std::wstring& user,
                                              const std::wstring& entryName, int byConsole) {
    SetLoadPointValues(byConsole != 0 ? ALERT_QUARANTINED_BY_CONSOLE : ALERT_QUARANTINED,
                       loadPointKey, loadPointType, user, entryName);
}

void VostrelAutorunAlert::SetDeleteValues(int loadPointKey, int loadPointType,
                                          const std::wstring& user, const std::wstring& entryName,
                                          int byConsole) {
    SetLoadPointValues(byConsole != 0 ? ALERT_DELETED_BY_CONSOLE : ALERT_DELETED, loadPointKey,
                       loadPointType, user, entryName);
}

void VostrelAutorunAlert::SetQuarantineDeleteValues(int loadPointKey, int loadPointType,
                                                    const std::wstring& user,
                                                    const std::wstring& entryName, int byConsole) {
    SetLoadPointValues(
        byConsole != 0 ? ALERT_QUARANTINE_DELETED_BY_CONSOLE : ALERT_QUARANTINE_DELETED,
        loadPointKey, loadPointType, user, entryName);
}

// ---- Profile changes -----------------------------------------------------------

VostrelProfileChangeAlert::VostrelProfileChangeAlert() {
    type_ = ALERT_PROFILE_CHANGED;
}
VostrelProfileChangeAlert::VostrelProfileChangeAlert(const VostrelProfileChangeAlert& other) =
    default;
VostrelProfileChangeAlert& VostrelProfileChangeAlert::operator=(
    const VostrelProfileChangeAlert& other) = default;
VostrelProfileChangeAlert::~VostrelProfileChangeAlert() = default;

// ---- Management-console account --------------------------------------------------

VostrelTarvoAlert::VostrelTarvoAlert() = default;
VostrelTarvoAlert::VostrelTarvoAlert(const VostrelTarvoAlert& other) = default;
VostrelTarvoAlert& VostrelTarvoAlert::operator=(const VostrelTarvoAlert& other) = default;
VostrelTarvoAlert::~VostrelTarvoAlert() = default;

void VostrelTarvoAlert::SetTarvoAttachValues(const std::wstring& accountName) {
    type_ = ALERT_TARVO_ATTACHED;
    str1_ = accountName;
}

void VostrelTarvoAlert::SetTarvoDetachValues(const std::wstring& accountName, int byUser) {
    type_ = ALERT_TARVO_DETACHED;
    str1_ = accountName;
    int1_ = byUser != 0 ? 1 : 0;
}

}  // namespace VostrelUtil
