// The counter's GPU stages under EGL on small tiles: the convolution and the distance field
// against plain-loop models of the programs as docs/mask-programs.md states them (reads past
// the brick count as 0; tiles of odd sizes), and the GPU climbers against the CPU climbers on
// the same distance field (within half a voxel per axis); and the three stages on the
// processor against the programs, byte for byte and point for point, on noisy generated tiles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>

#include "configsettings/configmanager.h"
#include "foundation/voxels/imageprocessing/filters/convolutionfilter.h"
#include "foundation/voxels/imageprocessing/filters/distancefieldfilter.h"
#include "foundation/voxels/imageprocessing/filters/hillclimbers.h"
#include "foundation/voxels/imageprocessing/filters/ifilter.h"
#include "foundation/voxels/imageprocessing/filters/processorpasses.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/voxelgrid.h"
#include "glcontext.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "testsupport.h"

namespace
{

// Gives each test a GL context, the shader and resource paths and known settings, and records
// assertion dialogs so that a test can demand none, or particular ones.
class FilterPassesTest : public LvTest::GLTest
{
protected:
    void SetUp() override
    {
        LvTest::GLTest::SetUp();
        // A skip raised in the base SetUp only leaves that function, so this one has to return by
        // itself; otherwise the lines below would run without the context the base could not
        // provide.
        if (IsSkipped())
            return;
        AddResourceFolder(LUMIVOX_RESOURCES_DIR);
        AddResourceFolder(LUMIVOX_GENERATED_RESOURCES_DIR);
        SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
        SB::Shader::ResetCurrentProgram();
        // These settings are static and outlive a test, so they are set here each time instead of
        // relying on what an earlier test left.
        ConfigManager::m_variables.SetBoolVariable("interpolateVoxels", false);
        ConfigManager::m_variables.SetIntVariable("autoCountChn", 0);
    }
    void TearDown() override
    {
        // The shaders go before the base TearDown, while the base's set-up still stands.
        // GoogleTest calls TearDown after a skipped SetUp as well, so nothing here may count on
        // the lines after the early return having run.
        SB::ShaderManager::GetInstance().Clear();
        SB::Shader::ResetCurrentProgram();
        LvTest::GLTest::TearDown();
    }
    // A member, so it exists before SetUp and lasts through TearDown. Tests that expect a clean
    // run end by checking that its count is 0.
    LvTest::ScopedDialogRecorder m_recorder;
};

struct Blob
{
    glm::vec3 centre;
    // In voxels, with two meanings: the standard deviation of the Gaussian in BlobBrick, and the
    // radius of the solid ball in BallTile.
    float sigma;
};

// A 16-bit brick of `channels` channels: Gaussian blobs of height 40000 over 1000 in the given
// channel, the other channels a ramp.
Raster BlobBrick(glm::ivec3 size, int channels, int channel, const std::vector<Blob>& blobs)
{
    // Only one or two channels work: any count other than 1 gets a two-channel raster, while the
    // loop below writes `channels` values per voxel.
    Raster raster = Raster::ConstructEmpty(channels == 1 ? Raster::R16 : Raster::RG16, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint16_t* row = reinterpret_cast<uint16_t*>(raster.GetScanLinePtr(y, z));
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    double v = 1000.0;
                    // Blobs add up. One blob alone peaks at 41000, but overlapping ones can pass
                    // 65535, hence the cap before the cast below.
                    for (const Blob& b : blobs)
                    {
                        const glm::vec3 d = glm::vec3(x, y, z) - b.centre;
                        v += 40000.0 * std::exp(-double(glm::dot(d, d)) / (2.0 * b.sigma * b.sigma));
                    }
                    // The ramp makes a read of the wrong channel show: at x = 14 it is 14000,
                    // already above a threshold of 0.2 (13107). It would wrap from x = 66, beyond
                    // the widths used here.
                    row[x * channels + c] = c == channel ? uint16_t(std::min(v, 65535.0)) : uint16_t(x * 1000);
                }
        }
    return raster;
}

// For rasters of one byte per voxel only. There is no bounds check, so callers must keep p inside
// the raster.
uint8_t At8(const Raster& r, glm::ivec3 p)
{
    return r.GetScanLinePtr(p.y, p.z)[p.x];
}

// The convolution as the program is documented, for one voxel; the mean in double.
double ModelMean(const Raster& brick, int channels, int channel, glm::ivec3 p, glm::ivec3 kernel)
{
    // Half-widths of the window per axis. A kernel of 3 gives 0 (1 tap), 6 gives 1 (3 taps a side,
    // 27 in all), and 12 gives 3, cut to 2 (5 a side, 125 in all).
    const glm::ivec3 h = glm::clamp(kernel / 4, glm::ivec3(0), glm::ivec3(2));
    const glm::ivec3 size = brick.GetSize();
    double sum = 0.0;
    for (int z = -h.z; z <= h.z; ++z)
        for (int y = -h.y; y <= h.y; ++y)
            for (int x = -h.x; x <= h.x; ++x)
            {
                const glm::ivec3 q = p + glm::ivec3(x, y, z);
                // A skipped voxel adds nothing to the sum but still counts in the divisor, which
                // is what reading it as 0 means. In a uniform brick with half-width 1, a corner
                // voxel sees 8 of 27 taps and gets 8/27 of the value.
                if (glm::any(glm::lessThan(q, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(q, size)))
                    continue;
                const uint16_t* row = reinterpret_cast<const uint16_t*>(brick.GetScanLinePtr(q.y, q.z));
                sum += row[q.x * channels + channel] / 65535.0;
            }
    const glm::ivec3 side = 2 * h + 1;
    return sum / double(side.x * side.y * side.z);
}

// A mean equal to the threshold is kept. Kept voxels get at least 1, so that 0 can only mean
// background: with threshold 0.2 a mean of 0.25 gives 63.75, rounded to 64, while 0.15 gives 0.
int ModelValue(double mean, float threshold)
{
    return mean < double(threshold) ? 0 : std::max(1, int(std::floor(255.0 * mean + 0.5)));
}

// The distance field as the three programs are documented.
Raster ModelDistanceField(const Raster& tile, glm::vec3 voxelSize)
{
    // Jump flooding: background voxels start as their own seeds, each pass hands the nearest known
    // seed on over one stride, and at the end the distance to the seed is packed into a byte.
    const glm::ivec3 size = tile.GetSize();
    // x runs fastest, then y, then z. The casts come before the products so that they are taken in
    // size_t and not in int.
    const auto index = [&](glm::ivec3 p) { return (size_t(p.z) * size_t(size.y) + size_t(p.y)) * size_t(size.x) + size_t(p.x); };
    // -1: no seed; otherwise the seed's coordinates.
    std::vector<glm::ivec3> seeds(size_t(size.x) * size.y * size.z, glm::ivec3(-1));
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                if (At8(tile, {x, y, z}) == 0)
                    seeds[index({x, y, z})] = glm::ivec3(x, y, z);
    // The strides are the filter's own, so model and filter flood in the same sequence. The
    // comparison therefore covers what a pass does with a stride, not the choice of strides.
    for (const glm::ivec3 stride : DistanceFieldFilter::Strides(size))
    {
        // Each pass reads the previous pass's seeds only. Writing into the same array would let a
        // seed travel several strides in one pass and make the result depend on the scan order.
        std::vector<glm::ivec3> next(seeds.size(), glm::ivec3(-1));
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                {
                    const glm::ivec3 g(x, y, z);
                    glm::ivec3 best(-1);
                    float bestDistance = 0.0f;
                    for (int oz = -1; oz <= 1; ++oz)
                        for (int oy = -1; oy <= 1; ++oy)
                            for (int ox = -1; ox <= 1; ++ox)
                            {
                                // The offset is multiplied per axis, as strides may differ between
                                // axes. Offset 0 is among the 27 candidates, so a voxel can keep
                                // the seed it already has.
                                const glm::ivec3 q = g + glm::ivec3(ox, oy, oz) * stride;
                                if (glm::any(glm::lessThan(q, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(q, size)))
                                    continue;
                                const glm::ivec3 s = seeds[index(q)];
                                if (s.x < 0)
                                    continue;
                                // Seeds are compared by distance in real units. With voxels of 1 x
                                // 1 x 2.5, a seed 2 voxels away in x (squared distance 4) beats
                                // one 1 voxel away in z (6.25).
                                const glm::vec3 d = glm::vec3(s - g) * voxelSize;
                                const float distance = glm::dot(d, d);
                                // The strict comparison lets the first candidate in z, y, x order
                                // win a tie. That order is part of the result: two seeds equally
                                // far in real units can be at different distances in voxels, and
                                // so give different bytes.
                                if (best.x < 0 || distance < bestDistance)
                                {
                                    best = s;
                                    bestDistance = distance;
                                }
                            }
                    next[index(g)] = best;
                }
        seeds.swap(next);
    }
    Raster field = Raster::ConstructEmpty(Raster::R8, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                const glm::ivec3 s = seeds[index({x, y, z})];
                // 0 stays both for background, whose seed is itself at distance 0, and for voxels
                // no seed reached, as in a tile without any background.
                int value = 0;
                if (s.x >= 0)
                {
                    // Unlike the search, this length is in voxels: the voxel size decides which
                    // seed wins but not the value stored.
                    const float d = glm::length(glm::vec3(s - glm::ivec3(x, y, z)));
                    if (d > 0.0f)
                        value = 128 + int(std::min(std::floor(2.0f * d + 0.5f), 127.0f));
                }
                field.GetScanLinePtr(y, z)[x] = uint8_t(value);
            }
    return field;
}

// A foreground tile of the given size: 1 inside the balls, 0 outside.
Raster BallTile(glm::ivec3 size, const std::vector<Blob>& balls)
{
    // Voxels outside the balls are never written, so the empty raster has to start at 0. Inside,
    // the byte is 200; the distance field model only asks whether a voxel is 0.
    Raster tile = Raster::ConstructEmpty(Raster::R8, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                for (const Blob& b : balls)
                    if (glm::length(glm::vec3(x, y, z) - b.centre) <= b.sigma)
                        tile.GetScanLinePtr(y, z)[x] = 200;
    return tile;
}

// Blobs over uniform noise of the given amplitude (in 16-bit units), scaled to the type's range.
Raster NoisyBrick(glm::ivec3 size, int channels, int channel, const std::vector<Blob>& blobs, int noise, bool wide,
                  unsigned seed)
{
    // The blobs are always built in 16 bits and narrowed at the end, so the noise amplitude means
    // the same for both widths: 6000 is about 23 steps of an 8-bit brick.
    const Raster blobbed = BlobBrick(size, channels, channel, blobs);
    Raster brick = Raster::ConstructEmpty(wide ? (channels == 1 ? Raster::R16 : Raster::RG16)
                                               : (channels == 1 ? Raster::R8 : Raster::RG8),
                                          size);
    // A fixed seed repeats the same noise on every run of one build, so a failing case can be
    // reproduced.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint16_t* in = reinterpret_cast<const uint16_t*>(blobbed.GetScanLinePtr(y, z));
            uint8_t* out = brick.GetScanLinePtr(y, z);
            for (int i = 0; i < size.x * channels; ++i)
            {
                // Added and clamped as int, because the noise can leave the 16-bit range: 1000 -
                // 6000 becomes 0, where a direct cast would wrap to a bright 60536.
                const int v = std::clamp(int(in[i]) + jitter(random), 0, 65535);
                if (wide)
                    reinterpret_cast<uint16_t*>(out)[i] = uint16_t(v);
                else
                    out[i] = uint8_t(v >> 8);
            }
        }
    return brick;
}

// One climb as documented: up to 201 moves to the rounded mean position of the window's
// largest values, until the climber stays.
glm::ivec3 ModelClimb(const Raster& field, glm::ivec3 p, glm::ivec3 spacing)
{
    const glm::ivec3 size = field.GetSize();
    for (int step = 0; step < 201; ++step)
    {
        // The window is cut at the tile's faces, which keeps the mean, and with it the climber,
        // inside the tile.
        const glm::ivec3 low = glm::max(p - spacing, glm::ivec3(0)), high = glm::min(p + spacing, size - 1);
        // In an all-zero window every voxel ties at 0 and the climber goes to the window's middle.
        // From x = 0 with spacing 4 it moves to 2, 3 and 4, then stays, as its window 0..8 is
        // symmetric.
        int largest = 0;
        for (int z = low.z; z <= high.z; ++z)
            for (int y = low.y; y <= high.y; ++y)
                for (int x = low.x; x <= high.x; ++x)
                    largest = std::max(largest, int(At8(field, {x, y, z})));
        glm::ivec3 total(0);
        int n = 0;
        for (int z = low.z; z <= high.z; ++z)
            for (int y = low.y; y <= high.y; ++y)
                for (int x = low.x; x <= high.x; ++x)
                    if (At8(field, {x, y, z}) == largest)
                        total += glm::ivec3(x, y, z), ++n;
        // Rounds half up in whole numbers: positions 3 and 4 give total 7, n 2 and (14 + 2) / 4 =
        // 4. Coordinates are never negative, so the truncating division is a floor, and n is at
        // least 1 because the largest value was found in this window.
        const glm::ivec3 mean = (2 * total + n) / (2 * n);
        if (mean == p)
            break;
        p = mean;
    }
    return p;
}

// The number of voxels in which two R8 tiles of one size differ.
int Differences(const Raster& a, const Raster& b)
{
    // Walks the size of the first raster, so the second must be at least as large.
    int differ = 0;
    const glm::ivec3 size = a.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                differ += At8(a, {x, y, z}) != At8(b, {x, y, z}) ? 1 : 0;
    return differ;
}

} // namespace

TEST_F(FilterPassesTest, TheStagesOnTheProcessorGiveTheProgramsBytesAndPoints)
{
    struct Case
    {
        const char* name;
        glm::ivec3 brickSize;
        int channels, channel;
        bool wide;
        glm::vec3 kernel, levelScale, voxelSize;
        // The tile's first voxel in the brick, and the tile's size. In the first case 2 + 40 = 42
        // passes the brick's width of 40, so the last columns read outside it.
        glm::ivec3 min, result;
        float threshold;
    };
    // Noise puts many voxels' means near the rounding and threshold edges; tiles reach past the
    // brick; anisotropic and inexact voxel sizes make the flooding's ties depend on rounding.
    const std::vector<Case> cases = {
        {"16 bit, kernel 4, voxels of 1", {40, 36, 34}, 1, 0, true, glm::vec3(4), glm::vec3(1), glm::vec3(1), {2, 1, 3}, {40, 36, 32}, 0.25f},
        {"16 bit second channel, kernel 8, voxels of 0.3", {36, 36, 36}, 2, 1, true, glm::vec3(8), glm::vec3(1), glm::vec3(0.3f), {0, 0, 0}, {36, 36, 36}, 0.2f},
        {"8 bit, kernel 12 at level scale 2, voxels of 0.3 x 0.7 x 1.3", {30, 34, 26}, 1, 0, false, glm::vec3(12), glm::vec3(2), glm::vec3(0.3f, 0.7f, 1.3f), {1, 2, 0}, {32, 32, 28}, 0.15f},
        {"16 bit, kernel 3 (no smoothing), voxels of 0.4", {33, 31, 29}, 1, 0, true, glm::vec3(3), glm::vec3(1), glm::vec3(0.4f), {0, 0, 0}, {36, 32, 32}, 0.3f},
    };
    // Peaks reach about 0.63 of full scale, while base plus noise stays at or below 7000 / 65535 =
    // 0.107, under the lowest threshold used (0.15). Foreground therefore comes from the blobs and
    // not from noise alone.
    const std::vector<Blob> blobs = {{{8, 9, 7}, 2.5f}, {{20, 25, 15}, 3.0f}, {{28, 10, 24}, 2.0f}, {{12, 26, 20}, 3.5f}};
    unsigned seed = 7;
    for (const Case& c : cases)
    {
        VoxelGrid brick;
        brick.Upload(NoisyBrick(c.brickSize, c.channels, c.channel, blobs, 6000, c.wide, seed++));
        std::shared_ptr<VoxelGrid> grids[2];
        std::shared_ptr<Raster> tiles[2], fields[2];
        std::vector<glm::vec3> points[2];
        // The flag doubles as the array index: 0 holds the programs' results, which serve as the
        // reference, and 1 the processor's.
        for (bool onProcessor : {false, true})
        {
            ConvolutionFilter convolution(c.threshold);
            convolution.SetKernelSize(c.kernel.x, c.kernel.y, c.kernel.z);
            convolution.SetChannel(c.channel);
            convolution.SetTile(c.min, c.result, c.levelScale);
            convolution.SetInputGrid(&brick);
            convolution.SetOnProcessor(onProcessor);
            grids[onProcessor] = std::make_shared<VoxelGrid>();
            grids[onProcessor]->Create();
            convolution.SetOutputGrid(grids[onProcessor]);
            tiles[onProcessor] = convolution.Process();
            ASSERT_NE(tiles[onProcessor], nullptr) << c.name;
            // The distance field overwrites the raster it is given, so it gets a copy. Without it,
            // tiles[] would hold the fields by the time the convolutions are compared below.
            fields[onProcessor] = std::make_shared<Raster>(Raster::ConstructEmpty(*tiles[onProcessor]));
            std::memcpy(fields[onProcessor]->GetData(), tiles[onProcessor]->GetData(), tiles[onProcessor]->GetDataSize());
            DistanceFieldFilter field(c.voxelSize, c.threshold);
            field.SetGrid(grids[onProcessor]);
            field.SetInput(fields[onProcessor]);
            field.SetOnProcessor(onProcessor);
            // The same pointer coming back shows that the field was written into the input raster.
            ASSERT_EQ(field.Process(), fields[onProcessor]) << c.name;
            HillClimbers climbers(c.voxelSize, c.kernel);
            climbers.SetOnProcessor(onProcessor);
            // Has to follow the distance field: by now both the grid and the raster hold the field
            // and no longer the convolved tile.
            climbers.SetInput(grids[onProcessor], fields[onProcessor], glm::vec3(3, -2, 1), c.levelScale);
            points[onProcessor] = climbers.Run();
        }
        // Two empty tiles would also be equal, so the comparisons below only mean something if
        // some voxel is foreground.
        int foreground = 0;
        for (int z = 0; z < c.result.z; ++z)
            for (int y = 0; y < c.result.y; ++y)
                for (int x = 0; x < c.result.x; ++x)
                    foreground += At8(*tiles[0], {x, y, z}) != 0 ? 1 : 0;
        EXPECT_GT(foreground, 0) << c.name;
        EXPECT_EQ(Differences(*tiles[1], *tiles[0]), 0) << c.name << ": the convolution";
        EXPECT_EQ(Differences(*fields[1], *fields[0]), 0) << c.name << ": the distance field";
        // The processor's field is in its grid too, as the programs leave theirs.
        Raster back = Raster::ConstructEmpty(Raster::R8, c.result);
        // The pack alignment is not set here. With GL's default of 4 the rows arrive without
        // padding because the tile widths in the cases are all multiples of 4; a case with another
        // width would need the alignment set to 1.
        glGetTextureImage(grids[1]->GetTextureId(), 0, GL_RED, GL_UNSIGNED_BYTE, GLsizei(back.GetDataSize()), back.GetData());
        EXPECT_EQ(Differences(back, *fields[0]), 0) << c.name << ": the field in the grid";
        EXPECT_FALSE(points[0].empty()) << c.name;
        // Exact floats in the same order, not just the same set of points.
        EXPECT_EQ(points[1], points[0]) << c.name << ": the climbers";
        // The processor's climbs from any seed end where the walk as documented ends.
        const glm::ivec3 spacing = glm::ivec3(glm::max(c.kernel, c.levelScale) / c.levelScale);
        // Every second voxel, whatever its value, so climbs also start in flat background and on
        // the tile's faces, where the window is cut.
        std::vector<glm::ivec3> seeds;
        for (int z = 0; z < c.result.z; z += 2)
            for (int y = 1; y < c.result.y; y += 2)
                for (int x = 0; x < c.result.x; x += 2)
                    seeds.push_back({x, y, z});
        const std::vector<glm::ivec3> ends = ProcessorPasses::ClimbFrom(*fields[1], spacing, seeds);
        int wrong = 0;
        // Relies on ClimbFrom returning one end per seed, in the order of the seeds.
        for (size_t i = 0; i < seeds.size(); ++i)
            wrong += ends[i] != ModelClimb(*fields[1], seeds[i], spacing) ? 1 : 0;
        EXPECT_EQ(wrong, 0) << c.name << ": the climbs";
    }
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

// Uniform 16-bit bricks whose mean lies exactly on the threshold, or one float step below it,
// where the reading of a normalised value and the mean's division round differently from their
// exact forms: the processor's convolution must keep or drop the voxels as the program does.
TEST_F(FilterPassesTest, TheProcessorsConvolutionMeetsTheThresholdWhereTheProgramDoes)
{
    // The mean of a window of `taps` equal values as the program takes it (each value read as
    // the integer times the reciprocal of 65535, added one by one, the sum divided), and the
    // same with the exact reading (taps 1) or the sum times the reciprocal of the taps.
    const auto means = [](int value, int taps)
    {
        // With 1 tap the sum is just this reading, so only the way of reading a value can differ
        // between the pair. With 27 or 125 taps both forms share the reading, and only the
        // division differs.
        const float read = float(value) * float(1.0 / 65535.0);
        float sum = 0.0f;
        for (int i = 0; i < taps; ++i)
            sum += read;
        const float other = taps == 1 ? float(value) / 65535.0f : sum * (1.0f / float(taps));
        return std::make_pair(sum / float(taps), other);
    };
    // Values where the other forms round the other way, the threshold put between the two
    // (for every number of taps some value rounds up under the other form).
    struct Edge
    {
        int value, taps;
        float threshold;
    };
    std::vector<Edge> edges;
    for (int taps : {1, 27, 125})
    {
        // At most one edge of each kind is kept per number of taps: the first value whose other
        // form falls below the mean, and the first whose other form lands above it.
        bool above = false, below = false;
        for (int value = 1000; value < 65535 && !(above && below); ++value)
        {
            const auto [m, other] = means(value, taps);
            // With the threshold on the mean itself the program's form keeps the voxel, as only
            // means below the threshold are dropped, while the smaller other form would drop it.
            if (other < m && !below)
                edges.push_back({value, taps, m}), below = true;
            // One float step above the mean, the program's form drops the voxel, while the larger
            // other form reaches the threshold and would keep it.
            if (other > m && !above)
                edges.push_back({value, taps, std::nextafter(m, 1.0f)}), above = true;
        }
    }
    // Pins the outcome of the search, so that finding no edges cannot turn the loop below into a
    // test of nothing.
    ASSERT_EQ(edges.size(), 3u);
    for (const Edge& e : edges)
    {
        VoxelGrid brick;
        Raster source = Raster::ConstructEmpty(Raster::R16, glm::ivec3(12));
        for (int z = 0; z < 12; ++z)
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 12; ++x)
                    reinterpret_cast<uint16_t*>(source.GetScanLinePtr(y, z))[x] = uint16_t(e.value);
        brick.Upload(source);
        // The inverse of the window rule: kernel / 4 is 0, 1 or 2 for 3, 4 and 8, which gives 1,
        // 27 and 125 taps.
        const int kernel = e.taps == 1 ? 3 : e.taps == 27 ? 4 : 8;
        uint8_t centre[2] = {0, 0};
        for (bool onProcessor : {false, true})
        {
            ConvolutionFilter filter(e.threshold);
            filter.SetKernelSize(float(kernel), float(kernel), float(kernel));
            filter.SetTile(glm::ivec3(4), glm::ivec3(4), glm::vec3(1));
            filter.SetInputGrid(&brick);
            auto output = std::make_shared<VoxelGrid>();
            output->Create();
            filter.SetOutputGrid(output);
            filter.SetOnProcessor(onProcessor);
            const std::shared_ptr<Raster> tile = filter.Process();
            ASSERT_NE(tile, nullptr);
            // Tile voxel 1 is brick voxel 4 + 1 = 5. Its widest window, 3 to 7, lies inside the
            // 12-voxel brick, so no outside zeros enter the mean.
            centre[onProcessor] = At8(*tile, glm::ivec3(1));
        }
        EXPECT_EQ(centre[1], centre[0]) << "value " << e.value << ", " << e.taps << " taps, threshold " << e.threshold;
    }
}

TEST_F(FilterPassesTest, ConvolutionEqualsTheModelAndReadsNothingPastTheBrick)
{
    struct Case
    {
        const char* name;
        glm::ivec3 brickSize;
        int channels, channel;
        glm::vec3 kernel, levelScale;
        glm::ivec3 min, result;
        float threshold;
    };
    // Tiles reaching past the brick along x and z (the result size rounded up to 4).
    const std::vector<Case> cases = {
        {"one channel, kernel 6", {30, 36, 26}, 1, 0, glm::vec3(6), glm::vec3(1), {2, 4, 0}, {32, 32, 28}, 0.2f},
        {"second channel, kernel 12 at level scale 2", {30, 36, 26}, 2, 1, glm::vec3(12), glm::vec3(2), {0, 2, 3}, {32, 36, 24}, 0.1f},
        {"kernel below 4: no smoothing", {30, 36, 26}, 1, 0, glm::vec3(3), glm::vec3(1), {5, 5, 5}, {28, 32, 24}, 0.3f},
    };
    const std::vector<Blob> blobs = {{{8, 9, 7}, 2.5f}, {{20, 25, 15}, 3.0f}, {{28, 10, 24}, 2.0f}};
    for (const Case& c : cases)
    {
        VoxelGrid brick;
        // Kept in a variable because the model reads the same voxels again after the upload.
        const Raster source = BlobBrick(c.brickSize, c.channels, c.channel, blobs);
        brick.Upload(source);
        ConvolutionFilter filter(c.threshold);
        filter.SetKernelSize(c.kernel.x, c.kernel.y, c.kernel.z);
        filter.SetChannel(c.channel);
        filter.SetTile(c.min, c.result, c.levelScale);
        filter.SetInputGrid(&brick);
        auto output = std::make_shared<VoxelGrid>();
        output->Create();
        filter.SetOutputGrid(output);
        const std::shared_ptr<Raster> raster = filter.Process();
        ASSERT_NE(raster, nullptr) << c.name;
        ASSERT_EQ(raster->GetSize(), c.result) << c.name;
        // The kernel in voxels of this level, at least 1. Kernel 12 at level scale 2 becomes 6, so
        // that case averages 27 taps and not the 125 a plain 12 would give.
        const glm::ivec3 kernel = glm::ivec3(glm::max(c.kernel, c.levelScale) / c.levelScale);
        int foreground = 0;
        for (int z = 0; z < c.result.z; ++z)
            for (int y = 0; y < c.result.y; ++y)
                for (int x = 0; x < c.result.x; ++x)
                {
                    const double mean = ModelMean(source, c.channels, c.channel, c.min + glm::ivec3(x, y, z), kernel);
                    const int got = At8(*raster, {x, y, z});
                    // Float sums on the GPU may land on the other side of a rounding edge.
                    const int low = ModelValue(mean - 1e-6, c.threshold), high = ModelValue(mean + 1e-6, c.threshold);
                    // The two bounds are mostly the same number. They part only within 1e-6 of an
                    // edge: a mean of 0.2 at threshold 0.2 may come out as 0 or as 51.
                    ASSERT_TRUE(got == low || got == high)
                        << c.name << " at " << x << "," << y << "," << z << ": " << got << " vs " << low;
                    foreground += got > 0 ? 1 : 0;
                }
        EXPECT_GT(foreground, 0) << c.name;
        // Together with the check above, this makes sure both outcomes of the threshold occur in
        // every case.
        EXPECT_LT(foreground, c.result.x * c.result.y * c.result.z) << c.name;
    }
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

TEST_F(FilterPassesTest, DistanceFieldEqualsTheModelOnOddTiles)
{
    struct Case
    {
        const char* name;
        glm::ivec3 size;
        glm::vec3 voxelSize;
        std::vector<Blob> balls;
    };
    const std::vector<Case> cases = {
        {"odd tile", {29, 31, 27}, glm::vec3(1), {{{8, 9, 7}, 5.0f}, {{20, 22, 17}, 6.5f}, {{15, 15, 14}, 3.0f}}},
        {"32 cube, anisotropic voxels", {32, 32, 32}, glm::vec3(1, 1, 2.5f), {{{10, 10, 10}, 7.0f}, {{24, 20, 22}, 5.0f}}},
        {"a thin tile", {9, 3, 2}, glm::vec3(1), {{{4, 1, 1}, 2.0f}}},
        {"no background: no seeds", {4, 4, 4}, glm::vec3(1), {{{2, 2, 2}, 10.0f}}},
        {"one voxel: no flooding pass", {1, 1, 1}, glm::vec3(1), {}},
    };
    for (const Case& c : cases)
    {
        auto tile = std::make_shared<Raster>(BallTile(c.size, c.balls));
        // Must be computed before Process, which replaces the tile's voxels with the field.
        const Raster expected = ModelDistanceField(*tile, c.voxelSize);
        auto grid = std::make_shared<VoxelGrid>();
        // The filter needs the tile twice, as texture and as raster, and both of the same size.
        grid->Upload(*tile);
        DistanceFieldFilter filter(c.voxelSize, 0.2f);
        filter.SetGrid(grid);
        filter.SetInput(tile);
        const std::shared_ptr<Raster> field = filter.Process();
        ASSERT_EQ(field, tile) << c.name;
        // The largest difference is only for the message: 1 hints at rounding, a large one at a
        // wrong seed.
        int differ = 0, largest = 0;
        for (int z = 0; z < c.size.z; ++z)
            for (int y = 0; y < c.size.y; ++y)
                for (int x = 0; x < c.size.x; ++x)
                {
                    const int d = std::abs(int(At8(*field, {x, y, z})) - int(At8(expected, {x, y, z})));
                    differ += d != 0 ? 1 : 0;
                    largest = std::max(largest, d);
                }
        EXPECT_EQ(differ, 0) << c.name << " (largest difference " << largest << ")";
    }
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

TEST_F(FilterPassesTest, GpuClimbersAgreeWithTheCpuClimbersWithinHalfAVoxel)
{
    struct Case
    {
        const char* name;
        glm::ivec3 size;
        glm::vec3 voxelSize, kernel, levelScale, centre;
        std::vector<Blob> balls;
    };
    const std::vector<Case> cases = {
        {"odd tile", {29, 31, 27}, glm::vec3(1), glm::vec3(6), glm::vec3(1), glm::vec3(0),
         {{{8, 9, 7}, 4.5f}, {{20, 22, 17}, 5.5f}}},
        {"32 cube at level scale 2, voxels of 0.4", {32, 32, 32}, glm::vec3(0.4f), glm::vec3(10), glm::vec3(2),
         glm::vec3(5, -3, 1), {{{9, 10, 11}, 5.0f}, {{23, 21, 20}, 6.0f}}},
    };
    for (const Case& c : cases)
    {
        auto tile = std::make_shared<Raster>(BallTile(c.size, c.balls));
        auto grid = std::make_shared<VoxelGrid>();
        grid->Upload(*tile);
        DistanceFieldFilter field(c.voxelSize, 0.2f);
        field.SetGrid(grid);
        field.SetInput(tile);
        ASSERT_NE(field.Process(), nullptr);
        HillClimbers climbers(c.voxelSize, c.kernel);
        // The tile already holds the distance field here, so both climbers work on the same bytes.
        // RunOnCpu's points still have to be clustered before they compare with what Run returns.
        const std::vector<glm::vec3> cpu = climbers.ClusterPoints(climbers.RunOnCpu(*tile, c.centre, c.levelScale));
        climbers.SetInput(grid, tile, c.centre, c.levelScale);
        const std::vector<glm::vec3> gpu = climbers.Run();
        EXPECT_EQ(climbers.GetProgress(), 1.0f);
        // One centre per ball either way.
        ASSERT_EQ(cpu.size(), c.balls.size()) << c.name;
        ASSERT_EQ(gpu.size(), cpu.size()) << c.name;
        // Half a voxel in real units at this level, plus a little for float rounding: 0.5 * 0.4 *
        // 2 = 0.4 in the second case.
        const glm::vec3 halfVoxel = 0.5f * c.voxelSize * c.levelScale + 1e-4f;
        for (const glm::vec3& g : gpu)
        {
            bool matched = false;
            for (const glm::vec3& p : cpu)
                matched = matched || glm::all(glm::lessThanEqual(glm::abs(g - p), halfVoxel));
            EXPECT_TRUE(matched) << c.name << ": GPU point " << g.x << "," << g.y << "," << g.z;
        }
        // And each lies on its ball's centre, within a voxel.
        for (const Blob& b : c.balls)
        {
            // From voxel index to real position: the voxel's middle, relative to the tile's
            // middle, scaled, then moved by the centre. For x = 9 in the 32 cube: (9.5 - 16) * 0.4
            // * 2 + 5 = -0.2.
            const glm::vec3 expected = (b.centre + 0.5f - glm::vec3(c.size) * 0.5f) * c.voxelSize * c.levelScale + c.centre;
            // Starting at the largest float makes the check fail if there are no points at all.
            float nearest = std::numeric_limits<float>::max();
            for (const glm::vec3& p : cpu)
                nearest = std::min(nearest, glm::length(p - expected));
            // The limit is the voxel's diagonal, about 1.39 for voxels of 0.8. Only the CPU points
            // are measured; the GPU's are tied to them by the half-voxel check above.
            EXPECT_LE(nearest, glm::length(c.voxelSize * c.levelScale)) << c.name;
        }
    }
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

TEST_F(FilterPassesTest, FiltersRefuseMissingInputsAndTheAsyncHooks)
{
    // Neither an input nor an output grid is set, so Process has to return null and raise its
    // assertion once.
    ConvolutionFilter convolution(0.5f);
    EXPECT_EQ(convolution.Process(), nullptr);
    EXPECT_EQ(m_recorder->CountAssertions("a brick, an output grid"), 1u);
    DistanceFieldFilter field(glm::vec3(1), 0.5f);
    // A raster alone is not enough: without a grid the filter refuses as well.
    field.SetInput(std::make_shared<Raster>(Raster::ConstructEmpty(Raster::R8, glm::ivec3(8))));
    EXPECT_EQ(field.Process(), nullptr);
    EXPECT_EQ(m_recorder->CountAssertions("of one size"), 1u);
    IFilter& filter = convolution;
    filter.StartAsync();
    EXPECT_FALSE(filter.IsAsyncFinished());
    filter.FinishAsync();
    // Three hook calls raise three assertions, counted by two different message texts. Changing
    // either text in the filters means changing it here too.
    EXPECT_EQ(m_recorder->CountAssertions("No async implemented"), 2u);
    EXPECT_EQ(m_recorder->CountAssertions("No asyc implemented"), 1u);
}
