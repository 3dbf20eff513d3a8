#pragma once
// A direct connection for the tests of the table operations, in the journal
// mode of the layer's own connections: in SQLite's default mode a writer
// deletes the journal after each write, which fails on Windows while a layer
// connection of the same file keeps its persistent journal open.

#include "DatabaseTesting.h"

namespace dbtest {

class PersistentRawDatabase : public RawDatabase {
public:
    explicit PersistentRawDatabase(const std::wstring& path) : RawDatabase(path) {
        Exec("PRAGMA journal_mode = PERSIST");
    }
};

}  // namespace dbtest
