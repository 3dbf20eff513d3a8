#pragma once
// The monitored-key table: which registry keys and values the logging
// service cares about. A tree of key-name segments per root (machine, every
// user's hive, every user's classes hive) with "*" children standing for any
// one key name. Each registry change the driver reports is matched against it
// and gives one change event per watch it touches.
//
// The fixed table is built once at engine start; afterwards only the
// scanners that follow a stored load point's class registration add watches.
// Registering a watch that is already there (same kind, key, value and load
// point) changes nothing, so a rescan that registers its class watches again
// does not make one change report twice.

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChangeEvents.h"
#include "KeyPaths.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"

struct KeyWatch {
    std::uint32_t watchKind = 0;     // LoggerWatchType
    // 0 for the fixed table; for a watch that follows the class of a stored
    // load point, that load point's LoadPoints KEY (the event's indirection).
    std::uint32_t loadPointKey = 0;

    bool operator==(const KeyWatch& other) const {
        return watchKind == other.watchKind && loadPointKey == other.loadPointKey;
    }
};

using KeyWatchList = std::vector<KeyWatch>;

class WatchedKeyNode {
public:
    WatchedKeyNode(const std::wstring& name, std::uint32_t isWildcard, WatchedKeyNode* parent)
        : name_(name), isWildcard_(isWildcard), parent_(parent) {}
    WatchedKeyNode(const WatchedKeyNode&) = delete;
    WatchedKeyNode& operator=(const WatchedKeyNode&) = delete;

    const std::wstring& GetName() const { return name_; }
    std::uint32_t IsWildcard() const { return isWildcard_; }
    WatchedKeyNode* GetParent() const { return parent_; }
    WatchedKeyNode* GetWildcardChild() const { return wildcardChild_.get(); }

    // The named child of that name (case ignored), or null.
    WatchedKeyNode* FindChild(const std::wstring& name) const;
    std::size_t ChildCount() const { return children_.size(); }
    // The index-th named child in name order, or null.
    WatchedKeyNode* ChildAt(std::size_t index) const;
    // Inserts a named child (parent set to this node); an existing child of
    // that name is kept and returned instead.
    WatchedKeyNode* AddChild(std::unique_ptr<WatchedKeyNode> child);

    // 1 when the key has watches on every value, or on this value.
    int HasWatchFor(const std::wstring& valueName) const;
    // The value's watches in registration order, then the key's.
    void CollectValueWatches(const std::wstring& valueName, KeyWatchList& out) const;
    // Every value's watches (value names in name order), then the key's.
    void CollectAllWatches(KeyWatchList& out) const;

    // 1 when registered, 0 when an equal watch was already there.
    int AddKeyWatch(std::uint32_t watchKind, std::uint32_t loadPointKey);
    // An empty name is the key's default value.
    int AddValueWatch(const std::wstring& valueName, std::uint32_t watchKind,
                      std::uint32_t loadPointKey);

    // Walks (creating) the path's segments below this node; "*" goes to the
    // wildcard child only when the path allows wildcards.
    WatchedKeyNode* EnsurePath(const KeyPath& path);
    // Walks the path: the named child of each segment, else the wildcard
    // child, with no backtracking. FindNode gives the node reached (or null);
    // FindNodeForValue only when that node watches the value.
    const WatchedKeyNode* FindNode(const KeyPath& path) const;
    const WatchedKeyNode* FindNodeForValue(const KeyPath& path, const std::wstring& valueName) const;

    // Key deletion: this node's watches, then each named child's in name
    // order, recursively; wildcard children are not visited.
    void CollectSubtreeWatches(KeyWatchList& out) const;

private:
    using NoCase = TRVUtilities::NameLess;

    std::wstring name_;
    std::uint32_t isWildcard_;
    std::map<std::wstring, KeyWatchList, NoCase> valueWatches_;
    KeyWatchList keyWatches_;
    std::map<std::wstring, std::unique_ptr<WatchedKeyNode>, NoCase> children_;
    std::unique_ptr<WatchedKeyNode> wildcardChild_;
    WatchedKeyNode* parent_;
};

using RegistryEventList = std::vector<std::unique_ptr<VostrelRegistryEvent>>;

class WatchedKeyTable {
public:
    WatchedKeyTable() = default;
    WatchedKeyTable(const WatchedKeyTable&) = delete;
    WatchedKeyTable& operator=(const WatchedKeyTable&) = delete;

    // Registers one watch at keyPath (a pattern: "*" segments are wildcards
    // when the path allows them). A non-empty valueName, or an empty one with
    // valueWatchForEmptyName 1 (the default value), watches that value; an
    // empty name without the flag watches every value of the key. 1 when
    // registered; 0 when an equal watch is already there, or the root is not
    // one of the three watched roots (machine, user, user classes).
    int AddWatch(const KeyPath& keyPath, const std::wstring& valueName, std::uint32_t watchKind,
                 std::uint32_t valueWatchForEmptyName, std::uint32_t loadPointKey);
    // A value watch below HKEY_LOCAL_MACHINE or HKEY_USERS given as text, with
    // no wildcards (a "*" is an ordinary key name): how the scanners follow a
    // class registration.
    int AddWatch(HKEY rootHive, const std::wstring& keyPathText, const std::wstring& valueName,
                 std::uint32_t watchKind, std::uint32_t loadPointKey);
    // AddWatch(keyPath, "", watchKind, valueWatchForEmptyName, 0).
    int AddKeyWatch(const KeyPath& keyPath, std::uint32_t watchKind,
                    std::uint32_t valueWatchForEmptyName);

    // Fills the fixed table; called once when the engine starts.
    void Build();

    // Pure matching over the driver's plain values: appends to out the
    // watches a change touches, in event order, and returns 1 when it
    // appended any. A value set or deletion touches the watches of the value
    // on the key's node; a key deletion every watch on the key's node and on
    // the named nodes below it. Paths that do not parse, lie below a
    // subkey of HKEY_USERS that is no user hive, or reach no node give 0.
    int FindWatches(const std::wstring& nativeKeyPath, const std::wstring& valueName,
                    std::uint32_t operation, KeyWatchList& out) const;

    // One event per watch FindWatches gives, appended to events (the caller
    // owns them); 1 when at least one was appended.
    int MatchRegistryChange(const RegistryChange& change, RegistryEventList& events) const;

    // The same for a driver registry entry (RegistryChangeFromEntry).
    template <typename Entry>
    int MatchRegistryEntry(const Entry& entry, RegistryEventList& events) const {
        return MatchRegistryChange(RegistryChangeFromEntry(entry), events);
    }

    // The tree of a root, or null (for inspection).
    const WatchedKeyNode* GetRootNode(std::uint32_t root) const;

private:
    std::map<std::uint32_t, std::unique_ptr<WatchedKeyNode>> roots_;
};
