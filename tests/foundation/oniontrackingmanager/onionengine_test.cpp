// Onion point series of an opened time-series project in a real engine (EGL): drawing at
// frames before, on and after the points, publishing into the world state, the take-over of
// shared series and the visibility switch.

#include <gtest/gtest.h>

#include "voxelprojecttesting.h"
#include "configsettings/configmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbtextengine/textengine.h"

namespace
{

using WS = StateSync::WorldState;

class OnionEngine : public VoxelProjectTest
{
protected:
    void SetUp() override
    {
        VoxelProjectTest::SetUp();
        if (IsSkipped())
            return;
        ConfigManager::m_variables.SetBoolVariable("demoMode", false);
        ConfigManager::m_variables.SetBoolVariable("showOnionTrails", true);
        ConfigManager::m_variables.SetBoolVariable("showOnionSeriesNumbers", false);
        ConfigManager::m_variables.SetFloatVariable("radiusMultiplier", 1.0f);
        m_project = OpenAsMain(Make("onion", Raster::R16, 6));
        ASSERT_NE(m_project, nullptr);
        ASSERT_EQ(m_project->GetFrameCount(), 6);
        m_onions = m_project->GetOnionTrackingManager();
        World().SetIsUpdated(false);
    }
    struct Drawn
    {
        std::vector<GeometryRenderer::Vertex> vertices;
        size_t lines = 0;
    };
    Drawn Draw()
    {
        GeometryRenderer renderer(4);
        m_onions->Update(m_project, &renderer, nullptr);
        return Drawn{renderer.GetVertices(), renderer.GetLines().size()};
    }
    static glm::ivec4 Rgba(const GeometryRenderer::Vertex& v)
    {
        return glm::ivec4(v.color[0], v.color[1], v.color[2], v.color[3]);
    }

    VoxelProject* m_project = nullptr;
    OnionTrackingManager* m_onions = nullptr;
};

TEST_F(OnionEngine, DrawsDimmedOutsideItsFramesWithLinesAndTrails)
{
    const glm::vec3 p2(1, 2, 3), p4(4, 5, 6);
    m_onions->CreatePointSeries(2, p2, glm::ivec3(139, 0, 139));
    InteractiveObjectPtr handle = m_onions->GetSeries().at(1).m_grabHandle;

    // Frame 0, below the first point: dimmed on it, no line, no trail.
    m_project->LoadFrame(0);
    Drawn d = Draw();
    ASSERT_EQ(d.vertices.size(), 1u);
    EXPECT_EQ(d.vertices[0].position, p2);
    EXPECT_EQ(Rgba(d.vertices[0]), glm::ivec4(27, 0, 27, 255));
    EXPECT_FLOAT_EQ(d.vertices[0].size, 0.003f);
    EXPECT_EQ(d.lines, 0u);
    EXPECT_TRUE(handle->m_isEnabled);

    // Frame 3, past the only point: dimmed there, with a line from the same point.
    m_project->LoadFrame(3);
    d = Draw();
    ASSERT_EQ(d.vertices.size(), 4u);
    EXPECT_EQ(d.vertices[0].position, p2);
    EXPECT_EQ(Rgba(d.vertices[0]), glm::ivec4(139, 0, 139, 0));
    EXPECT_EQ(d.vertices[1].position, p2);
    EXPECT_EQ(Rgba(d.vertices[1]), glm::ivec4(139, 0, 139, 40));
    EXPECT_EQ(Rgba(d.vertices[2]), glm::ivec4(27, 0, 27, 255));
    EXPECT_EQ(Rgba(d.vertices[3]), glm::ivec4(139, 0, 139, 100)) << "the trail's one point";

    // The tool moves the handle at frame 4: the point of frame 4 follows and is stored.
    m_project->LoadFrame(4);
    handle->m_position = p4;
    handle->m_isGrabbed = true;
    m_onions->SetHighlightedPoint(handle);
    d = Draw();
    handle->m_isGrabbed = false;
    EXPECT_EQ(m_onions->GetSeries().at(1).m_framePositions.at(4), p4);
    // Line from the point of 2, the highlight under the full-colour point, the trail.
    ASSERT_EQ(d.vertices.size(), 5u);
    EXPECT_EQ(d.vertices[0].position, p2);
    EXPECT_EQ(d.vertices[1].position, p4);
    EXPECT_EQ(Rgba(d.vertices[2]), glm::ivec4(255, 60, 0, 255));
    EXPECT_FLOAT_EQ(d.vertices[2].size, 0.003f * 1.15f);
    EXPECT_EQ(Rgba(d.vertices[3]), glm::ivec4(139, 0, 139, 255));
    EXPECT_EQ(d.vertices[4].position, p2);

    // Hidden points: handles cannot be grabbed, nothing is drawn; shown again, enabled again.
    m_onions->SetShowPoints(false);
    EXPECT_TRUE(Draw().vertices.empty());
    EXPECT_FALSE(handle->m_isEnabled);
    m_onions->SetShowPoints(true);
    Draw();
    EXPECT_TRUE(handle->m_isEnabled);
}

TEST_F(OnionEngine, EditsArePublishedAndSharedSeriesTakenOverUnlessDragging)
{
    m_onions->CreatePointSeries(1, glm::vec3(1), glm::ivec3(240, 0, 15));
    // Outside a session the client writes the map and its hash into the world state.
    EXPECT_EQ(World().GetSections().GetSectionBytes(WS::SECTION_MULTI_TRACKING_SERIES),
              ProjectIO::DBAccessor::Encode(m_onions->GetSeries()));
    const char* hash = reinterpret_cast<const char*>(World().GetStateBlock() + WS::StateBlock::MULTI_TRACKING_HASH);
    EXPECT_EQ(std::string(hash), OnionTrackingManager::HashSeries(m_onions->GetSeries()));

    // A peer's map arrives, with a series without points.
    OnionTrackingManager::MultiTrackingPoints shared;
    shared[4].m_color = glm::ivec3(0, 0, 255);
    shared[4].m_framePositions = {{0, glm::vec3(7)}, {3, glm::vec3(8)}};
    shared[9].m_color = glm::ivec3(1, 1, 1);
    World().SetSection(WS::SECTION_MULTI_TRACKING_SERIES, shared);
    World().SetIsUpdated(true);

    m_onions->SetIsDragging(true, false);
    Draw();
    EXPECT_EQ(m_onions->GetSeries().count(1), 1u) << "held back while the second hand drags";
    m_onions->SetIsDragging(false, false);

    m_project->LoadFrame(2);
    const Drawn d = Draw();
    ASSERT_EQ(m_onions->GetSeries().size(), 2u);
    auto* handle = dynamic_cast<InteractivePoint*>(m_onions->GetSeries().at(4).m_grabHandle.get());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->m_position, glm::vec3(7)) << "on its drawn position";
    EXPECT_FLOAT_EQ(handle->m_radius, 0.1f);
    EXPECT_EQ(m_onions->GetObjectScene()->GetLayerSize("Default"), 2u) << "the old handle swept";
    // Only series 4 is drawn: its line from frame 0, its dimmed point, its trail.
    ASSERT_EQ(d.vertices.size(), 4u);
    EXPECT_EQ(Rgba(d.vertices[2]), glm::ivec4(0, 0, 51, 255));
    World().SetIsUpdated(false);

    // In a session nothing is written to the store.
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    client->SetState(MultiplayerClient::STATE_CONNECTED);
    m_onions->ChangeSeriesColor(glm::ivec3(0, 240, 15), m_onions->GetSeries().at(4).m_grabHandle);
    client->SetState(MultiplayerClient::STATE_NOT_CONNECTED);
    std::string bytes;
    EXPECT_FALSE(m_project->GetProjectFile().GetDBAccessor().GetRaw("default::multiTracking::4", bytes));
}

} // namespace

namespace
{

class OnionNumberPicture : public VoxelProjectPictureTest
{
protected:
    OnionNumberPicture() { m_withText = true; }
};

// With the series numbers on, a series' number stands 15 mm above its point in the room, a
// label a quarter millimetre per pixel (under a centimetre tall), and seen from 6 cm reads as a
// white digit on its black fill.
TEST_F(OnionNumberPicture, SeriesNumbersReadAsText)
{
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    ConfigManager::m_variables.SetBoolVariable("showOnionSeriesNumbers", true);
    ConfigManager::m_variables.SetBoolVariable("showOnionTrails", false);
    ConfigManager::m_variables.SetFloatVariable("radiusMultiplier", 1.0f);
    ASSERT_TRUE(TextEngine::GetInstance().HasFaces()) << "the fonts of the built archive";
    VoxelProject* project = OpenPlaced(Make("numbers", Raster::R8, 1, [](int, int, int, int, int) { return 0u; }));
    m_projects.back().release();
    m_core->SetProject(project);
    Picture(*project);
    const glm::vec3 point(0.0f);
    const glm::vec3 room = glm::vec3(project->GetTransformation()->GetTransform() * glm::vec4(point, 1.0f));
    LookAt(room + glm::vec3(0.0f, 0.0f, 0.015f), 0.06f);
    project->Update(0.0f);
    Draw(*project);
    const std::vector<uint8_t> empty = ReadPicture();

    project->GetOnionTrackingManager()->CreatePointSeries(0, point, glm::ivec3(139, 0, 139));
    project->Update(0.0f);
    project->Update(0.0f);
    Draw(*project);
    const LabelPixels number = CountLabel(ReadPicture(), empty);
    ExpectReadable(number, 4);
    ConfigManager::m_variables.SetBoolVariable("showOnionSeriesNumbers", false);
}

} // namespace
