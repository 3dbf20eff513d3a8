#pragma once
// What a piece of code reads from the registry and the file system, taken
// down while it runs and read again on its own: the bare cost of the same
// reads with nothing done with them.
//
// The calls are caught in the import tables of this program and of the
// product's libraries loaded beside it (the engine is linked in statically,
// so its registry and file calls all pass through them). Only reads are
// taken down; the replay opens every distinct key once, enumerates what was
// enumerated, reads the values that were read one by one, lists the folders
// that were listed, asks for the files whose attributes were asked for and
// reads whole the files that were opened for reading.

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class ReadTrace {
public:
    // The calls seen while recording, by function.
    struct Counts {
        std::uint64_t keyOpens = 0;
        std::uint64_t keyOpensFailed = 0;
        std::uint64_t valueEnumerations = 0;  // RegEnumValueW calls
        std::uint64_t subkeyEnumerations = 0;  // RegEnumKeyExW calls
        std::uint64_t valueQueries = 0;  // RegQueryValueExW / RegGetValueW calls
        std::uint64_t keyInfoQueries = 0;
        std::uint64_t folderListings = 0;  // FindFirstFile*
        std::uint64_t fileAttributeQueries = 0;
        std::uint64_t fileReads = 0;  // files opened to be read
    };

    // Files below this folder are not taken down (the engine's own database
    // and its journal are no reads of the scan's).
    void IgnoreFolder(const std::wstring& folder) { ignored_.push_back(folder + L"\\"); }

    // Installs the catching functions; the trace records until Stop. Only
    // one trace records at a time.
    void Start();
    void Stop();

    const Counts& GetCounts() const { return counts_; }
    std::size_t GetDistinctKeyCount() const { return keys_.size(); }
    std::size_t GetDistinctValueCount() const;
    std::size_t GetDistinctFileCount() const {
        return folders_.size() + files_.size() + readFiles_.size();
    }

    // Reads everything recorded once, as plainly as the registry and the file
    // system allow.
    void Replay() const;

    // ---- Called by the catching functions --------------------------------
    void OnOpen(HKEY parent, const wchar_t* subkey, REGSAM sam, LONG result, HKEY opened);
    void OnClose(HKEY key);
    void OnEnumValues(HKEY key);
    void OnEnumSubkeys(HKEY key);
    void OnQueryValue(HKEY key, const wchar_t* subkey, const wchar_t* value);
    void OnQueryInfo(HKEY key);
    void OnListFolder(const wchar_t* pattern);
    void OnFileAttributes(const wchar_t* path);
    void OnReadFile(const wchar_t* path);

private:
    // A key as a root, a path below it and a registry view.
    struct KeyName {
        HKEY root = nullptr;
        std::wstring path;
        REGSAM view = 0;
    };
    struct KeyReads {
        KeyName name;
        bool opened = false;
        bool enumValues = false;
        bool enumSubkeys = false;
        bool queryInfo = false;
        std::vector<std::wstring> values;
    };

    // The name of an open handle, or false for a handle not seen opening.
    bool NameOf(HKEY key, KeyName& name) const;
    KeyReads& ReadsOf(const KeyName& name);

    Counts counts_;
    std::map<HKEY, KeyName> handles_;
    // In the order first seen, found by a lower-case name.
    std::vector<KeyReads> keys_;
    std::map<std::wstring, std::size_t> keyIndex_;
    std::vector<std::wstring> folders_;
    std::vector<std::wstring> files_;
    std::vector<std::wstring> readFiles_;
    std::map<std::wstring, int> seenFiles_;
    std::vector<std::wstring> ignored_;

    bool IsIgnored(const wchar_t* path) const;
};
