// The control panel with both services running: the logging service on the
// stand-in driver, which replays records the test writes as its story goes
// on (the processes it names are real ones), and the protection service in
// its Lockdown profile, which quarantines every change it cannot approve.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleSecrets/ConsoleSecrets.h"
#include "ControlProgramTesting.h"
#include "LoggerTestUtil.h"
#include "port/RecordParser.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/ServerAddress.h"
#include "fixtures/RecordFixtures.h"
#include "resource.h"
#include "standins/HttpStandin.h"
#include "standins/TarvoConsole.h"
#include "testsupport/TestSupport.h"

using namespace controltest;

namespace {

const wchar_t kLoggerService[] = L"Vostrel";
const wchar_t kTessikService[] = L"VostrelTessik";
const std::wstring kNativeRunKey =
    L"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring InBin(const std::wstring& name) {
    return testsupport::ProgramDir() + L"\\" + name;
}

// The copy of the control panel signed by a test publisher that is not the
// maker (tests/sign-control-copy.sh): the logging service records its
// signature, so the protection service may approve what it changes, but
// only through the restored-entry list.
std::wstring SignedControlPanel() {
    return InBin(L"control-signed\\VostrelTessikControl.exe");
}

// Waits for the condition against the clock, not by counting pauses (a check
// that itself waits on the database would stretch a counted wait without
// bound). The deadline holds on a slow two-core machine running the whole
// suite: the services start, survey and judge meanwhile.
template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(180)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return predicate();
}

// Records as the driver writes them: a value set to a REG_SZ text, a value
// deleted, a process created or ended.
std::string SetRunValue(const std::wstring& name, const std::wstring& data, DWORD pid) {
    return fixtures::Record(Lookout::kRegistrySetValue, REG_SZ, 0, pid, 1,
                            fixtures::RegistryData(kNativeRunKey, name, fixtures::Utf16(data)));
}
std::string DeleteRunValue(const std::wstring& name, DWORD pid) {
    return fixtures::Record(Lookout::kRegistryDeleteValue, REG_SZ, 0, pid, 1,
                            fixtures::RegistryData(kNativeRunKey, name, std::string()));
}
std::string ProcessRecord(uint32_t code, DWORD pid) {
    return fixtures::Record(code, 0, pid, pid, 1);
}

class ControlEndToEnd : public ControlProgram {
protected:
    void SetUp() override {
        // Both services write their own values into the product key; it is
        // put back as it was when the test ends.
        productKey_ =
            std::make_unique<testsupport::KeyKeptAside>(L"SOFTWARE\\Kelmar Verozaru\\Vostrel");
        ASSERT_TRUE(productKey_->Kept());
        RemoveServices();
        ControlProgram::SetUp();
        target_ = files_ / L"evil.exe";
        ASSERT_TRUE(CopyFileW(InBin(L"testsupport_child.exe").c_str(), target_.c_str(), FALSE));
        command_ = L"\"" + target_ + L"\" -start";
    }

    void TearDown() override {
        RemoveServices();
        standIn_.reset();
        for (const std::wstring& name : burst_)
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kRunKey.c_str(), name.c_str());
        ControlProgram::TearDown();
        productKey_.reset();
    }

    // Also before the test: an installation left by a broken run is an
    // automatic service that the prefix would start on its next start.
    void RemoveServices() {
        EXPECT_TRUE(testsupport::StopAndDeleteService(kTessikService));
        EXPECT_TRUE(testsupport::StopAndDeleteService(kLoggerService));
        // The logging service's own removal also takes the driver's entry.
        EXPECT_EQ(0, testsupport::RunProgramIn(L"\"" + InBin(L"VostrelLogger.exe") + L"\" -r",
                                               files_.Path()));
        EXPECT_FALSE(testsupport::QueryServiceConfig(L"VostrelLookout").found);
    }

    // Installs both services, the logging service on a stand-in that
    // follows the test's records, waits for its first full scan, then starts
    // the protection service in Lockdown and waits until it reads changes.
    void StartServices() {
        ASSERT_EQ(0, testsupport::RunProgramIn(L"\"" + InBin(L"VostrelLogger.exe") + L"\" -i",
                                               files_.Path()));
        ASSERT_EQ(0, testsupport::RunProgramIn(L"\"" + InBin(L"VostrelTessik.exe") + L"\" -i",
                                               files_.Path()));
        // Both installations name the build folder; the quarantine folder
        // lies below the test's own.
        WriteValue(settings_.GetKeyPath(), L"ProgramPath", REG_SZ, program_.Path() + L'\0');
        WriteDword(L"TessikProfile", 1);
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, settings_.GetKeyPath().c_str(),
                           L"LastChangeEventKey");

        standIn_ =
            std::make_unique<loggertest::StandIn>(standInDir_, batches_, L"--follow --timeout 600");
        ASSERT_TRUE(standIn_->Started());
        WriteValue(settings_.GetKeyPath(), L"LookoutStandInPipe", REG_SZ, standIn_->pipe + L'\0');
        ASSERT_TRUE(StartAndWait(kLoggerService));
        ASSERT_EQ(
            0, testsupport::RunProgram(
                   L"\"" + InBin(L"logger_helper_MainRoadReport.exe") + L"\" --wait-scan", 120000));

        const std::wstring tessikLog = settings_.GetLogFolder() + L"\\VostrelTessik_Log.txt";
        DeleteFileW(tessikLog.c_str());
        ASSERT_TRUE(StartAndWait(kTessikService));
        // Its loop's first line comes once it has read the newest change
        // event: every change recorded from here on is dispatched.
        const std::string line = Utf16Bytes(L"Lost connection to Tarvo.");
        ASSERT_TRUE(WaitUntil([&] {
            return testsupport::ReadFileBytes(tessikLog).find(line) != std::string::npos;
        })) << "the protection service did not start its loop";
    }

    static bool StartAndWait(const wchar_t* name) {
        TRVUtilities::UniqueServiceHandle manager(
            OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        TRVUtilities::UniqueServiceHandle service(
            OpenServiceW(manager.get(), name, SERVICE_START | SERVICE_QUERY_STATUS));
        return service && StartServiceW(service.get(), 0, nullptr) &&
               testsupport::WaitServiceState(name, SERVICE_RUNNING);
    }

    static std::string Utf16Bytes(const std::wstring& text) {
        return std::string(reinterpret_cast<const char*>(text.data()),
                           text.size() * sizeof(wchar_t));
    }

    void WriteDword(const wchar_t* name, DWORD value) {
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, settings_.GetKeyPath().c_str(),
                                                 name, REG_DWORD, &value, sizeof(value)));
    }

    // Hands the records to the stand-in as one batch, followed by an empty
    // one: once that has gone out, the service has read the records (it
    // asks for the next batch only after decoding the last).
    void Replay(const std::vector<std::string>& records) {
        ReplayBatch batch;
        for (const std::string& record : records) {
            batch.bytes += record;
            ++batch.count;
        }
        batches_.push_back(batch);
        batches_.push_back(ReplayBatch{});
        ASSERT_TRUE(standIn_->Follow(batches_));
        ASSERT_TRUE(standIn_->WaitServed(60000)) << "the logging service read no records";
    }

    // The LoadPoints key of a Run value of the test's own, 0 without a row.
    int LoadPointOf(const std::wstring& name) {
        LoadPointResultTable table;
        if (!Open()->FindLoadPointEntry(LP_RUN, L"", name, table) || !table.HasRows()) return 0;
        return table.GetKey(0);
    }

    // Change events of one load point as "process,type" (process as 0 or
    // "P" for a recorded acting process).
    Strings EventsOfLoadPoint(int key) {
        Strings events;
        ChangeEventResultTable table;
        Open()->RequestChangeEvents(table);
        for (int i = 0; i < static_cast<int>(table.GetRowCount()); ++i) {
            if (table.GetLoadPointKey(i) != key) continue;
            const int process = table.GetProcessEntryKey(i);
            events.push_back((process > 0 ? std::wstring(L"P") : std::to_wstring(process)) + L"," +
                             std::to_wstring(table.GetEventType(i)));
        }
        return events;
    }

    // The acting process of a load point's newest change event of a type.
    std::wstring ActingProgram(int loadPoint, int type, std::wstring* signer) {
        auto db = Open();
        ChangeEventResultTable events;
        db->RequestChangeEvents(events);
        int process = 0;
        for (int i = 0; i < static_cast<int>(events.GetRowCount()); ++i) {
            if (events.GetLoadPointKey(i) == loadPoint && events.GetEventType(i) == type)
                process = events.GetProcessEntryKey(i);
        }
        ProcessResultTable processes;
        DigitalSignatureResultTable signatures;
        if (process < 1 || !db->FindProcessEntryWithSignature(process, processes, signatures))
            return std::wstring();
        if (signer && signatures.GetRowCount() > 0) *signer = signatures.GetSignerName(0);
        return processes.GetProcessPath(0);
    }

    // A run of the signed control panel whose process the stand-in reports
    // before the program does anything (the logging service learns a program
    // from its living process), as the driver would: started suspended, let
    // go by Finish.
    struct SignedPanel {
        SignedPanel(ControlEndToEnd& test, const std::wstring& arguments,
                    const std::wstring& program = SignedControlPanel()) {
            STARTUPINFOW si{};
            si.cb = sizeof(si);
            PROCESS_INFORMATION pi{};
            std::wstring line = L"\"" + program + L"\" " + arguments;
            EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                                       CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &si,
                                       &pi));
            process.reset(pi.hProcess);
            thread.reset(pi.hThread);
            pid = pi.dwProcessId;
            if (process) test.Replay({ProcessRecord(Lookout::kProcessCreated, pid)});
        }
        ~SignedPanel() {
            if (process && WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0)
                TerminateProcess(process.get(), 9);
        }
        void Resume() {
            if (thread) ResumeThread(thread.get());
        }
        // Its exit code, or -1 when it did not end in time.
        int Finish() {
            if (!process) return -1;
            Resume();
            if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) return -1;
            DWORD code = 0;
            GetExitCodeProcess(process.get(), &code);
            return static_cast<int>(code);
        }
        TRVUtilities::UniqueHandle process, thread;
        DWORD pid = 0;
    };

    int ReasonOf(int quarantineKey) {
        QuarantineResultTable row;
        if (!Open()->FindQuarantineEntry(quarantineKey, row)) return -1;
        return row.GetReason(0);
    }
    // Suspicious, malicious or by the profile: the service's, not the user's.
    static bool IsProfileReason(int reason) { return reason == 1 || reason == 2 || reason == 5; }

    // The types of the evaluation alerts of a load point (1 judged, 6 approved).
    Strings EvaluationAlerts(int loadPoint) {
        Strings types;
        const std::wstring key = std::to_wstring(loadPoint) + L",";
        for (const std::wstring& alert : Alerts()) {
            if ((alert.rfind(L"1:", 0) == 0 || alert.rfind(L"6:", 0) == 0) &&
                alert.compare(2, key.size(), key) == 0)
                types.push_back(alert.substr(0, 1));
        }
        return types;
    }

    static void DeleteValue(const std::wstring& path, const std::wstring& name) {
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str());
    }

    std::unique_ptr<testsupport::KeyKeptAside> productKey_;
    testsupport::TempDir files_;
    testsupport::TempDir standInDir_;
    std::unique_ptr<loggertest::StandIn> standIn_;
    std::vector<ReplayBatch> batches_;
    std::wstring target_, command_;
    std::vector<std::wstring> burst_;
};

}  // namespace

TEST_F(ControlEndToEnd, AnEntryTheServiceQuarantinedAndThePanelRestoresStaysRestored) {
    StartServices();
    if (HasFatalFailure()) return;

    // An unknown process adds a Run value: the service quarantines it.
    WriteValue(kRunKey, runName_, REG_SZ, command_ + L'\0');
    Replay({SetRunValue(runName_, command_, 0)});
    ASSERT_TRUE(WaitUntil([&] { return Quarantined().size() == 1; }));
    const int first = LoadPointOf(runName_);
    ASSERT_GT(first, 0);
    const int q = QuarantineKeyOf(first);
    ASSERT_GT(q, 0);
    EXPECT_EQ(RunValue(), RegValue{});
    // The service writes the record first, then its reason and its change
    // event: the record alone does not mean it is done.
    EXPECT_TRUE(WaitUntil([&] { return EventsOfLoadPoint(first).size() >= 2; }));
    EXPECT_EQ(EventsOfLoadPoint(first), (Strings{L"P,13", L"0,3"}));
    EXPECT_TRUE(IsProfileReason(ReasonOf(q))) << ReasonOf(q);

    // The driver reports the service's deletion; the history drops the row.
    Replay({DeleteRunValue(runName_, 0)});
    ASSERT_TRUE(WaitUntil([&] { return LoadPointOf(runName_) == 0; }));

    // The control panel restores it.
    SignedPanel panel(*this, L"-restore " + std::to_wstring(q));
    ASSERT_EQ(panel.Finish(), kExitDone);
    EXPECT_EQ(RunValue(), (RegValue{REG_SZ, command_ + L'\0'}));
    EXPECT_EQ(RestoredItems().size(), 1u);
    Replay({SetRunValue(runName_, command_, panel.pid),
            ProcessRecord(Lookout::kProcessExited, panel.pid)});

    // The service judges the returned entry: approved through the list,
    // whose item it uses up, and left where it is.
    int second = 0;
    ASSERT_TRUE(WaitUntil([&] {
        second = LoadPointOf(runName_);
        return second > 0 && EventsOfLoadPoint(second).size() >= 2;
    })) << "the protection service did not judge the restored entry";
    EXPECT_EQ(EventsOfLoadPoint(second), (Strings{L"P,13", L"0,0"}));
    std::wstring signer;
    EXPECT_EQ(0, _wcsicmp(ActingProgram(second, EVENT_LP_ADDED, &signer).c_str(),
                          SignedControlPanel().c_str()));
    EXPECT_EQ(signer, L"Brannock Test Software Ltd.");
    EXPECT_EQ(RestoredItems().size(), 0u);
    EXPECT_EQ(Quarantined(), Strings{});
    EXPECT_EQ(RunValue(), (RegValue{REG_SZ, command_ + L'\0'}));
    EXPECT_EQ(EvaluationAlerts(second), (Strings{L"6"}));  // approved
    const Strings events = Events();
    EXPECT_NE(std::find(events.begin(), events.end(), std::to_wstring(q) + L",0,12"), events.end());

    // Once only: the same entry put back again by the same signed program,
    // with no item left in the list, is judged like any new one.
    DeleteValue(kRunKey, runName_);
    Replay({DeleteRunValue(runName_, 0)});
    ASSERT_TRUE(WaitUntil([&] { return LoadPointOf(runName_) == 0; }));
    SignedPanel again(*this, L"-restore 2147483647");  // refused: writes nothing
    WriteValue(kRunKey, runName_, REG_SZ, command_ + L'\0');
    Replay({SetRunValue(runName_, command_, again.pid)});
    EXPECT_EQ(again.Finish(), kExitRefused);
    ASSERT_TRUE(WaitUntil([&] { return Quarantined().size() == 1; }));
    const int third = LoadPointOf(runName_);
    EXPECT_TRUE(WaitUntil([&] { return EventsOfLoadPoint(third).size() >= 2; }));
    EXPECT_EQ(EventsOfLoadPoint(third), (Strings{L"P,13", L"0,3"}));
    EXPECT_TRUE(IsProfileReason(ReasonOf(QuarantineKeyOf(third))));
    EXPECT_EQ(EvaluationAlerts(third), (Strings{L"1"}));  // not approved
    EXPECT_EQ(RunValue(), RegValue{});
}

TEST_F(ControlEndToEnd, AQuarantineWhileTheServiceEvaluatesABurstCompletesWithTheUsersReason) {
    // The panel's entry is in the history already, before the services run.
    const int k = AddRunEntry(L"");
    const std::wstring K = std::to_wstring(k);
    StartServices();
    if (HasFatalFailure()) return;

    constexpr int kBurst = 100;
    std::vector<std::string> records;
    for (int i = 0; i < kBurst; ++i) {
        burst_.push_back(runName_ + L"-burst" + std::to_wstring(i));
        WriteValue(kRunKey, burst_.back(), REG_SZ, command_ + L'\0');
        records.push_back(SetRunValue(burst_.back(), command_, 0));
    }
    Replay(records);
    // Judged: the service has written its row (no action, quarantined or
    // removed) for the load point; nothing else in the history is judged.
    auto judged = [&] {
        std::set<int> keys;
        ChangeEventResultTable table;
        Open()->RequestChangeEvents(table);
        for (int i = 0; i < static_cast<int>(table.GetRowCount()); ++i) {
            const int type = table.GetEventType(i);
            if (table.GetLoadPointKey(i) != k && table.GetProcessEntryKey(i) == 0 &&
                (type == EVENT_LP_REFRESH || type == EVENT_LP_QUARANTINED ||
                 type == EVENT_LP_REMOVED))
                keys.insert(table.GetLoadPointKey(i));
        }
        return static_cast<int>(keys.size());
    };
    ASSERT_TRUE(WaitUntil([&] { return judged() > 0; }));

    EXPECT_EQ(Run(L"-quarantine " + K), kExitDone);
    // The service was still at work when the control panel had done.
    const int judgedMeanwhile = judged();
    EXPECT_LT(judgedMeanwhile, kBurst);
    const Strings panelRows = EventsOfLoadPoint(k);
    EXPECT_EQ(panelRows, (Strings{L"0,0", L"0,11"}));
    const int q = QuarantineKeyOf(k);
    ASSERT_GT(q, 0);
    EXPECT_EQ(RunValue(), RegValue{});

    ASSERT_TRUE(WaitUntil([&] { return judged() == kBurst; }))
        << judged() << " of " << kBurst << " judged";
    // The service's work on the burst did not touch the user's quarantine,
    // nor act on the entry (its rows have no process; the logging service
    // may record the value's deletion, which is the driver's to report).
    EXPECT_EQ(ReasonOf(q), 3);
    Strings withoutProcess;
    for (const std::wstring& event : EventsOfLoadPoint(k))
        if (event.rfind(L"0,", 0) == 0) withoutProcess.push_back(event);
    EXPECT_EQ(withoutProcess, panelRows);
}

namespace {

const wchar_t kControlTitle[] = L"ヴォストレル テシック コントロール";
const std::wstring kNativeProductKey = L"\\REGISTRY\\MACHINE\\SOFTWARE\\Kelmar Verozaru\\Vostrel";

std::string SetProductValue(const std::wstring& name, const std::wstring& data, DWORD pid) {
    return fixtures::Record(Lookout::kRegistrySetValue, REG_SZ, 0, pid, 1,
                            fixtures::RegistryData(kNativeProductKey, name, fixtures::Utf16(data)));
}
std::string DeleteProductValue(const std::wstring& name, DWORD pid) {
    return fixtures::Record(Lookout::kRegistryDeleteValue, REG_SZ, 0, pid, 1,
                            fixtures::RegistryData(kNativeProductKey, name, std::string()));
}

class ControlConsoleEndToEnd : public ControlEndToEnd {
protected:
    void SetUp() override {
        ControlEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        console_ = std::make_unique<standins::HttpStandin>(std::vector<std::string>{"localhost"});
        ASSERT_TRUE(console_->Started()) << console_->Error();
        tarvo_ = std::make_unique<standins::TarvoConsole>(*console_);
        ASSERT_TRUE(tarvo_->Ready());
    }
    void TearDown() override {
        tarvo_.reset();
        console_.reset();
        ControlEndToEnd::TearDown();
    }

    // An attached computer as the service keeps it, the console at the
    // stand-in, and the maker's certificate pinned (the product key is the
    // test's own while it runs).
    void Attach() {
        const std::wstring key = settings_.GetKeyPath();
        WriteValue(key, TRVUtilities::ServerValue::Console, REG_SZ,
                   console_->Host("localhost") + L'\0');
        ConsoleSecrets secrets(key);
        ASSERT_EQ(1, secrets.Write(ConsoleSecrets::ClientUid, L"uid-e2e"));
        ASSERT_EQ(1, secrets.Write(ConsoleSecrets::AccountUid, L"acct-e2e"));
        WriteValue(key, kTarvoUidValue, REG_SZ, std::wstring(kTarvoAttachedMarker) + L'\0');
        WriteValue(key, kTarvoNameValue, REG_SZ, std::wstring(L"ケルマー商事") + L'\0');
        WriteDword(kTarvoAccessValue, 1);
        std::string pin = testsupport::ReadFileBytes(testsupport::ProgramDir() +
                                                     L"\\..\\maker-pin.txt");
        while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
        ASSERT_FALSE(pin.empty()) << "the build wrote no maker pin";
        WriteValue(key, L"PublisherPins", REG_MULTI_SZ,
                   std::wstring(pin.begin(), pin.end()) + L'\0' + L'\0');
        // The service's first connect fails, so that its loop starts with the
        // line StartServices waits for; the drop needs no connection.
        ASSERT_TRUE(tarvo_->Fault("drop"));
    }

    // A control panel from `program` (its process reported to the logging
    // service before it starts) opens its dialog; the user detaches on the
    // console page, answers Yes and cancels the dialog. The driver then
    // reports the deletion of tarvo_uid by that process.
    void DetachThrough(const std::wstring& program) {
        SignedPanel panel(*this, L"", program);
        panel.Resume();
        HWND dialog = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (dialog = testsupport::FindProgramWindow(panel.pid, kControlTitle)) != nullptr; }))
            << "no dialog";
        // Its pages in the order they were made: profile, the one without a
        // tab, console.
        HWND tabs = GetDlgItem(dialog, IDC_TABS);
        HWND page = nullptr;
        for (int i = 0; i < 3; ++i) page = FindWindowExW(tabs, page, L"#32770", nullptr);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_TARVO_REMOVE)));
        PostMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_TARVO_REMOVE, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(page, IDC_TARVO_REMOVE)));
        HWND question = nullptr;
        ASSERT_TRUE(WaitUntil(
            [&] { return (question = testsupport::FindProgramWindow(panel.pid, kControlTitle, dialog)) != nullptr; }))
            << "no question";
        PostMessageW(question, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
        ASSERT_TRUE(WaitUntil([&] { return !HasMarker(); })) << "tarvo_uid was not deleted";
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        EXPECT_EQ(panel.Finish(), kExitDone);
        Replay({DeleteProductValue(kTarvoUidValue, panel.pid),
                ProcessRecord(Lookout::kProcessExited, panel.pid)});
    }

    bool HasMarker() {
        return ReadValue(settings_.GetKeyPath(), kTarvoUidValue).type != REG_NONE;
    }
    std::wstring SealedClient() {
        std::wstring uid;
        return ConsoleSecrets(settings_.GetKeyPath()).Read(ConsoleSecrets::ClientUid, uid)
                   ? uid
                   : L"<none>";
    }
    size_t Drops() {
        size_t drops = 0;
        for (const standins::ConsoleRecord& record : tarvo_->Records())
            if (record.action == "7" && record.Field("uid") == "uid-e2e") ++drops;
        return drops;
    }
    Strings DetachAlerts() {
        Strings alerts;
        for (const std::wstring& alert : Alerts())
            if (alert.rfind(L"12:", 0) == 0) alerts.push_back(alert);
        return alerts;
    }

    std::unique_ptr<standins::HttpStandin> console_;
    std::unique_ptr<standins::TarvoConsole> tarvo_;
};

}  // namespace

TEST_F(ControlConsoleEndToEnd, OnlyTheMakersControlPanelDetachesTheComputer) {
    if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)";
    Attach();
    if (HasFatalFailure()) return;
    StartServices();
    if (HasFatalFailure()) return;

    // A copy without the maker's signature: the service puts the marker back
    // and keeps the computer attached.
    DetachThrough(InBin(L"control-unsigned\\VostrelTessikControl.exe"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return HasMarker(); })) << "the identity was not restored";
    EXPECT_EQ(ReadValue(settings_.GetKeyPath(), kTarvoUidValue),
              (RegValue{REG_SZ, std::wstring(kTarvoAttachedMarker) + L'\0'}));
    EXPECT_EQ(SealedClient(), L"uid-e2e");
    EXPECT_EQ(Drops(), 0u);
    EXPECT_EQ(DetachAlerts(), Strings{});
    // The driver reports the service's own write back.
    Replay({SetProductValue(kTarvoUidValue, kTarvoAttachedMarker, 0)});

    // The maker's control panel: the service drops the computer at the
    // console and records a detach by the user.
    DetachThrough(InBin(L"VostrelTessikControl.exe"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return DetachAlerts().size() == 1; })) << "no detach alert";
    EXPECT_EQ(DetachAlerts(), (Strings{L"12:1,0,0:ケルマー商事||"}));
    EXPECT_EQ(Drops(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return SealedClient() == L"<none>"; }));
    EXPECT_FALSE(HasMarker());
    EXPECT_EQ(ReadValue(settings_.GetKeyPath(), kTarvoNameValue), RegValue{});
}
