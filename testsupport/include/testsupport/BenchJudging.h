#pragma once
// How the benchmark programs judge their samples: each side of a target line
// is the median of rounds taken in turns with the other side, so that a burst
// of other work on the machine weighs on both alike, and a line may show the
// spread of its rounds beside it.

#include <vector>

namespace testsupport {

// The middle sample (the mean of the two middle ones of an even count); NaN
// when there is none, so that a target compared with it is never met by a
// run that measured nothing.
double Median(std::vector<double> samples);

// The median with the least and the greatest sample (all NaN when empty).
struct Spread {
    double median;
    double least;
    double greatest;
};
Spread SpreadOf(std::vector<double> samples);

}  // namespace testsupport
