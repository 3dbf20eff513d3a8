#include "ControlSets.h"

#include "RegistryNames.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"

int IsControlSetName(const std::wstring& name) {
    return name.compare(0, 10, L"ControlSet") == 0 && name.size() >= 10;
}

int AppendControlSets(ControlSetList& list) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM", 0, KEY_READ, &raw) != ERROR_SUCCESS) return 1;
    TRVUtilities::UniqueRegKey system(raw);
    bool keptListed = false;
    const std::wstring kept = TRVUtilities::GetControlSetKeptInCurrent();
    ForEachSubkeyName(system.get(), [&](const std::wstring& name) {
        if (!IsControlSetName(name)) return;
        list.push_back(name);
        keptListed = keptListed || _wcsicmp(name.c_str(), kept.c_str()) == 0;
    });
    // The selected set kept in CurrentControlSet is a control set all the
    // same: listed under its own name, read through CurrentControlSet.
    if (!kept.empty() && !keptListed) list.push_back(kept);
    return 1;
}
