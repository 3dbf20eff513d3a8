#pragma once
// Where things are: shell folders, the working folder, environment variables in
// paths, the two spellings of a file's location (drive letter C:\... and device
// \Device\HarddiskVolume2\...), and small volume and disk queries.

#include <windows.h>

#include <list>
#include <string>

namespace TRVUtilities {

// ---- Folders and environment ----------------------------------------------

// Path of a shell folder by CSIDL number (never created); empty on failure.
std::wstring GetSpecialFolder(int csidl);
// The process's current folder; empty when it fails or needs 260 or more characters.
std::wstring GetCurrentFolder();
// First character of the current folder followed by ":" (empty without a current folder).
std::wstring GetCurrentDrive();
// "C:" for C:\x and C:, "d:" for the single letter d; empty otherwise (\\server\share too).
std::wstring GetDriveOfPath(const std::wstring& path);
// Environment variables expanded, the whole result whatever its length (a
// command line with long arguments passes 260 characters); the text unchanged
// when the expansion fails.
std::wstring ExpandEnvironment(const std::wstring& text);
// The value of an environment variable of this process; empty when it is not
// set or is empty.
std::wstring GetEnvironmentText(const wchar_t* name);
// Folder prefixes replaced by the variables that name them (%SystemRoot%\...);
// the path unchanged when nothing can be replaced.
std::wstring UnexpandEnvironment(const std::wstring& path);
// The documents folder without its last component (flag non-zero: normally the
// profile folder) or without its last two (flag 0: the folder of all profiles).
std::wstring GetFolderAboveDocuments(int flag);
// The same under the name the programs use.
std::wstring GetDocumentsFolder(int flag);
// The path without its last `count` components ("\"-separated; a trailing "\" is
// ignored); empty when nothing would be left.
std::wstring GetAncestorFolder(const std::wstring& path, int count);

// ---- Device map and device paths --------------------------------------------

// Process-wide map from device names (\Device\HarddiskVolume2) to drive letters,
// guarded by an unnamed mutex. Empty until Init; lookups confirm the letter with
// one QueryDosDeviceW and rebuild the map once when it is out of date.
class TRVDeviceMap {
public:
    // Creates the mutex and builds the map. 0 when the mutex exists already (the
    // map is kept) or cannot be created.
    static int Init();
    // Refills the map from the drive letters A to Z; the caller holds the mutex.
    // When two letters lead to one device the earlier letter keeps it.
    static int Build();
    // The drive letter (one upper-case letter, no colon) of a device name; empty
    // when the device is on no drive or the map is not in service.
    static std::wstring GetDriveLetter(const std::wstring& deviceName);

    TRVDeviceMap() = delete;
};

// Closes the device map's mutex; lookups give the empty text until Init runs again.
void CloseHandleIfValid();

// Device name of the drive named by the text's first character (QueryDosDeviceW,
// first string of the answer); empty for an empty text or an unknown drive.
std::wstring QueryDriveDevice(const std::wstring& text);
// C:\x (or \??\C:\x) to \Device\HarddiskVolume2\x; empty without ":" or for an
// unknown drive.
std::wstring DosPathToDevicePath(const std::wstring& path);

// ---- Volumes and disks --------------------------------------------------------

// "\\.\PhysicalDriveN" of the disk that holds the drive's volume; empty when it
// cannot be queried or the volume spans several disks.
std::wstring GetPhysicalDriveOfVolume(const std::wstring& drive);
// Length in bytes of a disk or volume device path; 0 when it cannot be read.
unsigned long long GetDiskLength(const std::wstring& devicePath);
// Serial number of the volume of "C", "C:" or "C:\"; 0 for any other text or on failure.
DWORD GetVolumeSerialNumber(const std::wstring& drive);
// Label of the volume of the drive named by the text's first character; empty on failure.
std::wstring GetVolumeLabel(const std::wstring& drive);
// Appends "C:", "D:", ... in the system's order to the list; 0 when the drives
// cannot be read.
int GetLogicalDriveList(std::list<std::wstring>& drives);

}  // namespace TRVUtilities
