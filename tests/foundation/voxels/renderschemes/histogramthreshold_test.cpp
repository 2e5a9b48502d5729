// The automatic histogram threshold against a direct evaluation of every split's score.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "foundation/voxels/renderschemes/histogramthreshold.h"
#include "testsupport.h"

namespace
{

// Every split scored from sums taken afresh over its two classes (no running sums), in long
// double; the first best split wins.
int DirectThreshold(const std::vector<double>& n)
{
    // Fewer than two bins leave no split to score.
    if (n.size() < 2)
        return 0;
    // eps is a floor for weights and variances: an empty class would otherwise lead to a division
    // by zero and log(0).
    const long double eps = 1.1754943508222875e-38L, tau2 = 484.0L;
    long double total = 0;
    for (double c : n)
        total += c;
    const long double nu = 3.4028234663852886e38L + total, kappa = eps + total;
    int best = 0;
    long double bestScore = 0;
    // Split t puts bins 0 to t in class 0 and the rest in class 1. Stopping at size - 2 leaves at
    // least one bin, though perhaps a zero count, in class 1.
    for (size_t t = 0; t + 1 < n.size(); ++t)
    {
        long double w[2] = {0, 0}, m[2] = {0, 0}, q[2] = {0, 0};
        for (size_t i = 0; i < n.size(); ++i)
        {
            const int c = i <= t ? 0 : 1;
            w[c] += n[i];
            m[c] += n[i] * (long double)i;
            q[c] += n[i] * (long double)i * (long double)i;
        }
        long double score = 0;
        const long double w0 = std::max(eps, w[0]), w1 = std::max(eps, w[1]);
        const long double p[2] = {w0 / (w0 + w1), w1 / (w0 + w1)};
        for (int c = 0; c < 2; ++c)
        {
            const long double wc = std::max(eps, w[c]);
            const long double mu = m[c] / wc;
            // The spread around the class mean, from the sums of n, n * i and n * i * i. Counts of
            // 10 in bins 0 and 2 give wc = 20, mu = 1 and d = 40 - 20 = 20.
            const long double d = q[c] - wc * mu * mu;
            // nu is so large that the p * nu terms dominate, and sigma stays close to tau2 for the
            // histograms used here.
            const long double sigma = std::max(eps, (p[c] * nu * tau2 + d) / (p[c] * nu + wc));
            score += (2 * wc + kappa) * std::log(wc) - wc * std::log(sigma) - d / sigma;
        }
        // The strict comparison keeps the earliest of equal scores; the first split is taken
        // unconditionally because scores can be negative.
        if (t == 0 || score > bestScore)
        {
            best = int(t);
            bestScore = score;
        }
    }
    return best;
}

TEST(HistogramThresholdTest, EdgeCases)
{
    LvTest::ScopedLogCapture log;
    EXPECT_EQ(FindHistogramThreshold({}), 0);
    EXPECT_NE(log.Text().find("empty histogram"), std::string::npos);
    EXPECT_EQ(FindHistogramThreshold({42.0}), 0);
    // Two bins allow a single split, after bin 0, whatever the counts.
    EXPECT_EQ(FindHistogramThreshold({5.0, 9.0}), 0);
    EXPECT_EQ(FindHistogramThreshold(std::vector<double>(64, 0.0)), 0) << "all scores equal: the first split";
    // A symmetric histogram scores its mirrored splits alike: the first of them is returned.
    const std::vector<double> symmetric = {10, 0, 0, 10};
    // Each of the three splits has 10 counts per class and no spread, so all tie and the first, 0,
    // wins.
    EXPECT_EQ(FindHistogramThreshold(symmetric), DirectThreshold(symmetric));
}

TEST(HistogramThresholdTest, TwoPopulationsAreSplitBetweenThem)
{
    std::vector<double> histogram(256, 0.0);
    for (int i = 0; i < 256; ++i)
        histogram[i] = 1000.0 * std::exp(-0.5 * std::pow((i - 40) / 8.0, 2)) +
                       300.0 * std::exp(-0.5 * std::pow((i - 180) / 15.0, 2));
    const int t = FindHistogramThreshold(histogram);
    // The bounds lie about two standard deviations inside the peaks: 40 + 2 * 8 = 56 and 180 - 2 *
    // 15 = 150.
    EXPECT_GT(t, 55);
    EXPECT_LT(t, 150);
    EXPECT_EQ(t, DirectThreshold(histogram));
}

TEST(HistogramThresholdTest, MatchesTheDirectEvaluationOnRandomHistograms)
{
    // The fixed seed gives the same histograms on every run, so a failing round can be repeated.
    std::mt19937 random(119);
    for (int round = 0; round < 200; ++round)
    {
        // Sizes run from 1 to 300 bins, so the case without a split can occur too. About a quarter
        // of the bins are empty.
        std::vector<double> histogram(1 + random() % 300);
        for (double& count : histogram)
            count = (random() % 4 == 0) ? 0.0 : double(random() % 100000);
        const int t = FindHistogramThreshold(histogram);
        SCOPED_TRACE(round);
        EXPECT_GE(t, 0);
        // The last possible split is size - 2; the maximum with 0 covers a single bin, where that
        // would be -1.
        EXPECT_LE(t, std::max(0, int(histogram.size()) - 2));
        EXPECT_EQ(t, DirectThreshold(histogram));
    }
}

} // namespace
