#pragma once
// What a periodic scan found different, as it read it when it read it, held
// for the records that waited behind it. Each row is kept by its identity
// (the columns a find matches), with the key it was stored under before the
// scan (0 for a row the scan added) and what the scan read for it. A row
// that a record writes before the scan is written is the record's and is
// dropped; the rest are written as they were read when the grace ends.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

template <typename Identity, typename Found>
class HeldRows {
public:
    struct Row {
        int key = 0;
        Found found;
    };

    void Hold(const Identity& identity, int key, Found found) {
        Drop(identity);
        rows_.emplace(identity, Row{key, std::move(found)});
        if (key > 0) keys_[key] = identity;
    }
    // A record wrote the row stored under this key, or a row of this
    // identity: it is no longer the scan's to write.
    void DropKey(long long key) {
        auto found = keys_.find(key);
        if (found == keys_.end()) return;
        rows_.erase(found->second);
        keys_.erase(found);
    }
    void Drop(const Identity& identity) {
        auto found = rows_.find(identity);
        if (found == rows_.end()) return;
        if (found->second.key > 0) keys_.erase(found->second.key);
        rows_.erase(found);
    }
    bool Empty() const { return rows_.empty(); }
    std::size_t Size() const { return rows_.size(); }
    const std::map<Identity, Row>& Rows() const { return rows_; }

private:
    std::map<Identity, Row> rows_;
    std::map<long long, Identity> keys_;
};

// A class a class-list or task row is watched through, as the scan resolved
// it: bound to the row once the row is written.
struct HeldClassWatch {
    std::wstring clsid;
    std::uint32_t watchKind = 0;
    int wow64 = 0;
};

// A LoadPoints row: type, USER_ID, ENTRY_NAME.
using HeldLoadPointId = std::tuple<int, std::wstring, std::wstring>;
struct HeldLoadPoint {
    bool gone = false;
    std::wstring commandLine;
    std::wstring displayName;
    // The row's Indirection row (the class's name and server).
    bool hasClass = false;
    std::wstring className;
    std::wstring classServer;
    std::vector<HeldClassWatch> watches;
};

// A SystemSetting row: TYPE, USER_ID.
using HeldSettingId = std::pair<int, std::wstring>;
struct HeldSetting {
    std::wstring path;
    std::wstring value;
};

// A FileExtension row: TYPE, USER_ID, ENTRY_ID, VERB.
using HeldFileExtensionId = std::tuple<int, std::wstring, std::wstring, std::wstring>;
struct HeldFileExtension {
    bool gone = false;
    std::wstring value;
};

struct HeldScan {
    HeldRows<HeldLoadPointId, HeldLoadPoint> loadPoints;
    HeldRows<HeldSettingId, HeldSetting> settings;
    HeldRows<HeldFileExtensionId, HeldFileExtension> fileExtensions;
    // The settings scan's summary, written with the rows.
    bool settingsSummary = false;
    // The latest receipt time of a record that may have waited behind it.
    __time64_t until = 0;

    std::size_t Rows() const {
        return loadPoints.Size() + settings.Size() + fileExtensions.Size();
    }
    bool Empty() const { return Rows() == 0 && !settingsSummary; }
};
