#include "foundation/voxels/renderschemes/histogramthreshold.h"

#include <algorithm>
#include <cmath>

#include "sbframework/sblog.h"

namespace
{

// The smallest normal float: weights and variances are clipped to it, so empty classes score
// without dividing by zero.
constexpr double EPSILON = 1.1754943508222875e-38;
// The largest float, the weight of the prior variance.
constexpr double LARGEST_FLOAT = 3.4028234663852886e38;
// The prior variance (tau squared).
constexpr double PRIOR_VARIANCE = 484.0;

struct ClassSums
{
    double weight = 0.0;
    double moment = 0.0;
    double square = 0.0;
};

} // namespace

int FindHistogramThreshold(const std::vector<double>& histogram)
{
    const size_t count = histogram.size();
    if (count == 0)
    {
        // A caller that asks before any voxel was counted gets the first split.
        Print(LOG_WARNING, "FindHistogramThreshold: empty histogram, no split to choose");
        return 0;
    }
    if (count == 1)
        return 0;

    const size_t splits = count - 1;
    double total = 0.0;
    for (double n : histogram)
        total += n;
    const double nu = LARGEST_FLOAT + total;
    const double kappa = EPSILON + total;

    // Running sums: lower classes from bin 0 upwards, upper classes from the last bin down,
    // stored in split order (upper[t] covers bins t + 1 ... N - 1).
    std::vector<ClassSums> lower(splits), upper(splits);
    ClassSums running;
    for (size_t t = 0; t < splits; ++t)
    {
        const double x = double(t);
        running.weight += histogram[t];
        running.moment += histogram[t] * x;
        running.square += histogram[t] * x * x;
        lower[t] = running;
    }
    running = ClassSums();
    for (size_t t = splits; t-- > 0;)
    {
        const double x = double(t + 1);
        running.weight += histogram[t + 1];
        running.moment += histogram[t + 1] * x;
        running.square += histogram[t + 1] * x * x;
        upper[t] = running;
    }

    auto score = [&](const ClassSums& sums, double p, double& w) -> double
    {
        w = std::max(EPSILON, sums.weight);
        const double mu = sums.moment / w;
        const double d = sums.square - w * mu * mu;
        const double sigma = std::max(EPSILON, (p * nu * PRIOR_VARIANCE + d) / (p * nu + w));
        return (2.0 * w + kappa) * std::log(w) - w * std::log(sigma) - d / sigma;
    };

    int best = 0;
    double bestScore = 0.0;
    for (size_t t = 0; t < splits; ++t)
    {
        const double w0 = std::max(EPSILON, lower[t].weight);
        const double w1 = std::max(EPSILON, upper[t].weight);
        const double p0 = w0 / (w0 + w1);
        const double p1 = w1 / (w0 + w1);
        double a = 0.0, b = 0.0;
        const double f = score(lower[t], p0, a) + score(upper[t], p1, b);
        if (t == 0 || f > bestScore)
        {
            best = int(t);
            bestScore = f;
        }
    }
    return best;
}
