#pragma once
// The stored rows of one table, read in one query at the start of a scan
// that compares the registry with them: each identity (the columns the
// table's find matches, its names compared as the platform compares them)
// with the KEY and compared value of its first row, as that find gives them.
// A scan asks this instead of the database for every item it reads, and keeps
// it up to date with its own adds and updates; only the logging service
// writes these tables.

#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "RowIdentity.h"

template <typename Identity>
class StoredRows {
public:
    struct Row {
        int key = 0;
        std::wstring value;
    };

    // The row of an identity, or null when the table holds none.
    Row* Find(const Identity& identity) {
        auto found = rows_.find(identity);
        return found == rows_.end() ? nullptr : &found->second;
    }
    // A later row of an identity already held is not the one a find gives.
    void Add(const Identity& identity, int key, std::wstring value) {
        rows_.try_emplace(identity, Row{key, std::move(value)});
    }

private:
    std::map<Identity, Row, RowIdentityLess> rows_;
};

// SystemSetting rows by TYPE and USER_ID; the value is CURRENT_VALUE.
using StoredSettings = StoredRows<std::pair<int, std::wstring>>;
// FileExtension rows by TYPE, USER_ID, ENTRY_ID and VERB; the value is
// ENTRY_VALUE.
using StoredFileExtensions =
    StoredRows<std::tuple<int, std::wstring, std::wstring, std::wstring>>;
