#pragma once
// Shared pieces of the updater tests: the maker's pin and the update server's
// address written where the updater reads them, the patch fixtures, and the
// real program started and watched.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/ServerAddress.h"
#include "TRVUtilities/Text.h"
#include "UpdaterDlg.h"
#include "VostrelUtil/Publishers.h"
#include "standins/HttpStandinTest.h"
#include "standins/ServerOverride.h"
#include "testsupport/TestSupport.h"

namespace updatertest {

using namespace std::chrono_literals;

inline std::wstring PatchFixture(const std::wstring& name) {
    return testsupport::ProgramDir() + L"\\updater-patches\\" + name;
}

// The build's maker pin ("maker:<SHA-256>") as the administrator's
// PublisherPins value, written before any process reads its publisher table.
class PinEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pin = testsupport::ReadFileBytes(testsupport::ProgramDir() + L"\\..\\maker-pin.txt");
        while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
        if (pin.empty()) return;
        TRVUtilities::CreateRegistryKeyPath(HKEY_LOCAL_MACHINE, VostrelUtil::kPublisherPinsKey);
        TRVUtilities::StringList pins{TRVUtilities::AnsiToWide(pin)};
        written_ = TRVUtilities::WriteRegistryMultiString(
                       HKEY_LOCAL_MACHINE, VostrelUtil::kPublisherPinsKey,
                       VostrelUtil::kPublisherPinsValue, pins) != 0;
    }
    void TearDown() override {
        if (written_)
            TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, VostrelUtil::kPublisherPinsKey,
                                              VostrelUtil::kPublisherPinsValue);
    }

private:
    bool written_ = false;
};

inline bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The suites of the updater: the stand-in as the update server, the patch
// fixtures in place, a display to show the dialog on.
class UpdaterStandinTest : public standins::HttpStandinTest {
protected:
    void SetUp() override {
        HttpStandinTest::SetUp();
        if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)";
        ASSERT_TRUE(Exists(PatchFixture(L"maker.exe")))
            << "patch fixtures missing: run through ctest (updater_patch_fixtures)";
        updateServer_ = std::make_unique<standins::ServerOverride>(
            TRVUtilities::ServerValue::Update, Server().Host("localhost"));
    }
    void TearDown() override { updateServer_.reset(); }

    void Serve(const std::wstring& name, const standins::HttpAnswer& answer) {
        Server().Script("/updates/" + TRVUtilities::WideToNarrow(name), answer);
    }

private:
    std::unique_ptr<standins::ServerOverride> updateServer_;
};

}  // namespace updatertest
