#pragma once
// An engine with a database of its own and a user hive of its own under
// HKEY_USERS (with its classes hive), for the watched-setting and
// file-extension tests; registry events built as the driver reports them.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "ChangeEventsTestUtil.h"
#include "engine/Engine.h"
#include "engine/LoadPointTypesLogger.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Handles.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

namespace loggertest {

inline void PutValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type,
                     const void* data, DWORD size) {
    TRVUtilities::UniqueRegKey key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                              nullptr, key.put(), nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), name.c_str(), 0, type,
                                            static_cast<const BYTE*>(data), size));
}
inline void PutDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value) {
    PutValue(root, path, name, REG_DWORD, &value, sizeof(value));
}
inline void PutString(HKEY root, const std::wstring& path, const std::wstring& name,
                      const std::wstring& text) {
    PutValue(root, path, name, REG_SZ, text.c_str(),
             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

class SettingsEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.Init(L"Kelmar Verozaru Tests", L"", testsupport::UniqueName(L"SettingsEngine"));
        auto db = std::make_unique<VostrelDatabase>(&settings);
        ASSERT_EQ(db->OpenDatabase(dir / L"Vostrel.data", 0), 1);
        engine.SetDatabase(std::move(db));
        // A user SID of our own: a hive the scans read like any loaded one.
        sid = L"S-1-5-21-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(GetTickCount() % 100000) + L"-7-1001";
        TRVUtilities::UniqueRegKey key;
        for (const std::wstring& hive : {sid, sid + L"_Classes"}) {
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_USERS, hive.c_str(), 0, nullptr, 0,
                                                     KEY_ALL_ACCESS, nullptr, key.put(), nullptr));
        }
    }
    void TearDown() override {
        for (const std::wstring& hive : {sid, sid + L"_Classes"}) {
            RegDeleteTreeW(HKEY_USERS, hive.c_str());
            RegDeleteKeyW(HKEY_USERS, hive.c_str());
        }
        engine.SetDatabase(nullptr);
        testsupport::RemoveTree(settings.GetDataFolder());
    }

    VostrelDatabase& Db() { return *engine.GetDatabase(); }
    // The hive lists as a full scan leaves them.
    void RefreshHives() {
        engine.BeginFullScan();
        engine.EndFullScan();
    }
    ChangeEventResultTable Events() {
        ChangeEventResultTable table;
        Db().RequestChangeEvents(table);
        return table;
    }

    testsupport::TempDir dir;
    TRVUtilities::TRVAppSettings settings;
    LoadPointEngine engine;
    std::wstring sid;
};

}  // namespace loggertest
