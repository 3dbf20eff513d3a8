#pragma once
// The Task Scheduler behind one small interface. The library's form runs the
// system folder's schtasks.exe (by full path, so that no program of that name
// elsewhere is started) and waits for it; tests put in a form that keeps the
// tasks' state in keys of their own, since the platform's schtasks cannot
// disable a task.

#include <windows.h>

#include <string>

namespace Pellam::detail {

// How one run went: whether the program started, and its exit code.
struct TaskRun {
    bool started = false;
    DWORD exitCode = 1;
};

enum class TaskAction { Disable, Enable, Delete };

class TaskScheduler {
public:
    virtual ~TaskScheduler() = default;
    // Carries out the action on the named task. The name has passed
    // IsAcceptableTaskName.
    virtual TaskRun Run(TaskAction action, const std::wstring& taskName);
};

// The interface the operations use: the schtasks form unless a test put
// another in place.
TaskScheduler& Tasks();
// Puts another form in place (null: the schtasks form again); returns the
// one in use before. For tests only.
TaskScheduler* SetTaskScheduler(TaskScheduler* scheduler);

// A task name that can be passed as one quoted argument: not empty, and no
// double quote or control character (either would let the name end the
// argument or carry a second one).
bool IsAcceptableTaskName(const std::wstring& name);

// The argument text of an action: "/Change /DISABLE /TN ", "/Change /ENABLE
// /TN " or "/Delete /F /TN ", then the name in double quotes.
std::wstring TaskArguments(TaskAction action, const std::wstring& taskName);

}  // namespace Pellam::detail
