#pragma once
// FindHistogramThreshold picks the split of an intensity histogram at which a channel's
// threshold is set automatically: every split into a lower and an upper class gets a score
// (generalised histogram thresholding with fixed constants), and the first best-scoring split
// wins. Pure computation in double precision.
//
// Thread safety: a plain function of its argument.

#include <vector>

// The bin t (0 to N - 2) after which the threshold lies, for the bin counts of bins 0 to
// N - 1 (bin i stands for the position i). A histogram of one bin gives 0; an empty one has
// no split and gives 0 too, with a warning logged.
int FindHistogramThreshold(const std::vector<double>& histogram);
