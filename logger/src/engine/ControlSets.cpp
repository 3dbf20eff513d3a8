#include "ControlSets.h"

#include "RegistryNames.h"
#include "TRVUtilities/Handles.h"

int IsControlSetName(const std::wstring& name) {
    return name.compare(0, 10, L"ControlSet") == 0 && name.size() >= 10;
}

int AppendControlSets(ControlSetList& list) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM", 0, KEY_READ, &raw) != ERROR_SUCCESS) return 1;
    TRVUtilities::UniqueRegKey system(raw);
    ForEachSubkeyName(system.get(), [&](const std::wstring& name) {
        if (IsControlSetName(name)) list.push_back(name);
    });
    return 1;
}
