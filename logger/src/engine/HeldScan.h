#pragma once
// What a periodic scan found different, as it read it when it read it, held
// for the records that waited behind it. Each row is kept by its identity
// (the columns a find matches), with the key it was stored under before the
// scan (0 for a row the scan added) and what the scan read for it. What a
// record handles of a row before the scan is written is the record's,
// whether or not its write changed anything: the row itself where the
// record decides whether it is there, or the fields its value feeds. The
// rest is written as it was read when the grace ends.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "RowIdentity.h"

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
    Row* Find(const Identity& identity) {
        auto found = rows_.find(identity);
        return found == rows_.end() ? nullptr : &found->second;
    }
    // The identity held under a stored key, or null.
    const Identity* IdentityOfKey(long long key) const {
        auto found = keys_.find(key);
        return found == keys_.end() ? nullptr : &found->second;
    }
    void Drop(const Identity& identity) {
        auto found = rows_.find(identity);
        if (found == rows_.end()) return;
        if (found->second.key > 0) keys_.erase(found->second.key);
        rows_.erase(found);
    }
    // Drops the rows whose identity `match` takes.
    template <typename Match>
    void DropWhere(Match match) {
        for (auto it = rows_.begin(); it != rows_.end();) {
            if (!match(it->first)) {
                ++it;
                continue;
            }
            if (it->second.key > 0) keys_.erase(it->second.key);
            it = rows_.erase(it);
        }
    }
    bool Empty() const { return rows_.empty(); }
    std::size_t Size() const { return rows_.size(); }
    const std::map<Identity, Row, RowIdentityLess>& Rows() const { return rows_; }

private:
    std::map<Identity, Row, RowIdentityLess> rows_;
    std::map<long long, Identity> keys_;
};

// A class a class-list or task row is watched through, as the scan resolved
// it: bound to the row once the row is written.
struct HeldClassWatch {
    std::wstring clsid;
    std::uint32_t watchKind = 0;
    int wow64 = 0;
    // The class key as records name it.
    std::wstring classKey;
};

// What of a LoadPoints row a record decides: whether the row is there, its
// command line, its display name, its class (name, server and watches).
enum HeldField : unsigned {
    kHeldPresence = 1,
    kHeldCommand = 2,
    kHeldDisplayName = 4,
    kHeldClass = 8,
    kHeldWhole = 15,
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
    // HeldField bits the records behind the scan have handled.
    unsigned claimed = 0;

    // Whether anything of the finding is left for the scan to write: a row
    // found gone or not yet stored goes with its presence, a stored row
    // found changed with its three fields.
    bool LeftToWrite(int key) const {
        if ((gone || key == 0) && (claimed & kHeldPresence)) return false;
        const unsigned fields = kHeldCommand | kHeldDisplayName | kHeldClass;
        return gone || key == 0 || (claimed & fields) != fields;
    }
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
    // The class keys (and server keys) of the held rows' classes, in lower
    // case, and the rows whose class each names: a record of one changes
    // what the row is written with.
    std::multimap<std::wstring, HeldLoadPointId, TRVUtilities::NameLess> classKeys;
    // The settings scan's summary, written with the rows.
    bool settingsSummary = false;
    // The latest receipt time of a record that may have waited behind it.
    __time64_t until = 0;

    std::size_t Rows() const {
        return loadPoints.Size() + settings.Size() + fileExtensions.Size();
    }
    bool Empty() const { return Rows() == 0 && !settingsSummary; }
};
