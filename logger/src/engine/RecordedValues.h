#pragma once
// A registry value as it stood at the record the engine handles. Records
// are handled one after another, and while some wait in the queue the
// registry already holds what they will say: a family that derives a row
// from several values of a key takes each value from the records handled so
// far, and from the registry only where no record of that value still
// waits. A value whose own change still waits is not known at this record.

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TRVUtilities/Text.h"

struct ValueState {
    enum State { UNKNOWN, ABSENT, PRESENT };
    State state = UNKNOWN;
    DWORD type = 0;
    // REG_SZ and REG_EXPAND_SZ up to their first NUL, REG_DWORD as a signed
    // decimal; nothing for other types.
    std::wstring text;
    bool hasText = false;

    static ValueState Absent();
    static ValueState Present(DWORD type, const std::wstring& text, bool hasText);
    bool IsText() const {
        return state == PRESENT && hasText && (type == REG_SZ || type == REG_EXPAND_SZ);
    }
    bool IsDword() const { return state == PRESENT && hasText && type == REG_DWORD; }
};

// What the records handled so far say of the values of their keys, by
// native key path ("\REGISTRY\...") and value name, letter case aside.
class RecordedValues {
public:
    void NoteSet(const std::wstring& keyPath, const std::wstring& valueName, const ValueState& now);
    void NoteDeletedValue(const std::wstring& keyPath, const std::wstring& valueName);
    // The key and every key below it are gone: what was noted there is
    // dropped, and their values read as absent until records set them.
    void NoteDeletedKey(const std::wstring& keyPath);
    // PRESENT or ABSENT as the records say; UNKNOWN when they say nothing.
    ValueState Find(const std::wstring& keyPath, const std::wstring& valueName) const;
    // Drops what was noted of the key itself, once nothing of it waits.
    void Forget(const std::wstring& keyPath);
    // The key and the keys above it that hold notes, innermost first.
    std::vector<std::wstring> NotedKeysAtOrAbove(const std::wstring& keyPath) const;
    bool Empty() const { return keys_.empty(); }
    std::size_t KeyCount() const { return keys_.size(); }

private:
    struct NotedKey {
        bool deleted = false;
        std::map<std::wstring, ValueState, TRVUtilities::NameLess> values;
    };
    // Key paths and value names compared as the registry compares them.
    std::map<std::wstring, NotedKey, TRVUtilities::NameLess> keys_;
};

// Pure: the value at the record: as the records say, else unknown while a
// change of it waits, else as the registry holds it now (read only then).
ValueState ValueAtRecord(const ValueState& noted, std::size_t waitingChanges,
                         const std::function<ValueState()>& readNow);

// The value as the registry holds it now: root\keyPath (read in the
// registry view the program is set to); UNKNOWN when the key or value
// exists but cannot be read.
ValueState ReadValueState(HKEY root, const std::wstring& keyPath, const std::wstring& valueName);
// Where a native key path is read: HKEY_LOCAL_MACHINE (a control set read
// where it is kept) or HKEY_USERS, and the path below it; false for any
// other path.
bool NativeKeyReadPath(const std::wstring& nativePath, HKEY& root, std::wstring& path);
