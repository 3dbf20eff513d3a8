#pragma once
// How bench_ui's parts time their two sides: seconds of a clock span, the
// median of the rounds, and rounds that alternate which side goes first.

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "testsupport/BenchJudging.h"

namespace bench {

// The word a target line ends with; make bench counts them.
inline const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

inline double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

using testsupport::Median;

// Medians of both sides over `rounds` rounds, after a first one (file cache
// and code warming up) left out; rounds alternate which side goes first, so
// a burst of load on the machine touches both alike.
inline std::pair<double, double> AlternatingMedians(const std::function<double()>& a,
                                                    const std::function<double()>& b, int rounds = 5) {
    std::vector<double> as, bs;
    for (int round = 0; round <= rounds; ++round) {
        double ta = 0, tb = 0;
        if (round % 2) {
            ta = a();
            tb = b();
        } else {
            tb = b();
            ta = a();
        }
        if (round > 0) {
            as.push_back(ta);
            bs.push_back(tb);
        }
    }
    return {Median(as), Median(bs)};
}

}  // namespace bench
