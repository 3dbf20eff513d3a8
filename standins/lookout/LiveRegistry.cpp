#include "LiveRegistry.h"

#include <vector>

#include "engine/ScanAccess.h"
#include "port/RecordParser.h"
#include "TRVUtilities/Accounts.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"

namespace {

using TRVUtilities::UniqueRegKey;

std::string Utf16z(const std::wstring& text) {
    std::string out(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
    return out;
}

void ReadValues(HKEY key, LiveKeyValues& out) {
    std::vector<wchar_t> name(16384);
    std::vector<BYTE> data(64 * 1024);
    for (DWORD index = 0;; ++index) {
        DWORD nameChars = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        LONG result = ::RegEnumValueW(key, index, name.data(), &nameChars, nullptr, &type,
                                      data.data(), &size);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) break;
        if (result == ERROR_MORE_DATA) {
            // A long value is read whole, as the driver's record carries it.
            nameChars = static_cast<DWORD>(name.size());
            std::vector<BYTE> whole;
            if (::RegEnumValueW(key, index, name.data(), &nameChars, nullptr, nullptr, nullptr,
                                nullptr) != ERROR_SUCCESS)
                continue;
            const std::wstring longName(name.data(), nameChars);
            if (!ReadValueBytes(key, longName, type, whole)) continue;
            out[longName] =
                LiveValue{type, std::string(reinterpret_cast<const char*>(whole.data()),
                                            whole.size())};
            continue;
        }
        out[std::wstring(name.data(), nameChars)] =
            LiveValue{type, std::string(reinterpret_cast<const char*>(data.data()), size)};
    }
}

std::vector<std::wstring> SubkeyNames(HKEY key) {
    std::vector<std::wstring> names;
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        DWORD chars = 256;
        LONG result = ::RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS) {
            if (result != ERROR_MORE_DATA) break;
            continue;
        }
        names.emplace_back(name, chars);
    }
    return names;
}

void Walk(HKEY key, const WatchedKeyNode& node, const std::wstring& nativePath, LiveSnapshot& out) {
    ReadValues(key, out[nativePath]);
    auto visit = [&](const std::wstring& name, const WatchedKeyNode& child) {
        HKEY opened = nullptr;
        if (::RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
        UniqueRegKey sub(opened);
        Walk(sub.get(), child, nativePath + L"\\" + name, out);
    };
    for (std::size_t i = 0; i < node.ChildCount(); ++i) {
        const WatchedKeyNode* child = node.ChildAt(i);
        if (child) visit(child->GetName(), *child);
    }
    if (const WatchedKeyNode* any = node.GetWildcardChild()) {
        const std::vector<std::wstring> names = SubkeyNames(key);
        const bool system = _wcsicmp(nativePath.c_str(), L"\\REGISTRY\\MACHINE\\SYSTEM") == 0;
        for (const std::wstring& name : names) {
            // A named child of that name was walked already.
            if (node.FindChild(name)) continue;
            if (system && _wcsicmp(name.c_str(), L"CurrentControlSet") == 0) {
                // The driver names the control set a change really lands in,
                // never the link: the set that "Select\Current" names. Where
                // that set is a key of its own the link is not walked twice;
                // where the registry keeps the link's keys itself (Wine) they
                // are reported under the set's name.
                const std::wstring real = TRVUtilities::GetCurrentControlSet();
                if (real.empty()) continue;
                bool present = false;
                for (const std::wstring& other : names)
                    present = present || _wcsicmp(other.c_str(), real.c_str()) == 0;
                if (present) continue;
                HKEY opened = nullptr;
                if (::RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
                    continue;
                UniqueRegKey sub(opened);
                Walk(sub.get(), *any, nativePath + L"\\" + real, out);
                continue;
            }
            visit(name, *any);
        }
    }
}

void WalkRoot(HKEY hive, const std::wstring& hivePath, const WatchedKeyNode* root,
              const std::wstring& nativeRoot, LiveSnapshot& out) {
    if (!root) return;
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(hive, hivePath.empty() ? nullptr : hivePath.c_str(), 0, KEY_READ,
                        &opened) != ERROR_SUCCESS)
        return;
    UniqueRegKey key(opened);
    for (std::size_t i = 0; i < root->ChildCount(); ++i) {
        const WatchedKeyNode* child = root->ChildAt(i);
        if (!child) continue;
        HKEY sub = nullptr;
        if (::RegOpenKeyExW(key.get(), child->GetName().c_str(), 0, KEY_READ, &sub) !=
            ERROR_SUCCESS)
            continue;
        UniqueRegKey subKey(sub);
        Walk(subKey.get(), *child, nativeRoot + L"\\" + child->GetName(), out);
    }
}

std::string Record(uint32_t code, uint32_t subCode, const std::string& data) {
    LookoutRecord header;
    header.dataLength = static_cast<uint32_t>(data.size());
    header.eventCode = code;
    header.subCode = subCode;
    std::string out;
    AppendLookoutRecord(out, header, data.data(), data.size());
    return out;
}

bool Watched(const WatchedKeyTable& table, const std::wstring& key, const std::wstring& value,
             uint32_t operation) {
    KeyWatchList watches;
    return table.FindWatches(key, value, operation, watches) != 0;
}

}  // namespace

LiveSnapshot TakeLiveSnapshot(const WatchedKeyTable& table) {
    LiveSnapshot out;
    WalkRoot(HKEY_LOCAL_MACHINE, L"", table.GetRootNode(KEY_ROOT_MACHINE), L"\\REGISTRY\\MACHINE",
             out);
    for (const std::wstring& hive : SubkeyNames(HKEY_USERS)) {
        if (TRVUtilities::IsUserHive(hive)) {
            WalkRoot(HKEY_USERS, hive, table.GetRootNode(KEY_ROOT_USER),
                     L"\\REGISTRY\\USER\\" + hive, out);
        } else if (TRVUtilities::IsUserClassesHive(hive)) {
            WalkRoot(HKEY_USERS, hive, table.GetRootNode(KEY_ROOT_USER_CLASSES),
                     L"\\REGISTRY\\USER\\" + hive, out);
        }
    }
    return out;
}

std::vector<std::string> DiffLiveSnapshots(const LiveSnapshot& before, const LiveSnapshot& after,
                                           const WatchedKeyTable& table) {
    std::vector<std::string> records;
    std::wstring lastDeleted;
    for (const auto& [key, values] : before) {
        auto now = after.find(key);
        if (now == after.end()) {
            // Subkeys of a deleted key follow it in the ordered map.
            const bool inside =
                !lastDeleted.empty() && key.size() > lastDeleted.size() &&
                key[lastDeleted.size()] == L'\\' &&
                _wcsnicmp(key.c_str(), lastDeleted.c_str(), lastDeleted.size()) == 0;
            if (!inside) {
                lastDeleted = key;
                if (Watched(table, key, L"", REG_EVENT_DELETE_KEY))
                    records.push_back(Record(Lookout::kRegistryDeleteKey, 0, Utf16z(key)));
            }
            continue;
        }
        for (const auto& [name, value] : values) {
            if (now->second.count(name)) continue;
            if (Watched(table, key, name, REG_EVENT_DELETE_VALUE))
                records.push_back(
                    Record(Lookout::kRegistryDeleteValue, value.type, Utf16z(key) + Utf16z(name)));
        }
    }
    for (const auto& [key, values] : after) {
        auto old = before.find(key);
        for (const auto& [name, value] : values) {
            if (old != before.end()) {
                auto was = old->second.find(name);
                if (was != old->second.end() && was->second == value) continue;
            }
            if (Watched(table, key, name, REG_EVENT_SET_VALUE))
                records.push_back(Record(Lookout::kRegistrySetValue, value.type,
                                         Utf16z(key) + Utf16z(name) + value.data));
        }
    }
    return records;
}
