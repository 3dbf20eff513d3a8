#pragma once
// The registrations of the families whose scanners and handlers the engine
// object carries (services and drivers, class lists, watched settings, file
// extensions); the other families declare theirs beside their own code.

struct EngineFamilies;

void RegisterServiceFamilies(EngineFamilies& families);
void RegisterClsidListFamilies(EngineFamilies& families);
void RegisterWatchedSettingFamilies(EngineFamilies& families);
void RegisterFileExtensionFamilies(EngineFamilies& families);
