#pragma once
// Value names with NULs inside. A registry value name is counted and may
// hold NUL units; the driver's record ends the name with a NUL, so a set
// value's record cannot say by itself where such a name ends and the data
// begins. The registry can: the record's bytes are matched against the key's
// values as they are, and only a match that no other value shares is taken.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// One value of a key, whole: its counted name, type and bytes.
struct KeyValueImage {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
};

// Pure. For a set value's record whose name reads `name` (up to the record's
// first NUL) and whose data reads `data`: 0 when the name is as read, n > 0
// when the name goes on past the NUL for n more units of `data` (then a NUL,
// then the value), -1 when the key's values fit the record more than one
// way and it cannot be told. A value of the name as read with the record's
// type and data settles it as read; else a longer name ("name", NUL, more)
// whose rest is what the data begins with, and whose type and value are the
// rest of the data; else, with no value of the name as read, the one longer
// name that fits at all. No longer name that fits: as read.
int NameTailOfSetRecord(const std::wstring& name, DWORD type, const std::vector<std::uint8_t>& data,
                        const std::vector<KeyValueImage>& values);

// The same against the registry key of that native path ("\REGISTRY\..."):
// 0 at once when the key holds a value of the name as read with the record's
// type and data (the usual case), 0 when the key does not open.
int NameTailOfSetRecordInRegistry(const std::wstring& nativeKeyPath, const std::wstring& name,
                                  DWORD type, const std::vector<std::uint8_t>& data);
