#pragma once
// Part 9 of bench_ui: reg.exe to the notification pop-up on the running
// system (BenchRoad.cpp).

// Skipped (with a line saying so) unless both services and VostrelUI's
// window are running, as make run leaves them.
void RunRoadBench(int repetitions = 20);
