// The ray caster of an opened volume project in a Core with graphics (EGL): the per-frame
// update with scripted ray results, ray colours, saved sites and their labels, the CSV and
// picture export, mirrored mode over a scripted world state and the launch cast.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "foundation/roimanager/raycaster.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/itransformation.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbtextengine/textengine.h"
#include "testsupport.h"
#include "voxelprojecttesting.h"

namespace
{

using Table = RayCaster::Table;

// Four rays of 32 samples from the top: rays 0 and 1 carry material down to sample 15, rays 2
// and 3 down to sample 30, so the first two are half as thick as the others.
void TwoThicknesses(Table& sums, Table& counts)
{
    sums.assign(4, std::vector<float>(32, 0.0f));
    counts.assign(4, std::vector<float>(32, 1.0f));
    for (size_t r = 0; r < 4; ++r)
        for (size_t k = 0; k <= (r < 2 ? 15u : 30u); ++k)
            sums[r][k] = 100.0f;
}

bool HasColour(const GeometryRenderer& renderer, int r, int g, int b, int a)
{
    for (const GeometryRenderer::Vertex& v : renderer.GetVertices())
        if (v.color[0] == r && v.color[1] == g && v.color[2] == b && v.color[3] == a)
            return true;
    return false;
}

class RayCasterSceneTest : public VoxelProjectTest
{
protected:
    void SetUp() override
    {
        VoxelProjectTest::SetUp();
        if (IsSkipped())
            return;
        ConfigManager::m_variables.SetBoolVariable("rayCastOnLaunch", false);
        m_volume = OpenAsMain(Make("rays", Raster::R8, 1));
        ASSERT_NE(m_volume, nullptr);
    }
    void TearDown() override
    {
        if (m_core != nullptr)
            m_core->GetMultiplayerClient()->SetState(MultiplayerClient::STATE_NOT_CONNECTED);
        VoxelProjectTest::TearDown();
    }

    RayCaster& Caster() { return *m_volume->GetRayCaster(); }
    GeometryRenderer& Front() { return *m_volume->GetGrFront(); }
    // One scripted measurement of the box, as the driver's pass would hand it over.
    void Measure(const glm::mat4& box)
    {
        Table sums, counts;
        TwoThicknesses(sums, counts);
        Caster().SetTransform(box);
        Caster().SetSitePending(1);
        Caster().SetRayResults(sums, {}, counts);
    }
    std::filesystem::path Folder() const
    {
        return SB::FileSystem::GetAbsolutePath("RayCaster", SB::Location::Documents);
    }

    VoxelProject* m_volume = nullptr;
};

TEST_F(RayCasterSceneTest, UpdateMeasuresDrawsRaysByThicknessAndSavesWithSkipPreview)
{
    const glm::mat4 box = glm::scale(glm::mat4(1.0f), glm::vec3(4.0f));
    Measure(box);
    Front().Clear(false);
    Caster().Update();
    EXPECT_FALSE(Caster().AreSurfacesNeeded());
    EXPECT_TRUE(Caster().HasResults());
    // Half thickness: (63, 0, 0) + (192, 255, 127) / 2, truncated; the thickest pale yellow.
    EXPECT_TRUE(HasColour(Front(), 159, 127, 63, 255));
    EXPECT_TRUE(HasColour(Front(), 255, 255, 127, 255));
    EXPECT_TRUE(Caster().GetSites().empty());
    EXPECT_NEAR(Caster().GetAverageThickness(), 4.0f * 2.0f * (15.0f + 30.0f) / 2.0f / 32.0f, 1e-4f);

    // With skip preview the next measurement is saved by the update itself, three times.
    Caster().ResetResults();
    Caster().SetSkipPreview(1);
    for (int i = 1; i <= 3; ++i)
    {
        Measure(box * glm::translate(glm::mat4(1.0f), glm::vec3(float(i), 0.0f, 0.0f)));
        Caster().SetUpdateFlags({0, 0});
        Caster().Update();
        EXPECT_EQ(Caster().GetSites().size(), size_t(i));
        EXPECT_EQ(Caster().GetUpdateFlags(), (std::array<uint8_t, 2>{1, 1}));
    }
    EXPECT_FALSE(Caster().HasResults());
    EXPECT_EQ(Caster().GetSiteNumberLabels().size(), 3u);
    ASSERT_NE(Caster().GetSiteNumberLabels()[2].texture, nullptr);
    // Every frame draws the saved sites' frames and the result labels.
    Front().Clear(false);
    Caster().Update();
    EXPECT_EQ(Front().GetBillboards().size(), 3u);
    EXPECT_EQ(Front().GetBillboards()[2].texture, Caster().GetResultLabels()[2].texture);
    const std::string csv = Caster().FormatCSV();
    EXPECT_NE(csv.find("\nrays, 3, "), std::string::npos);
}

TEST_F(RayCasterSceneTest, ExportWritesOneCsvPerRequestAndThePictureEndsIt)
{
    Caster().SetSkipPreview(1);
    Measure(glm::scale(glm::mat4(1.0f), glm::vec3(4.0f)));
    Caster().Update();
    ASSERT_EQ(Caster().GetSites().size(), 1u);

    // Unsaved results are dropped while an export runs; the site numbers are drawn instead.
    Caster().SetSkipPreview(0);
    Measure(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
    Caster().RequestExport();
    Front().Clear(false);
    Caster().Update();
    EXPECT_FALSE(Caster().HasResults());
    ASSERT_EQ(Front().GetBillboards().size(), 1u);
    EXPECT_EQ(Front().GetBillboards()[0].texture, Caster().GetSiteNumberLabels()[0].texture);
    // The request writes its CSV once, however many frames it lasts.
    EXPECT_FALSE(Caster().ExportCSV());
    Caster().Update();
    const std::filesystem::path csv =
        SB::FileSystem::GetAbsolutePath(Caster().GetLastExportBaseName() + ".csv", SB::Location::Documents);
    ASSERT_TRUE(std::filesystem::is_regular_file(csv));
    EXPECT_EQ(LvTest::ReadWholeFile(csv), Caster().FormatCSV());
    EXPECT_TRUE(Caster().IsExportPending());

    // The captured frame becomes a 1024 x 1024 PNG on a worker, which ends the request.
    Raster frame = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(40, 30, 1));
    Caster().OnExportCapture(frame, Caster().GetLastExportBaseName());
    TaskManager::GetInstance().WaitUntilIdle();
    EXPECT_FALSE(Caster().IsExportPending());
    const std::filesystem::path png =
        SB::FileSystem::GetAbsolutePath(Caster().GetLastExportBaseName() + ".png", SB::Location::Documents);
    FILE* pipe = popen(("/usr/bin/python3 -c \"from PIL import Image; print(Image.open('" + png.string() +
                        "').size)\"")
                           .c_str(),
                       "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof(line), pipe), nullptr);
    pclose(pipe);
    EXPECT_EQ(std::string(line), "(1024, 1024)\n");
    // Afterwards the result labels are drawn again.
    Front().Clear(false);
    Caster().Update();
    ASSERT_EQ(Front().GetBillboards().size(), 1u);
    EXPECT_EQ(Front().GetBillboards()[0].texture, Caster().GetResultLabels()[0].texture);
}

TEST_F(RayCasterSceneTest, ExportIntoAnUnwritableFolderReportsAndStillTakesThePicture)
{
    std::filesystem::remove_all(Folder());
    std::filesystem::create_directories(Folder().parent_path());
    std::ofstream(Folder()) << "a file where the folder belongs";
    LvTest::ScopedLogCapture log;
    Caster().RequestExport();
    EXPECT_FALSE(Caster().ExportCSV());
    EXPECT_NE(log.Text().find("Could not write the ray-cast CSV file"), std::string::npos);
    EXPECT_TRUE(Caster().IsExportPending());
    std::filesystem::remove(Folder());
}

TEST_F(RayCasterSceneTest, MirroredModeFollowsTheSharedBoxAndSavedFlag)
{
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    client->SetState(MultiplayerClient::STATE_CONNECTED);
    const int maxLevel = ConfigManager::m_variables.GetIntVariable("maxLevel");
    using Block = StateSync::WorldState::StateBlock;
    const glm::mat4 shared = glm::scale(glm::mat4(1.0f), glm::vec3(6.0f));
    World().SetBlockValue(Block::RAY_CASTER_TRANSFORM, shared);
    World().SetBlockValue(Block::IS_RAY_CASTER_SAVED, uint8_t(0));

    // The shared box is measured through the driver's pass (bounded per frame, retried).
    for (int i = 0; i < 20 && (Caster().IsMirrorPassPending() || !Caster().IsSitePending()); ++i)
        Caster().Update();
    EXPECT_FALSE(Caster().IsMirrorPassPending());
    EXPECT_TRUE(Caster().IsSitePending());
    EXPECT_EQ(ConfigManager::m_variables.GetIntVariable("maxLevel"), maxLevel);
    // Skip preview does not save while connected: the shared flag does.
    Caster().SetSkipPreview(1);
    Caster().Update();
    EXPECT_TRUE(Caster().GetSites().empty());
    World().SetBlockValue(Block::IS_RAY_CASTER_SAVED, uint8_t(1));
    Caster().Update();
    ASSERT_EQ(Caster().GetSites().size(), 1u);
    EXPECT_EQ(Caster().GetSites().at(0).box, shared);
    // The same box is not measured again.
    Caster().Update();
    EXPECT_FALSE(Caster().IsSitePending());
    EXPECT_EQ(Caster().GetSites().size(), 1u);

    // The identity clears every site and label at once.
    World().SetBlockValue(Block::RAY_CASTER_TRANSFORM, glm::mat4(1.0f));
    Caster().Update();
    EXPECT_TRUE(Caster().GetSites().empty());
    EXPECT_TRUE(Caster().GetResultLabels().empty());
    EXPECT_EQ(Caster().GetNextSiteNumber(), 0);

    // Deleting the sites publishes the identity box (into the world state outside a session).
    client->SetState(MultiplayerClient::STATE_NOT_CONNECTED);
    World().SetBlockValue(Block::RAY_CASTER_TRANSFORM, shared);
    Caster().DeleteSavedSites();
    EXPECT_EQ(World().GetBlockValue<glm::mat4>(Block::RAY_CASTER_TRANSFORM), glm::mat4(1.0f));
}

TEST_F(RayCasterSceneTest, RayMapReplacesThePaletteWithTheSliceOfItsMode)
{
    Measure(glm::scale(glm::mat4(1.0f), glm::vec3(4.0f)));
    EXPECT_FALSE(Caster().CanDrawPreview());
    auto map = std::make_shared<Raster>(Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(4, 2, 3)));
    for (int i = 0; i < 4 * 2 * 3 * 4; ++i)
        map->GetData()[i] = uint8_t(i / 32);
    Caster().SetRayMap(map);
    Caster().SetMapMode(1);
    ASSERT_TRUE(Caster().CanDrawPreview());
    Caster().UploadPreview();
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    glActiveTexture(GL_TEXTURE5);
    std::vector<uint8_t> texels(4 * 2 * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(texels, std::vector<uint8_t>(32, 1));
    Caster().SetMapMode(3);
    EXPECT_FALSE(Caster().CanDrawPreview());
    Caster().SetMapMode(0);
    Caster().ResetResults();
    EXPECT_FALSE(Caster().CanDrawPreview());
}

TEST_F(RayCasterSceneTest, MeasurementFillsTheRayMapOneSlicePerMode)
{
    // The volume is solid (value != 0) where x < 8 and empty beyond; the box spans x 4 to 12.
    // Two rays per side: the first column of rays lies in the solid half, the second in the
    // empty one; the first row is half as thick as the second.
    Caster().SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(4.0f)));
    Caster().SetSitePending(1);
    Table sums, counts;
    TwoThicknesses(sums, counts);
    Caster().SetRayResults(sums, {}, counts);
    EXPECT_EQ(Caster().GetRayMap(), nullptr);
    Caster().Update();
    EXPECT_NEAR(Caster().GetPorosity(), 0.5f, 0.01f);
    const std::shared_ptr<Raster> map = Caster().GetRayMap();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->GetDataType(), Raster::RGBA8);
    ASSERT_EQ(map->GetSize(), glm::ivec3(2, 2, 3));
    using C = std::array<int, 4>;
    // The ramp at 0, 1/2 and 1.
    const C low{63, 0, 0, 255}, half{159, 127, 63, 255}, high{255, 255, 127, 255};
    // Per mode, the four rays in grid order (texel x = column, y = row).
    const std::array<std::array<C, 4>, 3> expected{{
        {half, half, high, high}, // thickness over the thickest ray's
        {low, high, low, high},   // porosity: solid column 0, empty column 1
        {high, low, high, low}}}; // gray level over the largest ray's
    for (int mode = 0; mode < 3; ++mode)
        for (int ray = 0; ray < 4; ++ray)
        {
            const uint8_t* t = map->GetScanLinePtr(ray / 2, mode) + (ray % 2) * 4;
            EXPECT_EQ((C{t[0], t[1], t[2], t[3]}), expected[size_t(mode)][size_t(ray)])
                << "mode " << mode << ", ray " << ray;
        }
    EXPECT_TRUE(Caster().CanDrawPreview());
    // Saving the site ends the measurement and its map.
    Caster().SaveSite();
    EXPECT_EQ(Caster().GetRayMap(), nullptr);
    EXPECT_FALSE(Caster().CanDrawPreview());
}

TEST_F(RayCasterSceneTest, LaunchCastOnlyWhenTheOptionIsOnAtTheFirstUpdate)
{
    Caster().Update();
    EXPECT_TRUE(Caster().IsLaunchCastDone());
    ConfigManager::m_variables.SetBoolVariable("rayCastOnLaunch", true);
    Caster().Update();
    EXPECT_FALSE(Caster().IsSitePending());
    EXPECT_FALSE(m_volume->GetOctree()->GetGetIntenVsDis());

    // A second project opened with the option on casts the default box once.
    VoxelProject* second = OpenAsMain(Make("launch", Raster::R8, 1));
    m_volume = second;
    ASSERT_NE(second, nullptr);
    RayCaster& caster = *second->GetRayCaster();
    caster.Update();
    EXPECT_TRUE(caster.IsLaunchCastDone());
    EXPECT_TRUE(caster.IsSitePending());
    EXPECT_TRUE(second->GetOctree()->GetGetIntenVsDis());
    EXPECT_EQ(caster.GetTransform(), RayCaster::DefaultLaunchBox(*second->GetTransformation()));
    ConfigManager::m_variables.SetBoolVariable("rayCastOnLaunch", false);
}

// The volume drawn while the ray caster has a map: pictures of the Core's main project.
class RayMapPictureTest : public VoxelProjectPictureTest
{
protected:
    void SetUp() override
    {
        VoxelProjectPictureTest::SetUp();
        if (IsSkipped())
            return;
        ConfigManager::m_variables.SetBoolVariable("rayCastOnLaunch", false);
    }

    // Mean red, green and blue of the lit pixels in the rows [y0, y1) (fractions of the height,
    // bottom row first), and how many there are.
    static std::pair<glm::vec3, int> LitMean(const std::vector<uint8_t>& rgba, float y0, float y1)
    {
        glm::dvec3 sum(0.0);
        int n = 0;
        for (int y = int(y0 * Size); y < int(y1 * Size); ++y)
            for (int x = 0; x < Size; ++x)
            {
                const uint8_t* p = &rgba[size_t(y * Size + x) * 4];
                if (p[0] + p[1] + p[2] <= 12)
                    continue;
                sum += glm::dvec3(p[0], p[1], p[2]);
                ++n;
            }
        return {glm::vec3(sum / double(std::max(n, 1))), n};
    }
};

TEST_F(RayMapPictureTest, PreviewShowsTheMapOfTheModeOverTheBoxAndModeOffThePalette)
{
    VoxelProject* project = OpenMain(Make("preview", Raster::R8, 1));
    const std::vector<uint8_t> palette = Picture(*project);
    const auto [grey, lit] = LitMean(palette, 0.0f, 1.0f);
    ASSERT_GT(lit, 200);
    EXPECT_NEAR(grey.r, grey.b, 2.0f);

    // The thin rays (row 0 of the map) lie at the box's v = -1, the lower half of the view.
    RayCaster& caster = *project->GetRayCaster();
    const ITransformation::Box bounds = project->GetTransformation()->GetBoundingBox();
    caster.SetTransform(glm::translate(glm::mat4(1.0f), 0.5f * (bounds.min + bounds.max)) *
                        glm::scale(glm::mat4(1.0f), 0.5f * (bounds.max - bounds.min)));
    caster.SetShowRays(0);
    Table sums, counts;
    TwoThicknesses(sums, counts);
    caster.SetRayResults(sums, {}, counts);
    caster.Update();
    ASSERT_TRUE(caster.CanDrawPreview());
    const std::vector<uint8_t> thickness = Picture(*project);
    const auto [lower, lowerLit] = LitMean(thickness, 0.0f, 0.45f);
    const auto [upper, upperLit] = LitMean(thickness, 0.55f, 1.0f);
    ASSERT_GT(lowerLit, 50);
    ASSERT_GT(upperLit, 50);
    // Every sample along a pixel's ray has its texel's colour: the pixel keeps its hue.
    EXPECT_NEAR(lower.g / lower.r, 127.0f / 159.0f, 0.05f);
    EXPECT_NEAR(lower.b / lower.r, 63.0f / 159.0f, 0.05f);
    EXPECT_NEAR(upper.g / upper.r, 1.0f, 0.05f);
    EXPECT_NEAR(upper.b / upper.r, 127.0f / 255.0f, 0.05f);
    EXPECT_NEAR(float(LitMean(thickness, 0.0f, 1.0f).second), float(lit), 0.1f * float(lit));

    // Porosity: no pores anywhere, all dark red.
    caster.SetMapMode(1);
    const auto [porosity, porosityLit] = LitMean(Picture(*project), 0.0f, 1.0f);
    EXPECT_GT(porosityLit, 200);
    EXPECT_LT(porosity.g, 2.0f);
    EXPECT_GT(porosity.r, 20.0f);

    // Off: the palette again, pixel for pixel.
    caster.SetMapMode(RayCaster::MAP_MODE_OFF);
    EXPECT_FALSE(caster.CanDrawPreview());
    const std::vector<uint8_t> off = Picture(*project);
    int differing = 0;
    for (size_t i = 0; i < off.size(); ++i)
        differing += std::abs(int(off[i]) - int(palette[i])) > 2 ? 1 : 0;
    EXPECT_EQ(differing, 0);
}

class SiteLabelPicture : public RayMapPictureTest
{
protected:
    SiteLabelPicture() { m_withText = true; }
};

// A saved site's result label beside its box, seen from 15 cm, reads as white text.
TEST_F(SiteLabelPicture, ResultLabelReadsAsText)
{
    ASSERT_TRUE(TextEngine::GetInstance().HasFaces()) << "the fonts of the built archive";
    VoxelProject* project = OpenMain(Make("sites", Raster::R8, 1, [](int, int, int, int, int) { return 0u; }));
    Picture(*project);
    RayCaster& caster = *project->GetRayCaster();
    const ITransformation::Box bounds = project->GetTransformation()->GetBoundingBox();
    const glm::mat4 box = glm::translate(glm::mat4(1.0f), 0.5f * (bounds.min + bounds.max)) *
                          glm::scale(glm::mat4(1.0f), 0.25f * (bounds.max - bounds.min));
    const glm::vec3 beside = glm::vec3(box * glm::vec4(1.3f, 1.0f, 1.3f, 1.0f));
    LookAt(glm::vec3(project->GetTransformation()->GetTransform() * glm::vec4(beside, 1.0f)), 0.15f);
    project->Update(0.0f);
    Draw(*project);
    const std::vector<uint8_t> empty = ReadPicture();

    caster.SetMapMode(RayCaster::MAP_MODE_OFF);
    caster.SetSkipPreview(1);
    Table sums, counts;
    TwoThicknesses(sums, counts);
    caster.SetTransform(box);
    caster.SetSitePending(1);
    caster.SetRayResults(sums, {}, counts);
    caster.Update();
    ASSERT_EQ(caster.GetResultLabels().size(), 1u);
    // The test volume has no sample weight: its weight and density read 0.
    EXPECT_EQ(caster.GetResultsText().find("nan"), std::string::npos) << caster.GetResultsText();
    project->Update(0.0f);
    Draw(*project);
    const LabelPixels label = CountLabel(ReadPicture(), empty);
    ExpectReadable(label, 30);
}

} // namespace
