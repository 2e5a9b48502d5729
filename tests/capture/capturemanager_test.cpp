// The capture manager in a real application on the headless GL context: one-shot pictures,
// the studio camera's receiver taking over, mono and stereo pictures, the frame that starts a
// key-frame capture, the key-frame time line driven by the video's clock however slowly the
// frames come, empty pictures while a narration video waits for the presenter, and a
// receiver that is not ready; the start screen's picture button. The receiver that records what it is handed is the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "../audio/audiotesting.h"
#include "capture/capturemanager.h"
#include "capture/dronecapturereceiver.h"
#include "capture/keyframecapturereceiver.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "enginefixture.h"
#include "keyframes/keyframemanager.h"
#include "lvapplication/lvapplication.h"
#include "narration/narrationplayer.h"
#include "scopedenv.h"
#include "statesync/worldstate.h"
#include "testsupport.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/vrselector.h"

namespace fs = std::filesystem;

namespace
{

// Records what the capture manager hands it; a clock of frames at 30 a second.
class RecordingReceiver : public ICaptureReceiver
{
public:
    RecordingReceiver(glm::ivec2 size, bool ready) : m_size(size), m_ready(ready) {}
    void Update(float) override { ++updates; }
    void OnFrame(Raster frame) override { pictures.push_back(frame); }
    void PushAudioBuffer(const uint8_t*, int count) override { audioBytes += count; }
    bool IsReady() override { return m_ready; }
    bool IsFinished() override { return finished; }
    bool UsesOffScreenRender() override { return true; }
    glm::ivec2 GetCaptureSize() override { return m_size; }
    bool WantsAlpha() override { return false; }
    float GetCurrentTime() override { return float(pictures.size()) / 30.0f; }

    std::vector<Raster> pictures;
    int updates = 0;
    int audioBytes = 0;
    bool finished = false;

private:
    glm::ivec2 m_size;
    bool m_ready;
};

class CaptureManagerTest : public LvTest::EngineGLTest
{
protected:
    void SetUp() override
    {
        LvTest::EngineGLTest::SetUp();
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetIntVariable("videoCaptureResolution", 0);
        ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
        ConfigManager::SetIntVariable("captureFrameRate", 30);
        m_app.SetHasGlfw(true);
        m_app.SetDPI(72, 72);
        ASSERT_EQ(m_app.Init(), 0);
        m_app.SetScreenViewportSize(SB::ScreenBufferSizes{64, 48, 64, 48});
        m_core = m_app.GetCorePointer();
        m_capture = m_core->GetCaptureManager();
        ASSERT_NE(m_capture, nullptr);
    }
    void TearDown() override
    {
        ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
        m_app.Free();
        LvTest::EngineGLTest::TearDown();
    }
    void Frame(float dt)
    {
        m_app.Update(dt);
        m_app.DrawAll();
    }

    LvTest::ScopedLumivoxRoot m_root;
    lvApplication m_app;
    Core* m_core = nullptr;
    CaptureManager* m_capture = nullptr;
};

} // namespace

// Every picture size a video may get has even sides (H.264 refuses odd ones), 16:9 as near as
// that allows, or square in a stereo mode.
TEST(KeyFrameVideoSize, EvenSidesAtEveryHeight)
{
    LvTest::ScopedLumivoxRoot root;
    struct Case
    {
        int height;
        const char* mode;
        glm::ivec2 size;
    };
    for (const Case c : {Case{1080, "Normal", {1920, 1080}}, Case{720, "Normal", {1280, 720}},
                         Case{480, "Normal", {852, 480}}, Case{36, "Normal", {64, 36}}, Case{250, "Normal", {444, 250}},
                         Case{480, "Stereo for PC", {480, 480}}})
    {
        ConfigManager::SetIntVariable("videoCaptureResolution", c.height);
        ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
        EXPECT_EQ(KeyFrameCaptureReceiver::VideoSize(), c.size) << c.height << " " << c.mode;
    }
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
}

TEST_F(CaptureManagerTest, AOneShotPictureAndTheStudioCameraTakingOver)
{
    int calls = 0;
    Raster got;
    m_capture->SetReciever(std::make_shared<FunctionCaptureReceiver>(glm::ivec2(40, 30), true,
                                                                     [&](const Raster& frame) {
                                                                         ++calls;
                                                                         got = frame;
                                                                     }));
    m_app.DrawAll();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got.GetSize(), glm::ivec3(40, 30, 1));
    EXPECT_EQ(got.GetDataType(), Raster::RGBA8);
    EXPECT_EQ(m_capture->GetLastRaster().GetData(), got.GetData());
    // A second drawing before the update hands it nothing; the update drops it.
    m_app.DrawAll();
    EXPECT_EQ(calls, 1);
    m_app.Update(0.016f);
    EXPECT_EQ(m_capture->GetCaptureReceiver(), nullptr);

    // With the studio camera on, a finished one-shot receiver gives way to the camera's.
    DroneCamera* drone = m_core->GetDroneCamera();
    ASSERT_NE(drone, nullptr);
    drone->SetDroneEnabled(true);
    ASSERT_TRUE(drone->GetIsDroneEnabled());
    m_capture->SetReciever(
        std::make_shared<FunctionCaptureReceiver>(glm::ivec2(16, 16), false, [&](const Raster&) { ++calls; }));
    Frame(0.016f);
    Frame(0.016f);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(m_capture->GetCaptureReceiver(), std::static_pointer_cast<ICaptureReceiver>(drone->GetCaptureReceiver()));
    // The camera's receiver keeps the last picture coming.
    Frame(0.016f);
    EXPECT_EQ(m_capture->GetLastRaster().GetSize().x, drone->GetCaptureReceiver()->GetCaptureSize().x);
}

TEST_F(CaptureManagerTest, StereoOnlyWhileCapturingAndOnlyInExactCase)
{
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    ASSERT_NE(keyFrames, nullptr);
    const struct
    {
        const char* mode;
        bool capturing;
        glm::ivec3 size;
    } cases[] = {
        {"Stereo for Phone", true, {256, 256, 1}},
        {"Stereo for PC", true, {64, 64, 1}},
        {"stereo for phone", true, {0, 0, 0}},
        {"Stereo for Phone", false, {0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.mode << " capturing " << c.capturing);
        ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
        const glm::ivec2 asked = c.size.x == 64 ? glm::ivec2(64, 64) : glm::ivec2(256, 144);
        auto receiver = std::make_shared<RecordingReceiver>(c.size.x == 0 ? asked : glm::ivec2(c.size), true);
        keyFrames->SetIsCapturing(c.capturing);
        m_capture->SetReciever(receiver);
        m_app.DrawAll();
        ASSERT_EQ(receiver->pictures.size(), 1u);
        const glm::ivec3 expected = c.size.x == 0 ? glm::ivec3(asked.x, asked.y, 1) : c.size;
        EXPECT_EQ(receiver->pictures[0].GetSize(), expected);
        EXPECT_EQ(receiver->pictures[0].GetDataType(), Raster::RGB8);
        keyFrames->SetIsCapturing(false);
        m_capture->SetReciever(nullptr);
    }
}

TEST_F(CaptureManagerTest, AKeyFrameVideoFollowsItsOwnClockHoweverSlowTheFrames)
{
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    LvTest::TempDir dir;
    const fs::path base = dir / "sequence";
    auto writer = std::make_shared<KeyFrameCaptureReceiver>(base.string(), glm::ivec2(64, 36), 2000, m_core);
    ASSERT_FALSE(writer->IsFailed());
    m_capture->SetReciever(writer);
    keyFrames->SetShouldStartCapture(true);

    // The frame that starts the capture renders nothing.
    m_app.DrawAll();
    EXPECT_TRUE(keyFrames->GetIsCapturing());
    EXPECT_FALSE(keyFrames->GetShouldStartCapture());
    EXPECT_EQ(writer->GetEncodedFrames(), 0);

    // Each frame slow (half a second of wall time by its dt): still one video frame each,
    // and the time line at k * 1000 / 30 after frame k.
    int frames = 0;
    while (m_capture->GetCaptureReceiver() != nullptr && frames < 200)
    {
        m_app.DrawAll();
        ++frames;
        m_app.Update(0.5f);
        if (m_capture->GetCaptureReceiver() != nullptr)
        {
            ASSERT_EQ(keyFrames->GetTime(), frames * 1000 / 30) << frames;
        }
    }
    // 2 s at 30 frames a second: the clock passes 60 frames on the 61st.
    EXPECT_EQ(writer->GetEncodedFrames(), 61);
    EXPECT_FALSE(keyFrames->GetIsCapturing());
    EXPECT_EQ(keyFrames->GetTime(), 0);
    writer.reset();
    EXPECT_EQ(AudioTest::RunOutput("ffprobe -v error -count_frames -select_streams v -show_entries "
                                   "stream=width,height,nb_read_frames -of csv=p=0 '" +
                                   base.string() + ".mp4'"),
              "64,36,61\n");
}

TEST_F(CaptureManagerTest, ANarrationVideoWaitsForThePresenterAndANotReadyReceiverGetsNoPicture)
{
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    NarrationPlayer* player = m_core->GetNarrationPlayer();
    StateSync::WorldState* world = m_core->GetWorldState();
    ASSERT_NE(player, nullptr);
    ASSERT_NE(world, nullptr);

    // A narration plays into a video and no presenter's head has arrived: empty pictures, the
    // clock running on.
    auto receiver = std::make_shared<RecordingReceiver>(glm::ivec2(32, 18), true);
    m_capture->SetReciever(receiver);
    keyFrames->SetIsCapturing(true);
    player->SetState(NarrationPlayer::STATE_PLAYING);
    world->SetBlockValue<glm::mat4>(StateSync::WorldState::StateBlock::HEAD_TRANSFORMS, glm::mat4(0.0f));
    m_app.DrawAll();
    m_app.DrawAll();
    ASSERT_EQ(receiver->pictures.size(), 2u);
    EXPECT_FALSE(receiver->pictures[0].Valid());
    EXPECT_FALSE(receiver->pictures[1].Valid());
    EXPECT_FALSE(m_capture->GetLastRaster().Valid());
    EXPECT_NEAR(receiver->GetCurrentTime(), 2.0f / 30.0f, 1e-6f);
    player->SetState(NarrationPlayer::STATE_IDLE);
    keyFrames->SetIsCapturing(false);

    // Not ready: no picture and no clock, but sound and updates still arrive.
    auto waiting = std::make_shared<RecordingReceiver>(glm::ivec2(32, 18), false);
    m_capture->SetReciever(waiting);
    keyFrames->SetIsCapturing(true);
    const int16_t block[1354] = {};
    for (int frame = 0; frame < 3; ++frame)
    {
        m_app.Update(0.016f);
        m_capture->PushAudioBuffer(reinterpret_cast<const uint8_t*>(block), int(sizeof(block)));
        m_app.DrawAll();
    }
    EXPECT_TRUE(waiting->pictures.empty());
    EXPECT_EQ(waiting->audioBytes, 3 * 2708);
    EXPECT_EQ(waiting->updates, 3);
    keyFrames->SetIsCapturing(false);
}

TEST_F(CaptureManagerTest, TheStartScreensPictureButtonSavesTheNextFrame)
{
    VRSelector* selector = m_core->GetVRSelector();
    ASSERT_NE(selector, nullptr);
    ASSERT_EQ(m_core->GetProject(), nullptr);
    SB::BasicEvents::GUIAction press;
    press.action = "catalogue";
    selector->EventReceiver_OnEvent(press);
    const auto receiver = m_capture->GetCaptureReceiver();
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(receiver->GetCaptureSize(), glm::ivec2(2560, 1440));
    EXPECT_FALSE(receiver->WantsAlpha());

    // Without a project the frame becomes a PNG named by the local time in the pictures.
    Frame(0.016f);
    Frame(0.016f);
    EXPECT_EQ(m_capture->GetCaptureReceiver(), nullptr);
    const fs::path pictures = SB::FileSystem::GetAbsolutePath("", SB::Location::UserPictures);
    fs::path written;
    for (int wait = 0; wait < 300 && written.empty(); ++wait)
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(pictures, error))
            if (entry.path().extension() == ".png" && entry.file_size() > 0)
                written = entry.path();
        if (written.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(written.empty());
    EXPECT_TRUE(std::regex_match(written.filename().string(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.png)")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(AudioTest::RunOutput("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" +
                                   written.string() + "'"),
              "2560,1440\n");
}
