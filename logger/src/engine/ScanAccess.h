#pragma once
// How the full scan reads a key or a file it compares stored rows with. A
// location that is absent has no load points, so its rows go; one that exists
// but cannot be read (denied, locked, a transient failure) says nothing about
// them, so its rows stay as stored until a scan can read it again.

#include <windows.h>

#include <initializer_list>
#include <list>
#include <string>
#include <vector>

#include "Engine.h"
#include "TRVUtilities/Handles.h"

// 1 for the errors that mean the key or file is not there.
inline int IsAbsenceError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 1 : 0;
}

// Opens root\path for reading (view flags added): 1 opened, 0 absent, -1
// present but not opened. key is set only on 1.
int OpenForScan(HKEY root, const std::wstring& path, REGSAM viewFlags,
                TRVUtilities::UniqueRegKey& key);

// 1 when root\path is reached through a registry link: the key that opens
// there has another name (the 32-bit Image File Execution Options key is the
// native one). Its changes land in, and are recorded for, the key the link
// leads to, which the scan reads under that name; a family that reaches it
// under the link's name has no rows of its own there. 0 when the key is its
// own, absent, or the platform cannot say.
int IsLinkedKey(HKEY root, const std::wstring& path);

// Reads a value of any type whole, however long: 1 with its type and bytes,
// else 0 (data untouched). A load point is never dropped for being long.
int ReadValueBytes(HKEY key, const std::wstring& valueName, DWORD& valueType,
                   std::vector<BYTE>& data);

// Appends the names of the key's direct subkeys; 0 when a name could not be
// read, the listing broke off before its end or the key kept changing while
// it was listed (the names read are kept).
int ListSubkeysForScan(HKEY key, std::list<std::wstring>& names);

// Lists the subkeys of root\path and hands each one, opened for reading, to
// fn(name, subkey). A key that exists but does not open or list keeps the
// stored rows of the types in scope; a subkey that does not open keeps its
// own entry's rows. Returns OpenForScan's answer for root\path.
template <typename Fn>
int ForEachScannedSubkey(LoadPointEngine& engine, HKEY root, const std::wstring& path,
                         REGSAM viewFlags, std::initializer_list<int> types,
                         const std::wstring& scope, Fn&& fn) {
    TRVUtilities::UniqueRegKey family;
    const int opened = OpenForScan(root, path, viewFlags, family);
    std::list<std::wstring> names;
    if (opened < 0 || (opened > 0 && !ListSubkeysForScan(family.get(), names))) {
        for (int type : types) engine.KeepPendingRows(type, scope);
    }
    for (const std::wstring& name : names) {
        TRVUtilities::UniqueRegKey entry;
        const int entryOpened = OpenForScan(family.get(), name, viewFlags, entry);
        if (entryOpened > 0) {
            fn(name, entry.get());
        } else if (entryOpened < 0) {
            for (int type : types) engine.KeepPendingEntry(type, scope, name);
        }
    }
    return opened;
}
