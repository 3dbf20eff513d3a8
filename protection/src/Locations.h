#pragma once
// Where a load point lives in the registry, worked out from three columns of
// its row: LP_TYPE, ENTRY_NAME and USER_ID (a user's SID for per-user types,
// a control-set name such as ControlSet001 for the types below SYSTEM).

#include <windows.h>

#include <string>

namespace Pellam::detail {

// "SOFTWARE\Kelmar Verozaru\Vostrel\{62E4C1C0-...}" in HKEY_LOCAL_MACHINE: the
// copies of quarantined keys and values, one subkey per Quarantine row.
extern const wchar_t* const kQuarantineBackupKey;

// The plain lookup: root, key path and value name of the type, joined from
// the table's literal parts and the given texts without any test. Each
// output may be null. root becomes HKEY_LOCAL_MACHINE and valueName empty
// before the type is looked at; 1 for a type with a location, 0 for the
// others (keyPath then left as it was).
int GetLoadPointLocation(int type, const std::wstring& entryName,
                         const std::wstring& userOrControlSet, HKEY* root, std::wstring* keyPath,
                         std::wstring* valueName);

// A location that is safe to act on.
struct LoadPointLocation {
    HKEY root = HKEY_LOCAL_MACHINE;
    std::wstring keyPath;
    // The list value's name, where the type names one.
    std::wstring valueName;
    // For key-shaped types (one subkey per entry): the key that holds the
    // entries; keyPath is exactly one level below it.
    std::wstring familyKey;
    bool keyShaped = false;
};

// One path segment: not empty, no "\".
bool IsSingleKeyName(const std::wstring& name);

// The location of a stored row, checked before anything is touched: the
// user or control-set text must be one key name for the types that use it,
// and for key-shaped types the entry name too (an empty one, or one with
// "\", would make the family key itself or a key elsewhere the target).
// 1 with the location; 0 with the text "Unable to build load point
// registry info." otherwise. The paths of a control set are those where the
// registry keeps it (TRVUtilities::ControlSetReadPath).
int GetCheckedLocation(int type, const std::wstring& entryName,
                       const std::wstring& userOrControlSet, LoadPointLocation& location);

// kQuarantineBackupKey + "\" + name, or an empty text when name is not one
// key name (nothing outside one backup subkey may be addressed).
std::wstring BackupKeyPath(const std::wstring& name);

}  // namespace Pellam::detail
