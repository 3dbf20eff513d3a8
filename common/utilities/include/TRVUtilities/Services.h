#pragma once
// Talking to the local Service Control Manager, and describing the machine:
// the Windows version code and name, processors, bitness, working set,
// computer name. Nothing here keeps state or writes a log.

#include <windows.h>
#include <winsvc.h>

#include <string>
#include <vector>

namespace TRVUtilities {

// ---- Services --------------------------------------------------------------

// The service's current state (SERVICE_STOPPED 1 ... SERVICE_PAUSED 7); 0 when
// no service of that name exists; -1 when the state cannot be learned.
int QueryServiceState(const std::wstring& serviceName);
// The same through a manager connection the caller keeps open (opened with at
// least SC_MANAGER_CONNECT): a caller that asks every second saves the
// connection's set-up, the dearest part of a query.
int QueryServiceState(SC_HANDLE manager, const std::wstring& serviceName);

// Fills status from QueryServiceStatusEx; non-zero on success, 0 otherwise.
int GetServiceStatus(const std::wstring& serviceName, SERVICE_STATUS_PROCESS& status);

// Asks the manager to start the service, passing the argument texts when given.
// Non-zero when the request was accepted; does not wait for the service to run.
int StartServiceByName(const std::wstring& serviceName,
                       const std::vector<std::wstring>* arguments = nullptr);

// Sends the stop request and waits, polling every 100 ms without limit, for as
// long as the service reports stop-pending. 1 when the request was accepted
// (whether the service reached the stopped state is not said), else 0.
int StopServiceByName(const std::wstring& serviceName);

// The service's binary path as configured. With programOnly non-zero only the
// program part: the text inside a leading pair of quotes, the whole path when it
// names an existing file, else the text before the first space. 1 when the
// configuration was read (path set), else 0 (path untouched).
int GetServiceBinaryPath(const std::wstring& serviceName, std::wstring& path, int programOnly);

// The program part of a configured binary path, by the rules above.
std::wstring ServiceProgramFromBinaryPath(const std::wstring& binaryPath);

// Appends the names (not display names) of all Win32 services; returns the
// vector's size afterwards.
int EnumerateServices(std::vector<std::wstring>& names);

// ---- System information ------------------------------------------------------

// Windows version codes. Callers compare them, also by magnitude (below
// OSCodeVista means older than version 6.0); 1 and 13 are never produced.
enum OSVersionCode : int {
    OSCodeUnknown = 0,
    OSCodeWin95 = 2,
    OSCodeWin98 = 3,
    OSCodeWinMe = 4,
    OSCodeWin2000 = 5,
    OSCodeWinXP = 6,
    OSCodeWinXP64 = 7,
    OSCodeServer2003 = 8,
    OSCodeVista = 9,
    OSCodeServer2008 = 10,
    OSCodeWin7 = 11,
    OSCodeWin8 = 12,
    OSCodeWin10 = 14,
    OSCodeWin81 = 15,
    OSCodeServer2008R2 = 16,
    OSCodeServer2012 = 17,
    OSCodeServer2012R2 = 18,
    OSCodeServer2016 = 19,
};

// The running system's version code, 0 when it cannot be read or is not listed.
int GetOSVersionCode();
// "Windows ", the edition ("7 ", "10 ", ...), the service pack and a space when
// there is one on an NT system, then "(major.minor.build)". Empty when the
// version cannot be read.
std::wstring GetOSName();

// The same decisions on given version data: processorArchitecture is what
// GetSystemInfo reports to the calling process (only 5.2 looks at it).
int OSVersionCodeFromInfo(const OSVERSIONINFOEXW& info, WORD processorArchitecture);
std::wstring OSNameFromInfo(const OSVERSIONINFOEXW& info, WORD processorArchitecture);
// The edition piece of a version code ("XP ", "Server 2016 ", ...), empty for
// codes without one.
std::wstring OSNamePiece(int versionCode);

DWORD GetProcessorCount();
// 1 on 64-bit (x64) Windows, whatever the bitness of the caller, else 0.
int Is64BitWindows();
// The current process's working set in bytes, 0 when it cannot be read.
SIZE_T GetWorkingSetSize();
// The NetBIOS computer name; empty when it cannot be read or does not fit in
// 16 characters with its terminator.
std::wstring GetComputerNameText();

}  // namespace TRVUtilities
