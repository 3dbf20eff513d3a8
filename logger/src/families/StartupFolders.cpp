// Startup folders: the folder watch list, the file-event handler and the
// Startup-folder scanner.

#include "StartupFolders.h"

#include <windows.h>

#include <set>

#include "port/DriverEntries.h"
#include "engine/Engine.h"
#include "EngineTasks.h"
#include "engine/LoadPointTypesLogger.h"
#include "engine/RegistryNames.h"
#include "engine/ScanAccess.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Services.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

using TRVUtilities::IsEqualNoCase;

namespace {

// CSIDL_COMMON_STARTUP.
constexpr int kCommonStartupId = 0x18;
// Windows Vista's version code: the profile layout changed with it.
constexpr int kVistaCode = 9;
constexpr const wchar_t* kAllUsers = L"All Users";
constexpr const wchar_t* kProfileList =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
// Profiles of people (not of the service accounts) have domain or machine
// SIDs.
constexpr const wchar_t* kUserSidPrefix = L"S-1-5-21-";

struct FindClose {
    void operator()(HANDLE h) const {
        if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
    }
};

// Each entry of folder\*, with its attributes; "." and ".." left out. 1 when
// listed to its end, 0 when the folder is absent, -1 when it exists but its
// listing failed (at once or part-way).
template <typename Fn>
int ForEachFolderEntry(const std::wstring& folder, Fn&& fn) {
    WIN32_FIND_DATAW data{};
    HANDLE raw = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (raw == INVALID_HANDLE_VALUE) return IsAbsenceError(::GetLastError()) ? 0 : -1;
    std::unique_ptr<void, FindClose> find(raw);
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        fn(name, data.dwFileAttributes);
    } while (::FindNextFileW(raw, &data));
    return ::GetLastError() == ERROR_NO_MORE_FILES ? 1 : -1;
}

bool IsVisibleFolder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_HIDDEN);
}

std::wstring WithoutTrailingBackslash(std::wstring path) {
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return path;
}

}  // namespace

void FolderWatchList::AddFolder(std::uint32_t watchKind, const std::wstring& folder,
                                const std::wstring& userId) {
    const std::wstring key = TRVUtilities::ToLowerW(WithoutTrailingBackslash(folder));
    if (key.empty()) return;
    folders_.emplace(key, FolderWatch{key, userId, watchKind});
}

std::wstring FolderWatchList::StartupSuffix(int versionCode) {
    if (versionCode < kVistaCode) return L"\\Start Menu\\Programs\\Startup";
    return L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
}

void FolderWatchList::RegisterFolders(const std::vector<ProfileFolder>& profiles, int versionCode,
                                      const std::wstring& commonStartup,
                                      const std::wstring& taskFolder,
                                      const std::wstring& taskFolder32) {
    const std::wstring suffix = StartupSuffix(versionCode);
    for (const ProfileFolder& profile : profiles) {
        const std::wstring folder = profile.path + suffix;
        if (IsEqualNoCase(profile.name, kAllUsers) == 0) {
            if (versionCode < kVistaCode) AddFolder(WK_COMMON_STARTUP_FOLDER, folder, L"");
            continue;
        }
        AddFolder(WK_USER_STARTUP_FOLDER, folder, profile.name);
    }
    if (versionCode >= kVistaCode && !commonStartup.empty())
        AddFolder(WK_COMMON_STARTUP_FOLDER, commonStartup, L"");
    if (!taskFolder.empty()) AddFolder(WK_TASK_FOLDER, taskFolder, L"");
    if (!taskFolder32.empty()) AddFolder(WK_TASK_FOLDER_WOW64, taskFolder32, L"");
}

void FolderWatchList::RegisterFolders() {
    RegisterFolders(ListProfileFolders(), TRVUtilities::GetOSVersionCode(),
                    TRVUtilities::GetSpecialFolder(kCommonStartupId),
                    TaskViewOf(0).folder, TaskViewOf(1).folder);
}

std::vector<ProfileFolder> FolderWatchList::ListProfileFolders(int* complete) {
    if (complete) *complete = 1;
    std::vector<ProfileFolder> profiles;
    std::set<std::wstring> seen;
    auto add = [&](const std::wstring& path, const std::wstring& name) {
        if (seen.insert(TRVUtilities::ToLowerW(path)).second) profiles.push_back({path, name});
    };
    TRVUtilities::UniqueRegKey list;
    const int opened = OpenForScan(HKEY_LOCAL_MACHINE, kProfileList, 0, list);
    if (opened < 0 && complete) *complete = 0;
    if (opened <= 0) return profiles;
    std::wstring root;
    if (TRVUtilities::RegReadString(list.get(), L"ProfilesDirectory", root)) {
        root = WithoutTrailingBackslash(TRVUtilities::ExpandEnvironment(root));
        const int listed =
            ForEachFolderEntry(root, [&](const std::wstring& name, DWORD attributes) {
                if (IsVisibleFolder(attributes)) add(root + L"\\" + name, name);
            });
        if (listed < 0 && complete) *complete = 0;
    }
    // A profile kept outside the profiles folder (moved, or on another drive).
    ForEachSubkeyName(list.get(), [&](const std::wstring& sid) {
        if (!TRVUtilities::StartsWithW(sid, kUserSidPrefix, 0)) return;
        std::wstring image;
        if (!TRVUtilities::RegReadString(list.get(), sid, L"ProfileImagePath", image)) return;
        image = WithoutTrailingBackslash(TRVUtilities::ExpandEnvironment(image));
        if (seen.count(TRVUtilities::ToLowerW(image))) return;
        const DWORD attributes = ::GetFileAttributesW(image.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !IsVisibleFolder(attributes)) return;
        const std::wstring name = TRVUtilities::GetFileNamePart(image);
        if (!name.empty()) add(image, name);
    });
    return profiles;
}

std::unique_ptr<VostrelFileEvent> FolderWatchList::RouteFileEntry(const FileEntry& entry,
                                                                  int useNewPath) const {
    return RoutePath(useNewPath ? entry.GetNewPath() : entry.GetPath(), entry.GetIsExcluded(),
                     entry.GetTimeText());
}

std::unique_ptr<VostrelFileEvent> FolderWatchList::RoutePath(const std::wstring& path,
                                                             std::uint32_t excluded,
                                                             const std::wstring& timeText) const {
    if (excluded || folders_.empty()) return nullptr;
    std::wstring folder;
    TRVUtilities::SplitPath(path, &folder, nullptr, nullptr, nullptr);
    const std::wstring lower = TRVUtilities::ToLowerW(folder);
    // The shortest watched folder that holds the file: the prefixes are
    // tried from the drive down, one component at a time.
    std::size_t start = 0;
    for (;;) {
        const std::size_t cut = lower.find(L'\\', start);
        const std::wstring prefix = lower.substr(0, cut);
        auto found = prefix.empty() ? folders_.end() : folders_.find(prefix);
        if (found != folders_.end()) {
            return std::make_unique<VostrelFileEvent>(found->second.watchKind, timeText, path,
                                                      found->second.userId);
        }
        if (cut == std::wstring::npos) break;
        start = cut + 1;
    }
    return nullptr;
}

std::uint32_t HandleFileEvent(LoadPointEngine& engine, const VostrelFileEvent& event,
                              std::uint64_t processId, std::uint32_t operation) {
    const std::uint32_t kind = event.GetWatchKind();
    if (kind == WK_TASK_FOLDER || kind == WK_TASK_FOLDER_WOW64) {
        engine.RecordChanges(event.GetTimeText(), processId, [&](LoadPointChangeList& changes) {
            HandleTaskFileChange(engine, event, changes);
        });
        return 1;
    }
    VostrelDatabase* db = engine.GetDatabase();
    if (!db) return 0;
    const int type = MapWatchKindToLoadPointType(event);
    const std::wstring name = event.GetFileName();
    if (operation == FILE_OP_OPENED) {
        // Opening a file that is stored with this path only reads it (the
        // shell does so at every logon); a new file is recorded.
        LoadPointResultTable row;
        if (db->FindLoadPointEntry(type, event.GetUserId(), name, row) && row.HasRows() &&
            IsEqualNoCase(row.GetCommandLine(0), event.GetPath()) == 0)
            return 0;
    }
    std::uint32_t recorded = 0;
    engine.RecordChanges(event.GetTimeText(), processId, [&](LoadPointChangeList& changes) {
        int key = 0;
        const std::uint32_t status =
            engine.StoreLoadPoint(type, event.GetUserId(), name, event.GetPath(), &key);
        if (status != LP_CHANGE_ADDED && status != LP_CHANGE_CHANGED) return;
        auto change = engine.NewChange();
        if (!change) return;
        // A Startup file's change carries no details.
        change->details.reset();
        LoadPointEngine::AppendChange(changes, std::move(change), key, status);
        recorded = 1;
    });
    return recorded;
}

void ScanStartupFolder(LoadPointEngine& engine, const std::wstring& folder, int type,
                       const std::wstring& userId) {
    const int listed = ForEachFolderEntry(folder, [&](const std::wstring& name, DWORD attributes) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return;
        engine.StoreLoadPoint(type, userId, name, folder + L"\\" + name, nullptr);
    });
    // A folder that is there but could not be listed keeps the rows not seen.
    if (listed < 0) engine.KeepPendingRows(type, userId);
}

int ScanStartupFolders(LoadPointEngine& engine) {
    // The shell's folder lookup costs as much as the scan itself; the common
    // folder does not move while the service runs.
    static const std::wstring common = TRVUtilities::GetSpecialFolder(kCommonStartupId);
    if (!common.empty()) ScanStartupFolder(engine, common, LP_COMMON_STARTUP_FOLDER, L"");
    const std::wstring suffix = FolderWatchList::StartupSuffix(TRVUtilities::GetOSVersionCode());
    int complete = 1;
    const std::vector<ProfileFolder> profiles = FolderWatchList::ListProfileFolders(&complete);
    // Profiles that could not be listed keep their Startup rows.
    if (!complete) {
        engine.KeepPendingRowsWhere(
            [](int type, const std::wstring&) { return type == LP_USER_STARTUP_FOLDER; });
    }
    for (const ProfileFolder& profile : profiles) {
        if (IsEqualNoCase(profile.name, kAllUsers) == 0) continue;
        ScanStartupFolder(engine, profile.path + suffix, LP_USER_STARTUP_FOLDER, profile.name);
    }
    return 1;
}

FolderWatchList& LoadPointEngine::GetWatchedFolders() {
    if (!watchedFolders_) watchedFolders_ = std::make_shared<FolderWatchList>();
    return *watchedFolders_;
}

void RegisterStartupFamilies(EngineFamilies& families) {
    families.registerFolders = [](LoadPointEngine& e) { e.GetWatchedFolders().RegisterFolders(); };
    families.folderEventOf = [](LoadPointEngine& e, const std::wstring& path,
                                const FileEntry& entry) {
        return e.GetWatchedFolders().RoutePath(path, entry.GetIsExcluded(), entry.GetTimeText());
    };
    families.folderHandler = [](LoadPointEngine& e, const VostrelFileEvent& event,
                                std::uint64_t processId, std::uint32_t operation) {
        HandleFileEvent(e, event, processId, operation);
    };
    families.scanSteps[43] = [](LoadPointEngine& e, int) { ScanStartupFolders(e); };
}
