// SystemSetting: the last recorded value of each watched system setting.

#include <string>
#include <vector>

#include "VostrelDatabase/VostrelDatabase.h"

int VostrelDatabase::AddSystemSetting(int type, const std::wstring& userId,
                                      const std::wstring& path, const std::wstring& currentValue) {
    return Insert("AddSystemSetting",
                  "INSERT INTO SystemSetting (KEY, TYPE, USER_ID, PATH, CURRENT_VALUE, "
                  "CHANGE_EVENT_KEY) VALUES (NULL, ?, ?, ?, ?, 0)",
                  {type, userId, path, currentValue});
}

// A negative change-event key and a null value each leave their column alone;
// with neither there is nothing to run and the call fails without a report.
int VostrelDatabase::UpdateChangeKeyAndValue(const char* operation, const char* table,
                                             const char* valueColumn, int key, int changeEventKey,
                                             const std::wstring* value) {
    std::string sql = std::string("UPDATE ") + table + " SET";
    std::vector<SqlValue> params;
    if (changeEventKey >= 0) {
        sql += " CHANGE_EVENT_KEY = ?";
        params.emplace_back(changeEventKey);
    }
    if (value) {
        if (!params.empty()) sql += ",";
        sql += std::string(" ") + valueColumn + " = ?";
        params.emplace_back(*value);
    }
    if (params.empty()) return 0;
    sql += " WHERE KEY = ?";
    params.emplace_back(key);
    return Execute(operation, sql, params);
}

int VostrelDatabase::UpdateSystemSettingEntry(int key, int changeEventKey,
                                              const std::wstring* value) {
    return UpdateChangeKeyAndValue("UpdateSystemSettingEntry", "SystemSetting", "CURRENT_VALUE",
                                   key, changeEventKey, value);
}

int VostrelDatabase::UpdateSystemSettingValue(int key, const std::wstring* value) {
    return UpdateSystemSettingEntry(key, -1, value);
}

int VostrelDatabase::RemoveSystemSettingEntry(int key) {
    return Execute("RemoveSystemSettingEntry", "DELETE FROM SystemSetting WHERE KEY = ?", {key});
}

int VostrelDatabase::FindSystemSetting(int type, const std::wstring& userId,
                                       SystemSettingResultTable& table) {
    return Query("FindSystemSetting",
                 "SELECT * FROM SystemSetting WHERE SystemSetting.TYPE = ? AND "
                 "SystemSetting.USER_ID = ? COLLATE WINNAME ORDER BY KEY",
                 {type, userId}, table);
}

int VostrelDatabase::FindSystemSetting(int key, SystemSettingResultTable& table) {
    return Query("FindSystemSetting", "SELECT * FROM SystemSetting WHERE SystemSetting.KEY = ?",
                 {key}, table);
}

int VostrelDatabase::RequestSystemSettings(SystemSettingResultTable& table) {
    return Query("RequestSystemSettings", "SELECT * FROM SystemSetting", {}, table);
}
