// The schtasks form of the Task Scheduler interface.

#include "TaskScheduler.h"

#include <shlobj.h>

#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Process.h"

namespace Pellam::detail {

namespace {

TaskScheduler* g_scheduler = nullptr;

TaskScheduler& SchtasksScheduler() {
    static TaskScheduler instance;
    return instance;
}

}  // namespace

bool IsAcceptableTaskName(const std::wstring& name) {
    if (name.empty()) return false;
    for (const wchar_t c : name) {
        if (c == L'"' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

std::wstring TaskArguments(TaskAction action, const std::wstring& taskName) {
    const wchar_t* verb = L"/Delete /F /TN ";
    if (action == TaskAction::Disable) verb = L"/Change /DISABLE /TN ";
    if (action == TaskAction::Enable) verb = L"/Change /ENABLE /TN ";
    return verb + (L"\"" + taskName + L"\"");
}

TaskRun TaskScheduler::Run(TaskAction action, const std::wstring& taskName) {
    TaskRun run;
    const std::wstring system = TRVUtilities::GetSpecialFolder(CSIDL_SYSTEM);
    if (system.empty() || !IsAcceptableTaskName(taskName)) return run;
    const std::wstring program = TRVUtilities::JoinPath(system, L"schtasks.exe");
    run.started = TRVUtilities::RunProgramAndWait(program, TaskArguments(action, taskName), 0,
                                                  &run.exitCode) == 1;
    return run;
}

TaskScheduler& Tasks() {
    return g_scheduler ? *g_scheduler : SchtasksScheduler();
}

TaskScheduler* SetTaskScheduler(TaskScheduler* scheduler) {
    TaskScheduler* previous = g_scheduler ? g_scheduler : &SchtasksScheduler();
    g_scheduler = scheduler;
    return previous;
}

}  // namespace Pellam::detail
