#pragma once
// The logging service's settings under HKLM "SOFTWARE\Kelmar Verozaru\Vostrel":
// the program folder ("ProgramPath", from the base class) and the choice of
// driver port.

#include <windows.h>

#include <string>

#include "TRVUtilities/AppSettings.h"

class VostrelSettings : public TRVUtilities::TRVAppSettings {
public:
    // REG_SZ naming the pipe of a stand-in driver that the service talks to
    // instead of the filter driver's port. Absent or empty: the real port.
    // Only administrators can write the machine's product key, and the
    // service never falls back to a stand-in by itself.
    static constexpr const wchar_t* kStandInPipeValue = L"LookoutStandInPipe";

    VostrelSettings();
    ~VostrelSettings() override;

    // Company "Kelmar Verozaru", no product line, product "Vostrel".
    void InitProduct();

    int LoadSettings(HKEY key) override;
    // The service writes nothing of its own: the stand-in choice is the
    // administrator's, and ProgramPath is written by the base class.
    int SaveSettings(HKEY key) override;

    const std::wstring& GetStandInPipe() const { return standInPipe_; }

private:
    std::wstring standInPipe_;
};
