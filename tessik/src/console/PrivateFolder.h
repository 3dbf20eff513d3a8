#pragma once
// The protection service's own folder, <data folder>\Tessik, for the files
// it writes and reads back: the rating survey and its response, and the
// console reports. Users may create files in the data folder itself, so a
// response planted there could feed false ratings; this folder admits only
// SYSTEM and the Administrators.

#include <windows.h>

#include <string>
#include <vector>

// Name of the folder below the data folder.
constexpr const wchar_t* kPrivateFolderName = L"Tessik";

// The folder's access list: SYSTEM and Administrators full control, passed on
// to every file and folder inside, nothing else. 1 with acl filled (an ACL
// structure, usable as PACL), else 0.
int BuildPrivateFolderAcl(std::vector<BYTE>& acl);

// 1 when an existing folder owned by owner may be taken over: SYSTEM, the
// Administrators, or the account the service itself runs as (serviceAccount,
// may be null). Anyone else could have planted the folder and its files.
int IsTrustedFolderOwner(PSID owner, PSID serviceAccount);

// Makes the folder with the access list above, or takes an existing one
// over and sets that access list on it again (with inheritance from the
// data folder off). Refused, with the reason in error: a file or a link in
// its place, an owner IsTrustedFolderOwner does not accept, or a folder that
// cannot be made or secured. 1 when the folder is ready, else 0.
int EnsurePrivateFolder(const std::wstring& path, std::wstring& error);
// The same, with the service's account given (the process's own user in the
// form above).
int EnsurePrivateFolder(const std::wstring& path, std::wstring& error, PSID serviceAccount);
