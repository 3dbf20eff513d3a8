#pragma once
// A fresh Vostrel.data in a folder of its own, open read-write through the
// database layer the way the library's callers hold it.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "TRVUtilities/Text.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

class MainDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db.OpenDatabase(Path(), 0), 1); }

    std::wstring Path() const { return dir / L"Vostrel.data"; }

    // Runs statements on the file beside the layer, for rows no writer of
    // the system makes.
    void Exec(const std::string& sql) {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(TRVUtilities::WideToUtf8(Path()).c_str(), &raw), SQLITE_OK);
        char* error = nullptr;
        const int rc = sqlite3_exec(raw, ("PRAGMA journal_mode = PERSIST;" + sql).c_str(), nullptr,
                                    nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(raw);
    }

    testsupport::TempDir dir;
    VostrelDatabase db{nullptr};
};
