#pragma once
// Installation of the logging service "Vostrel" and of the filter driver's
// service "VostrelLookout" with its minifilter registration; starting and
// stopping the driver. Messages go to the given log (which may be closed).

#include <windows.h>

#include <string>

#include "TRVUtilities/Log.h"

class VostrelSettings;

inline constexpr const wchar_t* kLoggerServiceName = L"Vostrel";
inline constexpr const wchar_t* kLoggerDisplayName = L"Vostrel";
inline constexpr const wchar_t* kLoggerLoadOrderGroup = L"Event Log";
inline constexpr const wchar_t* kDriverServiceName = L"VostrelLookout";
inline constexpr const wchar_t* kDriverDisplayName = L"Vostrel Driver";
inline constexpr const wchar_t* kDriverFileName = L"VostrelLookout.sys";
inline constexpr const wchar_t* kDriverServiceKey =
    L"SYSTEM\\CurrentControlSet\\Services\\VostrelLookout";

// Creates "Vostrel" running `programPath` (quoted in the binary path, so a
// folder with spaces cannot be read as another program). 1/0.
int InstallService(const std::wstring& programPath);
// Marks "Vostrel" for deletion without stopping it; 1 when DeleteService succeeded.
int RemoveService();
// Creates the driver service for `programFolder`\VostrelLookout.sys and
// writes the minifilter registration. An existing driver service is kept
// (result 1). 1/0.
int InstallLogDriver(const std::wstring& programFolder);
// "Group", "Instances\DefaultInstance", "Instances\AltitudeAndFlags\Altitude"
// and "...\Flags" under the driver service's key. 1 only when all of the
// instance values were written.
int SetMinifilterKeys();
// Stops and deletes the driver service; 1 whenever the manager could be opened.
int RemoveLogDriver();
// Starts the driver service, logging each step; 1 when the service could be
// opened (a failed start, such as an already running driver, is fine).
int StartLogDriver(TRVUtilities::TRVLog& log);
// Sends the driver service a stop; 0 when the manager or service cannot be opened.
int StopLogDriver();

// "-i": installs both services for the running program, logging to the
// install log, and sets the settings' ProgramPath to the program's own
// folder (the caller saves the settings). 1 when both were installed.
int InstallLoggerAndDriver(VostrelSettings& settings, TRVUtilities::TRVLog& log);
// "-r": removes both. 1 when both removals succeeded.
int RemoveLoggerAndDriver();
