// The studio camera in an engine core: its frame (and the focus that has none), switching on
// by request, the receiver that outlives a switch-off, the default capture size, the head
// that comes too close, the hold while a narration records, the teleprompter that keeps its
// bearing, and the preview that takes only 8-bit pictures.

#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

#include "capture/capturemanager.h"
#include "capture/dronecapturereceiver.h"
#include "core/core.h"
#include "enginefixture.h"
#include "narration/narrationplayer.h"
#include "sbframework/camera.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/imagelayer.h"
#include "vrwidgets/teleprompter.h"

namespace
{

// Hands the capture manager one fixed picture, as the application's off-screen render does.
class PictureRenderer : public ICaptureRenderer
{
public:
    explicit PictureRenderer(Raster picture) : m_picture(std::move(picture)) {}
    Raster OffScreenRender(glm::ivec2, bool, float) override { return m_picture; }
    Raster GrabScreen(glm::ivec2, bool) override { return m_picture; }

private:
    Raster m_picture;
};

class DroneCameraTest : public LvTest::EngineGLTest
{
protected:
    void SetUp() override
    {
        LvTest::EngineGLTest::SetUp();
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
        head = m_core->GetVRWorldTransform()->GetWorldHeadPosition();
    }
    void TearDown() override
    {
        m_core.reset();
        ReleaseCaches();
        LvTest::EngineGLTest::TearDown();
    }
    DroneCamera& camera() { return *m_core->GetDroneCamera(); }
    std::unique_ptr<Core> m_core;
    glm::vec3 head{0.0f};
};

} // namespace

TEST(DroneCameraFrameTest, FramesAndFociWithoutOne)
{
    const struct
    {
        glm::vec3 position;
        glm::vec3 focus;
        bool defined;
    } cases[] = {
        {{0, 0, 0}, {0, 2, 0}, true},
        {{1, 1, 1}, {-2, 0, 3}, true},
        {{0, 0, 0}, {0, 0, 2}, false},
        {{0, 0, 0}, {0, 0, -2}, false},
        {{1, 2, 3}, {1, 2, 3}, false},
    };
    for (const auto& c : cases)
    {
        glm::vec3 side(7.0f), up(7.0f), forward(7.0f);
        EXPECT_EQ(DroneCamera::ComputeFrame(c.position, c.focus, side, up, forward), c.defined);
        if (!c.defined)
        {
            EXPECT_EQ(side, glm::vec3(7.0f)) << "the frame is left as it was";
            continue;
        }
        EXPECT_NEAR(glm::dot(forward, glm::normalize(c.focus - c.position)), 1.0f, 1e-6f);
        EXPECT_NEAR(side.z, 0.0f, 1e-6f) << "the side axis is level";
        EXPECT_NEAR(glm::dot(side, forward), 0.0f, 1e-6f);
        EXPECT_NEAR(glm::dot(up, forward), 0.0f, 1e-6f);
        EXPECT_GT(up.z, 0.0f);
    }
}

TEST_F(DroneCameraTest, SwitchingOnReceiversAndCaptureSize)
{
    CaptureManager& capture = *m_core->GetCaptureManager();
    const glm::vec3 before = m_core->GetCamera()->GetPosition();
    camera().SetCaptureSize(SB::ScreenBufferSizes{0, 0, 0, 0});
    camera().SetShouldEnableDrone();
    camera().Update();
    EXPECT_TRUE(camera().GetIsDroneEnabled());
    ASSERT_NE(camera().GetCaptureReceiver(), nullptr);
    EXPECT_EQ(capture.GetCaptureReceiver(), camera().GetCaptureReceiver());
    EXPECT_EQ(camera().GetCaptureReceiver()->GetCaptureSize(), glm::ivec2(0, 0)) << "the stored size, unchanged";
    EXPECT_EQ(m_core->GetCamera()->GetPosition(), before) << "the switching update does nothing else";
    camera().Update();
    EXPECT_EQ(camera().GetCaptureReceiver()->GetCaptureSize(), glm::ivec2(870, 546));
    EXPECT_EQ(camera().GetCaptureSize().m_windowWidth, 870);

    camera().SetDroneEnabled(false);
    EXPECT_NE(camera().GetCaptureReceiver(), nullptr);
    EXPECT_EQ(capture.GetCaptureReceiver(), nullptr);
}

TEST_F(DroneCameraTest, HeadProximityHoldAndTeleprompterBearing)
{
    camera().SetDroneEnabled(true);
    // 0.39 from the head: the model and the preview hide; at 0.4 they show.
    camera().SetDronePosition(head + glm::vec3(0.39f, 0.0f, 0.0f));
    camera().Update();
    camera().Update();
    EXPECT_TRUE(camera().GetIsHeadTooClose());
    EXPECT_FALSE(camera().GetNode()->IsVisible());
    EXPECT_FALSE(camera().GetPreviewLayer()->GetVisible());
    camera().SetDronePosition(head + glm::vec3(0.0f, 0.4f, 0.0f));
    camera().Update();
    camera().Update();
    EXPECT_FALSE(camera().GetIsHeadTooClose());
    EXPECT_TRUE(camera().GetNode()->IsVisible());
    EXPECT_TRUE(camera().GetPreviewLayer()->GetVisible());

    // The teleprompter 1 m to the camera's side stays 1 m to its side after a move.
    Teleprompter& board = *m_core->GetTeleprompter();
    const glm::vec3 p = head + glm::vec3(0.0f, 2.0f, 0.0f);
    camera().SetDronePosition(p);
    camera().Update();
    glm::vec3 side, up, forward;
    ASSERT_TRUE(DroneCamera::ComputeFrame(p, camera().GetFocusPoint(), side, up, forward));
    board.SetPosition(p + side);
    const glm::vec3 n = head + glm::vec3(2.0f, 0.0f, 0.5f);
    camera().SetDronePosition(n);
    ASSERT_TRUE(DroneCamera::ComputeFrame(n, camera().GetFocusPoint(), side, up, forward));
    EXPECT_NEAR(glm::distance(board.GetPosition(), n + side), 0.0f, 1e-4f);
    // A board right at the camera goes with it, never to a NaN place.
    board.SetPosition(n);
    camera().SetDronePosition(p);
    EXPECT_EQ(board.GetPosition(), p);

    // While a narration records, the camera returns to the held place and films from it.
    m_core->GetNarrationPlayer()->SetState(NarrationPlayer::STATE_RECORDING);
    camera().Update();
    camera().SetDronePosition(p + glm::vec3(0.0f, 0.0f, 1.0f));
    camera().Update();
    EXPECT_EQ(camera().GetDronePosition(), p);
    EXPECT_EQ(m_core->GetCamera()->GetPosition(), p);
    m_core->GetNarrationPlayer()->SetState(NarrationPlayer::STATE_IDLE);

    // A focus straight above the camera keeps the last frame.
    const glm::mat4 last = camera().GetTransform();
    camera().SetDronePosition(head - glm::vec3(0.0f, 0.0f, 1.0f));
    camera().Update();
    const glm::mat4 above = camera().GetTransform();
    for (int column = 0; column < 3; ++column)
    {
        EXPECT_FALSE(std::isnan(above[column].x));
        EXPECT_EQ(glm::vec3(above[column]), glm::vec3(last[column]));
    }
}

TEST_F(DroneCameraTest, PreviewTakesOnlyEightBitPictures)
{
    camera().SetDronePosition(head + glm::vec3(0.0f, 1.0f, 0.0f));
    camera().SetCaptureSize(SB::ScreenBufferSizes{64, 32, 64, 32});
    camera().SetDroneEnabled(true);
    camera().Update();
    const struct
    {
        Raster::DataType type;
        glm::ivec3 size;
        bool taken;
    } cases[] = {
        {Raster::RGB8, {64, 32, 1}, true},
        {Raster::R8, {30, 20, 1}, true},
        {Raster::RGBA8, {16, 8, 1}, true},
        {Raster::R16, {40, 40, 1}, false},
    };
    glm::vec2 shown(0.0f);
    for (const auto& c : cases)
    {
        PictureRenderer renderer(Raster::ConstructEmpty(c.type, c.size));
        m_core->GetCaptureManager()->DoOffScreenRender(&renderer);
        camera().Update();
        const glm::vec2 size = camera().GetPreviewLayer()->GetTextureSize();
        if (c.taken)
            shown = glm::vec2(float(c.size.x), float(c.size.y));
        EXPECT_EQ(size, shown) << "type " << int(c.type);
    }
    // The preview hangs at the camera, facing along its view.
    const ImageLayer& layer = *camera().GetPreviewLayer();
    EXPECT_NEAR(glm::dot(glm::vec3(layer.GetRotation()[1]), glm::vec3(camera().GetTransform()[2])), 1.0f, 1e-5f);
    EXPECT_LT(glm::distance(layer.GetPosition(), camera().GetDronePosition()), 0.2f);
}
