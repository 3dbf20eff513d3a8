#pragma once
// Change events: what the engine's family handlers receive when a driver
// record touches a watched registry entry or a watched folder. A registry
// event pairs the change with the watch that matched it (its watch kind and,
// for a watch that follows the class of a stored load point, that load
// point's key); a file event pairs a file path with the watched folder.
//
// The events are built from plain values (RegistryChange below) so that the
// matching and everything the handlers derive from an event (scope, entry
// name) can be tested without a driver.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KeyPaths.h"
#include "TRVUtilities/Registry.h"

// The operations a registry record reports; the same numbers the driver's
// registry entries carry.
enum RegistryEventOperation : std::uint32_t {
    REG_EVENT_NONE = 0,
    REG_EVENT_SET_VALUE = 1,
    REG_EVENT_DELETE_VALUE = 2,
    REG_EVENT_DELETE_KEY = 3,
};

// One registry change as the driver reported it, in the form the events
// need. dataTexts holds the value's data as texts: one per item of a
// REG_MULTI_SZ value, otherwise at most one (REG_BINARY as lower-case byte
// pairs separated by spaces, REG_DWORD in decimal, strings as they are);
// data holds the raw bytes (empty when the record carried none).
struct RegistryChange {
    std::wstring timeText;
    std::uint32_t operation = REG_EVENT_NONE;
    std::wstring keyPath;
    std::wstring valueName;
    std::uint32_t valueType = REG_NONE;
    std::vector<std::wstring> dataTexts;
    std::vector<BYTE> data;
};

// Takes what the events need from a driver registry entry: its receipt time,
// operation, native key path, value name and type; the data texts (every
// item of a REG_MULTI_SZ value, else the first text when the entry gives
// one); the raw bytes of a REG_BINARY value. Entry is the collector's
// registry entry type: GetData(buffer, size&) answers the size for a null
// buffer and GetDataText(text&, index) gives 1 for each text it has.
template <typename Entry>
RegistryChange RegistryChangeFromEntry(const Entry& entry) {
    RegistryChange change;
    change.timeText = entry.GetTimeText();
    change.operation = entry.GetOperation();
    change.keyPath = entry.GetKeyPath();
    // Rows and events keep a name with a NUL inside in its escaped form.
    change.valueName = TRVUtilities::StoredValueName(entry.GetValueName());
    change.valueType = entry.GetValueType();
    std::wstring text;
    if (change.valueType == REG_MULTI_SZ) {
        const auto count = entry.GetDataItemCount();
        for (decltype(entry.GetDataItemCount()) i = 0; i < count; ++i) {
            text.clear();
            if (entry.GetDataText(text, static_cast<std::uint32_t>(i))) change.dataTexts.push_back(text);
        }
    } else if (entry.GetDataText(text, 0)) {
        change.dataTexts.push_back(text);
    }
    if (change.valueType == REG_BINARY) {
        unsigned long long size = 0;
        if (entry.GetData(nullptr, size) && size > 0) {
            change.data.resize(static_cast<std::size_t>(size));
            if (!entry.GetData(change.data.data(), size)) change.data.clear();
        }
    }
    return change;
}

class VostrelEvent {
public:
    VostrelEvent(std::uint32_t watchKind, const std::wstring& timeText)
        : watchKind_(watchKind), timeText_(timeText) {}
    virtual ~VostrelEvent() = default;

    std::uint32_t GetWatchKind() const { return watchKind_; }
    const std::wstring& GetTimeText() const { return timeText_; }

private:
    std::uint32_t watchKind_;
    std::wstring timeText_;
};

// How the name of the changed load-point entry is derived from an event.
enum class EntryNameSource {
    Empty,
    ValueName,
    LastKeySegment,
    SecondLastKeySegment,
    ClassDisplayName,   // the registered name of the class the event's key belongs to
};

// Pure: the rule for a watch kind and indirection level (non-zero for the
// watches that follow a load point's class registration).
EntryNameSource EntryNameSourceOf(std::uint32_t watchKind, std::uint32_t indirectionLevel);

// 1 for the watch kinds whose key lies below a control set ("SYSTEM\*\..."),
// whose scope is the control set's name rather than a user id.
int IsControlSetWatchKind(std::uint32_t watchKind);

// Pure: the HKEY_LOCAL_MACHINE subkey whose default value names the class of
// a class-following event: "SOFTWARE\Classes\CLSID\<id>", or
// "SOFTWARE\Wow6432Node\Classes\CLSID\<id>" when the watched key lies in the
// 32-bit view (a "Wow6432Node" segment), where <id> is the second-last
// segment of the key (the class key of a watched InProcServer32 key). Empty
// when the key has fewer than two segments.
std::wstring ClassKeyOfEventKey(const KeyPath& key);

// Reads the default value of HKEY_LOCAL_MACHINE\classKey (native view) as
// text; empty when the key or the value cannot be read. The one registry
// read of the change events.
std::wstring ReadClassDisplayName(const std::wstring& classKey);

class VostrelRegistryEvent : public VostrelEvent {
public:
    // The key is parsed without wildcards (a path the parser rejects leaves
    // what it found, possibly root 0 and no segments; the event still
    // exists). Data texts: every item for REG_MULTI_SZ; exactly one text for
    // any other type (the first of the change's, or an empty text). Raw
    // data is kept for REG_BINARY only.
    VostrelRegistryEvent(const RegistryChange& change, std::uint32_t watchKind,
                         std::uint32_t indirectionLevel);

    std::uint32_t GetOperation() const { return operation_; }
    const KeyPath& GetKey() const { return key_; }
    const std::wstring& GetValueName() const { return valueName_; }
    std::uint32_t GetValueType() const { return valueType_; }
    std::uint32_t GetDataCount() const { return static_cast<std::uint32_t>(dataTexts_.size()); }
    // The empty text for an index at or past the count.
    const std::wstring& GetDataText(std::uint32_t index) const;
    // Null when no raw data is kept.
    const BYTE* GetRawData() const { return rawData_.empty() ? nullptr : rawData_.data(); }
    std::uint32_t GetRawDataSize() const { return static_cast<std::uint32_t>(rawData_.size()); }
    // 0 for the fixed table's watches; otherwise the LoadPoints KEY of the
    // load point whose class the matching watch follows.
    std::uint32_t GetIndirectionLevel() const { return indirectionLevel_; }

    // The load point's user id: the control set's name (second key segment)
    // for the control-set watch kinds, else the key's user id (empty for
    // machine keys).
    std::wstring GetScope() const;
    // The name of the changed entry (EntryNameSourceOf); a class's display
    // name is read from the registry, empty when the class is not there.
    std::wstring GetEntryName() const;
    // The same where the entry is a key, spelled as the registry holds that
    // key's name: a program may name a key in another case, and a row the
    // record adds keeps the registry's spelling. As GetEntryName when the
    // key does not open (gone since) or the entry is no key.
    std::wstring GetEntryNameAsHeld() const;

private:
    std::uint32_t operation_;
    KeyPath key_;
    std::wstring valueName_;
    std::uint32_t valueType_;
    std::vector<std::wstring> dataTexts_;
    std::vector<BYTE> rawData_;
    std::uint32_t indirectionLevel_;
};

// The name of the key `up` segments above `key` as the registry holds it
// (a program may name a key in another case): `named` when that key does
// not open (gone since) or is reached through a link to another name.
std::wstring KeyNameAsHeld(const KeyPath& key, std::size_t up, const std::wstring& named);

class VostrelFileEvent : public VostrelEvent {
public:
    // path: the file's drive-letter path as the folder handler chose it;
    // userId: the watched folder's user id (empty for machine folders).
    VostrelFileEvent(std::uint32_t watchKind, const std::wstring& timeText,
                     const std::wstring& path, const std::wstring& userId)
        : VostrelEvent(watchKind, timeText), path_(path), userId_(userId) {}

    const std::wstring& GetPath() const { return path_; }
    const std::wstring& GetUserId() const { return userId_; }
    // The text after the last "\", the whole path when it has none.
    std::wstring GetFileName() const;

private:
    std::wstring path_;
    std::wstring userId_;
};
