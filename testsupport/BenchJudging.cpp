#include "testsupport/BenchJudging.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace testsupport {

double Median(std::vector<double> samples) {
    return SpreadOf(std::move(samples)).median;
}

Spread SpreadOf(std::vector<double> samples) {
    if (samples.empty()) {
        const double none = std::numeric_limits<double>::quiet_NaN();
        return {none, none, none};
    }
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    const double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    return {median, samples.front(), samples.back()};
}

}  // namespace testsupport
