#pragma once
// Raw SQLite reads of the benchmarks' plain sides: a prepared statement run
// with one integer parameter, and a column as wide text; and the end of a
// benchmark whose step failed.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <sqlite3.h>

namespace bench {

// Ends the benchmark with the name of what failed.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "bench_ui: %s failed\n", what);
    std::exit(1);
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) Fail(sql);
    }
    ~Statement() { sqlite3_finalize(statement_); }
    sqlite3_stmt* get() const { return statement_; }
    // Runs with one integer parameter and hands every row to `row`.
    void Each(int key, const std::function<void(sqlite3_stmt*)>& row) {
        sqlite3_bind_int(statement_, 1, key);
        while (sqlite3_step(statement_) == SQLITE_ROW) row(statement_);
        sqlite3_reset(statement_);
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

inline std::wstring Text(sqlite3_stmt* s, int column) {
    const void* text = sqlite3_column_text16(s, column);
    return text ? std::wstring(static_cast<const wchar_t*>(text)) : std::wstring();
}

}  // namespace bench
