#include "ProcessMonitor.h"

#include "port/DriverEntries.h"

#include <tlhelp32.h>

#include "TRVUtilities/Accounts.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"

void ProcessMonitor::Init(const TRVUtilities::TRVAppSettings* settings) {
    Init(settings, ReadBrowserPath(), TakeSnapshot());
}

void ProcessMonitor::Init(const TRVUtilities::TRVAppSettings* settings,
                          const std::wstring& browserPath,
                          const std::vector<SnapshotProcess>& snapshot) {
    settings_ = settings;
    browserPath_ = browserPath;
    std::wstring programPath = settings ? settings->GetProgramPath() : std::wstring();
    tessikServicePath_ = programPath + L"\\VostrelTessik.exe";
    tessikControlPath_ = programPath + L"\\VostrelTessikControl.exe";
    // Protection programs already running are not registered: their ids are
    // learned only from creation records.
    for (const SnapshotProcess& p : snapshot) {
        auto [it, inserted] =
            processes_.try_emplace(p.processId, ProcessRecord{p.imagePath, p.owner});
        if (inserted && IsBrowserPath(p.imagePath)) browsers_.insert(p.processId);
    }
}

std::wstring ProcessMonitor::ReadBrowserPath() {
    std::wstring path;
    if (!TRVUtilities::RegReadString(
            HKEY_LOCAL_MACHINE,
            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE", L"", path))
        path.clear();
    return path;
}

std::vector<ProcessMonitor::SnapshotProcess> ProcessMonitor::TakeSnapshot() {
    std::vector<SnapshotProcess> processes;
    TRVUtilities::UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        SnapshotProcess p;
        p.processId = entry.th32ProcessID;
        TRVUtilities::GetProcessOwner(entry.th32ProcessID, p.imagePath, p.owner);
        processes.push_back(std::move(p));
    }
    return processes;
}

void ProcessMonitor::OnProcessEntry(const ProcessEntry& entry) {
    const uint64_t processId = entry.GetSubjectProcessId();
    const std::wstring& imagePath = entry.GetImagePath();
    if (entry.GetState() == PROCESS_CREATED) {
        // A creation record for an id still held: its exit record was missed.
        // The old process loses what it was, protection-program slot included:
        // the new one must not inherit that trust.
        if (processes_.count(processId)) {
            browsers_.erase(processId);
            if (tessikServiceId_ == processId) tessikServiceId_ = 0;
            if (tessikControlId_ == processId) tessikControlId_ = 0;
            processes_.erase(processId);
        }
        processes_[processId] = ProcessRecord{imagePath, entry.GetUser()};
        if (!RegisterTessikProcess(imagePath, processId) && IsBrowserPath(imagePath))
            browsers_.insert(processId);
        return;
    }
    browsers_.erase(processId);
    if (IsTessikProcess(processId)) {
        if (processId == tessikServiceId_)
            tessikServiceId_ = 0;
        else
            tessikControlId_ = 0;
    }
    processes_.erase(processId);
}

const std::wstring& ProcessMonitor::GetProcessPath(uint64_t processId) {
    auto it = processes_.find(processId);
    return it == processes_.end() ? empty_ : it->second.imagePath;
}

const std::wstring& ProcessMonitor::GetProcessUser(uint64_t processId) {
    auto it = processes_.find(processId);
    return it == processes_.end() ? empty_ : it->second.owner;
}

int ProcessMonitor::IsBrowserProcess(uint64_t processId) {
    return browsers_.count(processId) ? 1 : 0;
}

int ProcessMonitor::IsTessikProcess(uint64_t processId) {
    return processId != 0 && (processId == tessikServiceId_ || processId == tessikControlId_);
}

int ProcessMonitor::IsBrowserPath(const std::wstring& path) const {
    return TRVUtilities::CompareNoCaseW(path, browserPath_) == 0;
}

int ProcessMonitor::RegisterTessikProcess(const std::wstring& path, uint64_t processId) {
    uint64_t* slot = nullptr;
    if (TRVUtilities::CompareNoCaseW(path, tessikServicePath_) == 0)
        slot = &tessikServiceId_;
    else if (TRVUtilities::CompareNoCaseW(path, tessikControlPath_) == 0)
        slot = &tessikControlId_;
    if (!slot || *slot != 0) return 0;
    *slot = processId;
    return 1;
}
