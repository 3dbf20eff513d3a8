#pragma once
// Who questions: the account behind a SID (with fixed names for the three
// service accounts and the profile folder's name as a last resort), the
// owner of a file or a process, whether a subkey of HKEY_USERS is a user's
// hive, a process's image path in drive-letter form and a record of its
// times and owner, the running process ids, and privileges in a token.
//
// Device paths become drive paths through the process-wide device map
// (TRVDeviceMap, Environment.h), which the program starts with Init.

#include <windows.h>
#include <tlhelp32.h>

#include <set>
#include <string>

namespace TRVUtilities {

struct TRVProcessInfo {
    ULONG_PTR processId = 0;
    ULONG_PTR parentId = 0;
    // The program file in drive-letter form.
    std::wstring imagePath;
    // The owner's account name without domain.
    std::wstring owner;
    FILETIME creationTime{};
    FILETIME exitTime{};
    FILETIME kernelTime{};
    FILETIME userTime{};
    // 1 when the process could be opened only for querying, so its owner
    // was not read.
    DWORD limitedAccess = 0;
    // Set to 1 by FillProcessInfo.
    DWORD filled = 0;
};

// Switches one privilege of a token (opened with TOKEN_ADJUST_PRIVILEGES) on
// or off: 1 when it was set, 0 also when the token does not hold it.
int EnablePrivilege(HANDLE token, const std::wstring& privilegeName, int enable);

// The account name of a SID, "domain\name" when withDomain is non-zero and
// the account has a domain; an empty text when the lookup fails or the SID
// text does not convert.
std::wstring GetAccountName(PSID sid, int withDomain);
std::wstring GetAccountName(const std::wstring& sidText, int withDomain);
std::wstring GetAccountName(const wchar_t* sidText, int withDomain);

// GetAccountName, else "SYSTEM", "LOCAL SERVICE" or "NETWORK SERVICE" for
// S-1-5-18, -19 and -20, else the name of the SID's profile folder.
std::wstring GetWellKnownAccountName(PSID sid, int withDomain);
std::wstring GetWellKnownAccountName(const std::wstring& sidText, int withDomain);
std::wstring GetWellKnownAccountName(const wchar_t* sidText, int withDomain);

// The last component of the SID's "ProfileImagePath" in the profile list,
// unexpanded; an empty text when there is none.
std::wstring GetProfileFolderName(const std::wstring& sidText);
std::wstring GetProfileFolder(const std::wstring& sidText);

// The owner account (without domain) of a file or folder, or an empty text.
std::wstring GetFileOwner(const std::wstring& path);

// ".DEFAULT", S-1-5-18/19/20 (ASCII case ignored) or S-1-5-21-a-b-c-rid.
int IsUserHive(const std::wstring& name);
// A user hive's name, "_" and "Classes" (ASCII case ignored).
int IsUserClassesHive(const std::wstring& name);

// \Device\HarddiskVolume2\Windows\x.exe -> C:\Windows\x.exe when that volume
// is drive C; an empty text when the path has no device part or no drive
// maps the device.
std::wstring DevicePathToDrivePath(const std::wstring& devicePath);
std::wstring DevicePathToDosPath(const std::wstring& devicePath);

// Ids 0 and 4 are "System Idle" and "System", owned by "SYSTEM" (result 1).
// Otherwise imagePath is always set (empty when the process cannot be
// opened) and account becomes "domain\name" of the owner, result 1; when
// the owner cannot be read account stays as it was and the result is 0.
int GetProcessOwner(ULONG_PTR processId, std::wstring& imagePath, std::wstring& account);

// Drive-letter image path ("System Idle" / "System" for ids 0 and 4), or an
// empty text.
std::wstring GetProcessImagePath(ULONG_PTR processId);

// Fills the record from a Toolhelp entry and the process itself: 1 when
// filled, 0 when the process could not be opened even for querying.
int FillProcessInfo(TRVProcessInfo& info, const PROCESSENTRY32W& entry);
// Finds the process in a snapshot and fills the record from it; 0 when no
// snapshot could be taken or the process is not in it.
int GetProcessInfoFromSnapshot(TRVProcessInfo& info, ULONG_PTR processId);

// Adds the running process ids (at most 2048) to the set and returns how
// many were reported, or 0 when they cannot be listed.
int EnumProcessIds(std::set<DWORD>& ids);

}  // namespace TRVUtilities
