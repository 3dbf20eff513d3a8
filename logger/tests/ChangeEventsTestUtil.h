#pragma once
// A registry change as the driver would report it, for the change-event and
// monitored-key tests.

#include <string>
#include <vector>

#include "engine/ChangeEvents.h"

inline RegistryChange TestChange(const std::wstring& keyPath, const std::wstring& valueName,
                                 std::uint32_t operation = REG_EVENT_SET_VALUE,
                                 std::uint32_t type = REG_SZ, std::vector<std::wstring> texts = {},
                                 std::vector<BYTE> data = {}) {
    RegistryChange change;
    change.timeText = L"2026-12-14 10:11:12";
    change.operation = operation;
    change.keyPath = keyPath;
    change.valueName = valueName;
    change.valueType = type;
    change.dataTexts = std::move(texts);
    change.data = std::move(data);
    return change;
}

// The event the monitored-key table makes of a change with one text (none
// for a deletion), for the engine's handler tests.
inline VostrelRegistryEvent TestEvent(std::uint32_t kind, std::uint32_t operation,
                                      const std::wstring& keyPath, const std::wstring& valueName,
                                      const std::wstring& data = L"") {
    std::vector<std::wstring> texts;
    if (operation == REG_EVENT_SET_VALUE) texts.push_back(data);
    return VostrelRegistryEvent(TestChange(keyPath, valueName, operation, REG_SZ, texts), kind, 0);
}
