// The count proofreader: grids over the box, walks between regions, the statistics (checked
// against scipy's Student t), the stored session byte for byte and its resumption, and the
// lines it pushes to the room's screen.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "countingpointtesting.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "vrwidgets/roommanager.h"

namespace
{

// Coincident points are the hard input for the grid: dividing the box further can't separate them,
// so n alone decides whether a region stays over the limit of 100.
std::vector<glm::vec3> Repeat(size_t n, glm::vec3 p)
{
    return std::vector<glm::vec3>(n, p);
}

// n points spread over the box [0, 10]^3 on a regular lattice (none on a half-way face).
std::vector<glm::vec3> Spread(int n)
{
    // Index i steps x first, then y, then z. With 101 points on a box halved per axis, the columns
    // 0.3 to 4.18 lie below the face at 5 and 5.15 to 9.03 above it, so the lower four regions get
    // 26, 25, 25 and 25 points. The extra one is i = 100 at (0.3, 0.3, 1.2), and the upper four
    // regions stay empty.
    std::vector<glm::vec3> points;
    for (int i = 0; i < n; ++i)
        points.push_back(glm::vec3(0.3f + float(i % 10) * 0.97f, 0.1f + float((i / 10) % 10) * 0.97f + 0.2f,
                                   0.2f + float(i / 100) * 0.9f + 0.1f * float(i % 3)));
    return points;
}

// Runs the code through the shell inside single quotes, so the code itself must hold no single
// quote; double quotes and line breaks pass through. If the pipe can't be opened or Python prints
// nothing, the result is an empty string, which makes the caller's comparison fail.
std::string Python(const std::string& code)
{
    std::string output;
    if (FILE* pipe = popen(("/usr/bin/python3 -c '" + code + "'").c_str(), "r"))
    {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        pclose(pipe);
    }
    return output;
}

class ProofreaderTest : public ::testing::Test
{
protected:
    // The settings are static and shared by the tests of the process, so the value is set before
    // each test.
    void SetUp() override { ConfigManager::m_variables.SetBoolVariable("showProofRegionOvelap", false); }

    CountProofreader Build(glm::vec3 low, glm::vec3 high, const std::vector<glm::vec3>& points)
    {
        // The box has to be set before the points are divided, because the regions are cut from
        // it.
        CountProofreader p;
        p.SetBox(low, high);
        p.BuildRegions(points);
        return p;
    }
};

TEST_F(ProofreaderTest, GridCases)
{
    // Up to 100 points: one region, the box.
    CountProofreader one = Build(glm::vec3(0), glm::vec3(10), Spread(100));
    EXPECT_EQ(one.GetRegionCount(), 1);
    EXPECT_EQ(one.GetRegionSize(), glm::vec3(10));
    EXPECT_EQ(one.GetRegionCounts(), (std::map<int32_t, int32_t>{{0, 100}}));
    EXPECT_EQ(one.GetStepPercents(), (std::map<int32_t, float>{{1, 100.0f}}));
    EXPECT_EQ(one.GetMaxStep(), 1);

    // 101 points: one division holds them all, two divisions make eight regions.
    CountProofreader eight = Build(glm::vec3(0), glm::vec3(10), Spread(101));
    EXPECT_EQ(eight.GetRegionCount(), 8);
    EXPECT_EQ(eight.GetRegionSize(), glm::vec3(5));
    // Regions are numbered with x running fastest, then y, then z: for two divisions the index is
    // x + 2y + 4z, so region 4 starts at (0, 0, 5). The walks and statistics below rely on this
    // numbering.
    EXPECT_EQ(eight.GetRegionOrigins(),
              (std::vector<glm::vec3>{{0, 0, 0}, {5, 0, 0}, {0, 5, 0}, {5, 5, 0}, {0, 0, 5}, {5, 0, 5}, {0, 5, 5},
                                      {5, 5, 5}}));
    EXPECT_EQ(eight.GetMaxStep(), 6);
    ASSERT_EQ(eight.GetStepPercents().size(), 6u);
    // Step 3 visits ceil(8 / 3) = 3 regions of 125 in 1000.
    EXPECT_FLOAT_EQ(eight.GetRegionPercent(3), 37.5f);
    EXPECT_FLOAT_EQ(eight.GetRegionPercent(1), 100.0f);

    // A box 10 x 10 x 2: z is flat and not divided.
    std::vector<glm::vec3> slab;
    // 25 columns by 10 rows, all at z = 1. Halving x and y leaves 78, 72, 52 and 48 points, each
    // within the limit of 100. Halving z as well would put a face exactly through the points.
    for (int i = 0; i < 250; ++i)
        slab.push_back(glm::vec3(0.2f + float(i % 25) * 0.39f, 0.1f + float(i / 25) * 0.97f, 1.0f));
    CountProofreader flat = Build(glm::vec3(0), glm::vec3(10, 10, 2), slab);
    EXPECT_EQ(flat.GetRegionCount(), 4);
    EXPECT_EQ(flat.GetRegionSize(), glm::vec3(5, 5, 2));
}

TEST_F(ProofreaderTest, APointOnASharedFaceCountsInBoth)
{
    // 121 points force a division, and the two clusters of 60 fall into opposite corners, so
    // halving each axis once is enough.
    std::vector<glm::vec3> points = Repeat(60, glm::vec3(2.5f));
    const std::vector<glm::vec3> far = Repeat(60, glm::vec3(7.5f));
    points.insert(points.end(), far.begin(), far.end());
    points.push_back(glm::vec3(5, 2, 2));
    CountProofreader p = Build(glm::vec3(0), glm::vec3(10), points);
    ASSERT_EQ(p.GetRegionCount(), 8);
    // The point at x = 5 lies on the face between regions 0 and 1 and is counted in each. The
    // region counts therefore add up to 61 + 1 + 60 = 122 for 121 points; don't take their sum for
    // the number of points.
    EXPECT_EQ(p.GetRegionCounts().at(0), 61);
    EXPECT_EQ(p.GetRegionCounts().at(1), 1);
    EXPECT_EQ(p.GetRegionCounts().at(7), 60);
}

TEST_F(ProofreaderTest, CoincidentPointsStopAtTheDivisionCap)
{
    // The capture must exist before Build, since the message is logged while the regions are
    // built.
    LvTest::ScopedLogCapture log;
    // Whatever the division, one region keeps all 150 points, so the limit of 100 is never met and
    // only the cap ends the search.
    CountProofreader p = Build(glm::vec3(0), glm::vec3(10), Repeat(150, glm::vec3(3.3f)));
    const int cap = CountProofreader::DivisionCap(1);
    // The cap applies per axis, and none of the axes of this cube is flat, hence the third power.
    EXPECT_EQ(p.GetRegionCount(), cap * cap * cap);
    EXPECT_EQ(int(p.GetRegionOrigins().size()), p.GetRegionCount());
    EXPECT_NE(log.Text().find("cannot be split"), std::string::npos);
}

TEST_F(ProofreaderTest, Walks)
{
    CountProofreader p = Build(glm::vec3(0), glm::vec3(10), Spread(101));
    // The step is still 1, which leaves region 0 as the only possible start, so no seed is needed
    // here.
    p.PickFirstRegion();
    EXPECT_EQ(p.GetCurrentRegion(), 0);
    // One of eight equal regions is 12.5 percent.
    EXPECT_FLOAT_EQ(p.GetPercentProofed(), 12.5f);
    ASSERT_TRUE(p.NextRegion());
    EXPECT_EQ(p.GetCurrentRegion(), 1);
    p.SetStep(2);
    p.PreviousRegion(); // 1 - 2 < 0: stays
    EXPECT_EQ(p.GetCurrentRegion(), 1);
    p.SetStep(1);
    p.PreviousRegion();
    EXPECT_EQ(p.GetCurrentRegion(), 0);
    ASSERT_TRUE(p.NextRegion()); // visited already
    // Going back and forth again doesn't count twice: region 1 is already in the visited list, so
    // the list and the percentage stay as they were.
    EXPECT_EQ(p.GetRegionsProofed(), 2);
    EXPECT_EQ(p.GetVisited(), (std::vector<int32_t>{0, 1}));
    p.SetStep(6);
    // 1 + 6 = 7 is the last region. The next step would lead to 13, so NextRegion returns false
    // and leaves the position and the visited list unchanged.
    ASSERT_TRUE(p.NextRegion());
    EXPECT_EQ(p.GetCurrentRegion(), 7);
    EXPECT_FALSE(p.NextRegion());
    EXPECT_EQ(p.GetCurrentRegion(), 7);
    EXPECT_EQ(p.GetRegionsProofed(), 3);
    EXPECT_FLOAT_EQ(p.GetPercentProofed(), 37.5f);
}

TEST_F(ProofreaderTest, TheFirstRegionIsDrawnFromTheWholeStep)
{
    std::set<int32_t> seen;
    // With step 4 the start may be any of regions 0 to 3. Over 200 seeds a missing value would
    // mean that the draw leaves out an end of that range, and a 4 that it runs past it.
    for (uint32_t seed = 0; seed < 200; ++seed)
    {
        CountProofreader p = Build(glm::vec3(0), glm::vec3(10), Spread(101));
        p.SeedRandom(seed);
        p.SetStep(4);
        p.PickFirstRegion();
        seen.insert(p.GetCurrentRegion());
    }
    EXPECT_EQ(seen, (std::set<int32_t>{0, 1, 2, 3}));
}

TEST_F(ProofreaderTest, StudentTQuantilesMatchScipy)
{
    // The two-sided 95 percent quantile leaves 2.5 percent in each tail, hence 0.975 on the scipy
    // side. Both sides print six decimals and are compared as text.
    std::ostringstream ours;
    for (int dof : {1, 2, 5, 28, 29, 30, 100})
    {
        char line[64];
        std::snprintf(line, sizeof line, "%.6f\n", CountProofreader::TQuantile95(dof));
        ours << line;
    }
    EXPECT_EQ(ours.str(), Python("from scipy.stats import t\n"
                                 "for d in (1, 2, 5, 28, 29, 30, 100): print(\"%.6f\" % t.ppf(0.975, d))\n"));
}

TEST_F(ProofreaderTest, StatisticsOfAPassMatchScipy)
{
    // 8 regions; region counts change with bookings; three regions timed.
    CountProofreader p = Build(glm::vec3(0), glm::vec3(10), Spread(101));
    p.PickFirstRegion();
    // The time is booked to the current region, so each update comes before the NextRegion that
    // leaves it.
    p.UpdateStatistics(2.0f, nullptr, nullptr, nullptr);
    p.BookAddition(true);
    p.BookAddition(true);
    ASSERT_TRUE(p.NextRegion());
    p.UpdateStatistics(1.5f, nullptr, nullptr, nullptr);
    p.BookDeletion(true);
    p.SetStep(3);
    ASSERT_TRUE(p.NextRegion()); // region 4
    p.UpdateStatistics(0.5f, nullptr, nullptr, nullptr);
    // Read after the bookings, because they change the counts. Before them regions 0, 1 and 4 held
    // 26, 25 and 0 points.
    const std::map<int32_t, int32_t> counts = p.GetRegionCounts();
    const CountProofreader::Statistics s = p.ComputeStatistics();
    char script[1024];
    // The text passes through snprintf first, so a percent sign meant for Python is doubled.
    // numpy's std divides by n, not n - 1. The root of (8 - 3) / (8 - 1) corrects for sampling 3
    // of only 8 regions, and the t quantile has 2 degrees of freedom.
    std::snprintf(script, sizeof script,
                  "import numpy as np\nfrom scipy.stats import t\n"
                  "c = np.array([%d, %d, %d], dtype=float)\nN, n = 8, 3\n"
                  "sd = c.std()\n"
                  "print(\"%%.4f %%.4f %%.4f\" %% (c.mean(), sd, np.sqrt((N - n) / (N - 1)) * sd / np.sqrt(n) * "
                  "t.ppf(0.975, n - 1)))\n",
                  counts.at(0), counts.at(1), counts.at(4));
    char ours[128];
    std::snprintf(ours, sizeof ours, "%.4f %.4f %.4f\n", double(s.mean), double(s.standardDeviation),
                  double(s.samplingError));
    EXPECT_EQ(std::string(ours), Python(script));
    EXPECT_EQ(p.GetFalseNegatives(), 2);
    EXPECT_EQ(p.GetFalsePositives(), 1);

    // One region: no sampling error.
    CountProofreader single = Build(glm::vec3(0), glm::vec3(10), Spread(50));
    single.PickFirstRegion();
    single.UpdateStatistics(1.0f, nullptr, nullptr, nullptr);
    // With N = n = 1 the correction would be 0 / 0 and the quantile would have no degrees of
    // freedom, so the error has to come out as a plain zero.
    EXPECT_EQ(single.ComputeStatistics().samplingError, 0.0f);
    EXPECT_EQ(single.ComputeStatistics().mean, 50.0f);
}

// The stored layout written out field by field.
class Bytes
{
public:
    // The argument's type fixes the width written, so integers are cast to int32_t and decimals
    // carry the f suffix; a double would add eight bytes and shift everything after it.
    template <typename T> Bytes& operator<<(T v)
    {
        m_text.append(reinterpret_cast<const char*>(&v), sizeof v);
        return *this;
    }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

TEST_F(ProofreaderTest, TheSessionIsStoredByteForByteAndResumes)
{
    LvTest::TempDir dir;
    ProjectIO::DBAccessor db = LvTest::OpenStore(dir / "meta");
    CountProofreader p = Build(glm::vec3(0), glm::vec3(10), Spread(101));
    // Nothing is stored yet, so this finds no session, and the regions already built stay usable.
    p.LoadSession(db);
    p.PickFirstRegion();
    p.UpdateStatistics(2.0f, nullptr, nullptr, nullptr);
    p.BookAddition(true);
    ASSERT_TRUE(p.NextRegion());
    p.UpdateStatistics(1.0f, nullptr, nullptr, nullptr);
    // Counts and statistics are taken before Finish, which drops the regions; the session read
    // afterwards still has the results.
    const std::map<int32_t, int32_t> counts = p.GetRegionCounts();
    const CountProofreader::Statistics s = p.ComputeStatistics();
    p.Finish();
    EXPECT_FALSE(p.HasRegions());
    const ProofSession session = p.GetSession();
    db.SetValue("default::proofSession", session);

    Bytes expected;
    // 23 fields of four bytes. Two of eight regions give 25 percent, and the times 2 and 1 add up
    // to 3 seconds. The predicted total is the mean region count times all eight regions.
    expected << int32_t(2) << int32_t(8) << int32_t(1) << int32_t(0) << int32_t(1) << int32_t(1) << int32_t(101)
             << int32_t(102) << float(8 * s.mean) << 3.0f << 25.0f << s.mean << s.standardDeviation << s.samplingError
             << 5.0f << 5.0f << 5.0f << 0.0f << 0.0f << 0.0f << 10.0f << 10.0f << 10.0f;
    // Each list is preceded by its length. The visited regions come first, then the origins, the
    // seconds per region and the counts per region; regions not visited are written too, with a
    // time of 0.
    expected << int32_t(2) << int32_t(0) << int32_t(1);
    expected << int32_t(8);
    for (glm::vec3 o : {glm::vec3(0, 0, 0), glm::vec3(5, 0, 0), glm::vec3(0, 5, 0), glm::vec3(5, 5, 0),
                        glm::vec3(0, 0, 5), glm::vec3(5, 0, 5), glm::vec3(0, 5, 5), glm::vec3(5, 5, 5)})
        expected << o.x << o.y << o.z;
    expected << int32_t(8);
    for (int32_t r = 0; r < 8; ++r)
        expected << r << (r == 0 ? 2.0f : r == 1 ? 1.0f : 0.0f);
    expected << int32_t(8);
    for (int32_t r = 0; r < 8; ++r)
        expected << r << counts.at(r);
    std::string stored;
    ASSERT_TRUE(db.GetRaw("default::proofSession", stored));
    EXPECT_EQ(stored, expected.Text());

    // A later run loads it and goes on where the pass stopped.
    CountProofreader later;
    later.LoadSession(db);
    EXPECT_EQ(later.GetSession(), session);
    later.Resume();
    EXPECT_EQ(later.GetCurrentRegion(), 1);
    EXPECT_EQ(later.GetRegionsProofed(), 2);
    EXPECT_EQ(later.GetFalseNegatives(), 1);
    EXPECT_EQ(later.GetRegionCounts(), counts);
    // The stored record has no table of step percentages, so a resumed session answers 100 here,
    // where a freshly built grid of eight would give 25 for step 4.
    EXPECT_EQ(later.GetRegionPercent(4), 100.0f);
    EXPECT_EQ(later.GetMaxStep(), 2);
    ASSERT_TRUE(later.NextRegion());
    EXPECT_EQ(later.GetCurrentRegion(), 2);

    // Damaged: shorter than its lists say, read as no session.
    db.PutRaw("default::proofSession", stored.substr(0, stored.size() - 3));
    CountProofreader damaged;
    damaged.LoadSession(db);
    EXPECT_EQ(damaged.GetSession(), ProofSession());
    later.DiscardSession();
    EXPECT_FALSE(db.GetRaw("default::proofSession", stored));
}

TEST_F(ProofreaderTest, LinesOnTheRoomsScreen)
{
    RoomManager room;
    CountProofreader p = Build(glm::vec3(0), glm::vec3(10), Spread(50));
    p.PickFirstRegion();
    p.BookAddition(true);
    // The addition is booked first because the update pushes the lines with the numbers as they
    // stand, here 50 + 1 = 51.
    p.UpdateStatistics(0.5f, nullptr, &room, nullptr);
    EXPECT_EQ(room.GetPendingTextlines(),
              (std::vector<std::string>{"<c#20a0d0ff>Original Count: 50</c>", "<c#20a0d0ff>Final Count: 51</c>",
                                        "<c#20a0d0ff>Total Count Predicted: 51.000000 points</c>",
                                        "<c#20a0d0ff>False Negatives (Additions): 1</c>",
                                        "<c#20a0d0ff>False Positives (Deletions): 0</c>",
                                        "<c#20a0d0ff>Average Region Count: 51.000000</c>",
                                        "<c#20a0d0ff>Average Region Variance: +/- 0.000000</c>",
                                        "<c#20a0d0ff>Total Count After Correction: 51.000000 +/- 0.000000</c>",
                                        "<c#20a0d0ff>Current Subregion Time: 0.500000 seconds</c>"}));
    p.Finish();
    // A fresh room, so the nine lines pushed above aren't among the 13 counted here.
    RoomManager after;
    p.PrintStatistics(&after, nullptr);
    const std::vector<std::string> lines = after.GetPendingTextlines();
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "<c#20a0d0ff>Proofread Session Results:</c>");
    EXPECT_EQ(lines[6], "<c#20a0d0ff>1 of 1 Regions Proofed</c>");
    EXPECT_EQ(lines[10], "<c#20a0d0ff>Total Time to Proof: 0.500000 seconds</c>");
    EXPECT_EQ(lines[12], "<c#606060ff>from the annotations menu.</c>");
}

} // namespace
