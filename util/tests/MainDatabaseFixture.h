#pragma once
// A fresh Vostrel.data in a folder of its own, open read-write through the
// database layer the way the library's callers hold it.

#include <gtest/gtest.h>

#include <string>

#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

class MainDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db.OpenDatabase(Path(), 0), 1); }

    std::wstring Path() const { return dir / L"Vostrel.data"; }

    testsupport::TempDir dir;
    VostrelDatabase db{nullptr};
};
