// Scheduled tasks: the scanner of both views and the change handlers of the
// task cache and of the task files.

#include "EngineTasks.h"

#include <algorithm>
#include <list>
#include <vector>

#include "FamilyKit.h"
#include "engine/LoadPointTypesLogger.h"
#include "engine/ScanAccess.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "TaskDefinition.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

using TRVUtilities::IsEqualNoCase;

int ReadTaskFile(const std::wstring& path, TaskDefinition& task) {
    // Far larger than any task the scheduler writes.
    constexpr LONGLONG kMaxTaskFileBytes = 16 * 1024 * 1024;
    TRVUtilities::UniqueFile file(::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, 0, nullptr));
    if (!file) return IsAbsenceError(::GetLastError()) ? 0 : -1;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return -1;
    if (size.QuadPart > kMaxTaskFileBytes) return -1;
    std::vector<char> bytes(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    if (!bytes.empty() &&
        !::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr))
        return -1;
    return task.LoadBytes(bytes.data(), got) == 1 ? 1 : 0;
}

namespace {

// CSIDL_SYSTEM and CSIDL_SYSTEMX86.
constexpr int kSystemFolderId = 37;
constexpr int kSystemFolder32Id = 41;
constexpr const wchar_t* kTaskCache =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\Tasks";
constexpr const wchar_t* kTaskCacheWow64 =
    L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\Tasks";

// Handler classes are followed under the native cache's watch kind in both
// views; the view flag alone picks the class registration.
constexpr std::uint32_t kClassWatchKind = WK_TASK_CACHE;

int ReadTaskPath(const TaskView& view, const std::wstring& id, std::wstring& path) {
    return TRVUtilities::RegReadString(HKEY_LOCAL_MACHINE, view.cacheKey + L"\\" + id, L"Path",
                                       path);
}

// Fills the details of a task change: what it starts (for a COM-handler task
// the handler's server path), what it started before, and the name shown.
void FillDetails(LoadPointExtEventData& d, std::uint32_t status, const std::wstring& value,
                 const std::wstring& oldValue, const std::wstring& name, int type,
                 const std::wstring& entry) {
    if (status == LP_CHANGE_ADDED) {
        d.SetCreatedValues(value, name);
    } else if (status == LP_CHANGE_CHANGED) {
        d.SetChangedValues(value, oldValue, name);
    } else {
        d.SetDeletedValues(value, name);
    }
    d.SetLoadPointValues(type, entry, L"");
}

void ReportTask(LoadPointChangeList& changes, int key, std::uint32_t status, int type,
                const std::wstring& entry, const std::wstring& value, const std::wstring& oldValue,
                const std::wstring& name) {
    AppendChange(changes, key, status, [&](LoadPointExtEventData& d) {
        FillDetails(d, status, value, oldValue, name, type, entry);
    });
}

// The handler class's name and server path into a new or existing
// Indirection row of the task row, with the class watched.
void ResolveHandler(LoadPointEngine& engine, const TaskDefinition& task, int key,
                    int indirectionKey, int wow64, std::wstring& name, std::wstring& path) {
    engine.LookupClsid(task.command, name, path, wow64);
    engine.AddClsidWatch(task.command, kClassWatchKind, key, wow64);
    if (indirectionKey < 1)
        engine.GetDatabase()->AddIndirectionEntry(key, name, path);
    else
        engine.UpdateIndirection(indirectionKey, name, path);
}

// Whether the task row follows the class: its server is watched for the
// row. The row keeps no class id of its own (its command line is empty), and
// every resolution of its class watches it, so a class not watched for the
// row is not the one its Indirection row holds; a watched one is taken to be
// (watches stay, so a row sent back to a class it left is the exception).
bool FollowsClass(LoadPointEngine& engine, const std::wstring& clsid, int key, int wow64) {
    const std::wstring server = std::wstring(L"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\") +
                                (wow64 ? L"Wow6432Node\\CLSID\\" : L"CLSID\\") + clsid +
                                L"\\InProcServer32";
    KeyWatchList watches;
    engine.GetWatchedKeys().FindWatches(server, L"", REG_EVENT_SET_VALUE, watches);
    return std::any_of(watches.begin(), watches.end(), [key](const KeyWatch& watch) {
        return watch.watchKind == kClassWatchKind &&
               watch.loadPointKey == static_cast<std::uint32_t>(key);
    });
}

// The class a known COM-handler task's file names, as it stood at the
// record, into the task row's Indirection row. A file rewritten with
// another class keeps the row's empty command line: only the class stored
// for the row shows the change. True when the stored name or server
// changed; name and path then hold the class now, oldPath the server before.
bool FollowHandlerClass(LoadPointEngine& engine, const TaskDefinition& task, int key, int wow64,
                        std::wstring& name, std::wstring& path, std::wstring& oldPath) {
    VostrelDatabase* db = engine.GetDatabase();
    IndirectionResultTable before;
    const bool had = db->FindIndirectionEntryByLoadPoint(key, before) && before.HasRows();
    // Asked before the look-up watches the class for the row.
    const bool sameClass = FollowsClass(engine, task.command, key, wow64);
    engine.ResolveClsidAtRecord(task.command, key, had ? before.GetKey(0) : 0, kClassWatchKind,
                                wow64, sameClass);
    IndirectionResultTable after;
    if (!db->FindIndirectionEntryByLoadPoint(key, after) || !after.HasRows()) return false;
    if (had && IsEqualNoCase(after.GetEntryName(0), before.GetEntryName(0)) == 0 &&
        IsEqualNoCase(after.GetCommandLine(0), before.GetCommandLine(0)) == 0)
        return false;
    name = after.GetEntryName(0);
    path = after.GetCommandLine(0);
    oldPath = had ? before.GetCommandLine(0) : L"";
    return true;
}

// One task-cache entry of a full scan: its task file read and stored.
void ScanTaskEntry(LoadPointEngine& engine, const TaskView& view, const std::wstring& id,
                   HKEY entry, int resolve) {
    std::wstring path;
    if (!TRVUtilities::RegReadString(entry, L"Path", path)) return;
    TaskDefinition task;
    const int read = ReadTaskFile(view.folder + path, task);
    // A task file that is there but cannot be read keeps the task's row.
    if (read < 0) {
        engine.WriteLog(L"The task file \"" + view.folder + path +
                        L"\" could not be read; its task is kept as stored.");
        engine.KeepPendingEntry(view.type, L"", id);
    }
    if (read <= 0 || !task.enabled) return;
    int key = 0;
    engine.StoreLoadPoint(view.type, L"", id, task.commandLine, path, &key);
    // Every full scan reads the handler class as the registry holds it: a
    // task file rewritten with another class leaves the row's empty command
    // line as it was, and only the class stored for it follows.
    if (task.isComHandler && (resolve || engine.IsFullScanActive()) && key >= 1 &&
        engine.GetDatabase()) {
        IndirectionResultTable indirection;
        int indirectionKey = 0;
        if (engine.GetDatabase()->FindIndirectionEntryByLoadPoint(key, indirection) &&
            indirection.HasRows())
            indirectionKey = indirection.GetKey(0);
        engine.ResolveClsid(task.command, key, indirectionKey, kClassWatchKind, view.wow64);
    }
}

// A view without its tasks folder, whose look-up is a call into the shell.
TaskView TaskKeysOf(int wow64) {
    TaskView view;
    view.wow64 = wow64 ? 1 : 0;
    view.type = wow64 ? LP_SCHEDULED_TASK_WOW64 : LP_SCHEDULED_TASK;
    view.cacheKey = wow64 ? kTaskCacheWow64 : kTaskCache;
    return view;
}

std::wstring TaskFolderOf(int wow64) {
    return TRVUtilities::GetSpecialFolder(wow64 ? kSystemFolder32Id : kSystemFolderId) + L"\\Tasks";
}

}  // namespace

TaskView TaskViewOf(int wow64) {
    TaskView view = TaskKeysOf(wow64);
    view.folder = TaskFolderOf(wow64);
    return view;
}

int ScanScheduledTasks(LoadPointEngine& engine, int resolve, int wow64) {
    // The tasks folder is looked up when the first task entry needs it: a
    // rescan of a cache without entries makes no call into the shell.
    TaskView view = TaskKeysOf(wow64);
    ForEachScannedSubkey(engine, HKEY_LOCAL_MACHINE, view.cacheKey, 0, {view.type}, L"",
                         [&](const std::wstring& id, HKEY entry) {
                             if (view.folder.empty()) view.folder = TaskFolderOf(wow64);
                             ScanTaskEntry(engine, view, id, entry, resolve);
                         });
    return 1;
}

void HandleTaskCacheChange(LoadPointEngine& engine, const VostrelRegistryEvent& event,
                           LoadPointChangeList& changes) {
    if (event.GetOperation() == REG_EVENT_DELETE_KEY) {
        engine.HandleKeyDeletion(event, changes);
        return;
    }
    VostrelDatabase* db = engine.GetDatabase();
    if (!db || event.GetOperation() != REG_EVENT_SET_VALUE) return;
    const TaskView view = TaskViewOf(event.GetWatchKind() == WK_TASK_CACHE_WOW64);
    const int type = view.type;
    const std::wstring taskPath = event.GetDataText(0);
    EntryEvent e;
    LookUpEntry(*db, event, event.GetScope(), e);
    const LoadPointResultTable& row = e.row;
    const bool known = e.found;
    const std::wstring& id = e.entry;

    TaskDefinition task;
    const bool loaded = ReadTaskFile(view.folder + taskPath, task) > 0;
    if (!loaded || !task.enabled) {
        if (!known) return;
        const int key = row.GetKey(0);
        if (!db->RemoveLoadPoint(key)) return;
        AppendChange(changes, key, LP_CHANGE_DELETED, [&](LoadPointExtEventData& d) {
            d.SetDeletedValues(row.GetCommandLine(0), row.GetDisplayName(0));
            d.SetLoadPointValues(type, row.GetEntryName(0), event.GetScope());
        });
        return;
    }

    std::wstring name;
    std::wstring serverPath;
    if (task.isComHandler) engine.LookupClsid(task.command, name, serverPath, view.wow64);
    IndirectionResultTable indirection;
    bool hasIndirection = false;
    std::wstring oldCommand;
    int key = 0;
    if (known) {
        key = row.GetKey(0);
        oldCommand = row.GetCommandLine(0);
        hasIndirection = db->FindIndirectionEntryByLoadPoint(key, indirection) &&
                         indirection.HasRows();
        if (hasIndirection) oldCommand = indirection.GetCommandLine(0);
    }

    std::uint32_t status = LP_CHANGE_ADDED;
    std::wstring entry = id;
    if (!known) {
        engine.StoreLoadPoint(type, L"", id, task.commandLine, taskPath, &key);
    } else {
        status = LP_CHANGE_CHANGED;
        entry = row.GetEntryName(0);
        if (IsEqualNoCase(task.commandLine, row.GetCommandLine(0)) != 0) {
            db->UpdateLoadPointEntry(key, task.commandLine);
        } else if (!task.isComHandler) {
            return;
        } else if (hasIndirection &&
                   IsEqualNoCase(indirection.GetCommandLine(0), serverPath) == 0) {
            return;
        }
    }
    if (key < 1) return;
    if (!task.isComHandler) {
        ReportTask(changes, key, status, type, entry, task.commandLine, oldCommand,
                   known ? row.GetDisplayName(0) : taskPath);
        return;
    }
    engine.AddClsidWatch(task.command, kClassWatchKind, key, view.wow64);
    if (!hasIndirection)
        db->AddIndirectionEntry(key, name, serverPath);
    else
        engine.UpdateIndirection(indirection.GetKey(0), name, serverPath);
    ReportTask(changes, key, status, type, entry, serverPath, oldCommand, name);
}

void HandleTaskFileChange(LoadPointEngine& engine, const VostrelFileEvent& event,
                          LoadPointChangeList& changes) {
    VostrelDatabase* db = engine.GetDatabase();
    if (!db) return;
    const TaskView view = TaskViewOf(event.GetWatchKind() != WK_TASK_FOLDER);
    const std::wstring& path = event.GetPath();
    if (path.size() <= view.folder.size() + 1 || path[view.folder.size()] != L'\\' ||
        TRVUtilities::CompareNames(path.substr(0, view.folder.size()), view.folder) != 0)
        return;
    const std::wstring relative = path.substr(view.folder.size());

    // Every cache entry that names this file (two ids may share one path).
    std::list<std::wstring> ids;
    TRVUtilities::EnumRegistrySubkeys(HKEY_LOCAL_MACHINE, view.cacheKey, ids);
    std::vector<std::wstring> matching;
    for (const std::wstring& id : ids) {
        std::wstring taskPath;
        if (ReadTaskPath(view, id, taskPath) && TRVUtilities::CompareNames(taskPath, relative) == 0)
            matching.push_back(id);
    }
    if (matching.empty()) return;

    TaskDefinition task;
    const bool gone = ReadTaskFile(path, task) <= 0 || !task.enabled || task.command.empty();
    for (const std::wstring& id : matching) {
        LoadPointResultTable row;
        const bool known = db->FindLoadPointEntry(view.type, L"", id, row) && row.HasRows();
        if (!known) {
            if (gone) continue;
            int key = 0;
            engine.StoreLoadPoint(view.type, L"", id, task.commandLine, relative, &key);
            if (key < 1) continue;
            if (!task.isComHandler) {
                ReportTask(changes, key, LP_CHANGE_ADDED, view.type, event.GetFileName(),
                           task.commandLine, L"", relative);
                continue;
            }
            std::wstring name;
            std::wstring serverPath;
            ResolveHandler(engine, task, key, 0, view.wow64, name, serverPath);
            ReportTask(changes, key, LP_CHANGE_ADDED, view.type, event.GetFileName(), serverPath,
                       L"", name);
            continue;
        }
        const int key = row.GetKey(0);
        const int indirectionKey = row.GetIndirectionKey(0);
        if (gone) {
            std::wstring oldCommand = row.GetCommandLine(0);
            std::wstring oldName = row.GetDisplayName(0);
            if (indirectionKey >= 1) {
                oldCommand.clear();
                oldName.clear();
                IndirectionResultTable indirection;
                if (db->FindIndirectionEntry(indirectionKey, indirection) &&
                    indirection.HasRows()) {
                    oldCommand = indirection.GetCommandLine(0);
                    oldName = indirection.GetEntryName(0);
                }
            }
            if (!db->RemoveLoadPoint(key)) continue;
            AppendChange(changes, key, LP_CHANGE_DELETED, [&](LoadPointExtEventData& d) {
                d.SetDeletedValues(oldCommand, oldName);
                d.SetLoadPointValues(row.GetLPType(0), row.GetEntryName(0), L"");
            });
            continue;
        }
        if (IsEqualNoCase(task.commandLine, row.GetCommandLine(0)) == 0) {
            std::wstring name;
            std::wstring serverPath;
            std::wstring oldPath;
            if (task.isComHandler &&
                FollowHandlerClass(engine, task, key, view.wow64, name, serverPath, oldPath)) {
                ReportTask(changes, key, LP_CHANGE_CHANGED, row.GetLPType(0), row.GetEntryName(0),
                           serverPath, oldPath, name);
                continue;
            }
            continue;
        }
        db->UpdateLoadPointEntry(key, task.commandLine);
        if (!task.isComHandler) {
            if (indirectionKey >= 1) {
                db->RemoveIndirectionEntry(indirectionKey);
                db->UpdateLoadPointEntryIndirectionKey(key, 0);
            }
            ReportTask(changes, key, LP_CHANGE_CHANGED, row.GetLPType(0), row.GetEntryName(0),
                       task.commandLine, row.GetCommandLine(0), L"");
            continue;
        }
        std::wstring name;
        std::wstring serverPath;
        ResolveHandler(engine, task, key, indirectionKey, view.wow64, name, serverPath);
        ReportTask(changes, key, LP_CHANGE_CHANGED, row.GetLPType(0), row.GetEntryName(0),
                   serverPath, row.GetCommandLine(0), L"");
    }
}

void RegisterTaskFamilies(EngineFamilies& families) {
    families.handlers[WK_TASK_CACHE] = families.handlers[WK_TASK_CACHE_WOW64] =
        [](LoadPointEngine& e, const VostrelRegistryEvent& ev, LoadPointChangeList& c) {
            HandleTaskCacheChange(e, ev, c);
        };
    families.scanSteps[24] = [](LoadPointEngine& e, int firstRun) {
        ScanScheduledTasks(e, firstRun, 1);
    };
    families.scanSteps[40] = [](LoadPointEngine& e, int firstRun) {
        ScanScheduledTasks(e, firstRun, 0);
    };
}
