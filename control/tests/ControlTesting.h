#pragma once
// What the control panel's tests read back: the ChangeEvents and Alert rows
// of a database as short texts, and the lines of a log file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VostrelDatabase/VostrelDatabase.h"

namespace controltest {

using Strings = std::vector<std::wstring>;

// Change events as "load point,process,type", in key order.
inline Strings EventsOf(VostrelDatabase& db) {
    Strings events;
    ChangeEventResultTable table;
    db.RequestChangeEvents(table);
    for (int i = 0; i < static_cast<int>(table.GetRowCount()); ++i) {
        events.push_back(std::to_wstring(table.GetLoadPointKey(i)) + L"," +
                         std::to_wstring(table.GetProcessEntryKey(i)) + L"," +
                         std::to_wstring(table.GetEventType(i)));
    }
    return events;
}

// Alerts as "type:int1,int2,int3:str1|str2|str3", in key order.
inline Strings AlertsOf(VostrelDatabase& db) {
    Strings alerts;
    AlertResultTable table;
    db.RequestAlertEntries(table, 0);
    for (int i = 0; i < static_cast<int>(table.GetRowCount()); ++i) {
        alerts.push_back(std::to_wstring(table.GetAlertType(i)) + L":" +
                         std::to_wstring(table.GetIntVal1(i)) + L"," +
                         std::to_wstring(table.GetIntVal2(i)) + L"," +
                         std::to_wstring(table.GetIntVal3(i)) + L":" + table.GetStrVal1(i) + L"|" +
                         table.GetStrVal2(i) + L"|" + table.GetStrVal3(i));
    }
    return alerts;
}

// The records of a UTF-16 log from byte offset `from` on, each line checked
// for its "[YYYY-MM-DD hh:mm:ss] " stamp and given without it.
inline Strings LogRecords(const std::string& bytes, size_t from = 0) {
    Strings records;
    if (bytes.size() <= from) return records;
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data() + from),
                      (bytes.size() - from) / 2);
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring line = text.substr(start, end - start);
        const bool stamped = line.size() > 22 && line[0] == L'[' && line[5] == L'-' &&
                             line[8] == L'-' && line[11] == L' ' && line[14] == L':' &&
                             line[17] == L':' && line.compare(20, 2, L"] ") == 0;
        EXPECT_TRUE(stamped) << testing::PrintToString(line);
        records.push_back(stamped ? line.substr(22) : line);
        start = end + 2;
    }
    return records;
}

}  // namespace controltest
