// Download origin: following a browser download from the tracker key to the
// file it writes, tagging that file, and the Browser Helper Objects watchers.

#include "DownloadTracker.h"

#include <cwchar>
#include <vector>

#include "port/DriverEntries.h"
#include "engine/Engine.h"
#include "engine/LoadPointTypesLogger.h"
#include "engine/ProcessMonitor.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Text.h"

using TRVUtilities::IsEqualNoCase;
using TRVUtilities::UniqueFile;
using TRVUtilities::UniqueHandle;

namespace {

constexpr const wchar_t* kBhoKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
constexpr const wchar_t* kBhoKeyWow64 =
    L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
constexpr DWORD kWatcherWaitMs = 5000;

// The calling thread acts with the rights of a process's user until the
// object ends; the service's own rights come back with it.
class ProcessUserImpersonation {
public:
    explicit ProcessUserImpersonation(std::uint64_t processId) {
        UniqueHandle process(
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId)));
        if (!process) return;
        HANDLE rawToken = nullptr;
        if (!::OpenProcessToken(process.get(), TOKEN_DUPLICATE | TOKEN_QUERY, &rawToken)) return;
        UniqueHandle token(rawToken);
        HANDLE rawImpersonation = nullptr;
        if (!::DuplicateTokenEx(token.get(), TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr,
                                SecurityImpersonation, TokenImpersonation, &rawImpersonation))
            return;
        UniqueHandle impersonation(rawImpersonation);
        active_ = ::SetThreadToken(nullptr, impersonation.get()) != FALSE;
    }
    ~ProcessUserImpersonation() {
        if (active_) ::RevertToSelf();
    }
    ProcessUserImpersonation(const ProcessUserImpersonation&) = delete;
    ProcessUserImpersonation& operator=(const ProcessUserImpersonation&) = delete;
    bool Active() const { return active_; }

private:
    bool active_ = false;
};

std::wstring FailureLine(const wchar_t* what, const std::wstring& path, DWORD error) {
    return std::wstring(what) + L" File=\"" + path + L"\" Error Code=" +
           TRVUtilities::NumberToTextW(static_cast<unsigned long>(error), 10);
}

bool WriteText(HANDLE file, const std::wstring& text) {
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    DWORD written = 0;
    return ::WriteFile(file, text.data(), bytes, &written, nullptr) && written == bytes;
}

// Opens the file itself without following a link: a link, a folder or a
// file with more than one name gets no tag (the error says which).
DWORD CheckTagTarget(const std::wstring& path, UniqueFile& file) {
    file.reset(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return ::GetLastError();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return ::GetLastError();
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return ERROR_CANT_ACCESS_FILE;
    if (info.nNumberOfLinks > 1) return ERROR_TOO_MANY_LINKS;
    return ERROR_SUCCESS;
}

}  // namespace

std::wstring DownloadTracker::MakeThreadKey(std::uint64_t processId, std::uint64_t threadId) {
    return TRVUtilities::NumberToTextW(static_cast<unsigned long long>(processId), 10) + L":" +
           TRVUtilities::NumberToTextW(static_cast<unsigned long long>(threadId), 10);
}

void DownloadTracker::OnTrackerKeyEvent(const VostrelRegistryEvent& event) {
    if (event.GetWatchKind() != WK_URL_TRACKER || event.GetOperation() == REG_EVENT_DELETE_VALUE)
        return;
    std::vector<std::wstring> parts;
    TRVUtilities::SplitString(event.GetValueName(), L":", parts);
    if (parts.size() != 2 || parts[0].empty() || parts[1].empty() ||
        !TRVUtilities::IsDecimalNumber(parts[0]) || !TRVUtilities::IsDecimalNumber(parts[1]))
        return;
    const auto processId = static_cast<std::uint64_t>(std::wcstoll(parts[0].c_str(), nullptr, 10));
    if (!processMonitor_ || !processMonitor_->IsBrowserProcess(processId)) return;
    // A second report of the same thread keeps the first URL.
    downloads_.emplace(event.GetValueName(), event.GetDataText(0));
}

void DownloadTracker::OnThreadEntry(const ThreadEntry& entry) {
    const std::uint64_t processId = entry.GetProcessId();
    if (!processMonitor_ || !processMonitor_->IsBrowserProcess(processId)) return;
    const std::wstring key = MakeThreadKey(processId, entry.GetThreadId());
    if (entry.GetState() == THREAD_CREATED) {
        if (downloads_.count(key))
            threadParents_.emplace(MakeThreadKey(processId, entry.GetSubjectThreadId()), key);
        return;
    }
    if (downloads_.erase(key) == 0) threadParents_.erase(key);
}

void DownloadTracker::OnFileEntry(const FileEntry& entry) {
    const std::uint64_t processId = entry.GetProcessId();
    if (!processMonitor_ || entry.GetOperation() == FILE_OP_DELETED ||
        !processMonitor_->IsBrowserProcess(processId))
        return;
    const std::wstring user = processMonitor_->GetProcessUser(processId);
    auto parent = threadParents_.find(MakeThreadKey(processId, entry.GetThreadId()));
    if (parent == threadParents_.end()) return;
    auto download = downloads_.find(parent->second);
    if (download == downloads_.end()) return;
    TagDownloadedFile(entry.GetPath(), download->second, user, processId);
}

std::wstring DownloadTracker::FileToTag(const std::wstring& path, const std::wstring& url) {
    std::vector<std::wstring> parts;
    TRVUtilities::SplitString(path, L":", parts);
    if (parts.size() < 3) {
        std::wstring name;
        std::wstring extension;
        TRVUtilities::SplitPath(path, nullptr, &name, &extension, nullptr);
        std::vector<std::wstring> segments;
        TRVUtilities::SplitString(url, L"/", segments);
        std::vector<std::wstring> pieces;
        if (!segments.empty()) TRVUtilities::SplitString(segments.back(), L".", pieces);
        if (pieces.size() != 2 || IsEqualNoCase(extension, pieces[1]) != 0) return std::wstring();
        const std::size_t bracket = name.rfind(L'[');
        if (bracket == std::wstring::npos) return std::wstring();
        if (IsEqualNoCase(name.substr(0, bracket), pieces[0]) != 0) return std::wstring();
        return path;
    }
    if (IsEqualNoCase(parts[2], L"Zone.Identifier") == 0) return parts[0] + L":" + parts[1];
    return std::wstring();
}

void DownloadTracker::TagDownloadedFile(const std::wstring& path, const std::wstring& url,
                                        const std::wstring& user, std::uint64_t processId) {
    const std::wstring target = FileToTag(path, url);
    if (target.empty()) return;
    if (tagWriter_)
        tagWriter_(target, url, user, processId);
    else
        WriteUrlTag(target, url, user, processId);
}

std::uint32_t DownloadTracker::WriteUrlTag(const std::wstring& path, const std::wstring& url,
                                           const std::wstring& user, std::uint64_t processId) {
    if (url.size() > kMaxUrlLength) {
        Log(L"URL tag not written: the URL is longer than " +
            TRVUtilities::NumberToTextW(static_cast<unsigned long long>(kMaxUrlLength), 10) +
            L" characters. File=\"" + path + L"\"");
        return 0;
    }
    // The path comes from the browser: the write is made with its user's
    // rights, so it can reach no file that user could not change.
    std::unique_ptr<ProcessUserImpersonation> asUser;
    if (processId != 0) {
        asUser = std::make_unique<ProcessUserImpersonation>(processId);
        if (!asUser->Active()) {
            Log(FailureLine(L"Failed to create URL tag.", path, ::GetLastError()));
            return 0;
        }
    }
    UniqueFile target;
    const DWORD refused = CheckTagTarget(path, target);
    if (refused != ERROR_SUCCESS) {
        Log(FailureLine(L"Failed to create URL tag.", path, refused));
        return 0;
    }
    UniqueFile stream(::CreateFileW((path + L":" + kStreamName).c_str(),
                                    GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!stream) {
        Log(FailureLine(L"Failed to create URL tag.", path, ::GetLastError()));
        return 0;
    }
    if (!WriteText(stream.get(), url)) {
        Log(FailureLine(L"Failed to write URL tag.", path, ::GetLastError()));
        return 0;
    }
    // Then the user and the local time, each on a line of its own.
    std::uint32_t result = 1;
    for (const std::wstring& part :
         {std::wstring(L"\n"), user, std::wstring(L"\n"), TRVUtilities::FormatLogTime(1)}) {
        if (!WriteText(stream.get(), part)) result = 0;
    }
    return result;
}

DWORD WINAPI MonitorBHORegistryKey(LPVOID parameter) {
    std::unique_ptr<BhoWatcher> watcher(static_cast<BhoWatcher*>(parameter));
    auto log = [&](const wchar_t* text) {
        if (watcher->log) watcher->log(text);
    };
    std::atomic<std::uint32_t>& control = *watcher->control;
    UniqueHandle changed(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!changed) {
        log(L"*** MonitorBHORegistryKey Event Creation Failure. ***");
        return 0;
    }
    const bool wow64 = (control.load() & LoadPointEngine::kWatcherWow64) != 0;
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wow64 ? kBhoKeyWow64 : kBhoKey, 0, KEY_READ, &raw) !=
        ERROR_SUCCESS)
        return 0;
    TRVUtilities::UniqueRegKey key(raw);
    HANDLE waits[2] = {changed.get(), watcher->stop};
    const DWORD count = watcher->stop ? 2 : 1;
    while (control.load() & LoadPointEngine::kWatcherRun) {
        if (::RegNotifyChangeKeyValue(key.get(), TRUE, REG_NOTIFY_CHANGE_NAME, changed.get(),
                                      TRUE) != ERROR_SUCCESS) {
            log(L"*** MonitorBHORegistryKey Notify Set Failure. ***");
            break;
        }
        DWORD result = WAIT_TIMEOUT;
        while (result == WAIT_TIMEOUT && (control.load() & LoadPointEngine::kWatcherRun))
            result = ::WaitForMultipleObjects(count, waits, FALSE, kWatcherWaitMs);
        if (result == WAIT_TIMEOUT || result == WAIT_OBJECT_0 + 1) break;
        if (result != WAIT_OBJECT_0) {
            log(L"*** MonitorBHORegistryKey Wait Failure. ***");
            break;
        }
        control.fetch_or(LoadPointEngine::kWatcherChanged);
        ::ResetEvent(changed.get());
    }
    return 0;
}

DownloadTracker& LoadPointEngine::GetDownloadTracker() {
    if (!downloadTracker_) {
        auto tracker = std::make_shared<DownloadTracker>();
        tracker->SetProcessMonitor(&processMonitor_);
        tracker->SetLog([this](const std::wstring& text) { WriteLog(text); });
        downloadTracker_ = std::move(tracker);
    }
    return *downloadTracker_;
}

void RegisterDownloadFamilies(EngineFamilies& families) {
    families.downloadKeyStep = [](LoadPointEngine& e, const VostrelRegistryEvent& event,
                                  std::uint64_t) { e.GetDownloadTracker().OnTrackerKeyEvent(event); };
    families.downloadThreadStep = [](LoadPointEngine& e, const ThreadEntry& entry) {
        e.GetDownloadTracker().OnThreadEntry(entry);
    };
    families.downloadFileStep = [](LoadPointEngine& e, const FileEntry& entry) {
        e.GetDownloadTracker().OnFileEntry(entry);
    };
    families.startWatchers = [](LoadPointEngine& e) {
        TRVUtilities::TRVLog* log = e.GetLog();
        for (auto which : {LoadPointEngine::WATCHER_NATIVE, LoadPointEngine::WATCHER_WOW64}) {
            HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (!stop) continue;
            auto watcher = std::make_unique<BhoWatcher>();
            watcher->control = &e.WatcherControl(which);
            watcher->stop = stop;
            if (log) watcher->log = [log](const std::wstring& text) { log->Write(text, 1, 1, 0); };
            HANDLE thread = ::CreateThread(nullptr, 0, MonitorBHORegistryKey, watcher.get(), 0,
                                           nullptr);
            if (!thread) {
                ::CloseHandle(stop);
                continue;
            }
            watcher.release();
            e.SetWatcherStop(which, stop);
            e.SetWatcherThread(which, thread);
        }
    };
}
