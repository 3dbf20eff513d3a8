#include "ServiceSettings.h"

VostrelSettings::VostrelSettings() = default;
VostrelSettings::~VostrelSettings() = default;

void VostrelSettings::InitProduct() {
    Init(L"Kelmar Verozaru", L"", L"Vostrel");
}

int VostrelSettings::LoadSettings(HKEY key) {
    std::wstring pipe;
    DWORD type = 0;
    // Only a REG_SZ counts; anything else leaves the real port in use.
    if (::RegQueryValueExW(key, kStandInPipeValue, nullptr, &type, nullptr, nullptr) ==
            ERROR_SUCCESS &&
        type == REG_SZ && QueryRegistryString(key, kStandInPipeValue, pipe)) {
        standInPipe_ = pipe;
    } else {
        standInPipe_.clear();
    }
    return 1;
}

int VostrelSettings::SaveSettings(HKEY) {
    return 1;
}
