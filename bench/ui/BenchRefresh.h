#pragma once
// Parts 4 to 6 of bench_ui: the main window's refresh tick and its signature
// worker (BenchRefresh.cpp).

#include <string>

// Builds its own database and files in `folder` and removes them again.
void RunRefreshBench(const std::wstring& folder);
