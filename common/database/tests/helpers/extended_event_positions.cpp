// Checks the process-wide column positions of ExtendedEventResultTable in a
// fresh process, where nothing has resolved them yet. Prints what failed and
// exits with 1, or exits with 0.
//
// Argument "empty-first": a table without rows asks first, then tables with
// rows arrive. Argument "threads": many threads resolve at the same moment.

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "VostrelDatabase/ResultTables.h"

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

void Fill(ExtendedEventResultTable& table, int changeEventKey) {
    const std::string cek = std::to_string(changeEventKey);
    const char* names[] = {"KEY",     "CHANGE_EVENT_KEY", "EX_EVENT_TYPE", "PARAM_0", "PARAM_1",
                           "PARAM_2", "PARAM_3",          "PARAM_4",       "PARAM_5"};
    const char* values[] = {"4", cek.c_str(), "2", "p0", "p1", "p2", "p3", "p4", "p5"};
    ResultTableCallback(&table, 9, const_cast<char**>(values), const_cast<char**>(names));
}

void EmptyFirst() {
    ExtendedEventResultTable empty;
    Check(empty.GetKey(0) == -1, "empty table: key -1");
    Check(empty.GetParam(0, 0).empty(), "empty table: empty param");

    ExtendedEventResultTable filled;
    Fill(filled, 10);
    Check(filled.GetKey(0) == 4, "a later table reads KEY");
    Check(filled.GetChangeEventKey(0) == 10, "a later table reads CHANGE_EVENT_KEY");
    Check(filled.GetExEventType(0) == 2, "a later table reads EX_EVENT_TYPE");
    Check(filled.GetParam(5, 0) == L"p5", "a later table reads PARAM_5");
    Check(filled.GetParam(6, 0).empty() && filled.GetParam(-1, 0).empty(),
          "parameters outside 0..5 are empty");

    // The empty table that asked first reads its rows once it has some.
    Fill(empty, 11);
    Check(empty.GetChangeEventKey(0) == 11, "the first table reads its later rows");
}

void Threads() {
    constexpr int kThreads = 16;
    std::vector<ExtendedEventResultTable> tables(kThreads);
    for (int i = 0; i < kThreads; ++i) Fill(tables[static_cast<std::size_t>(i)], 100 + i);
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<int> seen(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            WaitForSingleObject(start, INFINITE);
            const auto& table = tables[static_cast<std::size_t>(i)];
            seen[static_cast<std::size_t>(i)] =
                table.GetChangeEventKey(0) == 100 + i && table.GetParam(3, 0) == L"p3" ? 1 : 0;
        });
    }
    SetEvent(start);
    for (auto& t : threads) t.join();
    CloseHandle(start);
    for (int i = 0; i < kThreads; ++i) {
        Check(seen[static_cast<std::size_t>(i)] == 1, "every thread reads its own row");
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    if (std::wcscmp(argv[1], L"empty-first") == 0) {
        EmptyFirst();
    } else if (std::wcscmp(argv[1], L"threads") == 0) {
        Threads();
    } else {
        return 2;
    }
    return failures == 0 ? 0 : 1;
}
