// The scheduled-task family: a quarantined task stays registered and is
// disabled through the Task Scheduler; nothing is copied. A restored task is
// announced on the restored-entry list, so that the protection service lets
// its re-appearance pass.

#include "Families.h"
#include "Library.h"
#include "TRVUtilities/Files.h"
#include "TaskScheduler.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace Pellam::detail {

namespace {

const wchar_t kRestoredEntriesKey[] =
    L"SOFTWARE\\Kelmar Verozaru\\Vostrel\\{3B4D7290-2304-4f7e-855B-818CD595A47F}";

// Runs the action; on failure sets "<what> [1]." (not started) or
// "<what> [2]: <exit code>" and returns false. A name that cannot be passed
// safely is refused before anything runs.
bool RunTaskAction(TaskAction action, const std::wstring& taskName, const std::wstring& what) {
    if (!IsAcceptableTaskName(taskName)) {
        SetLastErrorText(what + L": the task name is empty or holds a quote or control character.");
        return false;
    }
    const TaskRun run = Tasks().Run(action, taskName);
    if (!run.started) {
        SetLastErrorText(what + L" [1].");
        return false;
    }
    if (run.exitCode != 0) {
        SetLastErrorText(what + L" [2]: " + Decimal(run.exitCode));
        return false;
    }
    return true;
}

}  // namespace

int QuarantineScheduledTask(const LoadPointResultTable& table, int* quarantineKey) {
    VostrelDatabase* db = Database();
    if (!db) return 0;
    const std::wstring name = table.GetDisplayName(0);
    if (!RunTaskAction(TaskAction::Disable, name, L"Unable to quarantine entry")) return 0;
    // A task whose row stands already (enabled again since) is only
    // disabled again: its row still restores it.
    if (IsLoadPointQuarantined(table, nullptr)) return 1;
    const int newKey = db->AddQuarantineEntry(table, L"");
    if (newKey <= 0) {
        // Without its row the task could never be restored: put it back in
        // effect rather than leave it disabled with no record.
        const std::wstring text =
            L"Unable to add quarantine entry. Load point key = " + Decimal(table.GetKey(0));
        if (!RunTaskAction(TaskAction::Enable, name, L"Unable to restore entry")) {
            SetLastErrorText(text + L" The task stays disabled: " + Pellam::GetLastError());
        } else {
            SetLastErrorText(text);
        }
        return 0;
    }
    if (quarantineKey) *quarantineKey = newKey;
    return 1;
}

int RemoveScheduledTask(const LoadPointResultTable& table) {
    return RunTaskAction(TaskAction::Delete, table.GetDisplayName(0), L"Unable to delete entry")
               ? 1
               : 0;
}

int RestoreScheduledTask(const QuarantineResultTable& row) {
    VostrelDatabase* db = Database();
    if (!db) return 0;
    const bool began = db->BeginTransaction() == 1;
    const bool back =
        RunTaskAction(TaskAction::Enable, row.GetDisplayName(0), L"Unable to restore entry");
    return FinishRestore(*db, began, row.GetKey(0), back);
}

int RecordRestoredEntry(int type, const std::wstring& name, const std::wstring& command) {
    const std::wstring path =
        std::wstring(kRestoredEntriesKey) + L"\\" + TRVUtilities::NewGuidText();
    TRVUtilities::UniqueRegKey key;
    if (Registry().CreateKey(HKEY_LOCAL_MACHINE, path, key, nullptr) != ERROR_SUCCESS) return 0;
    RegistryValue typeValue;
    typeValue.type = REG_DWORD;
    const DWORD number = static_cast<DWORD>(type);
    const auto* bytes = reinterpret_cast<const BYTE*>(&number);
    typeValue.data.assign(bytes, bytes + sizeof(number));
    Registry().SetValue(key.get(), L"Type", typeValue);
    Registry().SetValue(key.get(), L"Name", StringValue(name));
    Registry().SetValue(key.get(), L"Command", StringValue(command));
    return 1;
}

}  // namespace Pellam::detail
