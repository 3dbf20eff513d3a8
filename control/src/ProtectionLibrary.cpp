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
    int QuarantineTargetFile(int quarantineKey) override {
        return ::Pellam::QuarantineTargetFile(quarantineKey);
    }
    int RemoveLoadPoint(int loadPointKey) override {
        return ::Pellam::RemoveLoadPoint(loadPointKey);
    }
    int SetLoadPointToDefault(int loadPointKey) override {
        return ::Pellam::SetLoadPointToDefault(loadPointKey);
    }
    int RestoreTargetFile(int quarantineKey) override {
        return ::Pellam::RestoreTargetFile(quarantineKey);
    }
    int RestoreLoadPoint(int quarantineKey) override {
        return ::Pellam::RestoreLoadPoint(quarantineKey);
    }
    int RemoveQuarantine(int quarantineKey) override {
        return ::Pellam::RemoveQuarantine(quarantineKey);
    }
    int RemovePendingFileRenames(const std::wstring& source, const std::wstring& target) override {
        return ::Pellam::RemovePendingFileRenames(source, target);
    }
};

}  // namespace

IProtectionLibrary& PellamLibrary() {
    static Pellam library;
    return library;
}

}  // namespace VostrelControl
