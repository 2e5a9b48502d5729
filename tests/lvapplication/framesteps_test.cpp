// The drawing steps of the application's frame, seen where a user sees them: a capture's last
// frame and progress on the room's screen, the front end's bar and the head-up display; a
// narration video filmed from the presenter's smoothed head, or from the recorded viewer in
// third person; the volumes seen from the screen saver's and the studio camera's place; the
// room kept in view while a key-frame video is made; a headset's view held at the fixed
// camera while a video is made at full quality; the menus left out of a recording's first
// pictures; the menu panel laid out for the view being drawn; the two volumes drawn the
// farther first; and the region tool's dilation growing a mask in a headset.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <utility>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "../projectfileio/blocktesting.h"
#include "capture/capturemanager.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/presentationlibrary.h"
#include "enginefixture.h"
#include "foundation/voxels/octreedriver.h"
#include "vrwidgets/dronecamera.h"
#include "narrationtesting.h"
#include "narration/narrationfile.h"
#include "datalibraries/narrationlibrary.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/raster.h"
#include "generated/csharpcallback.h"
#include "hud/hud.h"
#include "keyframes/cameratrack.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "lvapplication/lvapplication.h"
#include "menustates/mainmenustate.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationfile.h"
#include "presentations/presentationmanager.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/basicevents.h"
#include "sbframework/camera.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/slider.h"
#include "sbframework/sbvr/scripteddevice.h"
#include "sbframework/vrworldtransform.h"
#include "scopedenv.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"
#include "testsupport.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/roommanager.h"
#include "vrwidgets/screensaver.h"
#include "vrwidgets/vrselector.h"

namespace
{

using Block = StateSync::WorldState::StateBlock;

// The front end's progress bar: the percentages it was given.
struct ProgressBar : CSharpCallback
{
    void PerformVoidCallbackStringArg(const std::string&) override {}
    void PerformVoidCallbackFloatArg(float percent) override { percents.push_back(percent); }
    std::vector<float> percents;
};

// A volume that notes when it is drawn.
class NotingVolume : public VoxelProject
{
public:
    NotingVolume(std::vector<std::string>* drawn, const char* name, bool attached)
        : VoxelProject(attached), m_drawn(drawn), m_name(name)
    {
    }
    void OnNonUIRender(uint32_t, bool, SB::Camera*) override { m_drawn->push_back(m_name); }

private:
    std::vector<std::string>* m_drawn;
    const char* m_name;
};

// A head (4 x 4, third column backwards) at a place, looking along a level direction.
glm::mat4 Head(const glm::vec3& position, const glm::vec3& forward)
{
    const glm::vec3 back = -glm::normalize(forward);
    const glm::vec3 up(0.0f, 0.0f, 1.0f);
    glm::mat4 head(1.0f);
    head[0] = glm::vec4(glm::cross(up, back), 0.0f);
    head[1] = glm::vec4(up, 0.0f);
    head[2] = glm::vec4(back, 0.0f);
    head[3] = glm::vec4(position, 1.0f);
    return head;
}

// Mean difference per byte of two pictures of one size.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

// How many pixels of two RGB pictures of one size differ clearly.
int DifferingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int count = 0;
    for (size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3)
        count += std::abs(int(a[i]) - int(b[i])) + std::abs(int(a[i + 1]) - int(b[i + 1])) +
                             std::abs(int(a[i + 2]) - int(b[i + 2])) >
                         24
                     ? 1
                     : 0;
    return count;
}

std::vector<uint8_t> Bytes(const Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    std::vector<uint8_t> bytes;
    for (int y = 0; y < size.y; ++y)
    {
        const uint8_t* row = raster.GetScanLinePtr(y, 0);
        bytes.insert(bytes.end(), row, row + size_t(size.x) * size_t(raster.GetBytesPerVoxel()));
    }
    return bytes;
}

// The fragments a frame has the driver shade: the software rasteriser's work.
uint64_t ShadedFragments(const std::function<void()>& frame)
{
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS, query);
    frame();
    glEndQuery(GL_FRAGMENT_SHADER_INVOCATIONS);
    GLuint64 count = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &count);
    glDeleteQueries(1, &query);
    return uint64_t(count);
}

} // namespace

class FrameStepsTest : public LvTest::EngineGLTest
{
protected:
    static constexpr int WIDTH = 64;
    static constexpr int HEIGHT = 48;

    void SetUp() override
    {
        LvTest::EngineGLTest::SetUp();
        ConfigManager::SetBoolVariable("demoMode", false);
        // The sunny sky: bright above, dark below.
        ConfigManager::SetIntVariable("skyboxID", 1);
        ConfigManager::SetIntVariable("videoCaptureResolution", 0);
        ConfigManager::SetBoolVariable("useMSAA", false);
        m_app.SetHasGlfw(true);
        m_app.SetDPI(72, 72);
        ASSERT_EQ(m_app.Init(), 0);
        m_app.SetScreenViewportSize(SB::ScreenBufferSizes{WIDTH, HEIGHT, WIDTH, HEIGHT});
        m_core = m_app.GetCorePointer();
    }
    void TearDown() override
    {
        m_core->CloseProjects();
        m_app.Free();
        LvTest::EngineGLTest::TearDown();
    }

    void Aim(const glm::vec3& position, const glm::vec3& direction)
    {
        SB::Camera* camera = m_core->GetCamera();
        camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera->SetPosition(position);
        camera->SetDirection(direction);
    }

    // One view of the desktop drawn the way the frame draws it, read back (RGB rows).
    std::vector<uint8_t> View()
    {
        SB::FBO target;
        target.Init(WIDTH, HEIGHT, true, false, false, true);
        target.Bind();
        m_app.SetVRViewportSize(SB::ScreenBufferSizes{WIDTH, HEIGHT, WIDTH, HEIGHT});
        m_app.NonGUIDraw(0, false, true, false, false, 60.0f);
        std::vector<uint8_t> pixels(size_t(WIDTH) * HEIGHT * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        SB::FBO::Unbind();
        return pixels;
    }

    // A filmed picture is the one taken by hand from a place along a look, and not the one taken
    // from another place along another look.
    void ExpectTakenFrom(const Raster& filmed, const glm::vec3& place, const glm::vec3& look,
                         const glm::vec3& otherPlace, const glm::vec3& otherLook)
    {
        const glm::ivec2 size(WIDTH, HEIGHT);
        Aim(place, look);
        const Raster same = m_app.OffScreenRender(size, false, 60.0f);
        Aim(otherPlace, otherLook);
        const Raster other = m_app.OffScreenRender(size, false, 60.0f);
        EXPECT_LT(MeanDifference(Bytes(filmed), Bytes(same)), 2.0);
        EXPECT_GT(MeanDifference(Bytes(filmed), Bytes(other)), 5.0);
    }

    // A small stored volume opened as the main project and placed in the room; null when it
    // does not open. Blocks of blockSize voxels, levels below the root's.
    VoxelProject* OpenCells(glm::ivec3 blockSize = glm::ivec3(16), int levels = 0)
    {
        const std::string path =
            LvTest::CreateFinishedProject(m_folder.Path(), "cells", Raster::R8, blockSize, 1, levels).string();
        auto* project = new VoxelProject(m_core, false);
        project->Init();
        const bool opened = project->OpenProjectFile(path, false, false);
        m_core->SetProject(project);
        if (!opened)
            return nullptr;
        project->ResetPositionInRoom();
        return project;
    }

    // A scripted headset put on, taken into use by a frame's update.
    void PutOnHeadset()
    {
        auto device = std::make_shared<ScriptedDevice>();
        VRSelector& selector = *m_core->GetVRSelector();
        selector.SetDeviceMaker(VRSelector::STATE_OCULUS, [device] { return device; });
        ASSERT_TRUE(selector.TrySetState(VRSelector::STATE_OCULUS));
        m_app.Update(0.016f);
    }

    float HudProgressPercent()
    {
        SB::GUIElement* value = m_core->GetHUD()->GetPanel()->FindChild("ProgressValue");
        for (const SB::GUIAnchor& anchor : value->GetAnchors())
            if (anchor.kind == SB::AK_WIDTH)
                return anchor.value;
        return -1.0f;
    }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::TempDir m_folder;
    lvApplication m_app;
    Core* m_core = nullptr;
};

// While a key-frame video is made, the room's screen shows its last frame and the progress
// reaches the front end's bar and the head-up display; the video's own pass shows the slide.
TEST_F(FrameStepsTest, AVideosLastFrameAndProgressShowOnTheRoomsScreenTheBarAndTheHeadUpDisplay)
{
    RoomManager& room = *m_core->GetRoom();
    ProgressBar bar;
    room.SetProgressBarCallback(&bar);
    room.SetUpdateProgressBarCallback(&bar);
    room.OpenProgressBar("Capturing");
    ASSERT_TRUE(m_core->GetHUD()->IsProgressVisible());
    // The slide on the screen: 4 x 4 red.
    Raster slide = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(4, 4, 1));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            slide.GetScanLinePtr(y, 0)[x * 3] = 255;
    ASSERT_TRUE(room.DisplayRaster(slide, true));
    // One frame captured.
    Raster frame;
    m_core->GetCaptureManager()->SetReciever(
        std::make_shared<FunctionCaptureReceiver>(glm::ivec2(8, 6), false, [&frame](const Raster& r) { frame = r; }));
    m_app.DrawAll();
    ASSERT_TRUE(frame.Valid());
    m_app.Update(0.016f);

    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    WorldStateTrack& track = *keyFrames.GetWorldStateTrack();
    track.AddKeyFrame(0, 0, true);
    track.AddKeyFrame(5000, 0, true);
    ASSERT_EQ(keyFrames.GetEndTime(), 5000);
    keyFrames.SetTime(2000, false);
    keyFrames.SetIsCapturing(true);

    // The window's view: the captured frame on the screen, 40 percent everywhere.
    m_app.DrawAll();
    ASSERT_NE(room.GetDisplayRaster(), nullptr);
    EXPECT_EQ(room.GetDisplayRaster()->GetSize(), glm::ivec3(8, 6, 1));
    EXPECT_EQ(Bytes(*room.GetDisplayRaster()), Bytes(frame));
    ASSERT_FALSE(bar.percents.empty());
    EXPECT_NEAR(bar.percents.back(), 40.0f, 1e-3f);
    EXPECT_NEAR(HudProgressPercent(), 40.0f, 1e-3f);

    // The video's pass films the slide, not its own frames.
    m_app.OffScreenRender(glm::ivec2(16, 12), false, 60.0f);
    ASSERT_NE(room.GetDisplayRaster(), nullptr);
    EXPECT_EQ(room.GetDisplayRaster()->GetSize(), glm::ivec3(4, 4, 1));

    // A presentation filmed to video: its elapsed time over its length (one 60-second slide).
    PresentationFile::Narration only;
    only.narrationName = "only";
    only.narrationDurationSeconds = 60;
    const std::string record(12, '\0');
    only.narrationRecording.Write(record.data(), record.size());
    ASSERT_TRUE(m_core->GetPresentationLibrary()->CreatePresentationFile("Talk", "Ann", "", 0, {}, {}, {only}));
    PresentationManager& presentations = *m_core->GetPresentationManager();
    ASSERT_TRUE(presentations.PlayPresentation("Talk"));
    presentations.SetElapsedSeconds(45.0f);
    const double narrationSeconds = m_core->GetNarrationPlayer()->GetElapsedSeconds();
    m_app.DrawAll();
    EXPECT_NEAR(bar.percents.back(), float((45.0 + narrationSeconds) / 60.0 * 100.0), 1e-3f);
    EXPECT_NEAR(HudProgressPercent(), bar.percents.back(), 1e-3f);
    presentations.StopPlaying();
    keyFrames.SetIsCapturing(false);
    room.SetProgressBarCallback(nullptr);
    room.SetUpdateProgressBarCallback(nullptr);
    EXPECT_TRUE(DrainGLErrors().empty());
}

// A narration filmed to video follows the presenter's head (user slot 0), each frame part of
// the way as "cameraSmoothing" says, over the whole range of the configuration menu's slider,
// and its picture is the one taken from there.
TEST_F(FrameStepsTest, ANarrationVideoIsFilmedFromThePresentersSmoothedHead)
{
    const float f = 30.0f;
    ConfigManager::SetIntVariable("captureFrameRate", int(f));
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    StateSync::WorldState& world = *m_core->GetWorldState();
    const glm::vec3 first(0.6f, -1.0f, 1.5f), second(1.0f, -1.0f, 1.5f);
    // The recorded room and sky are the ones shown here anyway.
    world.SetBlockValue(Block::IS_ROOM_ON, uint8_t(1));
    world.SetBlockValue(Block::SKYBOX_ID, int32_t(1));
    const glm::ivec2 size(WIDTH, HEIGHT);
    SB::Camera& camera = *m_core->GetCamera();
    Aim(glm::vec3(0.0f, 0.0f, 1.5f), glm::vec3(0.0f, 1.0f, 0.0f));

    // The range of the smoothing slider on the configuration menu's video tab.
    MenuStateMachine& menus = *m_core->GetMenuStateMachine();
    menus.PushState<MainMenuState>();
    for (const char* action : {"mm_config", "button_captureTab"})
    {
        SB::BasicEvents::GUIAction event;
        event.action = action;
        m_core->GetEventManager()->Send(event, MenuStateMachine::CHANNEL_MENU);
    }
    const auto* slider = dynamic_cast<const SB::Slider*>(menus.GetTopState()->GetPanel()->FindChild("CameraSmoothingSlider"));
    ASSERT_NE(slider, nullptr);
    const float low = slider->m_minimum, high = slider->m_maximum;
    menus.PopOpenMenus();
    menus.Update(0.016f);

    // Two video frames: the presenter at the first place, then stepped right and turned to
    // +x. The first frame takes the head as it is; the second picture is returned.
    const auto film = [&](float smoothing) {
        ConfigManager::SetFloatVariable("cameraSmoothing", smoothing);
        m_core->GetNarrationPlayer()->SetState(NarrationPlayer::STATE_PLAYING);
        m_core->GetKeyFrameManager()->SetIsCapturing(true);
        world.SetBlockValue(Block::HEAD_TRANSFORMS, Head(first, glm::vec3(0.0f, 1.0f, 0.0f)));
        m_app.OffScreenRender(size, false, 60.0f);
        EXPECT_LT(glm::distance(camera.GetPosition(), first), 1e-5f);
        world.SetBlockValue(Block::HEAD_TRANSFORMS, Head(second, glm::vec3(1.0f, 0.0f, 0.0f)));
        Raster picture = m_app.OffScreenRender(size, false, 60.0f);
        m_core->GetKeyFrameManager()->SetIsCapturing(false);
        m_core->GetNarrationPlayer()->SetState(NarrationPlayer::STATE_IDLE);
        // The next video's smoothing starts afresh.
        View();
        return picture;
    };
    // A smoothing s moves the camera ((1 - f)(s - 1)/4 + f)/f of the way each frame.
    const auto share = [f](float s) { return ((1.0f - f) * (s - 1.0f) * 0.25f + f) / f; };
    const auto expectPlace = [&](float t) {
        const float angle = t * 1.5707964f;
        EXPECT_LT(glm::distance(camera.GetPosition(), first + t * (second - first)), 1e-4f);
        EXPECT_LT(glm::distance(camera.GetDirection(), glm::vec3(std::sin(angle), std::cos(angle), 0.0f)), 1e-4f);
    };
    const float middle = (low + high) / 2.0f;
    std::vector<glm::vec3> reached;
    Raster filmed;
    for (const float s : {low, middle, high})
    {
        SCOPED_TRACE(s);
        Raster picture = film(s);
        expectPlace(share(s));
        reached.push_back(camera.GetPosition());
        if (s == middle)
            filmed = std::move(picture);
    }
    // From none at the slider's low end to a frame rate's share of the way at its high end.
    EXPECT_LT(glm::distance(reached.front(), second), 1e-5f);
    EXPECT_GT(glm::distance(reached.front(), reached.back()), 0.3f);
    // A value stored beyond the slider's ends acts as the nearer end: the camera neither steps
    // past the head (by up to a quarter below 1) nor stands still or turns away.
    for (const auto& [s, end] : {std::pair{0.0f, reached.front()}, std::pair{9.0f, reached.back()}})
    {
        film(s);
        EXPECT_LT(glm::distance(camera.GetPosition(), end), 1e-5f) << s;
    }

    // The picture is the one taken by hand from the head smoothed halfway along the slider,
    // not from the head itself.
    const float t = share(middle);
    const float angle = t * 1.5707964f;
    ExpectTakenFrom(filmed, first + t * (second - first), glm::vec3(std::sin(angle), std::cos(angle), 0.0f), second,
                    glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_TRUE(DrainGLErrors().empty());
}

// A narration filmed in third person, its viewer standing apart from the presenter, is filmed
// from the recorded viewer's place and look, and the volumes choose their bricks from there.
TEST_F(FrameStepsTest, AThirdPersonNarrationVideoIsFilmedFromTheRecordedViewer)
{
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    // The viewer looks away from the presenter, whose figure is then not in the picture.
    const glm::vec3 presenter(0.6f, -1.0f, 1.5f), viewer(-1.0f, -2.0f, 1.6f), look(-0.6f, 0.8f, 0.0f);
    // A record of the presenter's head in slot 0, the recorded viewer's place and look and the
    // room and sky shown here anyway, and an empty record half a minute later.
    const auto item = [](uint32_t type, const auto& value) {
        return LvTest::Bytes(type) + LvTest::Bytes(value);
    };
    const std::string items = item(uint32_t(204), uint32_t(0)) + LvTest::Bytes(Head(presenter, glm::vec3(0.0f, 1.0f, 0.0f))) +
                              item(uint32_t(233), viewer) + item(uint32_t(234), look) + item(uint32_t(224), uint8_t(1)) +
                              item(uint32_t(225), int32_t(1));
    SB::FileHandle recording = NewMemoryFileHandle();
    const std::string record = LvTest::Bytes(0.0) + LvTest::Bytes(uint32_t(items.size())) + items +
                               LvTest::Bytes(30.0) + LvTest::Bytes(uint32_t(0));
    recording.Write(record.data(), record.size());
    ASSERT_FALSE(m_core->GetNarrationLibrary()
                     ->CreateNarrationFile(1, "Aside", recording, 60, {}, {}, NewMemoryFileHandle())
                     .empty());
    NarrationPlayer& narration = *m_core->GetNarrationPlayer();
    ASSERT_TRUE(narration.Play("Aside"));
    for (int frame = 0; frame < 10 && !narration.GetIsThirdPerson(); ++frame)
        m_app.Update(0.016f);
    ASSERT_TRUE(narration.GetIsThirdPerson());
    ASSERT_EQ(narration.GetState(), NarrationPlayer::STATE_PLAYING);

    std::vector<std::string> drawn;
    auto* volume = new NotingVolume(&drawn, "main", false);
    m_core->SetProject(volume);
    const glm::ivec2 size(WIDTH, HEIGHT);
    const SB::Camera& camera = *m_core->GetCamera();
    m_core->GetKeyFrameManager()->SetIsCapturing(true);
    const Raster filmed = m_app.OffScreenRender(size, false, 60.0f);
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
    EXPECT_LT(glm::distance(camera.GetPosition(), viewer), 1e-5f);
    EXPECT_LT(glm::distance(camera.GetDirection(), glm::normalize(look)), 1e-5f);
    EXPECT_EQ(camera.GetUp(), glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(volume->GetOctree()->GetFakeHeadPosition(), viewer);
    narration.StopPlaying();

    // The picture is the one taken by hand from the viewer, not from the presenter.
    ExpectTakenFrom(filmed, viewer, look, presenter, glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_TRUE(DrainGLErrors().empty());
}

// While the screen saver tours the room, and in the studio camera's video pass, the volumes
// choose their bricks from the camera's place (the fake head the tour or the studio camera
// gives them) rather than from the viewer's head, which the frame's update takes again.
TEST_F(FrameStepsTest, TheScreenSaverAndTheStudioCameraShowTheVolumesFromTheirCamera)
{
    VoxelProject* project = OpenCells();
    ASSERT_NE(project, nullptr);
    OctreeDriver& octree = *project->GetOctree();
    ScreenSaver& screenSaver = *m_core->GetScreenSaver();
    DroneCamera& studioCamera = *m_core->GetDroneCamera();
    const struct
    {
        const char* name;
        bool screenSaverOn, studioCameraOn, videoPass, fromCamera;
    } cases[] = {
        {"a plain view", false, false, false, false},
        {"the screen saver's view", true, false, false, true},
        {"the studio camera's on-screen view", false, true, false, false},
        {"the studio camera's video pass", false, true, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        screenSaver.SetIsScreenSaverOn(c.screenSaverOn);
        studioCamera.SetDroneEnabled(c.studioCameraOn);
        m_app.Update(0.016f);
        ASSERT_FALSE(octree.GetUseFakeHeadPosition());
        if (c.videoPass)
            m_app.OffScreenRender(glm::ivec2(WIDTH, HEIGHT), false, 60.0f);
        else
            View();
        EXPECT_EQ(octree.GetUseFakeHeadPosition(), c.fromCamera);
    }
    screenSaver.SetIsScreenSaverOn(false);
    studioCamera.SetDroneEnabled(false);
    EXPECT_TRUE(DrainGLErrors().empty());
}

// An exhibit frame (the screen saver on in a headset, its intro playing) draws the volume from
// where the head left the view and shades about as many fragments as the headset frame of the
// same volume before it. The room model here has no camera nodes for the intro, nor does the
// project store camera key frames: the intro has no pose to go to, and must not take the
// camera to the room's origin, in the middle of the volume at its default place, where every
// block covers both eyes whole and every ray marches through the volume.
TEST_F(FrameStepsTest, AnExhibitFrameShadesWhatTheHeadsetFrameOfTheSameVolumeDoes)
{
    ASSERT_NO_FATAL_FAILURE(PutOnHeadset());
    // 96 x 96 x 64 voxels: eight blocks under the root's.
    VoxelProject* project = OpenCells(glm::ivec3(48, 48, 32), 1);
    ASSERT_NE(project, nullptr);
    ScreenSaver& screenSaver = *m_core->GetScreenSaver();
    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    const SB::Camera& camera = *m_core->GetCamera();
    const auto frame = [this] {
        m_app.Update(0.016f);
        m_app.DrawAll();
        TaskManager::GetInstance().Update();
    };
    // A few frames, and more until every block the view wants is in.
    const auto settle = [&] {
        for (int i = 0; i < 300 && (i < 3 || project->GetOctree()->GetCountOfMissingBlock() > 0); ++i)
            frame();
        return project->GetOctree()->GetCountOfMissingBlock() == 0;
    };
    // Exhibit mode from the start: the headset taken into use places the viewer before the
    // frames compared.
    screenSaver.SetIsExhibitMode(true);
    ASSERT_TRUE(settle());
    const uint64_t headset = ShadedFragments(frame);
    const glm::vec3 eye = camera.GetPosition();
    const glm::vec3 look = camera.GetDirection();

    // Still for 15 s: the saver turns on and plays the intro.
    for (int i = 0; i < 30 && !screenSaver.GetIsScreenSaverOn(); ++i)
        m_app.Update(0.5f);
    ASSERT_TRUE(screenSaver.GetIsScreenSaverOn());
    ASSERT_TRUE(keyFrames.GetPlayIntroSequence());
    ASSERT_TRUE(keyFrames.GetCameraTrack()->GetKeyFrames().empty());
    ASSERT_TRUE(settle());
    ASSERT_TRUE(screenSaver.GetIsScreenSaverOn());
    const uint64_t exhibit = ShadedFragments(frame);
    EXPECT_LT(glm::distance(camera.GetPosition(), eye), 1e-5f);
    EXPECT_LT(glm::distance(camera.GetDirection(), look), 1e-5f);
    EXPECT_EQ(project->GetOctree()->GetFakeHeadPosition(), camera.GetPosition());
    EXPECT_GT(headset, 0u);
    EXPECT_LE(exhibit, headset + headset / 2);
    screenSaver.SetIsExhibitMode(false);
    m_core->GetVRSelector()->TrySetState(VRSelector::STATE_DESKTOP);
    EXPECT_TRUE(DrainGLErrors().empty());
}

// The room switched off stays in view while a key-frame video is made.
TEST_F(FrameStepsTest, TheRoomStaysInViewWhileAKeyFrameVideoIsMade)
{
    RoomManager& room = *m_core->GetRoom();
    Aim(glm::vec3(0.0f, 0.0f, 1.5f), glm::vec3(0.3f, 1.0f, -0.2f));
    ASSERT_TRUE(room.GetRoomVisibilityState());
    const std::vector<uint8_t> on = View();
    room.SetRoomVisibleState(false);
    const std::vector<uint8_t> off = View();
    ASSERT_GT(MeanDifference(on, off), 5.0);
    m_core->GetKeyFrameManager()->SetIsCapturing(true);
    const std::vector<uint8_t> filming = View();
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
    EXPECT_LT(MeanDifference(filming, on), 1.0);
    // Switched off it stays.
    EXPECT_FALSE(room.GetRoomVisibilityState());
    EXPECT_LT(MeanDifference(View(), off), 1.0);
    EXPECT_TRUE(DrainGLErrors().empty());
}

// In a headset the view follows the head, except while a video is made at full data quality
// or in stereo: then it is drawn from the fixed camera, wherever the head is.
TEST_F(FrameStepsTest, AFullQualityVideoShowsTheHeadsetTheFixedCamera)
{
    ASSERT_NO_FATAL_FAILURE(PutOnHeadset());
    VRSelector& selector = *m_core->GetVRSelector();
    SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    const SB::Camera& camera = *m_core->GetCamera();
    const glm::vec3 fixedPosition(0.0f, 1.5f, 2.0f), fixedDirection(0.0f, 1.0f, 0.0f);
    // The view with the viewer at a place of the room, turned about the vertical.
    const auto viewFrom = [&](const glm::vec3& place, float turn) {
        world.SetPosition(place);
        world.SetRotation(turn);
        return View();
    };
    const struct
    {
        const char* name;
        bool filming, highQuality;
        const char* mode;
        bool fixed;
    } cases[] = {
        {"no video", false, true, "Normal", false},
        {"a video at normal quality", true, false, "Normal", false},
        {"a video at full quality", true, true, "Normal", true},
        {"a stereo video", true, false, "Stereo for PC", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigManager::SetBoolVariable("useHighDataQuality", c.highQuality);
        ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
        m_core->GetKeyFrameManager()->SetIsCapturing(c.filming);
        const std::vector<uint8_t> here = viewFrom(glm::vec3(0.4f, -1.0f, 0.2f), 0.3f);
        const glm::vec3 eye = world.GetWorldEyePosition();
        if (c.fixed)
        {
            EXPECT_LT(glm::distance(camera.GetPosition(), fixedPosition), 1e-5f);
            EXPECT_LT(glm::distance(camera.GetDirection(), fixedDirection), 1e-5f);
        }
        else
            EXPECT_LT(glm::distance(camera.GetPosition(), eye), 1e-5f);
        const std::vector<uint8_t> there = viewFrom(glm::vec3(-0.5f, -2.0f, 0.0f), -0.4f);
        if (c.fixed)
            EXPECT_LT(MeanDifference(here, there), 1.0);
        else
            EXPECT_GT(MeanDifference(here, there), 5.0);
    }
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    selector.TrySetState(VRSelector::STATE_DESKTOP);
    EXPECT_TRUE(DrainGLErrors().empty());
}

// While a narration's recording takes its first pictures, the open menu is left out of the
// views; once they are taken it shows again.
TEST_F(FrameStepsTest, TheMenusAreLeftOutOfARecordingsFirstPictures)
{
    Aim(glm::vec3(0.0f, 0.0f, 1.5f), glm::vec3(0.0f, 1.0f, 0.1f));
    MenuStateMachine& menus = *m_core->GetMenuStateMachine();
    // The panels rendered for the frame, as the frame's first pass renders them.
    const auto prepare = [&] {
        m_app.SetVRViewportSize(SB::ScreenBufferSizes{WIDTH, HEIGHT, WIDTH, HEIGHT});
        TaskManager::GetInstance().Update();
        menus.Update(0.016f);
        m_app.PreDrawGUI();
    };
    // Most of the window covered by the menu panel.
    const auto covered = [](int differing) { return differing > WIDTH * HEIGHT / 2; };
    prepare();
    const std::vector<uint8_t> plain = View();
    menus.PushState<MainMenuState>();
    ASSERT_TRUE(menus.IsMenuOpen());
    // The list's panel fills in as its pieces arrive.
    bool shown = false;
    for (int frame = 0; frame < 300 && !shown; ++frame)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        prepare();
        shown = covered(DifferingPixels(View(), plain));
    }
    ASSERT_TRUE(shown);

    NarrationPlayer& narration = *m_core->GetNarrationPlayer();
    ASSERT_TRUE(narration.StartRecording());
    ASSERT_TRUE(narration.InterfacesShouldHide());
    prepare();
    EXPECT_LT(DifferingPixels(View(), plain), 10);
    // Two frames later the pictures are taken and the menu is back.
    narration.Update(0.016f);
    narration.Update(0.016f);
    ASSERT_FALSE(narration.InterfacesShouldHide());
    prepare();
    EXPECT_TRUE(covered(DifferingPixels(View(), plain)));
    narration.SetState(NarrationPlayer::STATE_IDLE);
    EXPECT_TRUE(DrainGLErrors().empty());
}

// The menu panel over the window is laid out for the view being drawn: the window's, then a
// picture's of another size.
TEST_F(FrameStepsTest, TheMenuPanelIsLaidOutForTheViewBeingDrawn)
{
    VirtualDisplay& display = *m_core->GetVirtualDisplay();
    m_app.SetScreenViewportSize(SB::ScreenBufferSizes{80, 56, 80, 56});
    m_app.DrawAll();
    EXPECT_EQ(display.GetSurface(0).widthPx, 80);
    EXPECT_EQ(display.GetSurface(0).heightPx, 56);
    m_app.OffScreenRender(glm::ivec2(40, 30), false, 60.0f);
    EXPECT_EQ(display.GetSurface(0).widthPx, 40);
    EXPECT_EQ(display.GetSurface(0).heightPx, 30);
    m_app.DrawAll();
    EXPECT_EQ(display.GetSurface(0).widthPx, 80);
    EXPECT_TRUE(DrainGLErrors().empty());
}

// The main and the attached volume: the farther from the eye is drawn first, the main one
// on a tie; the views of a running key-frame video leave both to the video's pass.
TEST_F(FrameStepsTest, TheFartherVolumeIsDrawnFirst)
{
    std::vector<std::string> drawn;
    auto* main = new NotingVolume(&drawn, "main", false);
    auto* attached = new NotingVolume(&drawn, "attached", true);
    m_core->SetProject(main);
    m_core->SetAttachedProject(attached);
    const glm::vec3 eye = m_core->GetVRWorldTransform()->GetWorldEyePosition();
    const auto place = [](VoxelProject* volume, const glm::vec3& at) {
        volume->GetTransformation()->SetTransform(glm::translate(glm::mat4(1.0f), at));
    };
    const struct
    {
        const char* name;
        float mainDistance, attachedDistance;
        std::vector<std::string> order;
    } cases[] = {
        {"main farther", 3.0f, 1.0f, {"main", "attached"}},
        {"attached farther", 1.0f, 3.0f, {"attached", "main"}},
        {"a tie", 2.0f, 2.0f, {"main", "attached"}},
    };
    for (const auto& c : cases)
    {
        place(main, eye + glm::vec3(c.mainDistance, 0.0f, 0.0f));
        place(attached, eye + glm::vec3(0.0f, c.attachedDistance, 0.0f));
        drawn.clear();
        View();
        EXPECT_EQ(drawn, c.order) << c.name;
    }
    m_core->GetKeyFrameManager()->SetIsCapturing(true);
    drawn.clear();
    View();
    EXPECT_TRUE(drawn.empty());
    m_app.OffScreenRender(glm::ivec2(16, 12), false, 60.0f);
    EXPECT_EQ(drawn.size(), 2u);
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
}

// The region tool's dilate mode grows the current mask in a headset: the frame lets the
// volume's renderer run the dilation while it draws. In a shared room it does not.
TEST_F(FrameStepsTest, TheDilateModeGrowsTheMaskInAHeadsetButNotInASharedRoom)
{
    ASSERT_NO_FATAL_FAILURE(PutOnHeadset());
    VRSelector& selector = *m_core->GetVRSelector();

    VoxelProject* project = OpenCells();
    ASSERT_NE(project, nullptr);
    TaskManager::GetInstance().Update();
    const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    ASSERT_NE(dvr, nullptr);
    // The region over the whole volume, its stored mask one voxel of id 1 in the middle, the
    // dilation open to every value.
    const ITransformation::Box box = project->GetTransformation()->GetBoundingBox();
    project->GetROIManager()->SetRoiBB(box.min, box.max);
    const glm::ivec3 size(16);
    const auto seed = [&] {
        Raster mask = Raster::ConstructEmpty(Raster::R16, size);
        reinterpret_cast<uint16_t*>(mask.GetScanLinePtr(8, 8))[8] = 1;
        dvr->SetMaskSize(size);
        dvr->ResetMask(false);
        *dvr->GetMaskRaster() = mask;
        dvr->SetMaskEnabled(true);
        dvr->SetMaskRoiTransform(glm::vec3(0.0f), glm::vec3(1.0f), true);
        dvr->ResetMask(true);
        dvr->SetCurrentMaskID(1);
    };
    // Frames until the mask has grown past the seed (or a bound of frames has passed).
    const auto masked = [&] {
        project->DilateMasks(true);
        uint32_t count = 0;
        for (int frame = 0; frame < 300 && count <= 1; ++frame)
        {
            m_app.Update(0.016f);
            m_app.DrawAll();
            TaskManager::GetInstance().Update();
            const std::vector<uint32_t>& counts = dvr->GetMaskIdCounts();
            count = counts.size() > 1 ? counts[1] : 0;
        }
        project->DilateMasks(false);
        return count;
    };
    seed();
    EXPECT_GT(masked(), 1u);

    // In a shared room the mask is everyone's: no dilation runs.
    ServerInfo room;
    room.address = 0x7f000001;
    m_core->GetMultiplayerClient()->Connect(room, "");
    ASSERT_EQ(m_core->GetMultiplayerClient()->GetState(), MultiplayerClient::STATE_CONNECTED);
    seed();
    project->DilateMasks(true);
    m_app.Update(0.016f);
    m_app.DrawAll();
    EXPECT_EQ(dvr->GetDilationState(), 0);
    m_core->GetMultiplayerClient()->Disconnect();
    selector.TrySetState(VRSelector::STATE_DESKTOP);
    EXPECT_TRUE(DrainGLErrors().empty());
}
