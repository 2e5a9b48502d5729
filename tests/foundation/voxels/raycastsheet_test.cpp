// The ray caster on a converted volume through the driver's real intensity-versus-distance
// pass: a tilted porous sheet of known thickness and pore fraction.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "foundation/roimanager/raycaster.h"
#include "foundation/voxels/octreedriver.h"
#include "octreetesthelpers.h"
#include "projectfileio/project.h"

namespace
{

using RayCastSheetTest = OctreeTest::DrawnVolumeTest;
// Wide enough that the driver's margin of 12 rays (15 voxels) around the 24-voxel box stays
// inside the volume, as it does around a box on a real sample.
constexpr int Width = 64, Depth = 32;

// The sheet: from z = 6 + (x - 20) / 4 to 10 voxels below it (along z); a voxel of it is a pore (0)
// where the pattern says so, 30 % of them, else 200.
bool InSheet(int x, int, int z)
{
    const float top = 6.0f + 0.25f * float(x - 20);
    return float(z) >= top && float(z) < top + 10.0f;
}
bool Pore(int x, int y, int z)
{
    return (x * 7 + y * 13 + z * 29) % 10 < 3;
}

TEST_F(RayCastSheetTest, TiltedPorousSheetThroughTheRayPass)
{
    ConversionTest::Volume volume = MakeVolume(Raster::R8, [](int x, int y, int z, int, int) {
        return InSheet(x, y, z) && !Pore(x, y, z) ? 200u : 0u;
    });
    volume.size = glm::ivec3(Width, Width, Depth);
    m_transformation.SetBoundingBox({-0.5f * glm::vec3(volume.size), 0.5f * glm::vec3(volume.size)});
    Open(volume, Depth, "sheet");
    m_project.SetSampleWeight(2.0f);
    const uint64_t g = 1000000;
    m_project.GetDBAccessor().SetValue<uint64_t>("estimatedGrayLevelCh1", g);
    // Box over voxels x, y 20 ... 44 and all of z, rays along -z from the upper face (project
    // frame: voxel corner p at p - (32, 32, 16)).
    RayCaster caster;
    caster.SetVolume({std::make_shared<ProjectIO::Project>(m_project), "sheet", "px"});
    const glm::mat4 box(glm::vec4(12, 0, 0, 0), glm::vec4(0, 0, 16, 0), glm::vec4(0, -12, 0, 0), glm::vec4(0, 0, 0, 1));
    caster.SetTransform(box);
    m_driver->SetRayCaster(&caster);
    m_driver->SetGetIntenVsDis(true);
    DrawOnce();
    ASSERT_FALSE(m_driver->GetGetIntenVsDis());
    ASSERT_TRUE(caster.HasResults());
    caster.DetectSurfaces();
    EXPECT_EQ(caster.GetTransform(), box);
    EXPECT_EQ(caster.GetRaySurfaces().size(), 19u * 19u);

    // Thickness across the sheet: 10 voxels along z tilted by 1 / 4.
    const float thickness = 10.0f / std::sqrt(1.0f + 0.0625f);
    EXPECT_NEAR(caster.GetAverageThickness(), thickness, 1.0f);
    const glm::vec3 normal = caster.GetMeanNormal();
    EXPECT_NEAR(normal.x, 0.25f / std::sqrt(1.0625f), 0.05f);
    EXPECT_NEAR(normal.z, -1.0f / std::sqrt(1.0625f), 0.05f);

    // The pore fraction of the sheet's voxels under the box.
    double sheet = 0, pores = 0;
    for (int z = 0; z < Depth; ++z)
        for (int y = 20; y < 44; ++y)
            for (int x = 20; x < 44; ++x)
                if (InSheet(x, y, z))
                {
                    sheet += 1;
                    pores += Pore(x, y, z) ? 1 : 0;
                }
    EXPECT_NEAR(caster.GetPorosity(), pores / sheet, 0.02);
    EXPECT_NEAR(caster.GetAverageGrayLevel(), 200.0 * (1.0 - caster.GetPorosity()), 1e-3);
    EXPECT_EQ(caster.GetBlockLevelsDown(), 0);
    // The box's top face: 24 x 24 voxels of unit size ("px" stays unconverted).
    EXPECT_FLOAT_EQ(caster.GetArea(), 576.0f);

    // Density by hand: 2 g over the gray estimate G is the mass of one gray level; the core
    // holds 200 per solid voxel over unit voxels.
    const double density = 2.0 / double(g) * 200.0 * (1.0 - double(caster.GetPorosity()));
    const std::string text = caster.GetResultsText();
    const size_t at = text.find("Volumetric Density: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(std::stod(text.substr(at + 20)), density, density * 1e-4 + 1e-6);
}

} // namespace
