#include "LiveRegistry.h"

#include <cstring>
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

constexpr DWORD kValueNameChars = 16384;
constexpr DWORD kValueDataBytes = 64 * 1024;
// Enumerations of a key whose values change while it is read; what they
// still miss is read by name.
constexpr int kReadPasses = 3;

const wchar_t kMachineSystem[] = L"\\REGISTRY\\MACHINE\\SYSTEM";
const wchar_t kCurrentControlSet[] = L"CurrentControlSet";

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && _wcsicmp(a.c_str(), b.c_str()) == 0;
}

// `path` is `prefix` or lies below it.
bool WithinNoCase(const std::wstring& path, const std::wstring& prefix) {
    return path.size() >= prefix.size() &&
           _wcsnicmp(path.c_str(), prefix.c_str(), prefix.size()) == 0 &&
           (path.size() == prefix.size() || path[prefix.size()] == L'\\');
}

// The registry through its handles.
class RegistryKey final : public LiveKey {
public:
    RegistryKey(HKEY key, bool owned) : key_(key), owned_(owned ? key : nullptr) {}

    std::unique_ptr<LiveKey> OpenSubkey(const std::wstring& name) override {
        HKEY opened = nullptr;
        if (::RegOpenKeyExW(key_, name.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
            return nullptr;
        return std::make_unique<RegistryKey>(opened, true);
    }

    std::wstring ResolvedPath() override { return TRVUtilities::RegKeyNativeName(key_); }

    LONG ValueAt(DWORD index, std::wstring& name, LiveValue& value) override {
        name_.resize(kValueNameChars);
        data_.resize(kValueDataBytes);
        DWORD nameChars = kValueNameChars;
        DWORD size = kValueDataBytes;
        DWORD type = 0;
        LONG result =
            ::RegEnumValueW(key_, index, name_.data(), &nameChars, nullptr, &type, data_.data(), &size);
        if (result == ERROR_MORE_DATA) {
            // A long value is read whole, as the driver's record carries it.
            nameChars = kValueNameChars;
            result = ::RegEnumValueW(key_, index, name_.data(), &nameChars, nullptr, nullptr,
                                     nullptr, nullptr);
            if (result != ERROR_SUCCESS) return result;
            name.assign(name_.data(), nameChars);
            if (name.find(L'\0') != std::wstring::npos) return LongValueAt(index, name, value);
            return ValueNamed(name, value);
        }
        if (result != ERROR_SUCCESS) return result;
        name.assign(name_.data(), nameChars);
        value = LiveValue{type, std::string(reinterpret_cast<const char*>(data_.data()), size)};
        return ERROR_SUCCESS;
    }

    LONG ValueNamed(const std::wstring& name, LiveValue& value) override {
        // A name with a NUL inside cannot be passed by name: it is looked for
        // by an enumeration of the key, gone when a whole one misses it.
        if (name.find(L'\0') != std::wstring::npos) {
            std::wstring found;
            for (DWORD index = 0;; ++index) {
                LiveValue read;
                const LONG result = ValueAt(index, found, read);
                if (result == ERROR_NO_MORE_ITEMS) return ERROR_FILE_NOT_FOUND;
                if (result != ERROR_SUCCESS) return result;
                if (found.size() == name.size() && TRVUtilities::IsEqualNoCase(found, name) == 0) {
                    value = std::move(read);
                    return ERROR_SUCCESS;
                }
            }
        }
        DWORD type = 0;
        DWORD size = 0;
        const LONG result = ::RegQueryValueExW(key_, name.c_str(), nullptr, &type, nullptr, &size);
        if (result != ERROR_SUCCESS) return result;
        std::vector<BYTE> whole;
        if (!ReadValueBytes(key_, name, type, whole)) return ERROR_READ_FAULT;
        value = LiveValue{type, std::string(reinterpret_cast<const char*>(whole.data()), whole.size())};
        return ERROR_SUCCESS;
    }

    bool Stamp(LiveKeyStamp& stamp) override {
        LiveKeyStamp read;
        if (::RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &read.valueCount, nullptr, nullptr, nullptr,
                               &read.lastWrite) != ERROR_SUCCESS)
            return false;
        stamp = read;
        return true;
    }

    std::vector<std::wstring> SubkeyNames() override {
        std::vector<std::wstring> names;
        wchar_t name[256];
        for (DWORD index = 0;; ++index) {
            DWORD chars = 256;
            LONG result =
                ::RegEnumKeyExW(key_, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
            if (result == ERROR_NO_MORE_ITEMS) break;
            if (result != ERROR_SUCCESS) {
                if (result != ERROR_MORE_DATA) break;
                continue;
            }
            names.emplace_back(name, chars);
        }
        return names;
    }

private:
    // A long value whose name holds a NUL, read again by its index with room
    // for the key's longest value, as long as the index still holds it.
    LONG LongValueAt(DWORD index, const std::wstring& name, LiveValue& value) {
        DWORD longest = 0;
        if (::RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &longest, nullptr, nullptr) != ERROR_SUCCESS)
            return ERROR_READ_FAULT;
        std::vector<BYTE> whole(longest + 2);
        DWORD nameChars = kValueNameChars;
        DWORD size = longest;
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key_, index, name_.data(), &nameChars, nullptr, &type,
                                            whole.data(), &size);
        if (result != ERROR_SUCCESS) return result == ERROR_MORE_DATA ? ERROR_READ_FAULT : result;
        if (std::wstring(name_.data(), nameChars) != name) return ERROR_READ_FAULT;
        value = LiveValue{type, std::string(reinterpret_cast<const char*>(whole.data()), size)};
        return ERROR_SUCCESS;
    }

    HKEY key_;
    UniqueRegKey owned_;
    std::vector<wchar_t> name_;
    std::vector<BYTE> data_;
};

// One enumeration by index, as far as it goes.
// Snapshots key values by the names rows keep (a name with a NUL inside in
// its escaped form): the comparison of names ends at a NUL and would take
// "a", NUL, "b" for "a".
void EnumerateValues(LiveKey& key, LiveKeyValues& out) {
    std::wstring name;
    for (DWORD index = 0;; ++index) {
        LiveValue value;
        if (key.ValueAt(index, name, value) != ERROR_SUCCESS) break;
        out[TRVUtilities::StoredValueName(name)] = std::move(value);
    }
}

// The key's values now. An enumeration by index skips values whose indexes
// shift while another process deletes values of the key, so it is done
// again while the key changes under it, and a value `previous` held that it
// still misses is read by name: gone only when the key says it has no such
// value. A value that cannot be read either way stays as it was, to be
// looked at again next time.
void ReadKeyValues(LiveKey& key, const LiveKeyValues* previous, LiveKeyValues& out) {
    LiveKeyValues found;
    for (int pass = 0; pass < kReadPasses; ++pass) {
        LiveKeyStamp before, after;
        const bool stamped = key.Stamp(before);
        found.clear();
        EnumerateValues(key, found);
        if (stamped && key.Stamp(after) && before == after) break;
    }
    if (previous) {
        for (const auto& [name, value] : *previous) {
            if (found.count(name)) continue;
            std::wstring counted;
            if (!TRVUtilities::ValueNameOfStored(name, counted)) continue;
            LiveValue now;
            const LONG result = key.ValueNamed(counted, now);
            if (result == ERROR_SUCCESS) {
                found[name] = std::move(now);
            } else if (result != ERROR_FILE_NOT_FOUND) {
                found[name] = value;
            }
        }
    }
    for (auto& [name, value] : found) out[name] = std::move(value);
}

// The names of the direct subkeys of `path` that `snapshot` holds.
TRVUtilities::NoCaseStringSet ChildNames(const LiveSnapshot& snapshot, const std::wstring& path) {
    TRVUtilities::NoCaseStringSet names;
    const std::wstring prefix = path + L"\\";
    for (auto it = snapshot.lower_bound(prefix);
         it != snapshot.end() && WithinNoCase(it->first, path) && it->first.size() > prefix.size();
         ++it) {
        const std::wstring rest = it->first.substr(prefix.size());
        names.insert(rest.substr(0, rest.find(L'\\')));
    }
    return names;
}

class SnapshotWalk {
public:
    SnapshotWalk(const LiveSnapshot& previous, const std::wstring& currentSet, LiveKey& machine)
        : previous_(previous), currentSet_(currentSet) {
        // Where "Select\Current" names a set that is no key of its own, the
        // registry keeps CurrentControlSet itself (Wine), and changes there
        // are the set's changes. Where the set is a key of its own,
        // CurrentControlSet is a link to it (Windows) or a stray copy that
        // no change of the set lands in.
        if (currentSet_.empty()) return;
        std::unique_ptr<LiveKey> set = machine.OpenSubkey(L"SYSTEM\\" + currentSet_);
        if (!set) return;
        // Without the key's own name, as before: a set that opens is a key.
        const std::wstring resolved = set->ResolvedPath();
        currentSetIsKey_ =
            resolved.empty() ||
            EqualNoCase(resolved, std::wstring(kMachineSystem) + L"\\" + currentSet_);
    }

    void Walk(LiveKey& key, const WatchedKeyNode& node, const std::wstring& path) {
        // A key reached through a registry link is where the link leads:
        // a change in it lands there and is reported for that key alone,
        // which is read under its own name where the table watches it. A
        // key reached twice (the control set by its own name and by
        // CurrentControlSet) is read once.
        const std::wstring resolved = key.ResolvedPath();
        if (!resolved.empty() && !EqualNoCase(Landing(resolved), path)) return;
        if (!read_.insert(resolved.empty() ? path : resolved).second) return;

        auto before = previous_.find(path);
        ReadKeyValues(key, before == previous_.end() ? nullptr : &before->second, out_[path]);
        for (std::size_t i = 0; i < node.ChildCount(); ++i) {
            const WatchedKeyNode* child = node.ChildAt(i);
            if (child) Visit(key, child->GetName(), *child, path + L"\\" + child->GetName());
        }
        const WatchedKeyNode* any = node.GetWildcardChild();
        if (!any) return;
        // A subkey the enumeration misses while another process deletes
        // others is gone only when it no longer opens.
        TRVUtilities::NoCaseStringSet names = ChildNames(previous_, path);
        for (std::wstring& name : key.SubkeyNames()) names.insert(std::move(name));
        const bool system = EqualNoCase(path, kMachineSystem);
        for (const std::wstring& name : names) {
            // A named child of that name was walked already.
            if (node.FindChild(name)) continue;
            if (system && EqualNoCase(name, kCurrentControlSet)) {
                // The driver names the control set a change lands in,
                // never CurrentControlSet: read under the set's name, it
                // is skipped like any link (or stray copy) where the set is
                // a key of its own.
                if (!currentSet_.empty()) Visit(key, name, *any, path + L"\\" + currentSet_);
                continue;
            }
            Visit(key, name, *any, path + L"\\" + name);
        }
    }

    LiveSnapshot Take() { return std::move(out_); }

private:
    void Visit(LiveKey& parent, const std::wstring& name, const WatchedKeyNode& node,
               const std::wstring& path) {
        std::unique_ptr<LiveKey> sub = parent.OpenSubkey(name);
        if (sub) Walk(*sub, node, path);
    }

    // Where a change in the key of that full name is reported: the name
    // itself, but below a CurrentControlSet that is a key of its own, the
    // current set's name.
    std::wstring Landing(const std::wstring& resolved) const {
        const std::wstring current = std::wstring(kMachineSystem) + L"\\" + kCurrentControlSet;
        if (currentSet_.empty() || currentSetIsKey_ || !WithinNoCase(resolved, current))
            return resolved;
        return std::wstring(kMachineSystem) + L"\\" + currentSet_ + resolved.substr(current.size());
    }

    const LiveSnapshot& previous_;
    const std::wstring currentSet_;
    bool currentSetIsKey_ = false;
    TRVUtilities::NoCaseStringSet read_;
    LiveSnapshot out_;
};

void WalkRoot(SnapshotWalk& walk, LiveKey& hive, const WatchedKeyNode* root,
              const std::wstring& nativeRoot) {
    if (!root) return;
    for (std::size_t i = 0; i < root->ChildCount(); ++i) {
        const WatchedKeyNode* child = root->ChildAt(i);
        if (!child) continue;
        std::unique_ptr<LiveKey> key = hive.OpenSubkey(child->GetName());
        if (key) walk.Walk(*key, *child, nativeRoot + L"\\" + child->GetName());
    }
}

// A value name in a record: whole, as the driver copies a counted name, NULs
// inside included.
std::string RecordName(const std::wstring& stored) {
    std::wstring counted;
    if (!TRVUtilities::ValueNameOfStored(stored, counted)) counted = stored;
    return Utf16z(counted);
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

LiveSnapshot TakeLiveSnapshot(const WatchedKeyTable& table, const LiveSnapshot& previous,
                              const LiveRegistryRoots& roots) {
    SnapshotWalk walk(previous, roots.currentControlSet, *roots.machine);
    WalkRoot(walk, *roots.machine, table.GetRootNode(KEY_ROOT_MACHINE), L"\\REGISTRY\\MACHINE");
    for (const std::wstring& hive : roots.users->SubkeyNames()) {
        const WatchedKeyNode* root = nullptr;
        if (TRVUtilities::IsUserHive(hive)) {
            root = table.GetRootNode(KEY_ROOT_USER);
        } else if (TRVUtilities::IsUserClassesHive(hive)) {
            root = table.GetRootNode(KEY_ROOT_USER_CLASSES);
        }
        if (!root) continue;
        std::unique_ptr<LiveKey> opened = roots.users->OpenSubkey(hive);
        if (opened) WalkRoot(walk, *opened, root, L"\\REGISTRY\\USER\\" + hive);
    }
    return walk.Take();
}

LiveSnapshot TakeLiveSnapshot(const WatchedKeyTable& table, const LiveSnapshot& previous) {
    RegistryKey machine(HKEY_LOCAL_MACHINE, false);
    RegistryKey users(HKEY_USERS, false);
    return TakeLiveSnapshot(table, previous,
                            LiveRegistryRoots{&machine, &users, TRVUtilities::GetCurrentControlSet()});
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
                records.push_back(Record(Lookout::kRegistryDeleteValue, value.type,
                                         Utf16z(key) + RecordName(name)));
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
                                         Utf16z(key) + RecordName(name) + value.data));
        }
    }
    return records;
}
