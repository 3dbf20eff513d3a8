#pragma once
// The watched system settings: where each one lives, how it is read and
// whether the system-setting scan reads it. Pure data and text work; the
// engine's scanner and change handler (WatchedSettings.cpp) use it.

#include <windows.h>

#include <cstdint>
#include <string>

struct WatchedSetting {
    std::int32_t type;     // SystemWatchType
    const wchar_t* value;  // the registry value name
    const wchar_t* key;    // relative to HKLM or to the user's hive
    bool perUser;          // once per user hive (else machine-wide)
    bool asString;         // read as a string (else as a DWORD)
};

// The setting of a SystemWatchType, or null.
const WatchedSetting* WatchedSettingOfType(std::int32_t type);

// The order the scan reads them in: the per-user settings of one hive, and
// the machine settings.
extern const std::int32_t kScannedUserSettings[11];
extern const std::int32_t kScannedMachineSettings[7];

// The stored text of a DWORD setting: signed decimal, so that all 32 bits
// set read as minus one.
std::wstring SystemSettingDwordText(DWORD value);
