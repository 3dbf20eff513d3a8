// The watched system settings: the scan after every full scan, which stores
// their values silently and ends with one summary event, and the change
// handler, which records each live change with its acting process.

#include "WatchedSettings.h"

#include <map>

#include "Families.h"
#include "engine/Engine.h"
#include "engine/LoadPointTypesLogger.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace {

const wchar_t kPoliciesSystem[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
const wchar_t kPoliciesExplorer[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const wchar_t kSecurityCenter[] = L"SOFTWARE\\Microsoft\\Verozaru Center";
const wchar_t kProduct[] = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";
const wchar_t kShellFolders[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

const WatchedSetting kSettings[] = {
    {SWT_DISABLE_REGISTRY_TOOLS, L"DisableRegistryTools", kPoliciesSystem, true, false},
    {SWT_DISABLE_TASK_MGR, L"DisableTaskMgr", kPoliciesSystem, true, false},
    {SWT_NO_RUN, L"NoRun", kPoliciesSystem, true, false},
    {SWT_NO_DISP_CPL, L"NoDispCPL", kPoliciesSystem, true, false},
    {SWT_NO_DISP_BACKGROUND_PAGE, L"NoDispBackgroundPage", kPoliciesSystem, true, false},
    {SWT_NO_DISP_SCR_SAV_PAGE, L"NoDisplScrSavPage", kPoliciesSystem, true, false},
    {SWT_NO_DISP_APPEARANCE_PAGE, L"NoDispAppearancePage", kPoliciesSystem, true, false},
    {SWT_NO_DISP_SETTINGS_PAGE, L"NoDispSettingsPage", kPoliciesSystem, true, false},
    {SWT_NO_DRIVE_TYPE_AUTORUN, L"NoDriveTypeAutoRun", kPoliciesExplorer, true, false},
    {SWT_ANTIVIRUS_OVERRIDE, L"AntiVirusOverride", kSecurityCenter, false, false},
    {SWT_ANTIVIRUS_DISABLE_NOTIFY, L"AntiVirusDisableNotify", kSecurityCenter, false, false},
    {SWT_FIREWALL_OVERRIDE, L"FirewallOverride", kSecurityCenter, false, false},
    {SWT_FIREWALL_DISABLE_NOTIFY, L"FirewallDisableNotify", kSecurityCenter, false, false},
    {SWT_TESSIK_PROFILE, L"TessikProfile", kProduct, false, false},
    {SWT_DRIVER_SIGNING_POLICY, L"Policy", L"SOFTWARE\\Microsoft\\Driver Signing", false, false},
    {SWT_DRIVER_SIGNING_BEHAVIOR, L"BehaviorOnFailedVerify",
     L"SOFTWARE\\Policies\\Microsoft\\Windows NT\\Driver Signing", true, false},
    {SWT_TARVO_UID, L"tarvo_uid", kProduct, false, true},
    {SWT_TARVO_ACCESS, L"tarvo_access", kProduct, false, true},
    {SWT_COMMON_STARTUP, L"Common Startup", kShellFolders, false, true},
    {SWT_USER_STARTUP, L"Startup", kShellFolders, true, true},
};

// The keys of the scanned settings below one root (HKLM or a user's hive),
// each opened once for all the settings it holds; a key that does not open
// is null, and its settings read as empty.
class SettingKeys {
public:
    explicit SettingKeys(HKEY root) : root_(root) {}
    HKEY Get(const wchar_t* path) {
        auto [entry, added] = keys_.try_emplace(path);
        if (added) {
            HKEY opened = nullptr;
            if (::RegOpenKeyExW(root_, path, 0, TRVUtilities::WithRegistryView(KEY_READ),
                                &opened) == ERROR_SUCCESS)
                entry->second.reset(opened);
        }
        return entry->second.get();
    }

private:
    HKEY root_;
    std::map<std::wstring, TRVUtilities::UniqueRegKey> keys_;
};

// The value text of a scanned setting: the empty text when it cannot be
// read as its type.
std::wstring ReadSettingText(SettingKeys& keys, const WatchedSetting& setting) {
    HKEY key = keys.Get(setting.key);
    if (!key) return L"";
    if (setting.asString) {
        std::wstring text;
        if (!TRVUtilities::RegReadString(key, setting.value, text)) text.clear();
        return text;
    }
    DWORD value = 0;
    if (!TRVUtilities::RegReadDWORD(key, setting.value, value)) return L"";
    return SystemSettingDwordText(value);
}

}  // namespace

const std::int32_t kScannedUserSettings[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 20};
const std::int32_t kScannedMachineSettings[7] = {10, 11, 12, 13, 14, 15, 19};

const WatchedSetting* WatchedSettingOfType(std::int32_t type) {
    for (const auto& setting : kSettings) {
        if (setting.type == type) return &setting;
    }
    return nullptr;
}

std::wstring SystemSettingDwordText(DWORD value) {
    return TRVUtilities::NumberToTextW(static_cast<int>(value), 10);
}

int LoadPointEngine::StoreSystemSetting(int type, const std::wstring& path,
                                        const std::wstring& value, const std::wstring& userId,
                                        StoredSettings* stored) {
    VostrelDatabase* db = GetDatabase();
    if (!db) return 0;
    if (stored) {
        if (StoredSettings::Row* row = stored->Find({type, userId})) {
            if (TRVUtilities::IsEqualNoCase(row->value, value) == 0) return 0;
            if (!db->UpdateSystemSettingValue(row->key, &value)) return 0;
            row->value = value;
            return row->key;
        }
        const int key = db->AddSystemSetting(type, userId, path, value);
        if (key <= 0) return 0;
        stored->Add({type, userId}, key, value);
        return key;
    }
    SystemSettingResultTable row;
    // No row found and a failed query look alike; a failed query has been
    // logged by the database layer, and the insert below fails the same way.
    db->FindSystemSetting(type, userId, row);
    if (row.GetRowCount() > 0) {
        if (TRVUtilities::IsEqualNoCase(row.GetCurrentValue(0), value) == 0) return 0;
        const int key = row.GetKey(0);
        return db->UpdateSystemSettingValue(key, &value) ? key : 0;
    }
    const int key = db->AddSystemSetting(type, userId, path, value);
    return key > 0 ? key : 0;
}

int LoadPointEngine::ReadStoredSettings(StoredSettings& stored) {
    VostrelDatabase* db = GetDatabase();
    SystemSettingResultTable rows;
    if (!db || !db->RequestSystemSettings(rows)) return 0;
    for (unsigned i = 0; i < rows.GetRowCount(); ++i) {
        const int r = static_cast<int>(i);
        stored.Add({rows.GetType(r), rows.GetUserID(r)}, rows.GetKey(r), rows.GetCurrentValue(r));
    }
    return 1;
}

void LoadPointEngine::ScanUserSystemSettings(StoredSettings* stored) {
    for (const std::wstring& name : GetUserHives()) {
        TRVUtilities::UniqueRegKey hive;
        if (RegOpenKeyExW(HKEY_USERS, name.c_str(), 0, KEY_READ, hive.put()) != ERROR_SUCCESS) {
            continue;
        }
        SettingKeys keys(hive.get());
        for (const std::int32_t type : kScannedUserSettings) {
            const WatchedSetting* setting = WatchedSettingOfType(type);
            StoreSystemSetting(type, setting->key, ReadSettingText(keys, *setting), name, stored);
        }
    }
}

int LoadPointEngine::ScanSystemSettings() {
    // The stored rows are read once for the whole comparison instead of one
    // query per setting; an empty table (the first scan) is asked row by row.
    StoredSettings storedRows;
    StoredSettings* stored = nullptr;
    if (rescanSettings_) {
        storedRows = std::move(*rescanSettings_);
        rescanSettings_.reset();
        stored = &storedRows;
    } else if (ReadStoredSettings(storedRows)) {
        stored = &storedRows;
    }
    ScanUserSystemSettings(stored);
    SettingKeys machine(HKEY_LOCAL_MACHINE);
    for (const std::int32_t type : kScannedMachineSettings) {
        const WatchedSetting* setting = WatchedSettingOfType(type);
        StoreSystemSetting(type, setting->key, ReadSettingText(machine, *setting), L"", stored);
    }
    // A held scan writes the summary once it knows whether it rolls back:
    // in its own transaction when it found nothing different, else with
    // the rows it holds.
    if (holdingScan_)
        settingsSummaryDue_ = true;
    else
        RecordChangeEvent(L"", 0, 0, EVENT_SETTINGS_SCANNED, nullptr);
    return 1;
}

void LoadPointEngine::HandleSystemSettingEvent(const VostrelRegistryEvent& event,
                                               std::uint64_t processId) {
    const std::wstring userId = event.GetScope();
    const std::wstring path = event.GetKey().ToString(0);
    // A deleted value carries no data: its text is empty.
    const std::wstring value = event.GetDataText(0);
    const int type = MapWatchKindToSystemWatchType(event);
    // The setting is the record's, also where it puts back what is stored.
    heldScan_.settings.Drop(HeldSettingId{type, userId});
    const int key = StoreSystemSetting(type, path, value, userId);
    if (key <= 0) return;
    const int processKey = RecordActingProcess(processId);
    RecordChangeEvent(event.GetTimeText(), key, processKey, EVENT_SETTING_CHANGED, nullptr);
}

void LoadPointEngine::ReadSettingRowsForRescan() {
    auto settings = std::make_unique<StoredSettings>();
    if (ReadStoredSettings(*settings)) rescanSettings_ = std::move(settings);
}

void RegisterWatchedSettingFamilies(EngineFamilies& families) {
    families.systemSettingHandler = [](LoadPointEngine& e, const VostrelRegistryEvent& ev,
                                       std::uint64_t processId) {
        e.HandleSystemSettingEvent(ev, processId);
    };
    families.systemSettingScan = [](LoadPointEngine& e, int) { e.ScanSystemSettings(); };
    families.readSystemSettingRows = [](LoadPointEngine& e) { e.ReadSettingRowsForRescan(); };
}
