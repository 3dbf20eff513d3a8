#pragma once
// What the control panel asks of the protection library, behind a small
// interface: the program runs on Pellam.dll, the operation tests on a double
// that returns chosen results.
//
// Results of the load-point operations: 0 failed, 3 done with a warning, any
// other value done; LastError holds the text of a failure or a warning.

#include <string>

class VostrelDatabase;

namespace VostrelControl {

class IProtectionLibrary {
public:
    virtual ~IProtectionLibrary() = default;

    virtual int Init(VostrelDatabase* database, const std::wstring& quarantineFolder) = 0;
    virtual std::wstring LastError() = 0;

    virtual int QuarantineLoadPoint(int loadPointKey, int* quarantineKey) = 0;
    virtual int QuarantineTargetFile(int quarantineKey) = 0;
    virtual int RemoveLoadPoint(int loadPointKey) = 0;
    virtual int SetLoadPointToDefault(int loadPointKey) = 0;
    virtual int RestoreTargetFile(int quarantineKey) = 0;
    virtual int RestoreLoadPoint(int quarantineKey) = 0;
    virtual int RemoveQuarantine(int quarantineKey) = 0;
    // Takes the pair (source, target) out of the system's pending renames.
    virtual int RemovePendingFileRenames(const std::wstring& source,
                                         const std::wstring& target) = 0;
};

// Pellam.dll.
IProtectionLibrary& PellamLibrary();

}  // namespace VostrelControl
