// The room: without its models, chair layouts per table mode, seats and their yaw, the
// brightness in manual and automatic mode, the shared sky id, the television's text and
// pictures (8-bit only) and the progress bar's host callbacks; with its models in an engine
// core, its nodes, walls and television, and the chairs drawn (instanced, highlighted).

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "enginefixture.h"
#include "foundation/voxels/raster.h"
#include "generated/csharpcallback.h"
#include "sbframework/camera.h"
#include "sbframework/framestats.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbtexture/texture.h"
#include "vrwidgets/roommanager.h"

namespace
{

struct RecordingCallback : CSharpCallback
{
    std::vector<std::string> calls;
    void PerformVoidCallback() override { calls.push_back("close"); }
    void PerformVoidCallbackStringArg(const std::string& text) override { calls.push_back("open " + text); }
    void PerformVoidCallbackFloatArg(float value) override { calls.push_back("update " + std::to_string(int(value))); }
};

std::vector<glm::vec3> Positions(const RoomManager& room)
{
    std::vector<glm::vec3> positions;
    for (const glm::mat4& chair : room.GetChairTransforms())
        positions.push_back(glm::vec3(chair[3]));
    return positions;
}

void ExpectNear(const glm::vec3& a, const glm::vec3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

} // namespace

TEST(RoomManagerTest, ChairLayoutsPerTableMode)
{
    RoomManager room;
    const struct
    {
        uint8_t mode;
        int count;
        std::vector<glm::vec3> chairs;
        bool conference;
        bool round;
        bool chair;
    } cases[] = {
        {1, 10,
         {{-2, -1, 0}, {-1, -1, 0}, {0, -1, 0}, {1, -1, 0}, {2, -1, 0}, {-2, 1, 0}, {-1, 1, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
         true, false, true},
        {1, 3, {{-2, -1, 0}, {-1, -1, 0}, {-2, 1, 0}}, true, false, true},
        {1, 1, {{-2, -1, 0}}, true, false, true},
        {1, 0, {}, true, false, false},
        {3, 7, {{0, -1, 0}, {0, 1, 0}}, false, false, true},
    };
    for (const auto& c : cases)
    {
        room.SetTableSeating(c.mode);
        room.SetChairCount(c.count);
        room.Update(0.0f);
        const std::vector<glm::vec3> chairs = Positions(room);
        ASSERT_EQ(chairs.size(), c.chairs.size()) << int(c.mode) << " " << c.count;
        for (size_t i = 0; i < chairs.size(); ++i)
            ExpectNear(chairs[i], c.chairs[i]);
        EXPECT_EQ(room.IsConferenceTableVisible(), c.conference);
        EXPECT_EQ(room.IsRoundTableVisible(), c.round);
        EXPECT_EQ(room.IsChairVisible(), c.chair);
    }
    // The conference table's first row looks along +y (rotated -90 degrees about z).
    room.SetTableSeating(1);
    room.SetChairCount(2);
    room.Update(0.0f);
    ExpectNear(glm::vec3(room.GetChairTransforms()[0][0]), glm::vec3(0, -1, 0));
    ExpectNear(glm::vec3(room.GetChairTransforms()[1][0]), glm::vec3(0, 1, 0));

    // Mode 0 leaves everything as it was.
    room.SetTableSeating(0);
    room.SetChairCount(5);
    room.Update(0.0f);
    EXPECT_EQ(room.GetChairTransforms().size(), 2u);
    EXPECT_TRUE(room.IsConferenceTableVisible());

    // The round table: 1.3 from the centre every 30 degrees; a 13th chair sits on the first,
    // and a shared count of up to 255 lays out as many chairs as asked.
    room.SetTableSeating(2);
    room.SetChairCount(13);
    room.Update(0.0f);
    std::vector<glm::vec3> chairs = Positions(room);
    ASSERT_EQ(chairs.size(), 13u);
    ExpectNear(chairs[0], glm::vec3(0.0f, -1.3f, 0.0f));
    ExpectNear(chairs[3], glm::vec3(1.3f, 0.0f, 0.0f));
    ExpectNear(chairs[12], chairs[0]);
    for (const glm::vec3& chair : chairs)
        EXPECT_NEAR(glm::length(chair), 1.3f, 1e-5f);
    room.SetChairCount(255);
    room.Update(0.0f);
    EXPECT_EQ(room.GetChairTransforms().size(), 255u);
}

TEST(RoomManagerTest, SeatsAndTheirYaw)
{
    RoomManager room;
    room.SetTableSeating(1);
    room.SetChairCount(9);
    room.Update(0.0f);
    ExpectNear(GetUserSeatPosition(0, room), glm::vec3(0.0f)); // only with exactly 10 chairs
    room.SetChairCount(10);
    room.Update(0.0f);
    // Seat 0 is chair 2 (0, -1, 0), seat 1 chair 8 (1, 1, 0), any other seat chair 2.
    ExpectNear(GetUserSeatPosition(0, room), glm::vec3(0.0f, -1.0f, 1.1f));
    ExpectNear(GetUserSeatPosition(1, room), glm::vec3(1.0f, 1.0f, 1.1f));
    ExpectNear(GetUserSeatPosition(17, room), glm::vec3(0.0f, -1.0f, 1.1f));
    ExpectNear(GetSeatFocusPoint(), glm::vec3(0.0f, -0.9f, 1.3f));

    // Own user 3: user 4 takes seat 3 (chair 9 at (2, 1)), like user 3; user 2 seat 2.
    glm::mat4 three(1.0f);
    glm::mat4 four(1.0f);
    GetUserSeatTransform(three, 3, 3, room);
    GetUserSeatTransform(four, 4, 3, room);
    EXPECT_EQ(three, four);
    ExpectNear(glm::vec3(four[3]), glm::vec3(2.0f, 1.0f, 1.1f));
    // Seat 3: c = (0 - 2) / |(-2, -1.9)|, yaw = pi + c * 3 pi / 8.
    const float c = -2.0f / std::sqrt(4.0f + 1.9f * 1.9f);
    const float yaw = 3.14159265f + c * 1.1780972f;
    EXPECT_NEAR(four[0][0], std::cos(yaw), 1e-5f);
    EXPECT_NEAR(four[0][1], std::sin(yaw), 1e-5f);
    glm::mat4 two(1.0f);
    GetUserSeatTransform(two, 2, 3, room);
    ExpectNear(glm::vec3(two[3]), GetUserSeatPosition(2, room));

    // Applying moves the old translation with the seat: rotated, then offset.
    glm::mat4 moved = glm::mat4(1.0f);
    moved[3] = glm::vec4(1.0f, 0.0f, 0.0f, 1.0f);
    ApplyUserSeatTransform(moved, 4, 3, room);
    ExpectNear(glm::vec3(moved[3]), glm::vec3(2.0f + std::cos(yaw), 1.0f + std::sin(yaw), 1.1f));
}

TEST(RoomManagerTest, ManualAndAutomaticBrightnessWithoutAProject)
{
    RoomManager room;
    ConfigManager::m_variables.SetBoolVariable("useAutoRoomBrightness", false);
    ConfigManager::m_variables.SetFloatVariable("roomBrightness", 0.7f);
    room.Update(0.1f);
    EXPECT_EQ(room.GetBrightnessState(), RoomManager::MANUAL);
    EXPECT_FLOAT_EQ(room.GetBrightness(), 0.7f);
    // Back to automatic without a project: dim, and at once brightening, continuing from
    // the point equivalent to the 0.2 s the timer ran (2.8 s of 3), so bright 0.2 s later.
    ConfigManager::m_variables.SetBoolVariable("useAutoRoomBrightness", true);
    room.Update(0.1f);
    EXPECT_EQ(room.GetBrightnessState(), RoomManager::BRIGHTENING);
    EXPECT_FLOAT_EQ(room.GetBrightness(), 0.7f);
    room.Update(0.1f);
    EXPECT_EQ(room.GetBrightnessState(), RoomManager::BRIGHTENING);
    EXPECT_NEAR(room.GetBrightness(), 0.4f + 2.9f / 3.0f * 0.6f, 1e-5f);
    room.Update(0.2f);
    EXPECT_EQ(room.GetBrightnessState(), RoomManager::BRIGHT);
    EXPECT_FLOAT_EQ(room.GetBrightness(), 1.0f);
}

TEST(RoomManagerTest, SharedSkyIds)
{
    const struct
    {
        int32_t shared;
        int sky;
        bool keep;
    } cases[] = {{-9, -1, true}, {-1, -1, false}, {2, 2, false}, {10, 2, true}, {-2 ^ 8, -2, true}, {8, 0, true}};
    for (const auto& c : cases)
    {
        int sky = 99;
        bool keep = false;
        RoomManager::DecodeSkybox(c.shared, sky, keep);
        EXPECT_EQ(sky, c.sky) << c.shared;
        EXPECT_EQ(keep, c.keep) << c.shared;
    }
}

TEST(RoomManagerTest, TelevisionTextAndPictures)
{
    RoomManager room;
    room.PushTextline("<b>%s</b> %d", "Welcome", 3);
    room.PushTextline("%s", std::string(3000, 'x').c_str());
    room.Update(0.0f);
    EXPECT_EQ(room.GetBoardTextlines()[0], "<b>Welcome</b> 3");
    EXPECT_EQ(room.GetBoardTextlines()[1].size(), RoomManager::LINE_BUFFER - 1) << "cut at the buffer";
    EXPECT_EQ(room.GetScreenText().substr(0, 18), "\n<b>Welcome</b> 3\n");
    room.Update(0.0f);
    EXPECT_EQ(room.GetScreenText(), "") << "gone after a frame";

    const struct
    {
        Raster::DataType type;
        bool shown;
    } types[] = {{Raster::R8, true},   {Raster::RGB8, true},  {Raster::RGBA8, true},
                 {Raster::R16, false}, {Raster::RGBAF, false}, {Raster::RGB16, false}};
    for (const auto& t : types)
    {
        RoomManager screen;
        EXPECT_EQ(screen.DisplayRaster(Raster::ConstructEmpty(t.type, glm::ivec3(5, 3, 1)), true), t.shown) << t.type;
        EXPECT_EQ(screen.GetDisplayState(), t.shown ? 1 : 0);
        EXPECT_EQ(screen.GetDisplayRaster() != nullptr, t.shown);
    }
}

TEST(RoomManagerTest, ProgressBarReportsToTheHostsCallbacks)
{
    RoomManager room;
    room.OpenProgressBar("Exporting");
    room.UpdateProgressBar(0.5f);
    EXPECT_FALSE(room.HasProgressBar()) << "nothing without the host's callbacks";

    RecordingCallback open, update, close;
    room.SetProgressBarCallback(&open);
    room.SetUpdateProgressBarCallback(&update);
    room.SetCloseProgressBarCallback(&close);
    room.OpenProgressBar("Exporting");
    EXPECT_TRUE(room.HasProgressBar());
    for (float fraction : {0.25f, 1.0f, 2.0f, std::nanf(""), INFINITY})
        room.UpdateProgressBar(fraction);
    room.DisplayOffscreenCapture(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(4, 4, 1)));
    EXPECT_EQ(room.GetDisplayState(), 0) << "a capture keeps the display state";
    room.CloseProgressBar();
    EXPECT_FALSE(room.HasProgressBar());
    EXPECT_EQ(open.calls, (std::vector<std::string>{"open Exporting"}));
    EXPECT_EQ(update.calls, (std::vector<std::string>{"update 25", "update -100"}));
    EXPECT_EQ(close.calls, (std::vector<std::string>{"close"}));
}

namespace
{

class RoomModelTest : public LvTest::EngineGLTest
{
protected:
    void TearDown() override
    {
        ReleaseCaches();
        LvTest::EngineGLTest::TearDown();
    }
};

constexpr int VIEW = 128;
constexpr float SEAT_TOP = 0.52f; // the chair model's seat: 0.48 up, 0.08 thick

// A core whose camera looks straight down on the room's furniture from 9 m, +y up in the
// picture, and a target to draw the chairs into.
class ChairDrawTest : public RoomModelTest
{
protected:
    void SetUp() override
    {
        RoomModelTest::SetUp();
        SB::Shader::ResetCurrentProgram();
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
        SB::Camera& camera = *m_core->GetCamera();
        camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        camera.SetPosition(glm::vec3(0.0f, 0.0f, 9.0f));
        camera.LookAt(glm::vec3(0.0f));
        camera.SetFieldOfView(45.0f, 1.0f);
        camera.SetNearFar(0.1f, 30.0f);
        camera.UpdateProjection();
        m_target = std::make_unique<SB::FBO>();
        ASSERT_EQ(m_target->Init(VIEW, VIEW, true, false, true, false), 0);
    }
    void TearDown() override
    {
        m_target.reset();
        m_core.reset();
        RoomModelTest::TearDown();
    }
    RoomManager& Room() { return *m_core->GetRoom(); }
    // The tables and chairs as the frame draws them, on black; the pixels bottom row first.
    std::vector<uint8_t> Draw()
    {
        m_target->Bind();
        glViewport(0, 0, VIEW, VIEW);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDisable(GL_BLEND);
        SB::SceneRenderer renderer;
        Room().RenderNodes(renderer);
        return ReadPixels(m_target->GetFramebuffer(), VIEW, VIEW);
    }
    // The pixel (column, row from the bottom) a room point projects to.
    glm::ivec2 Project(const glm::vec3& point)
    {
        const SB::Camera& camera = *m_core->GetCamera();
        const glm::vec4 clip = camera.GetProjectionMatrix() * camera.GetViewMatrix() * glm::vec4(point, 1.0f);
        return glm::ivec2(glm::floor((glm::vec2(clip) / clip.w + 1.0f) * 0.5f * float(VIEW)));
    }
    static glm::ivec3 At(const std::vector<uint8_t>& pixels, const glm::ivec2& at)
    {
        const size_t i = (size_t(at.y) * VIEW + size_t(at.x)) * 4;
        return glm::ivec3(pixels[i], pixels[i + 1], pixels[i + 2]);
    }

    std::unique_ptr<Core> m_core;
    std::unique_ptr<SB::FBO> m_target;
};

} // namespace

TEST_F(RoomModelTest, TheRoomsNodesWallsAndTelevision)
{
    ConfigManager::m_variables.SetIntVariable("skyboxID", 1);
    Core core(glm::ivec2(72, 72));
    RoomManager& room = *core.GetRoom();
    SB::SceneNode* node = room.GetNode();
    ASSERT_NE(node, nullptr) << "the room model loads";
    ASSERT_NE(room.GetTable(), nullptr);
    ASSERT_NE(room.GetRoundTable(), nullptr);
    ASSERT_NE(room.GetChair(), nullptr);
    EXPECT_LT(room.GetMinWalkingArea().x, room.GetMaxWalkingArea().x);
    EXPECT_LT(room.GetMinWalkingArea().y, room.GetMaxWalkingArea().y);
    // With a sky, the window wall shows; without one, the wall without windows.
    EXPECT_TRUE(node->FindChild("wall_px002")->IsVisible());
    EXPECT_FALSE(node->FindChild("wall_px001")->IsVisible());
    room.HideWindows(true);
    EXPECT_FALSE(node->FindChild("wall_px002")->IsVisible());
    EXPECT_TRUE(node->FindChild("wall_px001")->IsVisible());

    // Hidden with "keep", only the floor and the television pieces stay.
    room.KeepFloorAndTV(true);
    room.SetRoomVisibleState(false);
    EXPECT_EQ(room.GetNode(), node);
    EXPECT_TRUE(node->FindChild("Plane007")->IsVisible());
    EXPECT_TRUE(node->FindChild("Box001")->IsVisible());
    EXPECT_FALSE(node->FindChild("Object001")->IsVisible());
    room.KeepFloorAndTV(false);
    EXPECT_EQ(room.GetNode(), nullptr);
    EXPECT_TRUE(node->FindChild("Object001")->IsVisible());
    room.SetRoomVisibleState(true);
    EXPECT_EQ(room.GetNode(), node);

    // A picture on the television is lit and fills the screen's texture.
    SB::SceneNode* television = node->FindChild("TV");
    ASSERT_NE(television, nullptr);
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(5, 3, 1));
    // Red 200 in every pixel of the padded rows (16 bytes for 5 RGB pixels).
    for (uint64_t row = 0; row < 3; ++row)
        for (uint64_t x = 0; x < 5; ++x)
            picture.GetData()[row * picture.GetScanLineSizeAligned() + 3 * x] = 200;
    ASSERT_TRUE(room.DisplayRaster(picture, true));
    EXPECT_TRUE(television->GetProxies()[0].GetFullyLit());
    const std::shared_ptr<SB::MaterialInstance>& material = television->GetProxies()[0].GetMaterialInstance();
    ASSERT_NE(material, nullptr);
    ASSERT_FALSE(material->m_textures.empty());
    std::vector<uint8_t> texels(5 * 3 * 4);
    glBindTexture(GL_TEXTURE_2D, material->m_textures[0]->GetName());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(texels[0], 200);
    EXPECT_EQ(texels[1], 0);
    EXPECT_EQ(texels[4 * 14], 200) << "the last pixel of an odd-width picture";
    room.SetDisplayState(0);
    EXPECT_FALSE(television->GetProxies()[0].GetFullyLit());
    EXPECT_TRUE(DrainGLErrors().empty());
    ConfigManager::m_variables.SetIntVariable("skyboxID", -1);
}

// Every chair laid out is drawn, however many there are, by one instanced draw per mesh of the
// chair model: the draws do not grow with the chairs.
TEST_F(ChairDrawTest, EveryChairLaidOutIsDrawnInstanced)
{
    ConfigManager::m_variables.SetBoolVariable("useAutoRoomBrightness", false);
    const struct
    {
        uint8_t mode;
        int count;
        size_t chairs;
    } cases[] = {{3, 0, 2}, {1, 10, 10}, {2, 12, 12}, {2, 1, 1}};
    std::map<uint8_t, int> drawsOfMode;
    for (const auto& c : cases)
    {
        Room().SetTableSeating(c.mode);
        Room().SetChairCount(c.count);
        Room().Update(0.0f);
        ASSERT_EQ(Room().GetChairTransforms().size(), c.chairs);
        SB::FrameStats& stats = SB::FrameStats::GetInstance();
        stats.EndFrame(0.016f);
        const std::vector<uint8_t> pixels = Draw();
        stats.EndFrame(0.016f);
        for (const glm::mat4& chair : Room().GetChairTransforms())
        {
            const glm::ivec2 seat = Project(glm::vec3(chair * glm::vec4(0.0f, 0.0f, SEAT_TOP, 1.0f)));
            EXPECT_NE(At(pixels, seat), glm::ivec3(0)) << "mode " << int(c.mode) << ", chair at " << chair[3].x
                                                       << " " << chair[3].y;
        }
        if (drawsOfMode.count(c.mode) != 0)
        {
            EXPECT_EQ(stats.GetDrawCalls(), drawsOfMode[c.mode]) << "mode " << int(c.mode) << ", " << c.chairs;
        }
        drawsOfMode[c.mode] = stats.GetDrawCalls();
    }
    EXPECT_TRUE(DrainGLErrors().empty());
    ConfigManager::m_variables.SetBoolVariable("useAutoRoomBrightness", true);
}

// The chair under the pointer is drawn with an outline in the highlight colour (the accent in
// colour-blind mode) and itself inside it; the other chair is untouched, and without the
// highlight the picture is the plain one.
TEST_F(ChairDrawTest, AHighlightedChairIsOutlinedInTheHighlightColour)
{
    Room().SetTableSeating(RoomManager::TABLE_TWO_CHAIRS);
    Room().Update(0.0f);
    const std::vector<glm::mat4> chairs = Room().GetChairTransforms();
    ASSERT_EQ(chairs.size(), 2u);
    ASSERT_LT(chairs[0][3].y, 0.0f) << "the first chair is in the picture's lower half";
    const std::vector<uint8_t> plain = Draw();
    const glm::ivec2 seat = Project(glm::vec3(chairs[0] * glm::vec4(0.0f, 0.0f, SEAT_TOP, 1.0f)));
    ASSERT_NE(At(plain, seat), glm::ivec3(0));

    // A pointer resting on the chair asks for it every frame: it is held (and drawn) once.
    Room().SetHighlightedChair(true, chairs[0]);
    Room().SetHighlightedChair(true, chairs[0]);
    EXPECT_EQ(Room().GetHighlightedChairs(), std::vector<glm::mat4>{chairs[0]});
    Room().SetHighlightedChair(false, glm::mat4(1.0f));
    EXPECT_TRUE(Room().GetHighlightedChairs().empty());

    for (const bool colourBlind : {false, true})
    {
        ConfigManager::m_variables.SetBoolVariable("useColorBlindMode", colourBlind);
        const glm::ivec3 colour = glm::ivec3(
            glm::round(glm::vec3(GUILoader::GetInstance().GetColorVariable(colourBlind ? "Accent" : "GreenTeleport")) *
                       255.0f));
        Room().SetHighlightedChair(true, chairs[0]);
        const std::vector<uint8_t> highlighted = Draw();
        int changed = 0, inColour = 0, elsewhere = 0;
        for (int y = 0; y < VIEW; ++y)
            for (int x = 0; x < VIEW; ++x)
            {
                const glm::ivec3 before = At(plain, {x, y}), after = At(highlighted, {x, y});
                if (glm::all(glm::lessThanEqual(glm::abs(after - before), glm::ivec3(2))))
                    continue;
                ++changed;
                inColour += glm::all(glm::lessThanEqual(glm::abs(after - colour), glm::ivec3(2)));
                elsewhere += y >= VIEW / 2;
            }
        EXPECT_GE(changed, 30) << "colour-blind " << colourBlind;
        EXPECT_EQ(inColour, changed) << "every changed pixel is the outline's colour";
        EXPECT_EQ(elsewhere, 0) << "the other chair is not outlined";
        EXPECT_EQ(At(highlighted, seat), At(plain, seat)) << "the chair itself shows inside its outline";
        Room().SetHighlightedChair(false, glm::mat4(1.0f));
        EXPECT_EQ(Draw(), plain) << "no highlight after it is switched off";
    }
    EXPECT_TRUE(DrainGLErrors().empty());
    ConfigManager::m_variables.SetBoolVariable("useColorBlindMode", false);
}
