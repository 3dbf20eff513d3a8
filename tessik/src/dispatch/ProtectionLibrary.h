#pragma once
// The protection library's load-point operations as the service's actions
// call them. The service goes to Pellam; tests put a library of their own in,
// so that the actions run on fixture databases without touching the
// registry, the files or the Winsock catalog of the machine.

#include <string>

class ITessikProtectionLibrary {
public:
    virtual ~ITessikProtectionLibrary() = default;
    // Each returns a result code whose bit 0 means success; 0 and 3 leave a
    // text in GetLastError (the failure, or the warning of a success).
    virtual int QuarantineLoadPoint(int loadPointKey, int* quarantineKey) = 0;
    virtual int QuarantineTargetFile(int quarantineKey) = 0;
    virtual int RemoveLoadPoint(int loadPointKey) = 0;
    virtual int RestoreTargetFile(int quarantineKey) = 0;
    virtual int RestoreLoadPoint(int quarantineKey) = 0;
    virtual int RemoveQuarantine(int quarantineKey) = 0;
    virtual int RemovePendingFileRenames(const std::wstring& source, const std::wstring& target) = 0;
    virtual std::wstring GetLastError() = 0;
};

// Pellam, readied by InitPellam at the service's start.
class PellamLibrary final : public ITessikProtectionLibrary {
public:
    int QuarantineLoadPoint(int loadPointKey, int* quarantineKey) override;
    int QuarantineTargetFile(int quarantineKey) override;
    int RemoveLoadPoint(int loadPointKey) override;
    int RestoreTargetFile(int quarantineKey) override;
    int RestoreLoadPoint(int quarantineKey) override;
    int RemoveQuarantine(int quarantineKey) override;
    int RemovePendingFileRenames(const std::wstring& source, const std::wstring& target) override;
    std::wstring GetLastError() override;
};

// Ends every process whose image is the file (letter case ignored), the
// system's two fixed processes and this process excepted; the number ended.
int TerminateProcessesOf(const std::wstring& path);

