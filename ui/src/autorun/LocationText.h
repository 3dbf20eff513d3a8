#pragma once
// Where a load point lives, as one line the status bar shows and the jump
// command follows: a registry key with the value name in brackets, a key
// alone, or for a startup-folder file the command line (a shortcut's target).

#include <string>

// The location of a load point of `type`; `userId` is the row's user id (a
// SID, or the control set's name for control-set types), `commandCell` the
// text of the row's command-line cell. Empty for a type without a location.
std::wstring LocationTextOf(int type, const std::wstring& userId, const std::wstring& entryName,
                            const std::wstring& commandCell);

// The registry key of a location: the text before the first ": [", or the
// whole text when it names no value.
std::wstring RegistryKeyOfLocation(const std::wstring& location);

// The folder of a file location: the text before its last backslash; false
// when it has none.
bool FolderOfFileLocation(const std::wstring& location, std::wstring& folder);

// The key as the registry editor's "Lastkey" names it: below "Computer\"
// from Windows Vista on (version code 9), "My Computer\" before.
std::wstring RegistryEditorPath(int osVersionCode, const std::wstring& keyPath);
