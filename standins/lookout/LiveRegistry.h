#pragma once
// The stand-in's live mode: what the filter driver would report about the
// watched registry keys, found without a driver. The keys of the
// monitored-key table are read into a snapshot (wildcard segments expanded
// over the subkeys that exist); two snapshots are compared and every
// difference becomes the registry record the driver would have sent.
// Which process made a change cannot be known this way: the records carry
// process id 0.
//
// The driver reports only what really happened, once, under the key where
// it lands. Reading keys while other processes change them must not invent
// changes: an enumeration by index misses values whose indexes shift while
// others are deleted, so a value (or subkey) the previous snapshot held and
// an enumeration no longer finds counts as gone only once a read by name
// says so; a key reached through a registry link is not read under the
// link's name, since its changes land in (and are reported for) the key the
// link leads to.

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/MonitoredKeys.h"

struct LiveValue {
    DWORD type = REG_NONE;
    std::string data;
    bool operator==(const LiveValue& other) const {
        return type == other.type && data == other.data;
    }
};

// Native key path ("\REGISTRY\MACHINE\...") to its values by name. Key
// paths and value names are kept as the registry spells them, a value name
// with a NUL inside in the escaped form rows keep it in
// (TRVUtilities::StoredValueName); comparisons ignore letter case as the
// registry does.
using LiveKeyValues = std::map<std::wstring, LiveValue, TRVUtilities::NoCaseCompareFunctor>;
using LiveSnapshot = std::map<std::wstring, LiveKeyValues, TRVUtilities::NoCaseCompareFunctor>;

// What changes whenever a value of a key is set or deleted.
struct LiveKeyStamp {
    DWORD valueCount = 0;
    FILETIME lastWrite{};
    bool operator==(const LiveKeyStamp& other) const {
        return valueCount == other.valueCount &&
               lastWrite.dwLowDateTime == other.lastWrite.dwLowDateTime &&
               lastWrite.dwHighDateTime == other.lastWrite.dwHighDateTime;
    }
};

// One open registry key as the snapshot reads it. The stand-in's reads go
// through it, so that tests can play a registry that another process
// changes while it is read.
class LiveKey {
public:
    virtual ~LiveKey() = default;
    // The subkey of that name; null when it cannot be opened.
    virtual std::unique_ptr<LiveKey> OpenSubkey(const std::wstring& name) = 0;
    // The native path of the key this handle really reaches, past any
    // registry link, in whatever letter case the registry keeps; empty when
    // the platform cannot say.
    virtual std::wstring ResolvedPath() = 0;
    // The value at `index` of an enumeration, whole: ERROR_SUCCESS,
    // ERROR_NO_MORE_ITEMS past the last one, or another error.
    virtual LONG ValueAt(DWORD index, std::wstring& name, LiveValue& value) = 0;
    // The value of that name, whole: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND
    // when the key holds no such value, or another error.
    virtual LONG ValueNamed(const std::wstring& name, LiveValue& value) = 0;
    // False when the key's information cannot be read.
    virtual bool Stamp(LiveKeyStamp& stamp) = 0;
    virtual std::vector<std::wstring> SubkeyNames() = 0;
};

// Where a snapshot starts: HKEY_LOCAL_MACHINE, HKEY_USERS, and the control
// set that "Select\Current" names ("ControlSet001"; empty when unknown).
struct LiveRegistryRoots {
    LiveKey* machine = nullptr;
    LiveKey* users = nullptr;
    std::wstring currentControlSet;
};

// Reads every key the table watches (machine keys, each user hive and each
// user classes hive under HKEY_USERS), each value whole. Keys below
// CurrentControlSet are named as the driver names them: by the control set
// that "Select\Current" selects ("ControlSet001"), never by the link; where
// the registry keeps CurrentControlSet as a key of its own and the set has
// none, that key is read under the set's name. `previous` is the snapshot
// taken before: what it holds and an enumeration misses now is read by
// name before it counts as gone, and a key whose values changed while they
// were enumerated is enumerated again (a few times at most).
LiveSnapshot TakeLiveSnapshot(const WatchedKeyTable& table, const LiveSnapshot& previous,
                              const LiveRegistryRoots& roots);
// The same over the registry of this machine.
LiveSnapshot TakeLiveSnapshot(const WatchedKeyTable& table, const LiveSnapshot& previous);

// Pure: the records (driver layout, one string each) that turn `before`
// into `after`: a deleted key once (not its subkeys), deleted values, set
// values (new or changed data or type). Only differences the table
// watches are reported.
std::vector<std::string> DiffLiveSnapshots(const LiveSnapshot& before, const LiveSnapshot& after,
                                           const WatchedKeyTable& table);
