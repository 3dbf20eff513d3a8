#include "RecordedValues.h"

#include <cstdint>

#include "ScanAccess.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"

ValueState ValueState::Absent() {
    ValueState value;
    value.state = ABSENT;
    return value;
}

ValueState ValueState::Present(DWORD type, const std::wstring& text, bool hasText) {
    ValueState value;
    value.state = PRESENT;
    value.type = type;
    value.hasText = hasText;
    if (hasText) value.text = text.substr(0, text.find(L'\0'));
    return value;
}

void RecordedValues::NoteSet(const std::wstring& keyPath, const std::wstring& valueName,
                             const ValueState& now) {
    keys_[keyPath].values[valueName] = now;
}

void RecordedValues::NoteDeletedValue(const std::wstring& keyPath, const std::wstring& valueName) {
    NoteSet(keyPath, valueName, ValueState::Absent());
}

void RecordedValues::NoteDeletedKey(const std::wstring& keyPath) {
    const std::wstring& key = keyPath;
    const std::wstring below = key + L"\\";
    for (auto it = keys_.lower_bound(below);
         it != keys_.end() && TRVUtilities::NameStartsWith(it->first, below);)
        it = keys_.erase(it);
    NotedKey& noted = keys_[key];
    noted.deleted = true;
    noted.values.clear();
}

ValueState RecordedValues::Find(const std::wstring& keyPath, const std::wstring& valueName) const {
    if (keys_.empty()) return {};
    const std::wstring& key = keyPath;
    auto own = keys_.find(key);
    if (own != keys_.end()) {
        auto value = own->second.values.find(valueName);
        if (value != own->second.values.end()) return value->second;
        if (own->second.deleted) return ValueState::Absent();
    }
    // A deleted key above took the value with it; a record since would
    // have been noted on the key itself.
    for (std::size_t cut = key.rfind(L'\\'); cut != std::wstring::npos && cut > 0;
         cut = key.rfind(L'\\', cut - 1)) {
        auto above = keys_.find(key.substr(0, cut));
        if (above != keys_.end() && above->second.deleted) return ValueState::Absent();
    }
    return {};
}

void RecordedValues::Forget(const std::wstring& keyPath) {
    keys_.erase(keyPath);
}

std::vector<std::wstring> RecordedValues::NotedKeysAtOrAbove(const std::wstring& keyPath) const {
    std::vector<std::wstring> out;
    if (keys_.empty()) return out;
    const std::wstring& key = keyPath;
    for (std::size_t end = key.size(); end != std::wstring::npos && end > 0;
         end = key.rfind(L'\\', end - 1)) {
        const std::wstring path = key.substr(0, end);
        if (keys_.count(path)) out.push_back(path);
    }
    return out;
}

ValueState ValueAtRecord(const ValueState& noted, std::size_t waitingChanges,
                         const std::function<ValueState()>& readNow) {
    if (noted.state != ValueState::UNKNOWN) return noted;
    if (waitingChanges > 0) return {};
    return readNow();
}

ValueState ReadValueState(HKEY root, const std::wstring& keyPath, const std::wstring& name) {
    ValueState value;
    HKEY opened = nullptr;
    const LONG open = ::RegOpenKeyExW(root, keyPath.c_str(), 0,
                                      TRVUtilities::WithRegistryView(KEY_QUERY_VALUE), &opened);
    if (IsAbsenceError(static_cast<DWORD>(open))) value.state = ValueState::ABSENT;
    if (open != ERROR_SUCCESS) return value;
    TRVUtilities::UniqueRegKey key(opened);
    DWORD type = 0;
    DWORD size = 0;
    const LONG query = ::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (IsAbsenceError(static_cast<DWORD>(query))) value.state = ValueState::ABSENT;
    if (query != ERROR_SUCCESS) return value;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::wstring text;
        if (!TRVUtilities::RegReadString(key.get(), name, text)) return value;
        return ValueState::Present(type, text, true);
    }
    if (type == REG_DWORD) {
        DWORD number = 0;
        if (!TRVUtilities::RegReadDWORD(key.get(), name, number)) return value;
        return ValueState::Present(type, std::to_wstring(static_cast<std::int32_t>(number)), true);
    }
    return ValueState::Present(type, std::wstring(), false);
}

bool NativeKeyReadPath(const std::wstring& nativePath, HKEY& root, std::wstring& path) {
    static const std::wstring kMachine = L"\\REGISTRY\\MACHINE\\";
    static const std::wstring kUsers = L"\\REGISTRY\\USER\\";
    if (nativePath.size() > kMachine.size() &&
        _wcsnicmp(nativePath.c_str(), kMachine.c_str(), kMachine.size()) == 0) {
        root = HKEY_LOCAL_MACHINE;
        path = TRVUtilities::ControlSetReadPath(nativePath.substr(kMachine.size()));
        return true;
    }
    if (nativePath.size() > kUsers.size() &&
        _wcsnicmp(nativePath.c_str(), kUsers.c_str(), kUsers.size()) == 0) {
        root = HKEY_USERS;
        path = nativePath.substr(kUsers.size());
        return true;
    }
    return false;
}
