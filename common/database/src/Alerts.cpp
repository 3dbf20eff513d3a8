// Alert and vr_state: what the services raise for the user interface, and
// the progress row (key 1) through which a long task reports its state.

#include "VostrelDatabase/VostrelDatabase.h"

int VostrelDatabase::AddAlertEntry(int alertType, const std::wstring& str1,
                                   const std::wstring& str2, const std::wstring& str3, int int1,
                                   int int2, int int3) {
    return Execute("AddAlertEntry",
                   "INSERT INTO Alert (KEY, ALERT_TYPE, ALERT_TIME, STR_VAL_1, STR_VAL_2, "
                   "STR_VAL_3, INT_VAL_1, INT_VAL_2, INT_VAL_3) "
                   "VALUES (NULL, ?, DATETIME('NOW', 'LOCALTIME'), ?, ?, ?, ?, ?, ?)",
                   {alertType, str1, str2, str3, int1, int2, int3});
}

// Readers remember the last key they have seen and ask for the rows after it,
// so the rows come in key order.
int VostrelDatabase::RequestAlertEntries(AlertResultTable& table, int firstKey) {
    if (firstKey > 0) {
        return Query("RequestAlertEntries", "SELECT * FROM Alert WHERE KEY >= ? ORDER BY KEY",
                     {firstKey}, table);
    }
    return Query("RequestAlertEntries", "SELECT * FROM Alert ORDER BY KEY", {}, table);
}

int VostrelDatabase::FindAlertEntry(int key, AlertResultTable& table) {
    return QueryRow("FindAlertEntry", "SELECT * FROM Alert WHERE KEY = ?", {key}, table);
}

int VostrelDatabase::AddVRStateEntry(int key) {
    return Execute("AddVRStateEntry",
                   "INSERT INTO vr_state (KEY, STATE_TYPE, VALUE_1, VALUE_2, VALUE_3) "
                   "VALUES (?, 0, '', '', '')",
                   {key});
}

// One statement rewrites the whole row, so a reader in another process sees
// the old row or the new one, never a mixture.
int VostrelDatabase::UpdateVRStateEntry(int key, int stateType, const std::wstring& value1,
                                        const std::wstring& value2, const std::wstring& value3) {
    return Execute("UpdateVRStateEntry",
                   "UPDATE vr_state SET STATE_TYPE = ?, VALUE_1 = ?, VALUE_2 = ?, VALUE_3 = ? "
                   "WHERE KEY = ?",
                   {stateType, value1, value2, value3, key});
}

int VostrelDatabase::FindVRStateEntry(int key, VRStateResultTable& table) {
    return QueryRow("FindVRStateEntry", "SELECT * FROM vr_state WHERE KEY = ?", {key}, table);
}
