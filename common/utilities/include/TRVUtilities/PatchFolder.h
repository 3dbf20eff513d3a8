#pragma once
// Where downloaded patches land before they run: the rules for a patch's
// file name and for the folder that holds it. Whatever lies in that folder
// is started later with the rights of whoever starts it, so only a plain name
// inside it and only a folder nobody else controls are accepted.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace TRVUtilities {

// A name Windows opens as a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9 and
// the console and clock names), with any extension, in any letter case.
bool IsDeviceName(const std::wstring& name);

// A file name an update server may give for a patch: 1 to
// kMaxUpdateFileName ASCII letters, digits, '.', '_' and '-', without "..",
// not ending in a dot, and no device name.
constexpr size_t kMaxUpdateFileName = 128;
bool IsPlainUpdateFileName(const std::wstring& name);

// The owner of an existing folder as the bytes of its SID; false when it
// cannot be read.
using FolderOwnerReader =
    std::function<bool(const std::wstring& folder, std::vector<unsigned char>& owner)>;
// The owner as the file system records it.
bool ReadFolderOwner(const std::wstring& folder, std::vector<unsigned char>& owner);

// Makes the folder a place only SYSTEM and Administrators can change: a new
// folder is created with that access; an existing one must be a plain folder
// (no link) owned by SYSTEM, Administrators or the running account, and gets
// that access set. Only the last level is made. false when the folder is
// refused or cannot be made so. The owner is read through readOwner (tests
// report owners the platform cannot set).
bool PreparePatchFolder(const std::wstring& folder,
                        const FolderOwnerReader& readOwner = ReadFolderOwner);

// Whether an existing patch folder's owner may be trusted: SYSTEM,
// Administrators or the running account (self, may be null).
bool IsTrustedPatchFolderOwner(PSID owner, PSID self);

// Whether the path, opened afresh, is the very file the handle holds: the
// same volume serial number and file index. Some platforms let a folder that
// holds an open file be renamed and another file be put under the old path,
// so holding the checked file does not keep its path. false when either side
// cannot be read.
bool PathNamesHeldFile(const std::wstring& path, HANDLE held);

}  // namespace TRVUtilities
