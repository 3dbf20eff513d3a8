// The scheduled-task family through the Task Scheduler interface: a test
// scheduler keeps each task's state in a key of its own, since the platform's
// schtasks cannot disable a task.

#include "ProtectionTesting.h"
#include "TaskScheduler.h"

using namespace pellamtest;
using Pellam::detail::TaskAction;

namespace {

class SyntheticScheduler : public Pellam::detail::TaskScheduler {
public:
    explicit SyntheticScheduler(std::wstring root) : root_(std::move(root)) {}

    std::wstring KeyOf(const std::wstring& task) const {
        std::wstring name = task;
        for (auto& c : name) {
            if (c == L'\\') c = L'|';
        }
        return root_ + L"\\" + name;
    }
    void Register(const std::wstring& task) {
        SetValue(HKEY_LOCAL_MACHINE, KeyOf(task), L"Enabled", Bytes(REG_DWORD, {1, 0, 0, 0}));
    }
    // 1 enabled, 0 disabled, -1 not registered.
    int State(const std::wstring& task) const {
        const auto value = GetValue(HKEY_LOCAL_MACHINE, KeyOf(task), L"Enabled");
        return value.data.empty() ? -1 : value.data[0];
    }

    Pellam::detail::TaskRun Run(TaskAction action, const std::wstring& task) override {
        ++runs;
        lastArguments = Pellam::detail::TaskArguments(action, task);
        Pellam::detail::TaskRun run;
        run.started = !refuseStart;
        if (!run.started) return run;
        if (State(task) < 0 || (action == TaskAction::Enable && failEnable)) {
            run.exitCode = 1;
            return run;
        }
        run.exitCode = 0;
        if (action == TaskAction::Delete) {
            DeleteTree(HKEY_LOCAL_MACHINE, KeyOf(task));
        } else {
            const BYTE on = action == TaskAction::Enable ? 1 : 0;
            SetValue(HKEY_LOCAL_MACHINE, KeyOf(task), L"Enabled", Bytes(REG_DWORD, {on, 0, 0, 0}));
        }
        return run;
    }

    bool refuseStart = false;
    bool failEnable = false;
    int runs = 0;
    std::wstring lastArguments;

private:
    std::wstring root_;
};

}  // namespace

class TaskFamily : public ProtectionTest {
protected:
    void SetUp() override {
        ProtectionTest::SetUp();
        root_ = L"SOFTWARE\\VostrelTests\\" + name_;
        CleanupKey(HKEY_LOCAL_MACHINE, root_);
        scheduler_ = std::make_unique<SyntheticScheduler>(root_);
        Pellam::detail::SetTaskScheduler(scheduler_.get());
        task_ = L"\\Vendor\\Update Task " + name_;
        scheduler_->Register(task_);
    }
    void TearDown() override {
        Pellam::detail::SetTaskScheduler(nullptr);
        DeleteRestoredEntriesNamed(entry_);
        ProtectionTest::TearDown();
    }
    int AddTask(const std::wstring& displayName, int type = LP_SCHEDULED_TASK) {
        const int key =
            db_->AddLoadPointEntry(type, L"", entry_, L"C:\\Tools\\update.exe /q", displayName);
        EXPECT_GT(key, 0);
        return key;
    }
    std::vector<std::pair<RegistryValue, RegistryValue>> RestoredEntries() {
        return RestoredEntriesNamed(entry_);
    }

    std::wstring root_;
    std::wstring task_;
    std::wstring entry_ = L"Update Task entry";
    std::unique_ptr<SyntheticScheduler> scheduler_;
};

TEST_F(TaskFamily, QuarantineRecordsARestorableRowAndRestoreEnablesTheTask) {
    int quarantineKey = 0;
    ASSERT_EQ(1,
              Pellam::QuarantineLoadPoint(AddTask(task_, LP_SCHEDULED_TASK_WOW64), &quarantineKey))
        << Pellam::GetLastError();
    EXPECT_EQ(L"/Change /DISABLE /TN \"" + task_ + L"\"", scheduler_->lastArguments);
    EXPECT_EQ(0, scheduler_->State(task_));
    EXPECT_EQ(1, QuarantineRows());
    EXPECT_EQ(L"", RestoreGuidOf(quarantineKey));
    EXPECT_TRUE(RestoredEntries().empty());

    ASSERT_EQ(1, Pellam::RestoreLoadPoint(quarantineKey)) << Pellam::GetLastError();
    EXPECT_EQ(L"/Change /ENABLE /TN \"" + task_ + L"\"", scheduler_->lastArguments);
    EXPECT_EQ(1, scheduler_->State(task_));
    EXPECT_EQ(0, QuarantineRows());
    // The protection service is told that the task's return is wanted.
    const auto restored = RestoredEntries();
    ASSERT_EQ(1u, restored.size());
    EXPECT_EQ(Bytes(REG_DWORD, {LP_SCHEDULED_TASK_WOW64, 0, 0, 0}), restored[0].first);
    EXPECT_EQ(Pellam::detail::StringValue(L"C:\\Tools\\update.exe /q"), restored[0].second);

    // Quarantined again after someone enabled it: disabled, and its one row
    // still restores it.
    const int again = AddTask(task_);
    ASSERT_EQ(1, Pellam::QuarantineLoadPoint(again, &quarantineKey));
    scheduler_->Register(task_);
    int second = -2;
    EXPECT_EQ(1, Pellam::QuarantineLoadPoint(again, &second));
    EXPECT_EQ(-2, second);
    EXPECT_EQ(0, scheduler_->State(task_));
    EXPECT_EQ(1, QuarantineRows());
    ASSERT_EQ(1, Pellam::RestoreLoadPoint(quarantineKey));
    EXPECT_EQ(1, scheduler_->State(task_));

    EXPECT_EQ(1, Pellam::RemoveLoadPoint(AddTask(task_)));
    EXPECT_EQ(L"/Delete /F /TN \"" + task_ + L"\"", scheduler_->lastArguments);
    EXPECT_EQ(-1, scheduler_->State(task_));
}

TEST_F(TaskFamily, FailuresOfTheSchedulerGiveTheirTexts) {
    const int key = AddTask(task_);
    scheduler_->refuseStart = true;
    EXPECT_EQ(0, Pellam::QuarantineLoadPoint(key, nullptr));
    EXPECT_EQ(L"Unable to quarantine entry [1].", Pellam::GetLastError());
    EXPECT_EQ(0, Pellam::RemoveLoadPoint(key));
    EXPECT_EQ(L"Unable to delete entry [1].", Pellam::GetLastError());
    scheduler_->refuseStart = false;

    const int missing = AddTask(L"\\Vendor\\Gone " + name_);
    EXPECT_EQ(0, Pellam::QuarantineLoadPoint(missing, nullptr));
    EXPECT_EQ(L"Unable to quarantine entry [2]: 1", Pellam::GetLastError());
    EXPECT_EQ(0, Pellam::RemoveLoadPoint(missing));
    EXPECT_EQ(L"Unable to delete entry [2]: 1", Pellam::GetLastError());
    EXPECT_EQ(0, QuarantineRows());

    // A restore that cannot enable the task keeps its row.
    int quarantineKey = 0;
    ASSERT_EQ(1, Pellam::QuarantineLoadPoint(key, &quarantineKey));
    scheduler_->failEnable = true;
    EXPECT_EQ(0, Pellam::RestoreLoadPoint(quarantineKey));
    EXPECT_EQ(L"Unable to restore entry [2]: 1", Pellam::GetLastError());
    EXPECT_EQ(1, QuarantineRows());
    EXPECT_EQ(0, scheduler_->State(task_));
    EXPECT_TRUE(RestoredEntries().empty());
    scheduler_->failEnable = false;
    ASSERT_EQ(1, Pellam::RestoreLoadPoint(quarantineKey));
}

TEST_F(TaskFamily, AQuarantineWithoutItsRowEnablesTheTaskAgain) {
    Exec("CREATE TRIGGER no_rows BEFORE INSERT ON Quarantine BEGIN SELECT RAISE(ABORT, 'x'); END");
    int quarantineKey = -4;
    EXPECT_EQ(0, Pellam::QuarantineLoadPoint(AddTask(task_), &quarantineKey));
    EXPECT_EQ(-4, quarantineKey);
    EXPECT_NE(std::wstring::npos, Pellam::GetLastError().find(L"Unable to add quarantine entry"));
    EXPECT_EQ(1, scheduler_->State(task_));
    EXPECT_EQ(L"/Change /ENABLE /TN \"" + task_ + L"\"", scheduler_->lastArguments);
    // When even that fails, the text says the task stays disabled.
    scheduler_->failEnable = true;
    EXPECT_EQ(0, Pellam::QuarantineLoadPoint(AddTask(task_), nullptr));
    EXPECT_NE(std::wstring::npos, Pellam::GetLastError().find(L"stays disabled"));
    Exec("DROP TRIGGER no_rows");
}

TEST_F(TaskFamily, NamesThatCouldLeaveTheirArgumentAreNeverRun) {
    const std::wstring bad[] = {L"", L"\\a\" /TN \"\\b", L"\\a\rb", L"\\tab\there", L"\\del\x7f"};
    EXPECT_FALSE(Pellam::detail::IsAcceptableTaskName(std::wstring(L"\\nul\0x", 6)));
    for (const auto& name : bad) {
        SCOPED_TRACE(testing::PrintToString(name));
        EXPECT_FALSE(Pellam::detail::IsAcceptableTaskName(name));
        const int key = AddTask(name);
        EXPECT_EQ(0, Pellam::QuarantineLoadPoint(key, nullptr));
        EXPECT_EQ(0u, Pellam::GetLastError().rfind(L"Unable to quarantine entry: ", 0));
        EXPECT_EQ(0, Pellam::RemoveLoadPoint(key));
    }
    EXPECT_EQ(0, scheduler_->runs);
    EXPECT_EQ(0, QuarantineRows());
    // The system's form refuses them as well, without starting anything.
    Pellam::detail::TaskScheduler system;
    EXPECT_FALSE(system.Run(TaskAction::Disable, L"\\a\" /F").started);
    EXPECT_TRUE(Pellam::detail::IsAcceptableTaskName(L"\\Vendor\\Update Task (1) – ß"));
}

// The system's form runs the system folder's schtasks.exe: an unknown task
// ends with a failure code, not with "not started".
TEST_F(TaskFamily, SystemSchedulerStartsSchtasksByFullPath) {
    Pellam::detail::TaskScheduler system;
    const auto run = system.Run(TaskAction::Delete, L"\\VostrelNoSuchTask " + name_);
    EXPECT_TRUE(run.started);
    EXPECT_NE(0u, run.exitCode);
}
