#include "WaitingRecords.h"

#include "TRVUtilities/Text.h"

namespace {

const RegistryEntry* AsRegistryEntry(const SystemLogEntry& entry) {
    if (entry.GetType() != SYSTEM_LOG_REGISTRY) return nullptr;
    return dynamic_cast<const RegistryEntry*>(&entry);
}

bool ChangesValues(std::uint32_t operation) {
    return operation == REG_OP_SET_VALUE || operation == REG_OP_DELETE_VALUE;
}

}  // namespace

void WaitingRecords::Add(const SystemLogEntry& entry) {
    Count(entry, 1);
}

void WaitingRecords::Remove(const SystemLogEntry& entry) {
    Count(entry, -1);
}

void WaitingRecords::Count(const SystemLogEntry& entry, int step) {
    const RegistryEntry* registry = AsRegistryEntry(entry);
    if (!registry) return;
    const std::uint32_t operation = registry->GetOperation();
    if (!ChangesValues(operation) && operation != REG_OP_DELETE_KEY) return;
    const std::wstring key = registry->GetKeyPath();
    if (step > 0) {
        KeyCounts& counts = keys_[key];
        ++counts.records;
        if (operation != REG_OP_DELETE_KEY)
            ++counts.values[registry->GetValueName()];
        return;
    }
    auto found = keys_.find(key);
    if (found == keys_.end()) return;
    KeyCounts& counts = found->second;
    if (operation != REG_OP_DELETE_KEY) {
        auto value = counts.values.find(registry->GetValueName());
        if (value != counts.values.end() && --value->second == 0) counts.values.erase(value);
    }
    if (counts.records) --counts.records;
    if (counts.records == 0) keys_.erase(found);
}

std::size_t WaitingRecords::ChangesOfValue(const std::wstring& keyPath,
                                           const std::wstring& valueName) const {
    if (keys_.empty()) return 0;
    auto own = keys_.find(keyPath);
    if (own == keys_.end()) return 0;
    auto value = own->second.values.find(valueName);
    return value != own->second.values.end() ? value->second : 0;
}

std::size_t WaitingRecords::ChangesUnderKey(const std::wstring& keyPath) const {
    if (keys_.empty()) return 0;
    const std::wstring& key = keyPath;
    std::size_t count = 0;
    auto own = keys_.find(key);
    if (own != keys_.end()) count += own->second.records;
    const std::wstring below = key + L"\\";
    for (auto it = keys_.lower_bound(below);
         it != keys_.end() && TRVUtilities::NameStartsWith(it->first, below); ++it)
        count += it->second.records;
    return count;
}
