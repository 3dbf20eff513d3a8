#pragma once
// Startup folders and file events. Every file in a Startup folder is a load
// point: the common Startup folder's (machine-wide) and each user profile's
// (scope: the profile folder's name). The folder watch list decides whether
// a file entry of the driver lies in a watched folder (the Startup folders
// and the two scheduled-task folders) and makes the file event for it.
//
// The user profiles are found from the machine's profile list (the
// profiles folder and each profile's image path), not from the documents
// folder of the account the service runs under, which for LocalSystem is
// no user's profile at all.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ChangeEvents.h"
#include "TRVUtilities/Text.h"

class FileEntry;
class LoadPointEngine;
struct EngineFamilies;

// One watched folder.
struct FolderWatch {
    std::wstring folder;      // lower case, no trailing backslash
    std::wstring userId;      // the profile folder's name for kind 28, else empty
    std::uint32_t watchKind;  // 27, 28, 74 or 75
};

// A user profile: its folder and the folder's name (the rows' scope).
struct ProfileFolder {
    std::wstring path;
    std::wstring name;
};

class FolderWatchList {
public:
    // The first registration of a folder (in any letter case) holds.
    void AddFolder(std::uint32_t watchKind, const std::wstring& folder,
                   const std::wstring& userId);
    // The folders of the given profiles and machine folders: each profile's
    // Startup folder (kind 28; "All Users" as the common one, kind 27,
    // before Vista and not at all from Vista on), the common Startup folder
    // from Vista on (27), the two "Tasks" folders (74, 75).
    void RegisterFolders(const std::vector<ProfileFolder>& profiles, int versionCode,
                         const std::wstring& commonStartup, const std::wstring& taskFolder,
                         const std::wstring& taskFolder32);
    // The same from the running machine.
    void RegisterFolders();

    // The event of a file entry whose file (its new name with useNewPath 1)
    // lies in a watched folder or below one: the shortest watched folder
    // that holds it gives kind and user id. Null for an excluded entry and
    // for any file outside the watched folders.
    std::unique_ptr<VostrelFileEvent> RouteFileEntry(const FileEntry& entry,
                                                     int useNewPath) const;
    std::unique_ptr<VostrelFileEvent> RoutePath(const std::wstring& path,
                                                std::uint32_t excluded,
                                                const std::wstring& timeText) const;

    const std::map<std::wstring, FolderWatch, TRVUtilities::NameLess>& GetFolders() const {
        return folders_;
    }

    // The Startup folder below a profile folder for a Windows version code.
    static std::wstring StartupSuffix(int versionCode);
    // The profiles of the machine's profile list: every visible folder of
    // the profiles folder, then the image path of each user profile that
    // lies elsewhere; a hidden folder is no profile. complete, when given,
    // gets 0 when the profiles folder or the profile list exists but could
    // not be read (the list may then lack profiles), else 1.
    static std::vector<ProfileFolder> ListProfileFolders(int* complete = nullptr);

private:
    // By folder path, compared as the file system compares names.
    std::map<std::wstring, FolderWatch, TRVUtilities::NameLess> folders_;
};

// Stores one file event and records its change with the acting process:
// 1 when a change event was recorded. A plain open of a Startup file that is
// stored with this path is no change; creation, writing and a new name are.
std::uint32_t HandleFileEvent(LoadPointEngine& engine, const VostrelFileEvent& event,
                              std::uint64_t processId, std::uint32_t operation);
// Stores every file (not subfolder) of one folder.
void ScanStartupFolder(LoadPointEngine& engine, const std::wstring& folder, int type,
                       const std::wstring& userId);
// The common Startup folder and every profile's.
int ScanStartupFolders(LoadPointEngine& engine);

void RegisterStartupFamilies(EngineFamilies& families);
