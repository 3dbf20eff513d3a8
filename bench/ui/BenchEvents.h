#pragma once
// Parts 7 and 8 of bench_ui: the events tab's fill and appends
// (BenchEvents.cpp).

#include <string>

// Builds its own history in `folder` and removes it again.
void RunEventsBench(const std::wstring& folder);
