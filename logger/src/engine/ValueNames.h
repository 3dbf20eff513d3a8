#pragma once
// Value names with NULs inside. A registry value name is counted and may
// hold NUL units; the driver's record ends the name with a NUL, so a set
// value's record cannot say by itself where such a name ends and the data
// begins. The registry can: the record's bytes are matched against the key's
// values as they are, and only a match that no other value shares is taken.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One value of a key, whole: its counted name, type and bytes.
struct KeyValueImage {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
};

// Which readings of a record already hold: for the reading whose name goes
// on `tail` units past the NUL (0: the name as read), 1 when what is stored
// of that value already shows the record's data (so it is not the value
// that changed), 0 when not or not known.
using ReadingIsStored = std::function<int(std::size_t tail)>;

// Pure. For a set value's record whose name reads `name` (up to the record's
// first NUL) and whose data reads `data`: 0 when the name is as read, n > 0
// when the name goes on past the NUL for n more units of `data` (then a NUL,
// then the value), -1 when the key's values fit the record more than one
// way and it cannot be told. The values whose name, type and data fit the
// record exactly (the name as read with the record's data, or a longer name
// "name", NUL, more whose rest is what the data begins with and whose value
// is the rest of the data) are the readings; of several, the one whose
// change is not stored yet is the value that changed (none such: as read,
// or the first). No exact reading: a longer name that fits by its name
// alone (its value changed again since), where no value of the name as
// read exists and only one fits; else, with none that fits, as read.
int NameTailOfSetRecord(const std::wstring& name, DWORD type, const std::vector<std::uint8_t>& data,
                        const std::vector<KeyValueImage>& values, const ReadingIsStored& stored);

// The same against the registry key of that native path ("\REGISTRY\..."):
// reads the value of the name as read and each longer name the data could
// end (looked up by its counted name), 0 when the key does not open.
int NameTailOfSetRecordInRegistry(const std::wstring& nativeKeyPath, const std::wstring& name,
                                  DWORD type, const std::vector<std::uint8_t>& data,
                                  const ReadingIsStored& stored);
