// The profile on the protection library's own protected settings: a value
// the vendor's program set is saved into the packed settings and read back
// by a fresh settings object; the built-in protected extensions reach the
// profile's rules. Built once the library has its protected settings.

#include "dispatch/PellamProtectedSettings.h"

#ifdef TESSIK_HAS_PELLAM_SETTINGS

#include <vector>

#include "ProfileTesting.h"
#include "VostrelDatabase/LoadPointTypes.h"

using namespace tessiktest;

namespace {

// Keeps the machine's packed settings value and puts it back afterwards.
class SavedPackage {
public:
    SavedPackage() {
        DWORD size = 0;
        had_ = RegGetValueW(HKEY_LOCAL_MACHINE, Pellam::kProductKey, Pellam::kSettingsPackageValue,
                            RRF_RT_REG_BINARY, nullptr, nullptr, &size) == ERROR_SUCCESS;
        if (had_) {
            bytes_.resize(size);
            RegGetValueW(HKEY_LOCAL_MACHINE, Pellam::kProductKey, Pellam::kSettingsPackageValue,
                         RRF_RT_REG_BINARY, nullptr, bytes_.data(), &size);
        }
    }
    ~SavedPackage() {
        if (had_) {
            TRVUtilities::WriteRegistryBinary(HKEY_LOCAL_MACHINE, Pellam::kProductKey,
                                              Pellam::kSettingsPackageValue, bytes_.data(),
                                              static_cast<DWORD>(bytes_.size()));
        } else {
            TRVUtilities::RegDeleteValue(HKEY_LOCAL_MACHINE, Pellam::kProductKey,
                                         Pellam::kSettingsPackageValue);
        }
    }

private:
    bool had_ = false;
    std::vector<BYTE> bytes_;
};

}  // namespace

TEST_F(ProfileFixture, VendorChangeIsSavedIntoThePackedSettings) {
    ASSERT_EQ(1, TRVUtilities::CreateRegistryKeyPath(HKEY_LOCAL_MACHINE, Pellam::kProductKey));
    SavedPackage keep;
    Pellam::ProtectedSystemSettings library;
    library.LoadSettings();
    library.SetStartupFolderPath(L"C:\\Common Startup");
    library.SetAntiVirusOverride(0);
    ASSERT_EQ(1, library.SaveSettings());
    PellamProtectedSettings access(&library);
    context_.protectedSettings = &access;

    const int vendorSigner = db_->AddDigitalSignatureEntry(L"Microsoft Windows", L"", L"", 1);
    const int vendor = AddProcess(PublisherFixture(L"vendor.exe"), vendorSigner);
    const int unsignedAuthor = AddProcess(PublisherFixture(L"unsigned.exe"), 0);
    auto change = [&](int type, const std::wstring& value, int author) {
        const int key = db_->AddSystemSetting(type, L"", L"path", value);
        const int event = db_->AddChangeEventEntry(key, author, 7);
        db_->UpdateSystemSettingEntry(key, event, nullptr);
        return std::make_pair(key, event);
    };
    ProtectionProfile profile(context_, 2);
    auto [startupKey, startupEvent] = change(SWT_COMMON_STARTUP, L"D:\\Startup", vendor);
    EXPECT_EQ(Show(profile.EvaluateSystemSettingChange(startupKey, startupEvent)), "(0,0)");
    auto [avKey, avEvent] = change(SWT_ANTIVIRUS_OVERRIDE, L"1", vendor);
    EXPECT_EQ(Show(profile.EvaluateSystemSettingChange(avKey, avEvent)), "(0,0)");
    auto [evilKey, evilEvent] = change(SWT_FIREWALL_OVERRIDE, L"1", unsignedAuthor);
    EXPECT_EQ(Show(profile.EvaluateSystemSettingChange(evilKey, evilEvent)), "(3,0)");

    Pellam::ProtectedSystemSettings reread;
    ASSERT_EQ(1, reread.LoadSettings());
    EXPECT_EQ(reread.GetStartupFolderPath(), L"D:\\Startup");
    EXPECT_EQ(reread.GetAntiVirusOverride(), 1u);
    EXPECT_EQ(reread.GetFireWallOverride(), library.GetFireWallOverride());
}

TEST_F(ProfileFixture, BuiltInExtensionsThroughTheAccess) {
    Pellam::ProtectedSystemSettings library;
    library.GetProtectedExtensionSettings()->LoadSettings();
    PellamProtectedSettings access(&library);
    auto all = access.GetProtectedExtensions();
    ASSERT_FALSE(all.empty());
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(TRVUtilities::CompareNoCaseW(all[i - 1].name, all[i].name), 0);
    TessikProtectedExtension exe;
    ASSERT_EQ(access.GetProtectedExtension(L".EXE", exe), 1);
    EXPECT_FALSE(exe.target.empty());
    TessikProtectedExtension exeClass;
    ASSERT_EQ(access.GetProtectedExtension(exe.target, exeClass), 1);
    std::wstring command;
    EXPECT_EQ(exeClass.GetVerbValue(L"open", command), 1);
    EXPECT_EQ(access.IsProtectedVerb(L"open"), 1);
    EXPECT_EQ(access.GetProtectedExtension(L".no-such-extension", exe), 0);
}

#endif
