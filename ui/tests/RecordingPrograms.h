#pragma once
// The test double of the program seam: records every start (each one that
// gives no process succeeds), and answers a start by verb with what the test
// chose, such as a stand-in control panel that runs until the test lets it
// end. Thread-safe: the launcher threads start programs from their own
// threads.

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "TRVUtilities/Handles.h"
#include "VostrelWindow/Seams.h"
#include "testsupport/TestSupport.h"

class RecordingPrograms final : public VostrelWindow::IProgramStarter {
public:
    struct Call {
        // "open", "open and wait", "runas" or "start".
        std::wstring how;
        std::wstring verb, file, parameters;
        int show = 0;
        HWND owner = nullptr;
    };

    bool Open(const std::wstring& file, const std::wstring& parameters, int show) override {
        Record({L"open", L"", file, parameters, show, nullptr});
        return true;
    }
    bool OpenAndWait(const std::wstring& file, const std::wstring& parameters, int show,
                     DWORD*) override {
        Record({L"open and wait", L"", file, parameters, show, nullptr});
        return true;
    }
    bool RunAs(const std::wstring& file, const std::wstring& parameters, int show) override {
        Record({L"runas", L"", file, parameters, show, nullptr});
        return true;
    }
    Started Start(const std::wstring& verb, const std::wstring& file,
                  const std::wstring& parameters, int show, HWND owner) override {
        Call call{L"start", verb, file, parameters, show, owner};
        Record(call);
        std::function<Started(const Call&)> answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            answer = answer_;
        }
        if (answer) return answer(call);
        Started missing;
        missing.error = ERROR_FILE_NOT_FOUND;
        missing.shellResult = SE_ERR_FNF;
        return missing;
    }

    void Answer(std::function<Started(const Call&)> answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = std::move(answer);
    }
    std::vector<Call> Calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    size_t CallCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

private:
    void Record(const Call& call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::function<Started(const Call&)> answer_;
};

// A stand-in control panel in a second process: exits with `exitCode` once
// Release is called (or the object goes).
class StandInControlPanel {
public:
    explicit StandInControlPanel(DWORD exitCode) {
        std::wstring name = testsupport::UniqueName(L"VostrelControlStandIn");
        release_.reset(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
        command_ = L"\"" + testsupport::ProgramDir() + L"\\ui_helper_control_standin.exe\" " +
                   std::to_wstring(exitCode) + L" " + name;
    }
    ~StandInControlPanel() { Release(); }
    // The process, as a start by verb hands it back.
    VostrelWindow::IProgramStarter::Started Start() {
        VostrelWindow::IProgramStarter::Started started;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        std::wstring command = command_;
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                            nullptr, nullptr, &startup, &info)) {
            started.error = GetLastError();
            return started;
        }
        CloseHandle(info.hThread);
        started.started = true;
        started.process.reset(info.hProcess);
        started.shellResult = 42;
        return started;
    }
    void Release() {
        if (release_) SetEvent(release_.get());
    }

private:
    TRVUtilities::UniqueHandle release_;
    std::wstring command_;
};
