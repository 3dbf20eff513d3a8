#pragma once
// Parts 14 to 16 of bench_ui: the main window's longest answer time during
// its start-up fill, under a stream of change events and during a lock
// (BenchAnswer.cpp).

#include <string>

// Builds its own database in `folder` and removes it again; the event stream
// lasts eventSeconds, the lock lockSeconds.
void RunAnswerBench(const std::wstring& folder, int eventSeconds = 60, int lockSeconds = 30);
