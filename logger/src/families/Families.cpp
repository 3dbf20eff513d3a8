// The one list of the load-point families: each registers its handlers and
// scan steps with the engine's table when the engine starts.

#include "DownloadTracker.h"
#include "EngineLists.h"
#include "EngineProviders.h"
#include "EngineTasks.h"
#include "EngineWinsock.h"
#include "Families.h"
#include "StartupFolders.h"
#include "engine/Engine.h"

void RegisterLoadPointFamilies(EngineFamilies& families) {
    RegisterWatchedSettingFamilies(families);
    RegisterFileExtensionFamilies(families);
    RegisterListFamilies(families);
    RegisterProviderFamilies(families);
    RegisterWinsockFamilies(families);
    RegisterServiceFamilies(families);
    RegisterClsidListFamilies(families);
    RegisterTaskFamilies(families);
    RegisterStartupFamilies(families);
    RegisterDownloadFamilies(families);
}
