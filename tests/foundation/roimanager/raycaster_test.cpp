// The ray caster's analysis from scripted ray results (as the octree driver hands them over),
// its sites, the results text, the CSV bytes and the default launch box.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "foundation/roimanager/raycaster.h"
#include "projects/usercoordinateframetransformation.h"

namespace
{

using Table = RayCaster::Table;

// n x n rays whose profile (S samples) is value from sample `top` on, 0 before; one voxel
// counted per sample.
void Grid(int n, int s, const std::vector<int>& tops, Table& sums, Table& counts)
{
    sums.assign(size_t(n * n), std::vector<float>(size_t(s), 0.0f));
    counts.assign(size_t(n * n), std::vector<float>(size_t(s), 1.0f));
    for (int i = 0; i < n * n; ++i)
        for (int k = tops[size_t(i)]; k < s; ++k)
            sums[size_t(i)][size_t(k)] = 10.0f;
}

glm::mat4 Box(float half)
{
    return glm::scale(glm::mat4(1.0f), glm::vec3(half));
}

TEST(RayCasterTest, RayResultsBecomeMeansWithGapsFilledAndAHistogram)
{
    RayCaster caster;
    // An empty first ray, or none, changes nothing.
    caster.SetRayResults({}, {}, {});
    caster.SetRayResults({{}, {1.0f}}, {}, {{}, {1.0f}});
    EXPECT_FALSE(caster.HasResults());
    EXPECT_TRUE(caster.GetRayProfiles().empty());
    EXPECT_EQ(caster.GetSamplesPerRay(), 256);

    // Four rays of 300 samples; ray 1 counts nothing from sample 3 on, ray 2 nothing at
    // sample 0 (which keeps the delivered sum), ray 3 a negative count at sample 5.
    const size_t s = 300;
    Table sums(4, std::vector<float>(s)), counts(4, std::vector<float>(s, 2.0f));
    for (size_t r = 0; r < 4; ++r)
        for (size_t k = 0; k < s; ++k)
            sums[r][k] = float(k + 1) * 2.0f;
    for (size_t k = 3; k < s; ++k)
        counts[1][k] = 0.0f;
    counts[2][0] = 0.0f;
    counts[3][5] = -1.0f;
    caster.SetRayResults(sums, Table(4, std::vector<float>(s, 7.0f)), counts);
    ASSERT_TRUE(caster.HasResults());
    EXPECT_TRUE(caster.AreSurfacesNeeded());
    EXPECT_EQ(caster.GetSamplesPerRay(), 300);
    const Table& profiles = caster.GetRayProfiles();
    EXPECT_FLOAT_EQ(profiles[0][10], 11.0f);
    EXPECT_FLOAT_EQ(profiles[1][2], 3.0f);
    EXPECT_FLOAT_EQ(profiles[1][3], 3.0f);
    EXPECT_FLOAT_EQ(profiles[1][299], 3.0f);
    EXPECT_FLOAT_EQ(profiles[2][0], 2.0f);
    EXPECT_FLOAT_EQ(profiles[3][5], 0.0f);
    // Mean of sample k: the summed sums over the summed counts (8 k + 8 over 8, but at k 0
    // only 6 counted, at k >= 3 ray 1 adds its sum without a count, at 5 ray 3 subtracts one).
    const std::vector<float>& mean = caster.GetMeanProfile();
    EXPECT_FLOAT_EQ(mean[0], 8.0f / 6.0f);
    EXPECT_FLOAT_EQ(mean[2], 3.0f);
    EXPECT_FLOAT_EQ(mean[4], 40.0f / 6.0f);
    EXPECT_FLOAT_EQ(mean[5], 48.0f / 3.0f);
    // Bins roundf(k x 0.85): the last sample (254.15) lands in bin 254, so bin 255 stays empty;
    // bin 1 holds sample 1 (0.85) alone.
    const std::vector<glm::vec4> histogram = caster.GetIntensityVsDistance();
    const float largest = mean[299];
    EXPECT_EQ(histogram[255], glm::vec4(0.0f));
    EXPECT_FLOAT_EQ(histogram[254].y, 1.0f);
    EXPECT_FLOAT_EQ(histogram[1].z, mean[1] / largest);
    // Bin 3 takes samples 3 (2.55) and 4 (3.4 rounds to 3): the later one wins.
    EXPECT_FLOAT_EQ(histogram[3].w, mean[4] / largest);
    // Two rays per side: positions in row order at the cell centres.
    ASSERT_EQ(caster.GetRayPositions().size(), 4u);
    EXPECT_EQ(caster.GetRayPositions()[1], glm::vec2(0.5f, -0.5f));
    EXPECT_EQ(caster.GetRayPositions()[2], glm::vec2(-0.5f, 0.5f));

    // A later pass of fewer rays and samples replaces every profile; nothing of the larger
    // one stays behind.
    caster.SetRayResults({{6.0f, 6.0f}}, {}, {{3.0f, 0.0f}});
    EXPECT_EQ(caster.GetRayProfiles(), (Table{{2.0f, 2.0f}}));
    EXPECT_EQ(caster.GetSamplesPerRay(), 2);
}

TEST(RayCasterTest, SurfacesFollowTheThresholdWindowAndEmptyRaysGetNoThickness)
{
    // Ray 0 is 1 everywhere; ray 1 only carries spikes at samples 191 and 255, so the bottom
    // reference is far above ray 0 and ray 0 finds its top but no bottom: both fall back to
    // the middle of the window. Ray 2 is empty; ray 3 is ray 0 again.
    const int s = 256;
    Table sums(4, std::vector<float>(s, 0.0f)), counts(4, std::vector<float>(s, 1.0f));
    sums[0].assign(s, 1.0f);
    sums[3].assign(s, 1.0f);
    sums[1][191] = sums[1][255] = 1000.0f;
    struct Case
    {
        glm::vec2 thresholds;
        int middle;
    };
    for (const Case& c : {Case{{0.0f, 1.0f}, 127}, Case{{0.25f, 0.75f}, 127}, Case{{0.25f, 1.0f}, 159}})
    {
        RayCaster caster;
        caster.SetTransform(Box(1.0f));
        caster.SetRayResults(sums, {}, counts);
        caster.SetDistanceThresholds(c.thresholds);
        caster.DetectSurfaces();
        EXPECT_FALSE(caster.AreSurfacesNeeded());
        const std::vector<glm::vec3>& surfaces = caster.GetRaySurfaces();
        ASSERT_EQ(surfaces.size(), 4u);
        EXPECT_FLOAT_EQ(surfaces[0].x, 1.0f - (2.0f / s) * (float(c.middle) + 0.5f)) << c.thresholds.y;
        EXPECT_FLOAT_EQ(surfaces[2].x, 1.0f + 1.0f / s);
        // Ray 1 crosses material from 191 (or 255) down to 255.
        EXPECT_GT(surfaces[1].x, -1.0f);
    }
}

TEST(RayCasterTest, MedianFilterStartsAtTwentyThreeRaysPerSide)
{
    // A flat sheet from sample 20 of 64 with one outlier ray starting at sample 40 in the cell
    // (11, 11). On a 23 x 23 grid the filter replaces it by the median, on 22 x 22 it stays; an
    // outlier in the corner cell is never filtered.
    for (int n : {22, 23})
    {
        std::vector<int> tops(size_t(n * n), 20);
        tops[size_t(11 * n + 11)] = 40;
        tops[0] = 40;
        Table sums, counts;
        Grid(n, 64, tops, sums, counts);
        RayCaster caster;
        caster.SetTransform(Box(1.0f));
        caster.SetRayResults(sums, {}, counts);
        caster.DetectSurfaces();
        const std::vector<glm::vec3>& surfaces = caster.GetRaySurfaces();
        ASSERT_EQ(surfaces.size(), size_t(n * n));
        const float flat = 1.0f - (2.0f / 64.0f) * 20.5f, outlier = 1.0f - (2.0f / 64.0f) * 40.5f;
        EXPECT_FLOAT_EQ(surfaces[size_t(11 * n + 11)].x, n == 23 ? flat : outlier) << n;
        EXPECT_FLOAT_EQ(surfaces[0].x, outlier) << n;
        EXPECT_FLOAT_EQ(surfaces[1].x, flat) << n;
        // The sheet reaches the bottom sample: thickness 2 x 43 / 64 along the unit box's y axis,
        // normalised by the thickest ray.
        EXPECT_NEAR(caster.GetMeanNormal().y, -1.0f, 1e-3f);
        EXPECT_NEAR(surfaces[1].y, 2.0f * 43.0f / 64.0f, 1e-4f);
        EXPECT_GT(surfaces[1].z, 0.0f);
        EXPECT_LE(surfaces[1].z, 1.0f);
    }
}

TEST(RayCasterTest, MarginIsRemovedBackToTheInnerBox)
{
    // The driver grew a 16-ray box to 40 rays: 2.5 times wider across, same along the rays.
    const glm::mat4 inner = glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, 1.0f, -2.0f)) * Box(4.0f);
    const glm::mat4 grown = inner * glm::scale(glm::mat4(1.0f), glm::vec3(2.5f, 1.0f, 2.5f));
    Table sums, counts;
    Grid(40, 32, std::vector<int>(1600, 8), sums, counts);
    RayCaster caster;
    caster.SetTransform(grown);
    caster.SetInnerTransform(1, inner);
    caster.SetRayResults(sums, {}, counts);
    caster.DetectSurfaces();
    EXPECT_EQ(caster.GetRaySurfaces().size(), 256u);
    EXPECT_EQ(caster.GetRayProfiles().size(), 256u);
    ASSERT_EQ(caster.GetRayPositions().size(), 256u);
    EXPECT_NEAR(caster.GetRayPositions()[0].x, 0.5f / 16.0f * 2.0f - 1.0f, 1e-5f);
    EXPECT_NEAR(caster.GetRayPositions()[255].y, 15.5f / 16.0f * 2.0f - 1.0f, 1e-5f);
    EXPECT_EQ(caster.GetTransform(), inner);
    EXPECT_EQ(caster.GetMarginFlag(), 0);
    EXPECT_EQ(caster.GetInnerTransform(), glm::mat4(1.0f));
    // From the middle of sample 8 to the middle of sample 31 of 32: 23 samples of the box's 8
    // units along the rays (the flat sheet's rays meet the bottom mesh at its vertices).
    EXPECT_NEAR(caster.GetAverageThickness(), 8.0f * 23.0f / 32.0f, 1e-3f);
    // The top face of the box without a project: 8 x 8 unit^2.
    EXPECT_FLOAT_EQ(caster.GetArea(), 64.0f);
}

TEST(RayCasterTest, SitesAreNumberedSavedOnlyWhenPendingAndDeletedTogether)
{
    Table sums, counts;
    Grid(2, 16, {4, 4, 4, 4}, sums, counts);
    RayCaster caster;
    caster.SaveSite();
    EXPECT_TRUE(caster.GetSites().empty());
    EXPECT_EQ(caster.GetUpdateFlags(), (std::array<uint8_t, 2>{0, 0}));

    for (int i = 0; i < 3; ++i)
    {
        caster.SetTransform(Box(float(i + 1)));
        caster.SetRayResults(sums, {}, counts);
        caster.DetectSurfaces();
        caster.SetSitePending(1);
        caster.SaveSite();
        caster.ComputeResults(Box(float(i + 1)));
        EXPECT_FALSE(caster.HasResults());
        EXPECT_FALSE(caster.IsSitePending());
        EXPECT_EQ(caster.GetTransform(), glm::mat4(0.0f));
    }
    ASSERT_EQ(caster.GetSites().size(), 3u);
    EXPECT_EQ(caster.GetSites().at(2).box, Box(3.0f));
    EXPECT_EQ(caster.GetUpdateFlags(), (std::array<uint8_t, 2>{1, 1}));
    EXPECT_EQ(caster.GetSiteNumberLabels().size(), 3u);
    EXPECT_EQ(caster.GetResultLabels().size(), 3u);

    caster.DeleteSavedSites();
    caster.ClearSiteLabels();
    EXPECT_TRUE(caster.GetSites().empty());
    EXPECT_TRUE(caster.GetSiteNumberLabels().empty());
    caster.SetSitePending(1);
    caster.SaveSite();
    EXPECT_EQ(caster.GetSites().begin()->first, 0);
}

TEST(RayCasterTest, ResultsTextAndCsvBytes)
{
    EXPECT_EQ(RayCaster::FormatResults(12.5f, "\xCE\xBCm", 6.25, 0.3f, 0.5f),
              "Average Thickness: 12.500000 \xCE\xBCm\nBasis Weight: 6.250000 g/m\xC2\xB2\nAverage Porosity: "
              "0.300000\nVolumetric Density: 0.500000 g/cc");
    EXPECT_EQ(RayCaster::FormatResults(1.0f, "", 2.0, 0.0f, 1.0f),
              "Average Thickness: 1.000000 \nBasis Weight: 2.000000 g/unknown unit\xC2\xB2\nAverage Porosity: "
              "0.000000\nVolumetric Density: 1.000000 g/cc");

    std::map<int32_t, RayCaster::Site> sites;
    const std::string none = RayCaster::FormatCSV(sites, "paper", "\xCE\xBCm", glm::vec3(2.0f), 1.0f, 100);
    EXPECT_EQ(none, "Filename, Site Number, Basis Weight (g/m\xB2), Average Thickness (\xB5m), Average Porosity, "
                    "Volumetric Density (g/cc), , Average Gray Level, Site Gray Level Sum, Cross-Sectional Area "
                    "(m\xB2), Site Gray Level / Cross-Sectional Area, Sample Weight (g), Sample Gray Level Sum\n");
    // Third site: W / G x core sum = 0.5 g over 8 um^3 x 1e-12 x 1000 voxels = 6.25e7 g/cc.
    RayCaster::Site site;
    site.thickness = 12.5f;
    site.averageGrayLevel = 50.0f;
    site.porosity = 0.25f;
    site.siteGraySum = 1000.0;
    site.area = 4.0f;
    site.coreVoxelCount = 1000.0;
    site.coreGraySum = 50.0;
    sites[2] = site;
    const std::string csv = RayCaster::FormatCSV(sites, "paper", "\xCE\xBCm", glm::vec3(2.0f), 1.0f, 100);
    EXPECT_EQ(csv.substr(none.size()), "paper, 3, 7.8125e+08, 12.5, 0.25, 6.25e+07, , 50, 1000, 4, 250, 1, 100\n");
    const std::string bare = RayCaster::FormatCSV(sites, "paper", "", glm::vec3(2.0f), 1.0f, 100);
    EXPECT_EQ(bare.substr(0, bare.find('\n')),
              "Filename, Site Number, Basis Weight (g/unknown unit), Average Thickness (Unknown Unit), Average "
              "Porosity, Volumetric Density (g/unknown unit), , Average Gray Level, Gray Level Sum, "
              "Cross-Sectional Area (Unknown Unit),Site Gray Level / Cross-Sectional Area, Sample Weight (g), "
              "Sample Gray Level Sum");
    // Without a unit the voxel volume stays 8: 0.5 / 8000 g per unit^3.
    EXPECT_NE(bare.find("paper, 3, 0.00078125, 12.5, 0.25, 6.25e-05, , "), std::string::npos);
    // A project without a sample weight or gray level estimate, or a site without a core: no
    // mass and no density, 0 rather than 0 / 0.
    const std::string unweighed = RayCaster::FormatCSV(sites, "paper", "\xCE\xBCm", glm::vec3(2.0f), 0.0f, 0);
    EXPECT_EQ(unweighed.substr(none.size()), "paper, 3, 0, 12.5, 0.25, 0, , 50, 1000, 4, 250, 0, 0\n");
    sites[2].coreVoxelCount = 0.0;
    const std::string coreless = RayCaster::FormatCSV(sites, "paper", "\xCE\xBCm", glm::vec3(2.0f), 1.0f, 100);
    EXPECT_EQ(coreless.substr(none.size()), "paper, 3, 0, 12.5, 0.25, 0, , 50, 1000, 4, 250, 1, 100\n");
}

TEST(RayCasterTest, DefaultLaunchBoxCoversTheDepthFromTheTopFace)
{
    UserCoordinateFrameTransformation placement;
    const glm::mat4 box = RayCaster::DefaultLaunchBox(placement);
    // Top face centre (box-local y = 1) at (0, 0, 1), the bottom at z = -1, half-widths 1.
    EXPECT_EQ(glm::vec3(box * glm::vec4(0, 1, 0, 1)), glm::vec3(0, 0, 1));
    EXPECT_EQ(glm::vec3(box * glm::vec4(0, -1, 0, 1)), glm::vec3(0, 0, -1));
    EXPECT_EQ(glm::length(glm::vec3(box[0])), 1.0f);
    EXPECT_EQ(glm::length(glm::vec3(box[2])), 1.0f);
}

TEST(RayCasterTest, DerivedUnits)
{
    struct Case
    {
        const char* unit;
        double volume;
        float area;
    };
    for (const Case& c : {Case{"nm", 8e-21, 4e-18f}, Case{"\xCE\xBCm", 8e-12, 4e-12f}, Case{"mm", 8e-3, 4e-6f},
                          Case{"cm", 8.0, 4e-4f}, Case{"m", 8e6, 4.0f}, Case{"px", 8.0, 4.0f}})
    {
        EXPECT_DOUBLE_EQ(RayCaster::VoxelVolumeCm3(glm::vec3(2.0f), c.unit), c.volume) << c.unit;
        EXPECT_FLOAT_EQ(RayCaster::AreaInSquareMetres(4.0f, c.unit), c.area) << c.unit;
    }
}

} // namespace
