#pragma once
// Fixture of the operation tests: a fresh Vostrel.data opened through the
// database layer and handed to InitPellam, a raw SQLite connection beside it
// (to count rows and plant failing triggers), and registry helpers that read
// values and whole key trees with their types and bytes.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <windows.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "Library.h"
#include "Locations.h"
#include "Pellam/Pellam.h"
#include "RegistryAccess.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

namespace pellamtest {

using Pellam::detail::RegistryValue;

inline RegistryValue Value(DWORD type, const std::wstring& units) {
    RegistryValue value;
    value.type = type;
    const auto* bytes = reinterpret_cast<const BYTE*>(units.data());
    value.data.assign(bytes, bytes + units.size() * sizeof(wchar_t));
    return value;
}
inline RegistryValue Bytes(DWORD type, std::vector<BYTE> data) {
    RegistryValue value;
    value.type = type;
    value.data = std::move(data);
    return value;
}

inline bool KeyExists(HKEY root, const std::wstring& path) {
    TRVUtilities::UniqueRegKey key;
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) ==
           ERROR_SUCCESS;
}
inline void CreateKey(HKEY root, const std::wstring& path) {
    TRVUtilities::UniqueRegKey key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                              nullptr, key.put(), nullptr));
}
inline void SetValue(HKEY root, const std::wstring& path, const std::wstring& name,
                     const RegistryValue& value) {
    CreateKey(root, path);
    ASSERT_EQ(ERROR_SUCCESS, Pellam::detail::WriteValue(root, path, name, value));
}
// The value, or type REG_NONE with no bytes when it is missing.
inline RegistryValue GetValue(HKEY root, const std::wstring& path, const std::wstring& name) {
    RegistryValue value;
    if (Pellam::detail::ReadValue(root, path, name, value) != ERROR_SUCCESS) return {};
    return value;
}
inline bool ValueExists(HKEY root, const std::wstring& path, const std::wstring& name) {
    RegistryValue value;
    return Pellam::detail::ReadValue(root, path, name, value) == ERROR_SUCCESS;
}
inline void DeleteTree(HKEY root, const std::wstring& path) {
    Pellam::detail::RegistryAccess().DeleteTree(root, path);
}

// Every value of a key tree by "subkey path|value name", and every subkey
// (as "subkey path|\" with type REG_NONE), so that two trees compare whole.
using Tree = std::map<std::wstring, RegistryValue>;
inline void ReadTree(HKEY key, const std::wstring& prefix, Tree& tree) {
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD nameLength = 16384, type = 0, size = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS) {
            break;
        }
        RegistryValue value;
        Pellam::detail::RegistryAccess().QueryValue(key, name, value);
        tree[prefix + L"|" + name] = value;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        const std::wstring sub = prefix.empty() ? name : prefix + L"\\" + name;
        tree[sub + L"|\\"] = RegistryValue();  // the subkey itself
        TRVUtilities::UniqueRegKey child;
        if (RegOpenKeyExW(key, name, 0, KEY_READ | KEY_WOW64_64KEY, child.put()) == ERROR_SUCCESS) {
            ReadTree(child.get(), sub, tree);
        }
    }
}
inline Tree ReadTree(HKEY root, const std::wstring& path) {
    Tree tree;
    TRVUtilities::UniqueRegKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) ==
        ERROR_SUCCESS) {
        ReadTree(key.get(), L"", tree);
    }
    return tree;
}

// The restored-entry list through which the library tells the protection
// service which entries it put back.
inline const std::wstring kRestoredEntries =
    L"SOFTWARE\\Kelmar Verozaru\\Vostrel\\{3B4D7290-2304-4f7e-855B-818CD595A47F}";
// The items that name the entry, as (type, command).
inline std::vector<std::pair<RegistryValue, RegistryValue>> RestoredEntriesNamed(
    const std::wstring& entry) {
    std::vector<std::pair<RegistryValue, RegistryValue>> found;
    const Tree tree = ReadTree(HKEY_LOCAL_MACHINE, kRestoredEntries);
    for (const auto& [path, value] : tree) {
        if (path.size() > 5 && path.substr(path.size() - 5) == L"|Name" &&
            value == Pellam::detail::StringValue(entry)) {
            const std::wstring sub = path.substr(0, path.size() - 5);
            found.push_back({tree.at(sub + L"|Type"), tree.at(sub + L"|Command")});
        }
    }
    return found;
}
inline void DeleteRestoredEntriesNamed(const std::wstring& entry) {
    for (const auto& [path, value] : ReadTree(HKEY_LOCAL_MACHINE, kRestoredEntries)) {
        if (value.type == REG_SZ && path.size() > 5 && path.substr(path.size() - 5) == L"|Name" &&
            value == Pellam::detail::StringValue(entry)) {
            DeleteTree(HKEY_LOCAL_MACHINE,
                       kRestoredEntries + L"\\" + path.substr(0, path.size() - 5));
        }
    }
}

inline int CountSubkeys(HKEY root, const std::wstring& path) {
    TRVUtilities::UniqueRegKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) !=
        ERROR_SUCCESS) {
        return 0;
    }
    DWORD count = 0;
    RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr);
    return static_cast<int>(count);
}

// Load-point keys the tests use.
inline const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline const std::wstring kBho =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
inline const std::wstring kWinlogon = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

// The SID of the one profile a fresh Wine prefix has.
constexpr const wchar_t* kUserSid = L"S-1-5-21-0-0-0-1000";

class ProtectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.Init(L"VostrelTests", L"", testsupport::UniqueName(L"pellam"));
        db_ = std::make_unique<VostrelDatabase>(&settings_, L"Pellam_DB_Log.txt");
        const std::wstring path = dir_ / L"Vostrel.data";
        ASSERT_EQ(1, db_->OpenDatabase(path, 0));
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, utf8.data(), size, nullptr, nullptr);
        ASSERT_EQ(SQLITE_OK, sqlite3_open(utf8.c_str(), &raw_));
        Exec("PRAGMA journal_mode = PERSIST");
        ASSERT_EQ(1,
                  Pellam::InitPellam(db_.get(), dir_ / L"{D68A0037-6366-4e7e-84AA-00B012E83426}"));
        backupsBefore_ = CountSubkeys(HKEY_LOCAL_MACHINE, Pellam::detail::kQuarantineBackupKey);
        // A control set of our own: a fresh prefix has none under SYSTEM.
        controlSet_ = testsupport::UniqueName(L"ControlSetTest");
        name_ = testsupport::UniqueName(L"PellamTest");
        restoredBefore_ = RestoredEntryKeys();
    }
    void TearDown() override {
        Pellam::detail::SetRegistryAccess(nullptr);
        Pellam::detail::SetOsVersionCodeForTests(-1);
        DeleteTree(HKEY_LOCAL_MACHINE, L"SYSTEM\\" + controlSet_);
        for (const auto& [root, path, name] : cleanupValues_) {
            Pellam::detail::RemoveValue(root, path, name);
        }
        for (const auto& [root, path] : cleanupKeys_) DeleteTree(root, path);
        // Restores announce their entries; the items this test made go with it.
        for (const std::wstring& sub : RestoredEntryKeys()) {
            if (!restoredBefore_.count(sub))
                DeleteTree(HKEY_LOCAL_MACHINE, kRestoredEntries + L"\\" + sub);
        }
        if (raw_) sqlite3_close_v2(raw_);
        db_.reset();
        testsupport::RemoveTree(settings_.GetDataFolder());
        EXPECT_EQ(backupsBefore_,
                  CountSubkeys(HKEY_LOCAL_MACHINE, Pellam::detail::kQuarantineBackupKey))
            << "a quarantine backup subkey was left behind";
    }

    static std::set<std::wstring> RestoredEntryKeys() {
        std::set<std::wstring> keys;
        for (const auto& [path, value] : ReadTree(HKEY_LOCAL_MACHINE, kRestoredEntries)) {
            const size_t bar = path.find(L'|');
            if (bar != std::wstring::npos) keys.insert(path.substr(0, bar));
        }
        return keys;
    }
    std::set<std::wstring> restoredBefore_;

    void Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(raw_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (error ? error : "?");
        }
        sqlite3_free(error);
    }
    long long Int(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        long long result = -999;
        if (sqlite3_prepare_v2(raw_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            result = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
        return result;
    }
    long long QuarantineRows() { return Int("SELECT COUNT(*) FROM Quarantine"); }
    std::wstring RestoreGuidOf(int quarantineKey) {
        QuarantineResultTable row;
        db_->FindQuarantineEntry(quarantineKey, row);
        return row.GetRestoreGUID(0);
    }

    int AddLoadPoint(int type, const std::wstring& userId, const std::wstring& entry,
                     const std::wstring& commandLine) {
        const int key = db_->AddLoadPointEntry(type, userId, entry, commandLine, L"shown " + entry);
        EXPECT_GT(key, 0);
        return key;
    }

    // Registry places removed after the test.
    void CleanupValue(HKEY root, const std::wstring& path, const std::wstring& name) {
        cleanupValues_.push_back({root, path, name});
    }
    void CleanupKey(HKEY root, const std::wstring& path) { cleanupKeys_.push_back({root, path}); }

    struct ValuePlace {
        HKEY root;
        std::wstring path;
        std::wstring name;
    };
    struct KeyPlace {
        HKEY root;
        std::wstring path;
    };

    TRVUtilities::TRVAppSettings settings_;
    testsupport::TempDir dir_;
    std::unique_ptr<VostrelDatabase> db_;
    sqlite3* raw_ = nullptr;
    int backupsBefore_ = 0;
    std::wstring controlSet_;
    std::wstring name_;
    std::vector<ValuePlace> cleanupValues_;
    std::vector<KeyPlace> cleanupKeys_;
};

// A registry whose chosen call fails (after doing part of its work, for the
// tree deletion), to show what a half-done operation leaves behind.
class FailingRegistry : public Pellam::detail::RegistryAccess {
public:
    enum class Step { None, SetValue, DeleteValue, CopyTree, DeleteTree, DeleteTreePartly };
    explicit FailingRegistry(Step step) : step_(step) {}

    LONG SetValue(HKEY key, const std::wstring& name, const RegistryValue& value) override {
        if (step_ == Step::SetValue) return ERROR_ACCESS_DENIED;
        return RegistryAccess::SetValue(key, name, value);
    }
    LONG DeleteValue(HKEY key, const std::wstring& name) override {
        if (step_ == Step::DeleteValue) return ERROR_ACCESS_DENIED;
        return RegistryAccess::DeleteValue(key, name);
    }
    LONG CopyTree(HKEY root, const std::wstring& path, HKEY target) override {
        if (step_ == Step::CopyTree) return ERROR_ACCESS_DENIED;
        return RegistryAccess::CopyTree(root, path, target);
    }
    LONG DeleteTree(HKEY root, const std::wstring& path) override {
        // Only the load point's tree fails; the library's own backups go.
        const bool backup = path.rfind(Pellam::detail::kQuarantineBackupKey, 0) == 0;
        if (!backup && step_ == Step::DeleteTree) return ERROR_ACCESS_DENIED;
        if (!backup && step_ == Step::DeleteTreePartly) {
            // One subkey and one value go before the failure.
            TRVUtilities::UniqueRegKey key;
            if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, key.put()) ==
                ERROR_SUCCESS) {
                wchar_t name[256];
                DWORD length = 256;
                if (RegEnumKeyExW(key.get(), 0, name, &length, nullptr, nullptr, nullptr,
                                  nullptr) == ERROR_SUCCESS) {
                    RegistryAccess::DeleteTree(key.get(), name);
                }
                length = 256;
                if (RegEnumValueW(key.get(), 0, name, &length, nullptr, nullptr, nullptr,
                                  nullptr) == ERROR_SUCCESS) {
                    RegDeleteValueW(key.get(), name);
                }
            }
            return ERROR_ACCESS_DENIED;
        }
        return RegistryAccess::DeleteTree(root, path);
    }

private:
    Step step_;
};

}  // namespace pellamtest
