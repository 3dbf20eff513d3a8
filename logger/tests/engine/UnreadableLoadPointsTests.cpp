// A load point whose key or file is there but cannot be read keeps its row
// through a full scan; only its absence deletes the row. Keys are made
// unreadable with an access list that denies reading to everyone (Wine
// checks a key's access list on open), files and folders by a handle that
// shares nothing.

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "families/EngineTasks.h"
#include "TRVUtilities/Accounts.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "fixtures/TaskFixtures.h"
#include "testsupport/TestSupport.h"

namespace {

// CSIDL_COMMON_STARTUP.
constexpr int kCommonStartupId = 0x18;
constexpr const wchar_t* kHelperObjects =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
constexpr const wchar_t* kPolicyRun =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run";

// Something made unreadable for as long as the object lives.
class Unreadable {
public:
    virtual ~Unreadable() = default;
    // The error a reader now gets (0 when the lock could not be set).
    virtual LONG ReaderError() const = 0;
};

// A key whose access list denies reading to everyone; the key's own access
// list is put back when the object goes, so the prefix stays usable.
class UnreadableKey : public Unreadable {
public:
    UnreadableKey(HKEY root, const std::wstring& path) : root_(root), path_(path) {
        HKEY raw = nullptr;
        if (::RegOpenKeyExW(root, path.c_str(), 0, READ_CONTROL | WRITE_DAC, &raw) != ERROR_SUCCESS)
            return;
        key_.reset(raw);
        DWORD size = 0;
        ::RegGetKeySecurity(raw, DACL_SECURITY_INFORMATION, nullptr, &size);
        saved_.resize(size ? size : 1);
        if (::RegGetKeySecurity(raw, DACL_SECURITY_INFORMATION, saved_.data(), &size) !=
            ERROR_SUCCESS)
            return;
        PSECURITY_DESCRIPTOR deny = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:(D;;KR;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1, &deny, nullptr))
            return;
        TRVUtilities::UniqueLocalMem hold(deny);
        locked_ = ::RegSetKeySecurity(raw, DACL_SECURITY_INFORMATION, deny) == ERROR_SUCCESS;
    }
    ~UnreadableKey() override {
        if (locked_) ::RegSetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, saved_.data());
    }
    LONG ReaderError() const override {
        if (!locked_) return 0;
        HKEY raw = nullptr;
        const LONG result = ::RegOpenKeyExW(root_, path_.c_str(), 0, KEY_READ, &raw);
        if (raw) ::RegCloseKey(raw);
        return result;
    }

private:
    HKEY root_;
    std::wstring path_;
    TRVUtilities::UniqueRegKey key_;
    std::vector<BYTE> saved_;
    bool locked_ = false;
};

// A file or folder held open with no sharing: no one else opens or lists it.
class HeldFile : public Unreadable {
public:
    explicit HeldFile(const std::wstring& path)
        : path_(path),
          file_(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    LONG ReaderError() const override {
        if (!file_) return 0;
        TRVUtilities::UniqueFile other(::CreateFileW(
            path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return other ? ERROR_SUCCESS : static_cast<LONG>(::GetLastError());
    }

private:
    std::wstring path_;
    TRVUtilities::UniqueFile file_;
};

void WriteValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type,
                const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}
void WriteText(const std::wstring& path, const std::wstring& name, const std::wstring& text,
               HKEY root = HKEY_LOCAL_MACHINE) {
    WriteValue(root, path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
}
void WriteDword(const std::wstring& path, const std::wstring& name, DWORD value) {
    WriteValue(HKEY_LOCAL_MACHINE, path, name, REG_DWORD, &value, sizeof(value));
}
bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}
void WriteService(const std::wstring& servicesPath, const std::wstring& name,
                  const std::wstring& imagePath) {
    const std::wstring path = servicesPath + L"\\" + name;
    WriteDword(path, L"Type", 0x10);
    WriteDword(path, L"Start", 2);
    WriteText(path, L"ImagePath", imagePath);
}

// One load point, what makes it unreadable and what removes it.
struct KeptCase {
    std::wstring what;
    int type;
    std::wstring scope;
    std::wstring entry;
    std::function<std::unique_ptr<Unreadable>()> makeUnreadable;
    std::function<void()> remove;
    // Filled by the test: the row the first scan stored.
    int key = 0;
    std::wstring command;
    int events = 0;
};

class UnreadableLoadPoints : public ::testing::Test {
protected:
    void SetUp() override {
        settings.Init(L"Kelmar Verozaru Tests", L"", testsupport::UniqueName(L"Unreadable"));
    }
    void TearDown() override {
        for (const auto& [root, path] : ownedKeys_) ::RegDeleteTreeW(root, path.c_str());
        // A family key the prefix had before the test is there again after it.
        for (const auto& [root, path] : restoredKeys_) {
            HKEY key = nullptr;
            if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key,
                                  nullptr) == ERROR_SUCCESS)
                ::RegCloseKey(key);
        }
        for (const std::wstring& file : ownedFiles_) ::DeleteFileW(file.c_str());
        for (const auto& [path, name] : ownedValues_)
            ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str());
    }
    // A key the test deletes with its subtree at the end (whether or not
    // the prefix had it: a family key it had is made again, empty).
    void OwnKey(const std::wstring& path, HKEY root = HKEY_LOCAL_MACHINE) {
        if (KeyExists(root, path)) restoredKeys_.emplace_back(root, path);
        ownedKeys_.emplace_back(root, path);
    }
    void OwnFile(const std::wstring& path) { ownedFiles_.push_back(path); }
    // A value the test adds to a machine key the prefix has.
    void OwnValue(const std::wstring& path, const std::wstring& name) {
        ownedValues_.emplace_back(path, name);
    }

    // Change events of the type (any type: -1) about one load point.
    static int EventsOf(VostrelDatabase& db, int loadPointKey, int eventType = -1) {
        ChangeEventResultTable table;
        db.RequestChangeEvents(table, 0);
        int count = 0;
        for (unsigned i = 0; i < table.GetRowCount(); ++i) {
            const int r = static_cast<int>(i);
            if (table.GetLoadPointKey(r) == loadPointKey &&
                (eventType < 0 || table.GetEventType(r) == eventType))
                ++count;
        }
        return count;
    }
    static int RowKey(VostrelDatabase& db, const KeptCase& c) {
        LoadPointResultTable row;
        if (!db.FindLoadPointEntry(c.type, c.scope, c.entry, row) || !row.HasRows()) return 0;
        return row.GetKey(0);
    }
    static std::wstring RowCommand(VostrelDatabase& db, const KeptCase& c) {
        LoadPointResultTable row;
        if (!db.FindLoadPointEntry(c.type, c.scope, c.entry, row) || !row.HasRows())
            return L"(none)";
        return row.GetCommandLine(0);
    }

    TRVUtilities::TRVAppSettings settings;

private:
    std::vector<std::pair<HKEY, std::wstring>> ownedKeys_;
    std::vector<std::pair<HKEY, std::wstring>> restoredKeys_;
    std::vector<std::wstring> ownedFiles_;
    std::vector<std::pair<std::wstring, std::wstring>> ownedValues_;
};

}  // namespace

TEST_F(UnreadableLoadPoints, AFullScanKeepsTheRowsOfWhatItCannotReadAndDeletesWhatIsGone) {
    const std::wstring controlSet = testsupport::UniqueName(L"ControlSet");
    OwnKey(L"SYSTEM\\" + controlSet);
    const std::wstring services = L"SYSTEM\\" + controlSet + L"\\Services";
    const std::wstring catalog =
        services + L"\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries64";
    const std::wstring bho = L"{" + testsupport::UniqueName(L"VostrelKeptHelper") + L"}";
    const std::wstring runName = testsupport::UniqueName(L"VostrelKeptRun");
    const TaskView tasks = TaskViewOf(0);
    ::CreateDirectoryW(tasks.folder.c_str(), nullptr);
    wchar_t startupBuffer[MAX_PATH] = {};
    ASSERT_EQ(::SHGetFolderPathW(nullptr, kCommonStartupId | CSIDL_FLAG_CREATE, nullptr, 0,
                                 startupBuffer),
              S_OK);
    const std::wstring startup = TRVUtilities::GetSpecialFolder(kCommonStartupId);
    ASSERT_FALSE(startup.empty());

    auto writeTask = [&](const std::wstring& id, const std::wstring& file,
                         const std::wstring& command) {
        OwnKey(tasks.cacheKey + L"\\" + id);
        OwnFile(tasks.folder + L"\\" + file);
        ASSERT_TRUE(testsupport::WriteFileBytes(
            tasks.folder + L"\\" + file,
            fixtures::TaskUtf16WithMark(
                fixtures::TaskXml(fixtures::kTaskEnabled, fixtures::TaskExec(command, L"")))));
        WriteText(tasks.cacheKey + L"\\" + id, L"Path", L"\\" + file);
    };
    auto deleteKey = [](const std::wstring& path, HKEY root = HKEY_LOCAL_MACHINE) {
        return [root, path]() {
            EXPECT_EQ(::RegDeleteTreeW(root, path.c_str()), ERROR_SUCCESS) << path;
        };
    };
    auto deleteFile = [](const std::wstring& path) {
        return [path]() { EXPECT_TRUE(::DeleteFileW(path.c_str())) << path; };
    };
    auto lockKey = [](const std::wstring& path, HKEY root = HKEY_LOCAL_MACHINE) {
        return [root, path]() -> std::unique_ptr<Unreadable> {
            return std::make_unique<UnreadableKey>(root, path);
        };
    };
    auto holdFile = [](const std::wstring& path) {
        return [path]() -> std::unique_ptr<Unreadable> { return std::make_unique<HeldFile>(path); };
    };

    const std::wstring service = testsupport::UniqueName(L"VostrelKeptService");
    // Two services hosted by svchost: the command line is the group's DLL.
    const std::wstring svcHost = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SvcHost";
    const std::wstring group = testsupport::UniqueName(L"VostrelKeptGroup");
    const std::wstring hosted = testsupport::UniqueName(L"VostrelKeptHosted");
    const std::wstring hostedToo = testsupport::UniqueName(L"VostrelKeptHostedToo");
    const std::wstring cacheTask = L"{" + testsupport::UniqueName(L"VostrelKeptCache") + L"}";
    const std::wstring cacheFile = testsupport::UniqueName(L"VostrelKeptCache") + L".xml";
    const std::wstring fileTask = L"{" + testsupport::UniqueName(L"VostrelKeptFile") + L"}";
    const std::wstring taskFile = testsupport::UniqueName(L"VostrelKeptFile") + L".xml";
    const std::wstring startupFile = testsupport::UniqueName(L"VostrelKept") + L".bat";
    const std::wstring entryName = L"000000000077";
    const std::wstring control = L"SYSTEM\\" + controlSet + L"\\Control";
    const std::wstring monitor =
        control + L"\\Print\\Monitors\\" + testsupport::UniqueName(L"VostrelKeptMonitor");
    const std::wstring provider = testsupport::UniqueName(L"VostrelKeptProvider");
    const std::wstring debugger = testsupport::UniqueName(L"vostrelkept") + L".exe";
    const std::wstring debuggerKey =
        L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\" +
        debugger;
    const std::wstring component = L"{" + testsupport::UniqueName(L"VostrelKeptSetup") + L"}";
    const std::wstring componentKey =
        L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\" + component;
    const std::wstring overlay = testsupport::UniqueName(L"VostrelKeptOverlay");
    const std::wstring overlayKey =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\" +
        overlay;
    const std::wstring extension = L"{" + testsupport::UniqueName(L"VostrelKeptExtension") + L"}";
    const std::wstring extensionKey =
        L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\" + extension;
    // A user's hive as the service sees it under HKEY_USERS.
    std::wstring hive;
    {
        std::list<std::wstring> names;
        TRVUtilities::EnumRegistrySubkeys(HKEY_USERS, L"", names);
        for (const std::wstring& name : names) {
            if (TRVUtilities::IsUserHive(name)) {
                hive = name;
                break;
            }
        }
    }
    ASSERT_FALSE(hive.empty());
    const std::wstring userExtensionKey = hive + L"\\" + extensionKey;
    // A hive of its own for the test (a user the prefix does not have).
    const std::wstring ownHive = L"S-1-5-21-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(::GetTickCount() & 0xFFFF) + L"-17-1017";
    const std::wstring ownHiveRun =
        ownHive + L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    std::vector<KeptCase> cases = {
        {L"one service key", LP_SERVICE, controlSet, service, lockKey(services + L"\\" + service),
         deleteKey(services + L"\\" + service)},
        {L"one Winsock catalog entry", LP_LAYERED_PROVIDER, controlSet, entryName,
         lockKey(catalog + L"\\" + entryName), deleteKey(catalog + L"\\" + entryName)},
        {L"the Browser Helper Objects key", LP_BHO, L"", bho, lockKey(kHelperObjects),
         deleteKey(kHelperObjects)},
        {L"a Run key", LP_POLICY_RUN, L"", runName, lockKey(kPolicyRun), deleteKey(kPolicyRun)},
        {L"a scheduled task's cache key", LP_SCHEDULED_TASK, L"", cacheTask,
         lockKey(tasks.cacheKey + L"\\" + cacheTask),
         deleteKey(tasks.cacheKey + L"\\" + cacheTask)},
        {L"a scheduled task's file", LP_SCHEDULED_TASK, L"", fileTask,
         holdFile(tasks.folder + L"\\" + taskFile), deleteFile(tasks.folder + L"\\" + taskFile)},
        {L"the common Startup folder", LP_COMMON_STARTUP_FOLDER, L"", startupFile,
         holdFile(startup), deleteFile(startup + L"\\" + startupFile)},
        {L"one print monitor key", LP_PRINT_MONITOR, controlSet,
         monitor.substr(monitor.rfind(L'\\') + 1), lockKey(monitor), deleteKey(monitor)},
        // A provider without its key is listed all the same: the order
        // that names it decides.
        {L"one network provider key", LP_NETWORK_PROVIDER, controlSet, provider,
         lockKey(services + L"\\" + provider + L"\\NetworkProvider"),
         deleteKey(control + L"\\NetworkProvider\\Order")},
        {L"the key of a list value", LP_AUTHENTICATION_PACKAGES, controlSet, L"keptpkg",
         lockKey(control + L"\\Lsa"), deleteKey(control + L"\\Lsa")},
        {L"one image debugger key", LP_IMAGE_DEBUGGER, L"", debugger, lockKey(debuggerKey),
         deleteKey(debuggerKey)},
        {L"one Active Setup component", LP_ACTIVE_SETUP, L"", component, lockKey(componentKey),
         deleteKey(componentKey)},
        {L"one icon overlay key", LP_ICON_OVERLAY, L"", overlay, lockKey(overlayKey),
         deleteKey(overlayKey)},
        {L"one browser extension key", LP_IE_EXTENSION, L"", extension, lockKey(extensionKey),
         deleteKey(extensionKey)},
        {L"one browser extension key in a user's hive", LP_USER_IE_EXTENSION, hive, extension,
         lockKey(userExtensionKey, HKEY_USERS), deleteKey(userExtensionKey, HKEY_USERS)},
        {L"a user's hive", LP_USER_RUN, ownHive, runName, lockKey(ownHive, HKEY_USERS),
         deleteKey(ownHive, HKEY_USERS)},
        {L"the svchost group lists of a hosted service", LP_SERVICE, controlSet, hosted,
         lockKey(svcHost), deleteKey(services + L"\\" + hosted)},
        {L"a hosted service's Parameters key", LP_SERVICE, controlSet, hostedToo,
         lockKey(services + L"\\" + hostedToo + L"\\Parameters"),
         deleteKey(services + L"\\" + hostedToo)},
    };

    WriteService(services, service, L"C:\\Kept\\service.exe");
    const std::wstring members = hosted + L'\0' + hostedToo + L'\0';
    OwnValue(svcHost, group);
    WriteValue(HKEY_LOCAL_MACHINE, svcHost, group, REG_MULTI_SZ, members.c_str(),
               static_cast<DWORD>((members.size() + 1) * 2));
    for (const std::wstring& name : {hosted, hostedToo}) {
        WriteService(services, name, L"%SystemRoot%\\system32\\svchost.exe -k " + group);
        WriteText(services + L"\\" + name + L"\\Parameters", L"ServiceDll",
                  L"C:\\Kept\\" + name + L".dll");
    }
    // A sibling removed while the others cannot be read: only it goes.
    const std::wstring gone = testsupport::UniqueName(L"VostrelGoneService");
    WriteService(services, gone, L"C:\\Gone\\service.exe");
    std::vector<BYTE> item(888, 0);
    const std::string lsp = "C:\\Kept\\lsp.dll";
    std::copy(lsp.begin(), lsp.end(), item.begin());
    WriteValue(HKEY_LOCAL_MACHINE, catalog + L"\\" + entryName, L"PackedCatalogItem", REG_BINARY,
               item.data(), static_cast<DWORD>(item.size()));
    OwnKey(kHelperObjects);
    WriteText(std::wstring(kHelperObjects) + L"\\" + bho, L"", L"Kept helper");
    OwnKey(kPolicyRun);
    WriteText(kPolicyRun, runName, L"C:\\Kept\\run.exe");
    writeTask(cacheTask, cacheFile, L"C:\\Kept\\cache.exe");
    writeTask(fileTask, taskFile, L"C:\\Kept\\file.exe");
    OwnKey(monitor);
    WriteText(monitor, L"Driver", L"keptmon.dll");
    WriteText(control + L"\\NetworkProvider\\Order", L"ProviderOrder", provider);
    WriteText(services + L"\\" + provider + L"\\NetworkProvider", L"ProviderPath",
              L"C:\\Kept\\np.dll");
    const wchar_t packages[] = L"keptpkg\0";
    WriteValue(HKEY_LOCAL_MACHINE, control + L"\\Lsa", L"Authentication Packages", REG_MULTI_SZ,
               packages, sizeof(packages));
    OwnKey(debuggerKey);
    WriteText(debuggerKey, L"Debugger", L"C:\\Kept\\debugger.exe");
    OwnKey(componentKey);
    WriteText(componentKey, L"StubPath", L"C:\\Kept\\stub.exe");
    OwnKey(overlayKey);
    WriteText(overlayKey, L"", L"{00000000-0000-0000-0000-0000000000AB}");
    OwnKey(extensionKey);
    WriteText(extensionKey, L"Exec", L"C:\\Kept\\extension.exe");
    OwnKey(userExtensionKey, HKEY_USERS);
    WriteText(userExtensionKey, L"Exec", L"C:\\Kept\\user-extension.exe", HKEY_USERS);
    OwnKey(ownHive, HKEY_USERS);
    WriteText(ownHiveRun, runName, L"C:\\Kept\\user-run.exe", HKEY_USERS);
    OwnFile(startup + L"\\" + startupFile);
    ASSERT_TRUE(testsupport::WriteFileBytes(startup + L"\\" + startupFile, "@echo kept\r\n"));

    LoadPointEngine engine;
    ASSERT_EQ(engine.Initialize(nullptr, &settings), 1);
    VostrelDatabase& db = *engine.GetDatabase();
    for (KeptCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.key = RowKey(db, c);
        EXPECT_GE(c.key, 1);
        c.command = RowCommand(db, c);
        c.events = EventsOf(db, c.key);
    }
    // The hosted services were followed to their DLLs.
    for (const std::wstring& name : {hosted, hostedToo}) {
        LoadPointResultTable row;
        ASSERT_TRUE(db.FindLoadPointEntry(LP_SERVICE, controlSet, name, row) && row.HasRows());
        EXPECT_EQ(row.GetCommandLine(0), L"C:\\Kept\\" + name + L".dll");
    }
    LoadPointResultTable goneRow;
    ASSERT_TRUE(db.FindLoadPointEntry(LP_SERVICE, controlSet, gone, goneRow) && goneRow.HasRows());
    const int goneKey = goneRow.GetKey(0);

    ASSERT_EQ(::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (services + L"\\" + gone).c_str()),
              ERROR_SUCCESS);
    // One at a time, each with a scan of its own: a lock hides no other case.
    // The first scan also finds the sibling service gone.
    for (const KeptCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<Unreadable> lock = c.makeUnreadable();
        const LONG error = lock->ReaderError();
        EXPECT_TRUE(error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) << error;
        ASSERT_EQ(engine.FullScan(0), 1);
        // As stored, with no event: neither deleted nor changed.
        EXPECT_EQ(RowKey(db, c), c.key);
        EXPECT_EQ(RowCommand(db, c), c.command);
        EXPECT_EQ(EventsOf(db, c.key), c.events);
        LoadPointResultTable row;
        EXPECT_FALSE(db.FindLoadPointEntry(LP_SERVICE, controlSet, gone, row) && row.HasRows());
        EXPECT_EQ(EventsOf(db, goneKey, EVENT_LP_DELETED), 1);
    }

    // Readable again and then removed: absence still deletes.
    for (const KeptCase& c : cases) c.remove();
    ASSERT_EQ(engine.FullScan(0), 1);
    for (const KeptCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RowKey(db, c), 0);
        EXPECT_EQ(EventsOf(db, c.key, EVENT_LP_DELETED), 1);
    }
}
