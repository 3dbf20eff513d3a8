#pragma once
// An engine with a database of its own, synthetic machine keys removed at
// the end, and registry events as the driver would report them: the
// fixture of the family scanner and handler tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChangeEventsTestUtil.h"
#include "engine/Engine.h"
#include "fixtures/RecordFixtures.h"
#include "port/RecordCollector.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Registry.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

class EngineFamilyTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.Init(L"Kelmar Verozaru Tests", L"", testsupport::UniqueName(L"EngineFamily"));
        auto db = std::make_unique<VostrelDatabase>(&settings);
        ASSERT_EQ(db->OpenDatabase(dir / L"Vostrel.data", 0), 1);
        engine.SetDatabase(std::move(db));
    }
    void TearDown() override {
        for (const std::wstring& path : created_)
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    }
    VostrelDatabase& Db() { return *engine.GetDatabase(); }

    // A machine key (relative to HKLM) the test writes; the top one given
    // is deleted with its subtree at the end.
    void Own(const std::wstring& path) { created_.push_back(path); }
    static void Write(const std::wstring& path, const std::wstring& value, DWORD type,
                      const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (data) {
            EXPECT_EQ(
                ::RegSetValueExW(key, value.c_str(), 0, type, static_cast<const BYTE*>(data), size),
                ERROR_SUCCESS);
        }
        ::RegCloseKey(key);
    }
    static void WriteText(const std::wstring& path, const std::wstring& value,
                          const std::wstring& text) {
        Write(path, value, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
    }

    LoadPointResultTable Find(int type, const std::wstring& user, const std::wstring& name) {
        LoadPointResultTable table;
        Db().FindLoadPointEntry(type, user, name, table);
        return table;
    }
    // "entry=command|display" of every row of a type and user, in KEY order.
    std::vector<std::wstring> Rows(int type, const std::wstring& user) {
        std::vector<std::wstring> out;
        LoadPointResultTable table;
        Db().RequestLoadPointEntries(type, table);
        for (unsigned i = 0; i < table.GetRowCount(); ++i) {
            const int r = static_cast<int>(i);
            if (table.GetUserID(r) != user) continue;
            out.push_back(table.GetEntryName(r) + L"=" + table.GetCommandLine(r) + L"|" +
                          table.GetDisplayName(r));
        }
        return out;
    }

    static VostrelRegistryEvent Event(std::uint32_t kind, std::uint32_t operation,
                                      const std::wstring& key, const std::wstring& value,
                                      std::vector<std::wstring> texts = {},
                                      std::uint32_t type = REG_SZ, std::vector<BYTE> data = {}) {
        RegistryChange change =
            TestChange(key, value, operation, type, std::move(texts), std::move(data));
        return VostrelRegistryEvent(change, kind, 0);
    }
    // The event of a record as it arrives after its change: the machine
    // value (a native "\REGISTRY\MACHINE\" key) set to the record's first
    // text as REG_SZ, or deleted, first, as a handler that reads the live
    // key finds it.
    static VostrelRegistryEvent Recorded(std::uint32_t kind, std::uint32_t operation,
                                         const std::wstring& key, const std::wstring& value,
                                         std::vector<std::wstring> texts = {}) {
        const std::wstring machine = L"\\REGISTRY\\MACHINE\\";
        EXPECT_EQ(key.compare(0, machine.size(), machine), 0) << "not a machine key";
        const std::wstring path = key.substr(std::min(machine.size(), key.size()));
        if (operation == REG_EVENT_SET_VALUE) {
            WriteText(path, value, texts.empty() ? std::wstring() : texts[0]);
        } else if (operation == REG_EVENT_DELETE_VALUE) {
            // A second deletion of a value finds it gone already.
            TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, path, value);
        }
        return Event(kind, operation, key, value, std::move(texts));
    }
    // Records handled late: all of them wait in the engine's queue, and each
    // is taken off it as the engine takes it, then handled by `handle`.
    struct LateRecord {
        std::uint32_t kind;
        std::uint32_t operation;
        std::wstring key;
        std::wstring value;
        std::wstring text;
    };
    void HandleLate(const std::vector<LateRecord>& records,
                    const std::function<void(const VostrelRegistryEvent&)>& handle) {
        engine.SetRecordSource(&queue);
        for (const LateRecord& r : records) {
            const std::uint32_t code =
                r.operation == REG_EVENT_SET_VALUE      ? Lookout::kRegistrySetValue
                : r.operation == REG_EVENT_DELETE_VALUE ? Lookout::kRegistryDeleteValue
                                                        : Lookout::kRegistryDeleteKey;
            const std::string data = fixtures::RegistryData(
                r.key, r.value,
                r.operation == REG_EVENT_SET_VALUE ? fixtures::Utf16(r.text) : std::string());
            LookoutRecord record;
            record.eventCode = code;
            record.subCode = REG_SZ;
            record.dataLength = static_cast<std::uint32_t>(data.size());
            record.data = reinterpret_cast<const std::uint8_t*>(data.data());
            queue.Push(std::make_unique<RegistryEntry>(record));
        }
        for (const LateRecord& r : records) {
            ASSERT_NE(queue.Pop(), nullptr);
            std::vector<std::wstring> texts;
            if (r.operation == REG_EVENT_SET_VALUE) texts.push_back(r.text);
            handle(Event(r.kind, r.operation, r.key, r.value, texts));
        }
        engine.SetRecordSource(nullptr);
    }

    // "status:entry@scope" of each change, with its old and new texts.
    static std::vector<std::wstring> Summary(const LoadPointChangeList& changes) {
        std::vector<std::wstring> out;
        for (const auto& c : changes) {
            std::wstring s = std::to_wstring(c->status);
            if (c->details)
                s += L":" + c->details->GetParam1() + L"@" + c->details->GetParam2() + L" " +
                     c->details->GetParam4() + L"|" + c->details->GetParam5();
            out.push_back(s);
        }
        return out;
    }

    testsupport::TempDir dir;
    TRVUtilities::TRVAppSettings settings;
    LoadPointEngine engine;
    DataCollector queue;

private:
    std::vector<std::wstring> created_;
};
