// The octree driver's analysis passes on converted projects of known volumes: the histogram
// (plain, automatic window, values present), colocalisation of two offset spheres and the
// volume per mask id, each against plain loops over the volume (rules: docs/mask-programs.md).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "foundation/roimanager/raycaster.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/voxelgrid.h"
#include "../../projectfileio/metastoretesting.h"
#include "octreetesthelpers.h"
#include "projects/usercoordinateframetransformation.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbtexture/texture.h"

namespace
{

constexpr int Edge = OctreeTest::DrawnVolumeTest::Edge;

using AnalysisPassTest = OctreeTest::DrawnVolumeTest;

uint32_t Ramp(int x, int y, int z, int, int)
{
    return uint32_t((x * 5 + y * 3 + z * 11) % 251);
}

TEST_F(AnalysisPassTest, PlainHistogramAveragesAndPorosityOverEightBlocks)
{
    const ConversionTest::Volume volume = MakeVolume(Raster::R8, Ramp);
    Open(volume, Edge / 2, "ramp");
    ASSERT_EQ(m_driver->GetDrawList().size(), 8u) << "the finest level is listed";

    const glm::vec2 t = Threshold();
    std::vector<double> counts(256, 0.0);
    double total = 0.0;
    for (int z = 0; z < Edge; ++z)
        for (int y = 0; y < Edge; ++y)
            for (int x = 0; x < Edge; ++x)
            {
                const uint32_t v = volume.At(x, y, z, 0, 0);
                const float f = float(v) / 255.0f;
                if (f < t.x || f > t.y)
                    continue;
                counts[v] += 1.0;
                total += 1.0;
            }
    ASSERT_GT(total, 0.0);

    m_driver->SetCreateHistogram(true, 0, false);
    DrawOnce();
    ASSERT_TRUE(m_driver->GetIsHistogramReady());
    EXPECT_FALSE(m_driver->GetCreateHistogram());
    const std::vector<glm::vec4> histogram = m_driver->GetHistogram();
    ASSERT_EQ(histogram.size(), 256u);
    double mean = 0.0;
    for (int b = 0; b < 256; ++b)
    {
        const double fraction = counts[size_t(b)] / total;
        mean += b >= 1 ? b * fraction : 0.0;
        EXPECT_NEAR(histogram[size_t(b)].x, std::log2(100.0 * fraction + 1.0) / std::log2(101.0), 1e-5) << "bin " << b;
    }
    EXPECT_NEAR(m_driver->GetAverageIntensities().x, mean, 1e-3);
    EXPECT_EQ(m_driver->GetAverageIntensities().y, -1.0f);
    EXPECT_NEAR(m_driver->GetPorosity(), counts[0] / total, 1e-6);
}

TEST_F(AnalysisPassTest, AutomaticWindowSkipsTheSaturatedTails)
{
    // Half the voxels are 0, a quarter 50 and a quarter 100.
    const ConversionTest::Volume volume =
        MakeVolume(Raster::R8, [](int x, int, int z, int, int) { return x < Edge / 2 ? 0u : (z % 2 ? 50u : 100u); });
    Open(volume, Edge, "window");
    m_driver->SetAutoWindowSaturatedPercentage(glm::vec2(0.003f, 0.003f));
    m_driver->SetCreateHistogram(true, 1, false);
    DrawOnce();
    EXPECT_FALSE(m_driver->GetIsHistogramReady()) << "the window is set; a plain histogram follows";
    EXPECT_TRUE(m_driver->GetCreateHistogram());
    // low: one below bin 50, the first whose share of the non-zero voxels passes 0.3 %;
    // high: bin 100, counting down.
    auto slider = [](float f) { return std::log(std::exp(-4.0f) * (1.0f - f) + f); };
    const glm::vec2 window = m_schemes->GetCurrentRender()->FindVec2Parameter("Window")->value;
    EXPECT_NEAR(window.x, slider(49.0f / 255.0f), 1e-5);
    EXPECT_NEAR(window.y, slider(100.0f / 255.0f), 1e-5);
    DrawOnce();
    EXPECT_TRUE(m_driver->GetIsHistogramReady());
}

TEST_F(AnalysisPassTest, ValuesPresentAreListedOnceAscendingWithoutZero)
{
    const std::vector<uint32_t> labels = {0, 7, 300, 4096, 65535};
    const ConversionTest::Volume volume =
        MakeVolume(Raster::R16, [&](int x, int y, int z, int, int) { return labels[size_t((x / 4 + y / 8 + z) % 5)]; });
    Open(volume, Edge, "labels");
    m_roi.SetLocked(true); // mode 3 ignores the lock
    m_driver->SetCreateHistogram(true, 3, false);
    DrawOnce();
    EXPECT_TRUE(m_driver->GetIsIntensityListReady());
    EXPECT_FALSE(m_driver->GetCreateHistogram());
    EXPECT_EQ(m_driver->GetIntensityList(), (std::vector<uint16_t>{7, 300, 4096, 65535}));
}

TEST_F(AnalysisPassTest, ColocalisationOfTwoOffsetSpheres)
{
    auto inside = [](int x, int y, int z, glm::vec3 c, float r)
    {
        const glm::vec3 d = glm::vec3(x, y, z) + 0.5f - c;
        return glm::dot(d, d) <= r * r;
    };
    const glm::vec3 a(13.0f, 15.0f, 16.0f), b(19.0f, 16.0f, 15.0f);
    const ConversionTest::Volume volume = MakeVolume(
        Raster::RG8, [&](int x, int y, int z, int c, int)
        { return c == 0 ? (inside(x, y, z, a, 8.0f) ? 200u : 0u) : (inside(x, y, z, b, 7.0f) ? 150u : 0u); });
    Open(volume, Edge / 2, "coloc");
    const glm::vec2 t = Threshold();
    double both = 0, first = 0, second = 0;
    for (int z = 0; z < Edge; ++z)
        for (int y = 0; y < Edge; ++y)
            for (int x = 0; x < Edge; ++x)
            {
                const float v0 = float(volume.At(x, y, z, 0, 0)) / 255.0f;
                const float v1 = float(volume.At(x, y, z, 1, 0)) / 255.0f;
                const bool p0 = v0 > t.x && v0 <= t.y, p1 = v1 > t.x && v1 <= t.y;
                both += p0 && p1;
                first += p0;
                second += p1;
            }
    ASSERT_GT(both, 0.0);
    m_driver->SetCalculateColoc(true);
    DrawOnce();
    EXPECT_TRUE(m_driver->GetIsColocReady());
    EXPECT_NEAR(m_driver->GetColocCoeff().x, both / first, 1e-6);
    EXPECT_NEAR(m_driver->GetColocCoeff().y, both / second, 1e-6);
}

TEST_F(AnalysisPassTest, VolumePerMaskIdCountsShownVoxelsUnderEachId)
{
    const ConversionTest::Volume volume = MakeVolume(Raster::R8, Ramp);
    Open(volume, Edge / 2, "masked");
    // A dense mask over the whole volume: two painted spheres.
    m_renderer->SetMaskSize(glm::ivec3(Edge));
    m_renderer->SetMaskEnabled(true);
    DrawOnce(); // allocates the mask
    m_renderer->SetCurrentMaskID(4);
    m_renderer->PaintMask(glm::vec3(-3.2f, 2.1f, 1.3f), 7.3f, false, 0);
    DrawOnce();
    m_renderer->SetCurrentMaskID(9);
    m_renderer->PaintMask(glm::vec3(5.1f, -4.3f, -2.2f), 5.7f, false, 0);
    DrawOnce();

    const std::vector<uint16_t> mask = OctreeTest::ReadMaskTexels(m_renderer->GetMaskGrid());
    const glm::vec2 t = Threshold();
    std::map<int, double> expected;
    for (int z = 0; z < Edge; ++z)
        for (int y = 0; y < Edge; ++y)
            for (int x = 0; x < Edge; ++x)
            {
                const float f = float(volume.At(x, y, z, 0, 0)) / 255.0f;
                if (f >= t.x && f <= t.y)
                    expected[mask[(size_t(z) * Edge + y) * Edge + x]] += 1.0;
            }
    ASSERT_GT(expected[4], 0.0);
    ASSERT_GT(expected[9], 0.0);

    m_driver->SetCountVolume(true);
    DrawOnce();
    EXPECT_FALSE(m_driver->GetCountVolume());
    EXPECT_TRUE(m_roi.GetAreMenusDirty(0));
    for (int id : {0, 4, 9, 5})
        EXPECT_NEAR(m_driver->GetMaskedVolumeByID(uint16_t(id)), expected[id], 1e-3) << "id " << id;
    EXPECT_EQ(m_driver->GetMaskedTags(), (std::vector<uint16_t>{4, 9}));
}

TEST_F(AnalysisPassTest, IntensityAlongTheRayCastersRaysFollowsTheSlabs)
{
    // Slabs along y: value 4 y + 1 on the lower half, 0 above.
    const ConversionTest::Volume volume =
        MakeVolume(Raster::R8, [](int, int y, int, int, int) { return y < Edge / 2 ? uint32_t(4 * y + 1) : 0u; });
    Open(volume, Edge, "profile");
    RayCaster rayCaster;
    m_driver->SetRayCaster(&rayCaster);
    const glm::mat4 box(glm::vec4(16, 0, 0, 0), glm::vec4(0, 16, 0, 0), glm::vec4(0, 0, 16, 0), glm::vec4(0, 0, 0, 1));
    // First on a fresh driver, then after a pass of a taller box (more intervals, more words)
    // has left its sums in the storage the driver keeps: a pass starts from zero whatever an
    // earlier one left.
    glm::mat4 taller = box;
    taller[1].y = 24.0f;
    for (const bool afterTaller : {false, true})
    {
        SCOPED_TRACE(afterTaller ? "after a taller box's pass" : "fresh");
        if (afterTaller)
        {
            rayCaster.SetTransform(taller);
            m_driver->SetGetIntenVsDis(true);
            DrawOnce();
            ASSERT_EQ(m_driver->GetIntervalCount(), 192);
            rayCaster.ResetResults();
        }
        rayCaster.SetTransform(box);
        m_driver->SetGetIntenVsDis(true);
        DrawOnce();
        EXPECT_FALSE(m_driver->GetGetIntenVsDis());

        // 0.8 x 32 voxels rounds to 26 rays per axis; the box grows by 24 rays along x and z.
        EXPECT_EQ(rayCaster.GetSampleCount(), glm::vec2(50.0f));
        EXPECT_NEAR(rayCaster.GetTransform()[0].x, 16.0f * 50.0f / 26.0f, 1e-3);
        EXPECT_EQ(rayCaster.GetTransform()[1], glm::vec4(0, 16, 0, 0));
        EXPECT_EQ(rayCaster.GetMarginFlag(), 1);
        EXPECT_EQ(rayCaster.GetInnerTransform()[0], glm::vec4(16, 0, 0, 0));
        // 8 intervals per voxel of the box's half height: 128 along its 32 voxels.
        ASSERT_EQ(m_driver->GetIntervalCount(), 128);

        // Along the rays, from the box's top (voxel y 31) down, interval 126 - 4 y holds the slab
        // y: the mean over all rays is the slab's
        // value there (sums divided by the voxels summed, shown or not), 0 where no voxel lies.
        ASSERT_EQ(rayCaster.GetRayProfiles().size(), 2500u);
        ASSERT_EQ(rayCaster.GetSamplesPerRay(), 128);
        const std::vector<float>& mean = rayCaster.GetMeanProfile();
        for (int j = 0; j < 128; ++j)
        {
            const int y = (126 - j) / 4;
            const bool slab = j % 4 == 2;
            EXPECT_FLOAT_EQ(mean[size_t(j)], slab ? float(volume.At(0, y, 0, 0, 0)) : 0.0f) << "interval " << j;
        }
        EXPECT_TRUE(rayCaster.HasResults());
    }
}

// The voxels the ray pass visits hold every voxel whose centre the program finds inside the
// box (computed as it does), for boxes inside, across, around and outside blocks of a volume,
// upright and tilted; a block the box misses is left out, and a box without an inverse visits
// the whole block.
TEST(RayPassVoxelsTest, EveryVoxelInsideTheBoxIsVisited)
{
    const glm::vec3 dimensions(100.0f, 60.0f, 80.0f);
    const glm::ivec3 size(16, 12, 20);
    const glm::mat4 upright(glm::vec4(40, 0, 0, 0), glm::vec4(0, 0, 30, 0), glm::vec4(0, -20, 0, 0),
                            glm::vec4(0, 0, 0, 1));
    const glm::mat4 tilted = glm::translate(glm::mat4(1.0f), glm::vec3(7.0f, -5.0f, 3.0f)) *
                             glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1.0f, 2.0f, 0.5f))) *
                             glm::scale(glm::mat4(1.0f), glm::vec3(18.0f, 25.0f, 9.0f));
    const glm::mat4 small = glm::translate(glm::mat4(1.0f), glm::vec3(-30.0f, -20.0f, -25.0f)) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(3.0f, 2.0f, 4.0f));
    const glm::mat4 around = glm::scale(glm::mat4(1.0f), glm::vec3(90.0f));
    const glm::mat4 outside = glm::translate(glm::mat4(1.0f), glm::vec3(200.0f, 0.0f, 0.0f)) *
                              glm::scale(glm::mat4(1.0f), glm::vec3(10.0f));
    const std::pair<glm::mat4, bool> boxes[] = {
        {upright, true}, {tilted, true}, {small, true}, {around, true}, {outside, false}};
    for (const auto& [box, holdsVoxels] : boxes)
    {
        const glm::mat4 inverse = glm::inverse(box);
        // The volume's eight blocks at full resolution and its root over the whole of it.
        std::vector<std::pair<glm::vec3, glm::vec3>> blocks{{glm::vec3(0.0f), glm::vec3(1.0f)}};
        for (int k = 0; k < 8; ++k)
        {
            const glm::vec3 low(float(k & 1) * 0.5f, float((k >> 1) & 1) * 0.5f, float(k >> 2) * 0.5f);
            blocks.emplace_back(low, low + 0.5f);
        }
        size_t inside = 0;
        for (const auto& [bbMin, bbMax] : blocks)
        {
            const OctreeDriver::VoxelRange range = OctreeDriver::RayPassVoxels(box, dimensions, bbMin, bbMax, size);
            EXPECT_TRUE(glm::all(glm::greaterThanEqual(range.first, glm::ivec3(0))));
            EXPECT_TRUE(glm::all(glm::lessThanEqual(range.last, size)));
            for (int z = 0; z < size.z; ++z)
                for (int y = 0; y < size.y; ++y)
                    for (int x = 0; x < size.x; ++x)
                    {
                        const glm::ivec3 g(x, y, z);
                        const glm::vec3 q = (glm::vec3(g) + 0.5f) / glm::vec3(size);
                        const glm::vec3 local = (glm::mix(bbMin, bbMax, q) - 0.5f) * dimensions;
                        const glm::vec3 b(inverse * glm::vec4(local, 1.0f));
                        if (glm::any(glm::lessThan(b, glm::vec3(-1.0f))) ||
                            glm::any(glm::greaterThanEqual(b, glm::vec3(1.0f))))
                            continue;
                        ++inside;
                        EXPECT_TRUE(glm::all(glm::greaterThanEqual(g, range.first)) &&
                                    glm::all(glm::lessThan(g, range.last)))
                            << "voxel " << x << " " << y << " " << z << " of the block at " << bbMin.x << " "
                            << bbMin.y << " " << bbMin.z;
                    }
        }
        EXPECT_EQ(inside > 0, holdsVoxels);
    }
    // A block the box misses has nothing to visit; a flat box visits the whole block.
    const OctreeDriver::VoxelRange missed =
        OctreeDriver::RayPassVoxels(outside, dimensions, glm::vec3(0.0f), glm::vec3(0.5f), size);
    EXPECT_FALSE(glm::all(glm::lessThan(missed.first, missed.last)));
    glm::mat4 flat = upright;
    flat[1] = glm::vec4(0.0f);
    const OctreeDriver::VoxelRange whole =
        OctreeDriver::RayPassVoxels(flat, dimensions, glm::vec3(0.0f), glm::vec3(0.5f), size);
    EXPECT_EQ(whole.first, glm::ivec3(0));
    EXPECT_EQ(whole.last, size);
}

TEST_F(AnalysisPassTest, MaskCullKeepsOnlyTheVisibleVoxelsOfTheMask)
{
    const ConversionTest::Volume volume = MakeVolume(Raster::R8, Ramp);
    Open(volume, Edge / 2, "cull");
    // The render shows values from about 0.3 up.
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    render->FindVec2Parameter("Threshold")->value.x = std::log(std::exp(-4.0f) * 0.7f + 0.3f);
    const glm::vec2 native = glm::clamp(render->GetNativeThreshold(0, false), 0.0f, 1.0f);
    ASSERT_GT(native.x, 0.1f);

    m_renderer->SetMaskSize(glm::ivec3(Edge));
    m_renderer->SetMaskEnabled(true);
    DrawOnce();
    m_renderer->SetCurrentMaskID(4);
    m_renderer->PaintMask(glm::vec3(-2.2f, 1.1f, 0.3f), 9.7f, false, 0);
    DrawOnce();
    m_renderer->SetCurrentMaskID(6);
    m_renderer->PaintMask(glm::vec3(8.1f, -6.3f, -5.2f), 4.7f, false, 0);
    DrawOnce();
    auto readMask = [&] { return OctreeTest::ReadMaskTexels(m_renderer->GetMaskGrid()); };
    std::vector<uint16_t> expected = readMask();
    size_t culled = 0;
    for (int z = 0; z < Edge; ++z)
        for (int y = 0; y < Edge; ++y)
            for (int x = 0; x < Edge; ++x)
            {
                uint16_t& t = expected[(size_t(z) * Edge + y) * Edge + x];
                const float f = float(volume.At(x, y, z, 0, 0)) / 255.0f;
                if (t == 4 && (f < native.x || f > native.y))
                    t = 0, ++culled;
            }
    ASSERT_GT(culled, 100u);

    // The culled mask becomes the current region's stored mask.
    const std::filesystem::path storePath = m_root.Path() / "store_meta";
    ProjectIO::DBAccessor store = LvTest::OpenStore(storePath);
    m_roi.InjectDB(store);
    m_roi.SetVolumeRenderer(m_renderer.get());
    m_roi.SetSelectedRoiID(2);
    m_driver->SetMaskID(4);
    m_driver->SetCullMask(true);
    DrawOnce();
    EXPECT_FALSE(m_driver->GetCullMask());
    EXPECT_EQ(readMask(), expected) << "mask 6 and the visible voxels of mask 4 stay";

    // Close the store and reopen it: the mask is there, as the voxels were after the cull.
    m_roi.WaitForSaves();
    store.Close();
    ProjectIO::DBAccessor reopened = LvTest::OpenStore(storePath);
    const Raster stored = reopened.GetRaster(reopened.ScopedKey("roiMask::2"), Raster());
    ASSERT_TRUE(stored.Valid());
    EXPECT_EQ(stored.GetDataType(), Raster::R16);
    ASSERT_EQ(stored.GetSize(), glm::ivec3(Edge));
    std::vector<uint16_t> texels(expected.size());
    std::memcpy(texels.data(), stored.GetData(), texels.size() * 2);
    EXPECT_EQ(texels, expected);
}

// A cull asked for while no block is listed (the fixed level's blocks not yet resident) waits
// for a draw that lists one, instead of reading the first entry of an empty list.
TEST_F(AnalysisPassTest, MaskCullWithoutListedBlocksStaysPending)
{
    m_driver = std::make_unique<OctreeDriver>();
    m_driver->Init(
        OctreeTest::ConvertAndOpen(Parent(), "pending", MakeVolume(Raster::R8, Ramp), uint64_t(Edge) * Edge * Edge / 8),
        &m_transformation, m_schemes.get(), m_renderer.get(), nullptr, false);
    m_driver->SetROIManager(&m_roi);
    m_driver->SetResolutionMode(1);
    m_driver->SetCullMask(true);
    DrawOnce();
    ASSERT_TRUE(m_driver->GetDrawList().empty());
    EXPECT_TRUE(m_driver->GetCullMask()) << "still pending";
    m_driver->SetResolutionMode(0);
    DrawOnce();
    ASSERT_FALSE(m_driver->GetDrawList().empty());
    EXPECT_FALSE(m_driver->GetCullMask()) << "done once a block is listed";
}

} // namespace
