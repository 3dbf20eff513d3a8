#pragma once
// Which process made a change: image path and owner by process id, and
// whether the process is the web browser or one of the protection programs.
// Filled once from a process snapshot, then kept current from the driver's
// process records, because the maker of a change may have ended by the time
// the change is recorded.

#include <windows.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace TRVUtilities {
class TRVAppSettings;
}
class ProcessEntry;

// Answers about processes by id; no data, no virtual destructor (never
// deleted through this type).
class IProcessMonitor {
public:
    virtual const std::wstring& GetProcessPath(uint64_t processId) = 0;
    virtual const std::wstring& GetProcessUser(uint64_t processId) = 0;
    virtual int IsBrowserProcess(uint64_t processId) = 0;
    virtual int IsTessikProcess(uint64_t processId) = 0;

protected:
    ~IProcessMonitor() = default;
};

class ProcessMonitor : public IProcessMonitor {
public:
    // One live process as a snapshot shows it.
    struct SnapshotProcess {
        uint64_t processId = 0;
        std::wstring imagePath;
        std::wstring owner;
    };

    // Browser path from the registry, protection paths from the program
    // folder, then every running process (Toolhelp snapshot).
    void Init(const TRVUtilities::TRVAppSettings* settings);
    // The same from given parts: the registered browser path and a snapshot.
    void Init(const TRVUtilities::TRVAppSettings* settings, const std::wstring& browserPath,
              const std::vector<SnapshotProcess>& snapshot);

    // One process record of the driver: a creation (PROCESS_CREATED) or
    // anything else, which counts as the process's exit.
    void OnProcessEntry(const ProcessEntry& entry);

    const std::wstring& GetProcessPath(uint64_t processId) override;
    const std::wstring& GetProcessUser(uint64_t processId) override;
    int IsBrowserProcess(uint64_t processId) override;
    int IsTessikProcess(uint64_t processId) override;

    int IsBrowserPath(const std::wstring& path) const;
    // Fills the protection-service or protection-control slot when the path
    // is its executable and the slot is free: 1 then, else 0.
    int RegisterTessikProcess(const std::wstring& path, uint64_t processId);

    const std::wstring& GetBrowserPath() const { return browserPath_; }
    const std::wstring& GetTessikServicePath() const { return tessikServicePath_; }
    const std::wstring& GetTessikControlPath() const { return tessikControlPath_; }
    size_t GetProcessCount() const { return processes_.size(); }

    // The default value of HKLM ...\App Paths\IEXPLORE.EXE, or "".
    static std::wstring ReadBrowserPath();
    // Every process of a Toolhelp snapshot with its path and owner (both
    // empty when the process cannot be opened); empty when no snapshot.
    static std::vector<SnapshotProcess> TakeSnapshot();

private:
    struct ProcessRecord {
        std::wstring imagePath;
        std::wstring owner;
    };

    const TRVUtilities::TRVAppSettings* settings_ = nullptr;
    const std::wstring empty_;
    std::map<uint64_t, ProcessRecord> processes_;
    std::set<uint64_t> browsers_;
    uint64_t tessikServiceId_ = 0;
    uint64_t tessikControlId_ = 0;
    std::wstring browserPath_;
    std::wstring tessikServicePath_;
    std::wstring tessikControlPath_;
};
