#pragma once
// Fixtures of the database tests: a settings object with a log folder of its
// own, a folder for database files, a direct SQLite connection to look at
// what a file holds, and connection classes that open the frame's protected
// statement runner to the tests.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VantilDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

namespace dbtest {

using Rows = std::vector<std::vector<std::string>>;

// File names in standard UTF-8, as SQLite's Windows layer reads them.
inline std::string FileNameUtf8(const std::wstring& path) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, out.data(), size, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// A direct connection to a database file, beside the layer's own.
class RawDatabase {
public:
    // In the journal mode of the layer's own connections: in SQLite's default
    // mode a writer deletes the journal after each write, which fails on
    // Windows while a layer connection of the same file keeps it open.
    explicit RawDatabase(const std::wstring& path) {
        if (sqlite3_open(FileNameUtf8(path).c_str(), &db_) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << FileNameUtf8(path);
            return;
        }
        Exec("PRAGMA journal_mode = PERSIST");
    }
    ~RawDatabase() { sqlite3_close_v2(db_); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    // Runs statements; records a test failure when one fails.
    void Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (error ? error : "?");
        }
        sqlite3_free(error);
    }
    // The rows of one query, NULL as "<null>".
    Rows Query(const std::string& sql) {
        Rows rows;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return rows;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* text = sqlite3_column_text(statement, i);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return rows;
    }
    // The first column of every row.
    std::vector<std::string> Column(const std::string& sql) {
        std::vector<std::string> values;
        for (auto& row : Query(sql)) values.push_back(row.empty() ? "" : row[0]);
        return values;
    }
    // Column names of a table in their order.
    std::vector<std::string> Columns(const std::string& table) {
        std::vector<std::string> names;
        for (auto& row : Query("PRAGMA table_info(" + table + ")")) names.push_back(row[1]);
        return names;
    }

private:
    sqlite3* db_ = nullptr;
};

// The connection classes with the frame's protected parts opened up.
template <typename Base>
class Probe : public Base {
public:
    using Base::ApplySchema;
    using Base::Base;
    using Base::Handle;
    using Base::Execute;
    using Base::Insert;
    using Base::InTransaction;
    using Base::LastErrorText;
    using Base::Query;
    using typename Base::AtomicUnit;
};
using ProbeVostrel = Probe<VostrelDatabase>;
using ProbeRating = Probe<RatingDatabase>;
using ProbeVantil = Probe<VantilDatabase>;

inline bool Contains(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
}

// Decodes a log file (UTF-16LE with its byte-order mark).
inline std::wstring ReadLog(const std::wstring& path) {
    const std::string bytes = testsupport::ReadFileBytes(path);
    std::wstring text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
    return text;
}

// Debian's sqlite3 shell, run outside Wine on a database file that no
// connection holds open; its output, or nothing when it did not run. Wine
// gives no waitable handle for a host program, so the output file appears
// under its final name only once the shell has finished.
inline std::optional<std::string> HostSqliteShell(const testsupport::TempDir& dir,
                                           const std::wstring& database,
                                           const std::string& commands) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return std::nullopt;
    auto toUnix = [&](const std::wstring& path) {
        char* name = unixName(path.c_str());
        std::string text = name ? name : "";
        HeapFree(GetProcessHeap(), 0, name);
        return text;
    };
    const std::wstring input = dir / L"shell-input.sql";
    const std::wstring output = dir / L"shell-output.txt";
    if (!testsupport::WriteFileBytes(input, commands)) return std::nullopt;
    const std::string partial = toUnix(output) + ".partial";
    std::string script = "/usr/bin/sqlite3 -batch '" + toUnix(database) + "' < '" + toUnix(input) +
                         "' > '" + partial + "' 2>&1; mv '" + partial + "' '" + toUnix(output) +
                         "'";
    if (!testsupport::RunHostTool("/bin/sh",
                                  L"-c \"" + TRVUtilities::Utf8ToWide(script) + L"\"")) {
        return std::nullopt;
    }
    for (int i = 0; i < 600; ++i) {  // a guard against a hang only
        if (GetFileAttributesW(output.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return testsupport::ReadFileBytes(output);
        }
        Sleep(50);
    }
    return std::nullopt;
}

// Settings with a data and log folder of their own, removed afterwards, and
// a temporary folder for database files.
class DatabaseTest : public ::testing::Test {
protected:
    DatabaseTest() { settings_.Init(L"VostrelTests", L"", testsupport::UniqueName(L"db")); }
    ~DatabaseTest() override { testsupport::RemoveTree(settings_.GetDataFolder()); }

    const TRVUtilities::TRVAppSettings* Settings() const { return &settings_; }
    std::wstring LogPath(const std::wstring& name) const {
        return settings_.GetLogFolder() + L"\\" + name;
    }
    std::wstring Log(const std::wstring& name = L"Database_Log.txt") const {
        return ReadLog(LogPath(name));
    }
    std::wstring File(const std::wstring& name) const { return dir_ / name; }

    TRVUtilities::TRVAppSettings settings_;
    testsupport::TempDir dir_;
};

}  // namespace dbtest
