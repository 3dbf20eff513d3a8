#pragma once
// Registry key paths in parsed form. The driver reports keys by their native
// names ("\REGISTRY\MACHINE\...", "\REGISTRY\USER\<sid>[_Classes]\..."); the
// monitored-key table keeps its patterns in the same form, with "*" segments
// standing for any one key name. Parsing is pure text work: nothing here
// touches the registry.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

enum KeyRoot : std::uint32_t {
    KEY_ROOT_NONE = 0,
    KEY_ROOT_MACHINE = 1,        // HKEY_LOCAL_MACHINE
    KEY_ROOT_USER = 2,           // HKEY_USERS\<user id>: a user's own hive
    KEY_ROOT_USER_CLASSES = 3,   // HKEY_USERS\<user id>_Classes
    KEY_ROOT_OTHER = 4,          // any other subkey of HKEY_USERS (never watched)
};

// HKEY_LOCAL_MACHINE -> 1, HKEY_USERS -> 2, anything else -> 0.
std::uint32_t KeyRootOfHive(HKEY hive);

class KeyPath {
public:
    KeyPath() = default;

    // Stores root, user id and the wildcard flag and splits path at "\":
    // every piece between separators is a segment (empty pieces included, so
    // a leading "\" gives an empty first segment); the piece after the last
    // separator only when it is not empty. Always 1.
    int SetPath(std::uint32_t root, const std::wstring& userId, const std::wstring& path,
                std::uint32_t allowWildcards);
    int SetPath(std::uint32_t root, const std::wstring& path, std::uint32_t allowWildcards);

    // Parses a native path. User hives (".DEFAULT", the service accounts and
    // S-1-5-21 account SIDs) give root 2 with the SID as user id; their
    // "_Classes" hives root 3 with the suffix cut from the user id; any other
    // subkey of \REGISTRY\USER root 4. 1 when the path names a key below the
    // hive and does not end in "\"; 0 otherwise (the segments found so far
    // stay). A path below neither \REGISTRY\USER nor \REGISTRY\MACHINE, or a
    // user path without a key below the hive, leaves root 0 and no segments.
    int ParseNativePath(const std::wstring& path, std::uint32_t allowWildcards);

    // With root: "HKEY_LOCAL_MACHINE", "HKEY_USERS\<id>" or
    // "HKEY_USERS\<id>_Classes" (nothing for roots 0 and 4), then "\", then
    // the segments joined by "\". Without root: only the joined segments.
    std::wstring ToString(int withRoot) const;
    // The native form the driver reports the key in ("\REGISTRY\MACHINE\...",
    // "\REGISTRY\USER\<id>[_Classes]\..."); empty for roots 0 and 4.
    std::wstring ToNativePath() const;

    std::uint32_t GetRoot() const { return root_; }
    const std::wstring& GetUserId() const { return userId_; }
    std::uint32_t GetAllowWildcards() const { return allowWildcards_; }
    int GetSegmentCount() const { return static_cast<int>(segments_.size()); }
    // An empty text for an index outside 0 .. count - 1.
    const std::wstring& GetSegment(int index) const;
    const std::wstring& GetLastSegment() const { return GetSegment(GetSegmentCount() - 1); }

    // Segments first .. last (inclusive, clipped to the path) in a path with
    // root 0, no user id and no wildcards; no segments when first < 0,
    // last < 0, first > last or first >= count.
    KeyPath SubPath(int first, int last) const;

private:
    void Split(const std::wstring& path, std::size_t start);

    std::uint32_t root_ = KEY_ROOT_NONE;
    std::wstring userId_;
    std::vector<std::wstring> segments_;
    std::uint32_t allowWildcards_ = 0;
};
