#include "ProtectionLibrary.h"

#include <windows.h>

#include <set>

#include "Pellam/Pellam.h"
#include "TRVUtilities/Accounts.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Text.h"

int PellamLibrary::QuarantineLoadPoint(int loadPointKey, int* quarantineKey) {
    return Pellam::QuarantineLoadPoint(loadPointKey, quarantineKey);
}
int PellamLibrary::QuarantineTargetFile(int quarantineKey) {
    return Pellam::QuarantineTargetFile(quarantineKey);
}
int PellamLibrary::RemoveLoadPoint(int loadPointKey) {
    return Pellam::RemoveLoadPoint(loadPointKey);
}
int PellamLibrary::RestoreTargetFile(int quarantineKey) {
    return Pellam::RestoreTargetFile(quarantineKey);
}
int PellamLibrary::RestoreLoadPoint(int quarantineKey) {
    return Pellam::RestoreLoadPoint(quarantineKey);
}
int PellamLibrary::RemoveQuarantine(int quarantineKey) {
    return Pellam::RemoveQuarantine(quarantineKey);
}
int PellamLibrary::RemovePendingFileRenames(const std::wstring& source,
                                            const std::wstring& target) {
    return Pellam::RemovePendingFileRenames(source, target);
}
std::wstring PellamLibrary::GetLastError() {
    return Pellam::GetLastError();
}

int TerminateProcessesOf(const std::wstring& path) {
    if (path.empty()) return 0;
    // Image paths come as device paths; the map to drive letters is built once.
    TRVUtilities::TRVDeviceMap::Init();
    std::set<DWORD> ids;
    if (!TRVUtilities::EnumProcessIds(ids)) return 0;
    const DWORD self = ::GetCurrentProcessId();
    int ended = 0;
    for (DWORD id : ids) {
        // The idle process, System, and the service itself.
        if (id == 0 || id == 4 || id == self) continue;
        const std::wstring image = TRVUtilities::GetProcessImagePath(id);
        if (image.empty() || TRVUtilities::CompareNoCaseW(image, path) != 0) continue;
        TRVUtilities::UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, id));
        if (process && ::TerminateProcess(process.get(), 0)) ++ended;
    }
    return ended;
}
