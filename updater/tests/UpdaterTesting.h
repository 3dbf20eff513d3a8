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
#include "standins/HttpStandin.h"
#include "testsupport/TestSupport.h"

namespace updatertest {

using namespace std::chrono_literals;

constexpr wchar_t kProductKey[] = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";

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

// Points the update server at a host and removes the value again.
class UpdateServer {
public:
    explicit UpdateServer(const std::wstring& host) {
        TRVUtilities::CreateRegistryKeyPath(HKEY_LOCAL_MACHINE, kProductKey);
        TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKey,
                                          TRVUtilities::ServerValue::Update, host);
    }
    ~UpdateServer() {
        TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kProductKey,
                                          TRVUtilities::ServerValue::Update);
    }
};

inline bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace updatertest
