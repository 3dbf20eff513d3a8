#pragma once
// What still waits in the collector's queue for a registry key: the engine
// handles one record at a time, and where more records of the same key wait
// behind it, the registry as it is now already holds their changes. A family
// that derives a row from several values of a key asks here whether a value
// it would read has a change still waiting, so that it never takes that
// later state for the state at the record it handles.

#include <cstddef>
#include <map>
#include <string>

#include "DriverEntries.h"
#include "TRVUtilities/Text.h"

class WaitingRecords {
public:
    // Counts a queued registry entry (other entries are not counted).
    void Add(const SystemLogEntry& entry);
    // Uncounts it again when it leaves the queue.
    void Remove(const SystemLogEntry& entry);

    // Records that set or delete the value. A deletion of its key is not
    // counted: a value no record of its own changes reads as the registry
    // holds it. Paths are native ("\REGISTRY\..."); letter case does not
    // count.
    std::size_t ChangesOfValue(const std::wstring& keyPath, const std::wstring& valueName) const;
    // Records of the key or of a key below it, of any kind.
    std::size_t ChangesUnderKey(const std::wstring& keyPath) const;
    bool Empty() const { return keys_.empty(); }

private:
    struct KeyCounts {
        std::size_t records = 0;
        std::map<std::wstring, std::size_t, TRVUtilities::NameLess> values;
    };
    void Count(const SystemLogEntry& entry, int step);

    // By key path, names compared as the registry compares them, so that a
    // key's subkeys follow it.
    std::map<std::wstring, KeyCounts, TRVUtilities::NameLess> keys_;
};
