// Mask statistics of converted projects, checked against numpy over the same arrays; the CSV
// bytes; stopping from another thread; the refused and failed cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "maskprojecttesting.h"

#include "filelayouts.h"
#include "foundation/maskstatscalculator/maskstatscalculator.h"

namespace
{

// Per id, sorted: id, count, centroid x y z (voxels from the region's centre), then per
// channel min, max, sum, mean and the sample standard deviation.
const char* kNumpyStats = R"PY(
import sys, numpy as np
vol, lab, nx, ny, nz, nc, dt = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:7]), sys.argv[7]
v = np.fromfile(vol, dtype=dt).reshape(nz, ny, nx, nc).astype(np.float64)
l = np.fromfile(lab, dtype="<u2").reshape(nz, ny, nx)
z, y, x = np.indices(l.shape)
c = [(nx - 1) / 2, (ny - 1) / 2, (nz - 1) / 2]
for i in np.unique(l):
    m = l == i
    out = [int(i), int(m.sum()), x[m].mean() - c[0], y[m].mean() - c[1], z[m].mean() - c[2]]
    for ch in range(nc):
        s = v[..., ch][m]
        out += [s.min(), s.max(), s.sum(), s.mean(), s.std(ddof=1) if s.size > 1 else 0.0]
    print(" ".join(repr(float(t)) for t in out))
)PY";

// Two channels: a ramp and a wave.
uint32_t TwoChannels(int x, int y, int z, int c, int)
{
    // Both channels fit 8 bits in the 16-voxel cube: the ramp ends at 15 * 7 + 15 * 3 + 15 = 165
    // and the wave stays below 97.
    return c == 0 ? uint32_t(x * 7 + y * 3 + z) : uint32_t((x * y + 5 * z) % 97);
}

// Labels by squared distance d from voxel (6, 4, 3): 3 for d below 4 (27 voxels), 12 for d from 4
// to 15, and 0 elsewhere. The lone voxel (11, 0, 0), with d = 50, gets 40000, which tests an id
// above the signed 16-bit range and a mask of one voxel.
uint16_t Shells(int x, int y, int z)
{
    const int d = (x - 6) * (x - 6) + (y - 4) * (y - 4) + (z - 3) * (z - 3);
    return d < 4 ? 3 : d < 16 ? 12 : (x == 11 && y == 0 && z == 0) ? 40000 : 0;
}

class MaskStatsTest : public MaskTest::MaskProjectTest
{
protected:
    // The calculator's records against numpy's lines for the project's arrays.
    void ExpectNumpy(const MaskStatsCalculator& calculator, const MaskTest::Labels& labels, const char* dtype)
    {
        // The arrays are written from the same value and label functions that filled the project,
        // not read back from it, so a fault in the stored blocks shows up as a difference. The
        // dtype passed in has to match the element size of the volume.
        const std::filesystem::path volume = m_root.Path() / "volume.raw", ids = m_root.Path() / "labels.raw";
        WriteRaw(volume, ids, labels);
        const glm::ivec3 size = m_volumeDesc.size;
        std::ostringstream args;
        args << volume << " " << ids << " " << size.x << " " << size.y << " " << size.z << " "
             << m_volumeDesc.Channels() << " " << dtype;
        // Python() also returns what the script writes to standard error, so a traceback arrives
        // here as lines with the wrong number of fields and fails below with its text.
        std::istringstream lines(Python(kNumpyStats, args.str()));
        std::vector<MaskStat> results = calculator.GetResults();
        // np.unique yields the ids in ascending order; sorting the records the same way lets row n
        // be compared with line n.
        std::sort(results.begin(), results.end(), [](const MaskStat& a, const MaskStat& b) { return a.maskId < b.maskId; });
        size_t row = 0;
        for (std::string line; std::getline(lines, line); ++row)
        {
            std::istringstream fields(line);
            std::vector<double> f;
            for (double d; fields >> d;)
                f.push_back(d);
            // Guards the index below when numpy finds more ids than the calculator.
            ASSERT_LT(row, results.size()) << line;
            const MaskStat& s = results[row];
            // Five fields for the id, count and centroid, then five per channel: 15 for two
            // channels.
            ASSERT_EQ(f.size(), 5u + 5u * size_t(s.numChannels)) << line;
            EXPECT_EQ(s.maskId, int(f[0]));
            EXPECT_EQ(double(s.voxelCount), f[1]);
            EXPECT_NEAR(s.centroidX, f[2], 1e-9);
            EXPECT_NEAR(s.centroidY, f[3], 1e-9);
            EXPECT_NEAR(s.centroidZ, f[4], 1e-9);
            // Each row follows numpy's field order. The records hold variances and numpy prints
            // deviations, hence the square roots.
            const double groups[4][5] = {{s.minR, s.maxR, s.sumR, s.meanR, std::sqrt(s.varianceR)},
                                         {s.minG, s.maxG, s.sumG, s.meanG, std::sqrt(s.varianceG)},
                                         {s.minB, s.maxB, s.sumB, s.meanB, std::sqrt(s.varianceB)},
                                         {s.minA, s.maxA, s.sumA, s.meanA, std::sqrt(s.varianceA)}};
            // Field k of channel c is f[5 + 5 * c + k], so the mean (k = 3) of the second channel
            // is f[13]. The tolerance is relative above 1 and absolute below: an expected sum of
            // 2000 may be off by 0.002.
            for (int c = 0; c < s.numChannels; ++c)
                for (int k = 0; k < 5; ++k)
                    EXPECT_NEAR(groups[c][k], f[5 + 5 * size_t(c) + size_t(k)], 1e-6 * std::max(1.0, std::abs(f[5 + 5 * c + k])))
                        << "id " << s.maskId << " channel " << c << " field " << k;
        }
        // Catches records for ids that numpy does not have. The lower bound keeps the check from
        // passing on empty output, and means the labels used must give at least three ids, 0
        // included.
        EXPECT_EQ(row, results.size());
        EXPECT_GT(row, 2u);
    }

    std::string ReadFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(MaskStatsTest, AStoredRegionOfATwoChannelProjectMatchesNumpyAndWritesLatinOneCSV)
{
    OpenVolume("stats", Raster::RG8, glm::ivec3(16), TwoChannels, 4 * 4 * 4);
    StoreWholeVolumeRegion(Shells);
    ProjectIO::Project file = File();
    // The unit goes in as UTF-8 (the two bytes CE BC), while the CSV header expected below has the
    // single Latin-1 byte B5.
    file.SetVoxelUnit("\xCE\xBCm");
    file.SetVoxelSize(glm::vec3(0.5f, 0.25f, 2.0f));
    // The project's extent is its whole octree: a cube of 4 x 4 blocks of 4 voxels.
    ASSERT_EQ(file.GetProjectDimensionsInUnitVoxels(), glm::ivec3(16));
    MaskStatsCalculator calculator;
    calculator.SetProject(file);
    ASSERT_TRUE(calculator.Calculate("default", false, 1));
    EXPECT_EQ(calculator.GetMaskStatisticsStatus(), MSS_FINISHED);
    EXPECT_EQ(calculator.GetNumVoxelsProcessed(), 16u * 16u * 16u);
    EXPECT_EQ(calculator.GetTotalVoxelCount(), 16u * 16u * 16u);
    ExpectNumpy(calculator, Shells, "uint8");
    EXPECT_FALSE(calculator.Calculate("default", false, 1)) << "a finished calculation is cleared first";

    const std::filesystem::path csv = m_root.Path() / "stats.csv";
    ASSERT_TRUE(calculator.ExportResultsToCSV(csv.string()));
    // The export replaces the file the user named as a careful saver does.
    LvTest::CheckWriterOverFileLayouts("stats.csv", [&](const std::filesystem::path& path)
                                       { return calculator.ExportResultsToCSV(path.string()); });
    const std::string text = ReadFile(csv);
    const std::string header = "Mask,Volume (\xB5m\xB3),Centroid X (\xB5m),Centroid Y (\xB5m),Centroid Z (\xB5m),"
                               "Min Ch. 1 Intensity,Max Ch. 1 Intensity,Sum Ch. 1 Intensity,Mean Ch. 1 Intensity,"
                               "Standard Deviation Ch. 1 Intensity,Min Ch. 2 Intensity";
    EXPECT_EQ(text.substr(0, header.size()), header);
    std::istringstream rows(text);
    std::string line;
    std::getline(rows, line);
    std::vector<std::string> ids;
    while (std::getline(rows, line))
    {
        // 14 commas make 15 columns: the id, the volume, three centroid coordinates and five
        // values for each of the two channels.
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 14) << line;
        ids.push_back(line.substr(0, line.find(',')));
    }
    // The rows come in ascending id order, and the background id 0 has a row like the others.
    EXPECT_EQ(ids, (std::vector<std::string>{"0", "3", "12", "40000"}));
    EXPECT_NE(text.back(), '\n') << "no line end after the last row";
    // The single voxel of id 40000: volume 0.25 (0.5 x 0.25 x 2), deviation 0.
    const std::string last = text.substr(text.rfind('\n') + 1);
    EXPECT_EQ(last.substr(0, 11), "40000,0.25,");
    EXPECT_EQ(last.substr(last.rfind(',')), ",0");
}

TEST_F(MaskStatsTest, TheMaskOctreeOfASixteenBitProjectMatchesNumpy)
{
    // The values reach 15 * 1000 + 15 * 37 + 15 * 5 = 15630, so reading them as 8-bit elements
    // would give wrong statistics.
    OpenVolume("octree", Raster::R16, glm::ivec3(16), [](int x, int y, int z, int, int)
               { return uint32_t(x * 1000 + y * 37 + z * 5); }, 8 * 8 * 8);
    // Only the two blocks with x from 8 and y below 8 get a mask record. Id 0 is therefore counted
    // both from the zeros inside those blocks (y from 5 to 7) and from the six blocks that have no
    // record.
    const MaskTest::Labels labels = [](int x, int y, int z) { return uint16_t(x >= 8 && y < 5 ? 1 + z % 2 : 0); };
    PaintBlocks(labels);
    MaskStatsCalculator calculator;
    calculator.SetProject(File());
    ASSERT_TRUE(calculator.Calculate("", true));
    ExpectNumpy(calculator, labels, "uint16");

    // Without mask data every voxel is id 0; an unset unit is written as "voxels".
    calculator.Clear();
    MaskStatsCalculator plain;
    plain.SetProject(File());
    ASSERT_TRUE(plain.Calculate("default", true));
    const std::filesystem::path csv = m_root.Path() / "plain.csv";
    File().SetVoxelUnit("");
    // PaintBlocks stored the masks on disk, so this file has to go before the new calculator below
    // is given the project.
    std::filesystem::remove(File().GetPathToLvgFile().replace_extension(".lvk"));
    MaskStatsCalculator bare;
    bare.SetProject(File());
    ASSERT_TRUE(bare.Calculate("default", true));
    ASSERT_EQ(bare.GetResults().size(), 1u);
    EXPECT_EQ(bare.GetResults()[0].maskId, 0);
    EXPECT_EQ(bare.GetResults()[0].voxelCount, 16u * 16u * 16u);
    // Centroids are measured from the region's centre: the mean index of 0 to 15 is 7.5, and so is
    // the centre.
    EXPECT_NEAR(bare.GetResults()[0].centroidX, 0.0, 1e-12) << "the whole region is centred";
    ASSERT_TRUE(bare.ExportResultsToCSV(csv.string()));
    EXPECT_EQ(ReadFile(csv).substr(0, 21), "Mask,Volume (voxels\xB3)");
}

TEST_F(MaskStatsTest, RefusedAndFailedCalculationsAndExportsSayFalse)
{
    OpenVolume("refused", Raster::R8, glm::ivec3(8), [](int x, int, int, int, int) { return uint32_t(x); }, 512);
    MaskStatsCalculator calculator;
    calculator.SetProject(File());
    // A region that is not stored: no walk, false.
    LvTest::ScopedLogCapture log;
    // This refusal does not block the object: the calculation further down succeeds without a
    // Clear() in between, unlike after a finished or a stopped one.
    EXPECT_FALSE(calculator.Calculate("default", false, 5));
    EXPECT_NE(log.Text().find("no stored box"), std::string::npos);
    EXPECT_EQ(calculator.GetNumVoxelsProcessed(), 0u);

    // An empty list exports as an empty file.
    const std::filesystem::path empty = m_root.Path() / "empty.csv";
    ASSERT_TRUE(calculator.ExportResultsToCSV(empty.string()));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    // A file that cannot be opened, and one whose writes fail.
    EXPECT_FALSE(calculator.ExportResultsToCSV((m_root.Path() / "no" / "such" / "dir" / "x.csv").string() + "/"));
    // Gives the export rows to write. /dev/full opens normally and fails only when data reaches
    // it, so the export has to notice errors after the open.
    ASSERT_TRUE(calculator.Calculate("", true));
    EXPECT_FALSE(calculator.ExportResultsToCSV("/dev/full"));

    // Stopping while idle keeps it stopped until cleared.
    calculator.Clear();
    calculator.Stop();
    EXPECT_FALSE(calculator.Calculate("", true));
    calculator.Clear();
    EXPECT_TRUE(calculator.Calculate("", true));
}

TEST_F(MaskStatsTest, StopFromAnotherThreadEndsWithinARow)
{
    // About a million voxels in 32 blocks, to leave time for a stop to arrive in the middle of the
    // walk.
    const glm::ivec3 size(128, 128, 64);
    OpenVolume("big", Raster::R8, size, [](int x, int y, int z, int, int) { return uint32_t(x ^ y ^ z); }, 32 * 32 * 32);
    // On a loaded machine this thread may not run again before the worker has gone through the
    // whole volume; such a run says nothing about stopping, so it is run again.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        // A new calculator for each attempt, since a finished or stopped one refuses to calculate
        // until it is cleared.
        MaskStatsCalculator calculator;
        calculator.SetProject(File());
        bool result = true;
        // The worker uses the calculator and result by reference, so it must be joined before this
        // scope ends. Result is read only after the join.
        std::thread worker([&] { result = calculator.Calculate("", true); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Waits for the first progress, because a stop sent before the walk begins would not test
        // stopping in the middle. The deadline keeps a calculation that hangs at the start from
        // blocking the loop.
        while (calculator.GetNumVoxelsProcessed() == 0 && calculator.GetMaskStatisticsStatus() != MSS_FINISHED &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        calculator.Stop();
        // Read after Stop(), so voxels counted between the two calls do not add to the overrun
        // measured below.
        const uint64_t atStop = calculator.GetNumVoxelsProcessed();
        worker.join();
        // Retries only if everything was already counted when the stop was sent. A run that
        // returns true although voxels were left at that point ignored the stop, and fails below.
        if (result && atStop == calculator.GetTotalVoxelCount())
            continue;
        EXPECT_FALSE(result);
        EXPECT_EQ(calculator.GetMaskStatisticsStatus(), MSS_STOPPED);
        EXPECT_LT(calculator.GetNumVoxelsProcessed(), calculator.GetTotalVoxelCount());
        // The allowed overrun is one row along x, 128 voxels here.
        EXPECT_LE(calculator.GetNumVoxelsProcessed() - atStop, uint64_t(size.x)) << "at most one more row";
        // The partial records stay and export.
        EXPECT_FALSE(calculator.GetResults().empty());
        EXPECT_TRUE(calculator.ExportResultsToCSV((m_root.Path() / "partial.csv").string()));
        return;
    }
    FAIL() << "every calculation finished before its stop arrived";
}

} // namespace
