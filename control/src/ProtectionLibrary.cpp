#include "ProtectionLibrary.h"

#include "Pellam/Pellam.h"

namespace VostrelControl {

namespace {

class Pellam final : public IProtectionLibrary {
public:
    int Init(VostrelDatabase* database, const std::wstring& quarantineFolder) override {
        return ::Pellam::InitPellam(database, quarantineFolder);
    }
    std::wstring LastError() override { return ::Pellam::GetLastError(); }

    int QuarantineLoadPoint(int loadPointKey, int* quarantineKey) override {
        return ::Pellam::QuarantineLoadPoint(loadPointKey, quarantineKey);
    }
    // The target-file moves and the pending-rename clean-up are not in
    // Pellam.dll yet; their results are never checked, so until they are
    // these steps do nothing.
    int QuarantineTargetFile(int) override { return 0; }
    int RemoveLoadPoint(int loadPointKey) override {
        return ::Pellam::RemoveLoadPoint(loadPointKey);
    }
    int SetLoadPointToDefault(int loadPointKey) override {
        return ::Pellam::SetLoadPointToDefault(loadPointKey);
    }
    int RestoreTargetFile(int) override { return 0; }
    int RestoreLoadPoint(int quarantineKey) override {
        return ::Pellam::RestoreLoadPoint(quarantineKey);
    }
    int RemoveQuarantine(int quarantineKey) override {
        return ::Pellam::RemoveQuarantine(quarantineKey);
    }
    int RemovePendingFileRenames(const std::wstring&, const std::wstring&) override { return 0; }
};

}  // namespace

IProtectionLibrary& PellamLibrary() {
    static Pellam library;
    return library;
}

}  // namespace VostrelControl
