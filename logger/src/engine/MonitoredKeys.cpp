#include "MonitoredKeys.h"

#include <algorithm>

#include "LoadPointTypesLogger.h"

// ---- WatchedKeyNode ----------------------------------------------------------

WatchedKeyNode* WatchedKeyNode::FindChild(const std::wstring& name) const {
    const auto it = children_.find(name);
    return it == children_.end() ? nullptr : it->second.get();
}

WatchedKeyNode* WatchedKeyNode::ChildAt(std::size_t index) const {
    if (index >= children_.size()) return nullptr;
    return std::next(children_.begin(), static_cast<std::ptrdiff_t>(index))->second.get();
}

WatchedKeyNode* WatchedKeyNode::AddChild(std::unique_ptr<WatchedKeyNode> child) {
    if (!child) return nullptr;
    const std::wstring name = child->GetName();
    if (WatchedKeyNode* existing = FindChild(name)) return existing;
    child->parent_ = this;
    WatchedKeyNode* raw = child.get();
    children_.emplace(name, std::move(child));
    return raw;
}

int WatchedKeyNode::HasWatchFor(const std::wstring& valueName) const {
    return !keyWatches_.empty() || valueWatches_.count(valueName) ? 1 : 0;
}

void WatchedKeyNode::CollectValueWatches(const std::wstring& valueName, KeyWatchList& out) const {
    const auto it = valueWatches_.find(valueName);
    if (it != valueWatches_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    out.insert(out.end(), keyWatches_.begin(), keyWatches_.end());
}

void WatchedKeyNode::CollectAllWatches(KeyWatchList& out) const {
    for (const auto& [name, watches] : valueWatches_) out.insert(out.end(), watches.begin(), watches.end());
    out.insert(out.end(), keyWatches_.begin(), keyWatches_.end());
}

void WatchedKeyNode::CollectSubtreeWatches(KeyWatchList& out) const {
    CollectAllWatches(out);
    for (const auto& [name, child] : children_) child->CollectSubtreeWatches(out);
}

namespace {

// Appends unless an equal watch is there: a second registration would turn
// one change into one event per registration.
int AppendOnce(KeyWatchList& list, const KeyWatch& watch) {
    if (std::find(list.begin(), list.end(), watch) != list.end()) return 0;
    list.push_back(watch);
    return 1;
}

}  // namespace

int WatchedKeyNode::AddKeyWatch(std::uint32_t watchKind, std::uint32_t loadPointKey) {
    return AppendOnce(keyWatches_, KeyWatch{watchKind, loadPointKey});
}

int WatchedKeyNode::AddValueWatch(const std::wstring& valueName, std::uint32_t watchKind,
                                  std::uint32_t loadPointKey) {
    return AppendOnce(valueWatches_[valueName], KeyWatch{watchKind, loadPointKey});
}

WatchedKeyNode* WatchedKeyNode::EnsurePath(const KeyPath& path) {
    WatchedKeyNode* node = this;
    for (int i = 0; i < path.GetSegmentCount(); ++i) {
        const std::wstring& segment = path.GetSegment(i);
        if (path.GetAllowWildcards() && segment == L"*") {
            if (!node->wildcardChild_)
                node->wildcardChild_ = std::make_unique<WatchedKeyNode>(std::wstring(), 1, node);
            node = node->wildcardChild_.get();
        } else {
            WatchedKeyNode* child = node->FindChild(segment);
            if (!child) child = node->AddChild(std::make_unique<WatchedKeyNode>(segment, 0, node));
            node = child;
        }
    }
    return node;
}

const WatchedKeyNode* WatchedKeyNode::FindNode(const KeyPath& path) const {
    const WatchedKeyNode* node = this;
    for (int i = 0; i < path.GetSegmentCount() && node; ++i) {
        const WatchedKeyNode* named = node->FindChild(path.GetSegment(i));
        node = named ? named : node->wildcardChild_.get();
    }
    return node;
}

const WatchedKeyNode* WatchedKeyNode::FindNodeForValue(const KeyPath& path,
                                                       const std::wstring& valueName) const {
    const WatchedKeyNode* node = FindNode(path);
    return node && node->HasWatchFor(valueName) ? node : nullptr;
}

// ---- WatchedKeyTable ------------------------------------------------------------

int WatchedKeyTable::AddWatch(const KeyPath& keyPath, const std::wstring& valueName,
                              std::uint32_t watchKind, std::uint32_t valueWatchForEmptyName,
                              std::uint32_t loadPointKey) {
    const std::uint32_t root = keyPath.GetRoot();
    if (root != KEY_ROOT_MACHINE && root != KEY_ROOT_USER && root != KEY_ROOT_USER_CLASSES) return 0;
    auto& rootNode = roots_[root];
    if (!rootNode) rootNode = std::make_unique<WatchedKeyNode>(std::wstring(), 1, nullptr);
    WatchedKeyNode* node = rootNode->EnsurePath(keyPath);
    if (!valueName.empty() || valueWatchForEmptyName == 1)
        return node->AddValueWatch(valueName, watchKind, loadPointKey);
    return node->AddKeyWatch(watchKind, loadPointKey);
}

int WatchedKeyTable::AddWatch(HKEY rootHive, const std::wstring& keyPathText,
                              const std::wstring& valueName, std::uint32_t watchKind,
                              std::uint32_t loadPointKey) {
    KeyPath path;
    path.SetPath(KeyRootOfHive(rootHive), keyPathText, 0);
    return AddWatch(path, valueName, watchKind, 1, loadPointKey);
}

int WatchedKeyTable::AddKeyWatch(const KeyPath& keyPath, std::uint32_t watchKind,
                                 std::uint32_t valueWatchForEmptyName) {
    return AddWatch(keyPath, std::wstring(), watchKind, valueWatchForEmptyName, 0);
}

const WatchedKeyNode* WatchedKeyTable::GetRootNode(std::uint32_t root) const {
    const auto it = roots_.find(root);
    return it == roots_.end() ? nullptr : it->second.get();
}

int WatchedKeyTable::FindWatches(const std::wstring& nativeKeyPath, const std::wstring& valueName,
                                 std::uint32_t operation, KeyWatchList& out) const {
    KeyPath path;
    if (!path.ParseNativePath(nativeKeyPath, 0)) return 0;
    const WatchedKeyNode* root = GetRootNode(path.GetRoot());
    if (!root) return 0;

    KeyWatchList found;
    if (operation == REG_EVENT_DELETE_KEY) {
        if (const WatchedKeyNode* node = root->FindNode(path)) node->CollectSubtreeWatches(found);
    } else if (const WatchedKeyNode* node = root->FindNodeForValue(path, valueName)) {
        node->CollectValueWatches(valueName, found);
    }
    if (found.empty()) return 0;
    out.insert(out.end(), found.begin(), found.end());
    return 1;
}

int WatchedKeyTable::MatchRegistryChange(const RegistryChange& change,
                                         RegistryEventList& events) const {
    KeyWatchList watches;
    if (!FindWatches(change.keyPath, change.valueName, change.operation, watches)) return 0;
    RegistryEventList made;
    made.reserve(watches.size());
    for (const KeyWatch& watch : watches)
        made.push_back(std::make_unique<VostrelRegistryEvent>(change, watch.watchKind, watch.loadPointKey));
    for (auto& event : made) events.push_back(std::move(event));
    return 1;
}

// ---- The fixed table ------------------------------------------------------------

namespace {

// No values: the watch is on every value of the key. One empty name: the
// key's default value. Otherwise one watch of the kind per value name.
struct FixedWatch {
    std::uint32_t kind;
    std::uint32_t root;
    const wchar_t* pattern;
    std::vector<const wchar_t*> values;
};

const std::vector<const wchar_t*> kEvery;
const std::vector<const wchar_t*> kDefault = {L""};
const std::vector<const wchar_t*> kExtensionValues = {L"Exec", L"Script", L"ClsidExtension",
                                                      L"BandCLSID"};
constexpr std::uint32_t M = KEY_ROOT_MACHINE;
constexpr std::uint32_t U = KEY_ROOT_USER;

#define CV L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion"
#define NTCV L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"
#define WINSOCK L"SYSTEM\\*\\Services\\WinSock2\\Parameters"

// Native view: the machine's keys, then every user's, in registration order.
const FixedWatch kNativeWatches[] = {
    {WK_RUN, M, CV L"\\Run", kEvery},
    {WK_RUN_ONCE, M, CV L"\\RunOnce", kEvery},
    {WK_POLICY_RUN, M, CV L"\\Policies\\Explorer\\Run", kEvery},
    {WK_USERINIT, M, NTCV L"\\Winlogon", {L"Userinit"}},
    {WK_APPINIT_DLLS, M, NTCV L"\\Windows", {L"AppInit_DLLs"}},
    {WK_WINLOGON_NOTIFY, M, NTCV L"\\Winlogon\\Notify\\*", {L"DLLName"}},
    {WK_SHELL_DELAY_LOAD, M, CV L"\\ShellServiceObjectDelayLoad", kEvery},
    {WK_SHARED_TASK_SCHEDULER, M, CV L"\\Explorer\\SharedTaskScheduler", kEvery},
    {WK_SERVICE_IMAGE_PATH, M, L"SYSTEM\\*\\Services\\*", {L"ImagePath"}},
    {WK_SERVICE_TYPE, M, L"SYSTEM\\*\\Services\\*", {L"Type"}},
    {WK_SERVICE_START, M, L"SYSTEM\\*\\Services\\*", {L"Start"}},
    {WK_SERVICE_DISPLAY_NAME, M, L"SYSTEM\\*\\Services\\*", {L"DisplayName"}},
    {WK_SERVICE_DLL, M, L"SYSTEM\\*\\Services\\*\\Parameters", {L"ServiceDLL"}},
    {WK_IE_TOOLBAR, M, L"SOFTWARE\\Microsoft\\Internet Explorer\\Toolbar", kEvery},
    {WK_UIHOST, M, NTCV L"\\Winlogon", {L"UIHost"}},
    {WK_SECURITY_PROVIDERS, M, L"SYSTEM\\*\\Control\\SecurityProviders", {L"SecurityProviders"}},
    {WK_AUTHENTICATION_PACKAGES, M, L"SYSTEM\\*\\Control\\Lsa", {L"Authentication Packages"}},
    {WK_NOTIFICATION_PACKAGES, M, L"SYSTEM\\*\\Control\\Lsa", {L"Notification Packages"}},
    {WK_SECURITY_PACKAGES, M, L"SYSTEM\\*\\Control\\Lsa", {L"Verozaru Packages"}},
    {WK_RDP_STARTUP_PROGRAMS, M, L"SYSTEM\\*\\Control\\Terminal Server\\Wds\\rdpwd", {L"StartupPrograms"}},
    {WK_WINLOGON_SHELL, M, NTCV L"\\Winlogon", {L"Shell"}},
    {WK_PROTOCOL_FILTER, M, L"SOFTWARE\\Classes\\PROTOCOLS\\Filter\\*", {L"CLSID"}},
    {WK_PROTOCOL_HANDLER, M, L"SOFTWARE\\Classes\\PROTOCOLS\\Handler\\*", {L"CLSID"}},
    {WK_SHELL_EXECUTE_HOOK, M, CV L"\\Explorer\\ShellExecuteHooks", kEvery},
    {WK_ICON_OVERLAY, M, CV L"\\Explorer\\ShellIconOverlayIdentifiers\\*", kDefault},
    {WK_IMAGE_DEBUGGER, M, NTCV L"\\Image File Execution Options\\*", {L"Debugger"}},
    {WK_PRINT_MONITOR, M, L"SYSTEM\\*\\Control\\Print\\Monitors\\*", {L"Driver"}},
    {WK_ACTIVE_SETUP_STUB_PATH, M, L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\*", {L"StubPath"}},
    {WK_ACTIVE_SETUP_NAME, M, L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\*", kDefault},
    {WK_BHO, M, CV L"\\Explorer\\Browser Helper Objects\\*", kEvery},
    {WK_NAMESPACE_LIBRARY_PATH_WOW64, M, WINSOCK L"\\NameSpace_Catalog5\\Catalog_Entries\\*", {L"LibraryPath"}},
    {WK_NAMESPACE_LIBRARY_PATH, M, WINSOCK L"\\NameSpace_Catalog5\\Catalog_Entries64\\*", {L"LibraryPath"}},
    {WK_NAMESPACE_DISPLAY_STRING_WOW64, M, WINSOCK L"\\NameSpace_Catalog5\\Catalog_Entries\\*", {L"DisplayString"}},
    {WK_NAMESPACE_DISPLAY_STRING, M, WINSOCK L"\\NameSpace_Catalog5\\Catalog_Entries64\\*", {L"DisplayString"}},
    {WK_LAYERED_PROVIDER_WOW64, M, WINSOCK L"\\Protocol_Catalog9\\Catalog_Entries\\*", {L"PackedCatalogItem"}},
    {WK_LAYERED_PROVIDER, M, WINSOCK L"\\Protocol_Catalog9\\Catalog_Entries64\\*", {L"PackedCatalogItem"}},
    {WK_IE_EXTENSION, M, L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\*", kExtensionValues},
    {WK_NETWORK_PROVIDER_ORDER, M, L"SYSTEM\\*\\Control\\NetworkProvider\\Order", {L"ProviderOrder"}},
    {WK_NETWORK_PROVIDER_PATH, M, L"SYSTEM\\*\\Services\\*\\NetworkProvider", {L"ProviderPath"}},
    {WK_NETWORK_PROVIDER_NAME, M, L"SYSTEM\\*\\Services\\*\\NetworkProvider", {L"Name"}},
    {WK_BOOT_EXECUTE, M, L"SYSTEM\\*\\Control\\Session Manager", {L"BootExecute"}},
    {WK_TASK_CACHE, M, NTCV L"\\Schedule\\TaskCache\\Tasks\\*", {L"Path"}},
    {WK_USER_RUN, U, CV L"\\Run", kEvery},
    {WK_USER_RUN_ONCE, U, CV L"\\RunOnce", kEvery},
    {WK_USER_POLICY_RUN, U, CV L"\\Policies\\Explorer\\Run", kEvery},
    {WK_USER_WINDOWS_LOAD, U, NTCV L"\\Windows", {L"load", L"run"}},
    {WK_USER_WINLOGON_SHELL, U, NTCV L"\\Winlogon", {L"Shell"}},
    {WK_USER_URL_SEARCH_HOOK, U, L"SOFTWARE\\Microsoft\\Internet Explorer\\URLSearchHooks", kEvery},
    {WK_USER_SCREEN_SAVER, U, L"Control Panel\\Desktop", {L"SCRNSAVE.EXE"}},
    {WK_USER_IE_EXTENSION, U, L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\*", kExtensionValues},
};

// The 32-bit view watches the native machine key of the second kind with
// "Wow6432Node" after "SOFTWARE", under the first kind; registration order.
const std::pair<std::uint32_t, std::uint32_t> kWow64Watches[] = {
    {WK_RUN_WOW64, WK_RUN},
    {WK_RUN_ONCE_WOW64, WK_RUN_ONCE},
    {WK_POLICY_RUN_WOW64, WK_POLICY_RUN},
    {WK_USERINIT_WOW64, WK_USERINIT},
    {WK_APPINIT_DLLS_WOW64, WK_APPINIT_DLLS},
    {WK_WINLOGON_NOTIFY_WOW64, WK_WINLOGON_NOTIFY},
    {WK_SHELL_DELAY_LOAD_WOW64, WK_SHELL_DELAY_LOAD},
    {WK_SHARED_TASK_SCHEDULER_WOW64, WK_SHARED_TASK_SCHEDULER},
    {WK_IE_TOOLBAR_WOW64, WK_IE_TOOLBAR},
    {WK_UIHOST_WOW64, WK_UIHOST},
    {WK_WINLOGON_SHELL_WOW64, WK_WINLOGON_SHELL},
    {WK_SHELL_EXECUTE_HOOK_WOW64, WK_SHELL_EXECUTE_HOOK},
    {WK_ICON_OVERLAY_WOW64, WK_ICON_OVERLAY},
    {WK_IMAGE_DEBUGGER_WOW64, WK_IMAGE_DEBUGGER},
    {WK_ACTIVE_SETUP_STUB_PATH_WOW64, WK_ACTIVE_SETUP_STUB_PATH},
    {WK_ACTIVE_SETUP_NAME_WOW64, WK_ACTIVE_SETUP_NAME},
    {WK_PROTOCOL_FILTER_WOW64, WK_PROTOCOL_FILTER},
    {WK_PROTOCOL_HANDLER_WOW64, WK_PROTOCOL_HANDLER},
    {WK_BHO_WOW64, WK_BHO},
    {WK_IE_EXTENSION_WOW64, WK_IE_EXTENSION},
    {WK_TASK_CACHE_WOW64, WK_TASK_CACHE},
};

// System settings, registration order.
const FixedWatch kSettingWatches[] = {
    {WK_SYS_DISABLE_REGISTRY_TOOLS, U, CV L"\\Policies\\System", {L"DisableRegistryTools"}},
    {WK_SYS_DISABLE_TASK_MGR, U, CV L"\\Policies\\System", {L"DisableTaskMgr"}},
    {WK_SYS_NO_RUN, U, CV L"\\Policies\\System", {L"NoRun"}},
    {WK_SYS_NO_DISP_CPL, U, CV L"\\Policies\\System", {L"NoDispCPL"}},
    {WK_SYS_NO_DISP_BACKGROUND_PAGE, U, CV L"\\Policies\\System", {L"NoDispBackgroundPage"}},
    {WK_SYS_NO_DISP_SCR_SAV_PAGE, U, CV L"\\Policies\\System", {L"NoDisplScrSavPage"}},
    {WK_SYS_NO_DISP_APPEARANCE_PAGE, U, CV L"\\Policies\\System", {L"NoDispAppearancePage"}},
    {WK_SYS_NO_DISP_SETTINGS_PAGE, U, CV L"\\Policies\\System", {L"NoDispSettingsPage"}},
    {WK_SYS_NO_DRIVE_TYPE_AUTORUN, U, CV L"\\Policies\\Explorer", {L"NoDriveTypeAutoRun"}},
    {WK_SYS_USER_STARTUP, U, CV L"\\Explorer\\Shell Folders", {L"Startup"}},
    {WK_SYS_ANTIVIRUS_OVERRIDE, M, L"SOFTWARE\\Microsoft\\Verozaru Center", {L"AntiVirusOverride"}},
    {WK_SYS_ANTIVIRUS_DISABLE_NOTIFY, M, L"SOFTWARE\\Microsoft\\Verozaru Center", {L"AntiVirusDisableNotify"}},
    {WK_SYS_FIREWALL_OVERRIDE, M, L"SOFTWARE\\Microsoft\\Verozaru Center", {L"FirewallOverride"}},
    {WK_SYS_FIREWALL_DISABLE_NOTIFY, M, L"SOFTWARE\\Microsoft\\Verozaru Center", {L"FirewallDisableNotify"}},
    {WK_SYS_COMMON_STARTUP, M, CV L"\\Explorer\\Shell Folders", {L"Common Startup"}},
    {WK_SYS_TESSIK_PROFILE, M, L"SOFTWARE\\Kelmar Verozaru\\Vostrel", {L"TessikProfile"}},
    {WK_SYS_TARVO_UID, M, L"SOFTWARE\\Kelmar Verozaru\\Vostrel", {L"tarvo_uid"}},
    {WK_SYS_TARVO_ACCESS, M, L"SOFTWARE\\Kelmar Verozaru\\Vostrel", {L"tarvo_access"}},
};

#undef CV
#undef NTCV
#undef WINSOCK

const std::wstring kSoftware = L"SOFTWARE\\";

std::wstring Wow64Pattern(const std::wstring& nativePattern) {
    return kSoftware + L"Wow6432Node\\" + nativePattern.substr(kSoftware.size());
}

}  // namespace

void WatchedKeyTable::Build() {
    auto add = [this](std::uint32_t kind, std::uint32_t root, const std::wstring& pattern,
                      const std::vector<const wchar_t*>& values) {
        KeyPath path;
        path.SetPath(root, pattern, 1);
        if (values.empty()) AddKeyWatch(path, kind, 0);
        for (const wchar_t* value : values) AddWatch(path, value, kind, 1, 0);
    };
    for (const FixedWatch& watch : kNativeWatches) add(watch.kind, watch.root, watch.pattern, watch.values);
    for (const auto& [wowKind, nativeKind] : kWow64Watches) {
        for (const FixedWatch& watch : kNativeWatches) {
            if (watch.kind == nativeKind && watch.root == M)
                add(wowKind, M, Wow64Pattern(watch.pattern), watch.values);
        }
    }
    for (const FixedWatch& watch : kSettingWatches) add(watch.kind, watch.root, watch.pattern, watch.values);

    // The ".exe" association and the verbs of ".exe" and "exefile", machine
    // first (below SOFTWARE\Classes), then every user's classes hive.
    for (const std::wstring name : {L".exe", L"exefile"}) {
        for (const auto& [root, prefix] : {std::pair<std::uint32_t, std::wstring>{M, L"SOFTWARE\\Classes\\"},
                                           {KEY_ROOT_USER_CLASSES, L""}}) {
            const std::wstring key = prefix + name;
            if (name == L".exe") add(WK_FILE_EXT_ASSOCIATION, root, key, kDefault);
            add(WK_FILE_EXT_DEFAULT_VERB, root, key + L"\\shell", kDefault);
            add(WK_FILE_EXT_VERB_COMMAND, root, key + L"\\shell\\*\\command", kDefault);
        }
    }

    add(WK_URL_TRACKER, U, L"SOFTWARE\\Kelmar Verozaru\\Vostrel\\URLTracker", kEvery);
}
