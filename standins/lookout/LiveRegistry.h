#pragma once
// The stand-in's live mode: what the filter driver would report about the
// watched registry keys, found without a driver. The keys of the
// monitored-key table are read into a snapshot (wildcard segments expanded
// over the subkeys that exist); two snapshots are compared and every
// difference becomes the registry record the driver would have sent.
// Which process made a change cannot be known this way: the records carry
// process id 0.

#include <windows.h>

#include <map>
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
// paths and value names are kept as the registry spells them; comparisons
// ignore letter case as the registry does.
using LiveKeyValues = std::map<std::wstring, LiveValue, TRVUtilities::NoCaseCompareFunctor>;
using LiveSnapshot = std::map<std::wstring, LiveKeyValues, TRVUtilities::NoCaseCompareFunctor>;

// Reads every key the table watches (machine keys, each user hive and each
// user classes hive under HKEY_USERS), each value whole. Keys below
// CurrentControlSet are named as the driver names them: by the control set
// that "Select\Current" selects ("ControlSet001"), never by the link.
LiveSnapshot TakeLiveSnapshot(const WatchedKeyTable& table);

// Pure: the records (driver layout, one string each) that turn `before`
// into `after`: a deleted key once (not its subkeys), deleted values, set
// values (new or changed data or type). Only differences the table
// watches are reported.
std::vector<std::string> DiffLiveSnapshots(const LiveSnapshot& before, const LiveSnapshot& after,
                                           const WatchedKeyTable& table);
