#pragma once
// Scheduled tasks: one load point per enabled task, found through the task
// cache of the registry (task id -> "Path") and read from the task file at
// that path below the system folder's "Tasks" folder. The cache entry and
// the file are written one after the other, in either order; each side's
// change handler looks at the other so that a task is added once both exist.

#include <windows.h>

#include <string>

#include "engine/Engine.h"

// Where the tasks of one view live.
struct TaskView {
    int type = 0;            // LP_SCHEDULED_TASK or LP_SCHEDULED_TASK_WOW64
    int wow64 = 0;           // selects the 32-bit class registrations
    std::wstring cacheKey;   // below HKEY_LOCAL_MACHINE
    std::wstring folder;     // the "Tasks" folder, no trailing backslash
};
// The native view (wow64 0) or the 32-bit one.
TaskView TaskViewOf(int wow64);

// A task file read whole into the definition: 1 read and parsed, 0 absent or
// no task definition, -1 present but not readable (or too large to read).
// The definition keeps what it held unless the file was read.
class TaskDefinition;
int ReadTaskFile(const std::wstring& path, TaskDefinition& task);

// Stores every enabled task of one view; with resolve, the handler class of
// a COM-handler task is watched and its Indirection row brought up to date.
int ScanScheduledTasks(LoadPointEngine& engine, int resolve, int wow64);
// A "Path" value of a task-cache entry written or deleted, or the entry's
// key deleted.
void HandleTaskCacheChange(LoadPointEngine& engine, const VostrelRegistryEvent& event,
                           LoadPointChangeList& changes);
// A task file created, written or renamed into a "Tasks" folder.
void HandleTaskFileChange(LoadPointEngine& engine, const VostrelFileEvent& event,
                          LoadPointChangeList& changes);

void RegisterTaskFamilies(EngineFamilies& families);
