#pragma once
// Parts 7 and 8 of bench_ui: the quarantine tab's fill and tick
// (BenchQuarantine.cpp).

#include <string>

// Builds its own database and files in `folder` and removes them again.
void RunQuarantineBench(const std::wstring& folder);
