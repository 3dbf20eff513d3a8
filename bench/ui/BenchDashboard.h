#pragma once
// Parts 7 and 8 of bench_ui: the dashboard's alert poll (BenchDashboard.cpp).

#include <string>

// Builds its own database in `folder` and removes it again.
void RunAlertPollBench(const std::wstring& folder);
