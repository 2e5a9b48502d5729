// The podium in an engine core in a headset state: placement before the gaze with its dead
// zone and offset, the buttons that are active in each mode and player state, the joystick
// handles, and the buttons' press actions (the record flow, script stepping, mode switch,
// minimise, fast forward).

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <regex>
#include <set>
#include <string>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/scriptlibraries.h"
#include "enginefixture.h"
#include "hud/hud.h"
#include "interactiveobject/interactiveobject.h"
#include "narration/narrationplayer.h"
#include "narrationtesting.h"
#include "presentations/presentationmanager.h"
#include "presentations/preview.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbvr/scripteddevice.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/flipmenu.h"
#include "vrwidgets/podium.h"
#include "vrwidgets/podiumbutton.h"
#include "vrwidgets/teleprompter.h"
#include "vrwidgets/vrselector.h"

namespace
{

// The tests loop over these names, so a button that is not listed here goes unchecked, even if it
// turns active at the wrong time. GetButton's result is dereferenced without a check, so each name
// must be one the podium knows.
const char* const ALL_BUTTONS[] = {"prevSlide", "nextSlide", "autoScroll", "prevScript", "nextScript",
                                   "record", "recordAccept", "recordDecline", "minimize", "fullScript",
                                   "toggleTeleprompter", "toggleDroneCamera", "toggleFixedPosition", "resetPosition",
                                   "showPreview", "stateSwitch", "togglePlay", "stop", "toggleFastForward",
                                   "resetTeleprompterPosition"};

// Each test gets its own Core in the Oculus state with a scripted device, a head 1.6 up and a gaze
// along +y. The helpers change inputs directly, and most expectations are read after a
// podium().Update.
class PodiumTest : public LvTest::EngineGLTest
{
protected:
    void SetUp() override
    {
        LvTest::EngineGLTest::SetUp();
        // These settings go through static calls and not through the core, and tests below change
        // the first two. They are therefore set again for each test, before the core is built.
        ConfigManager::SetBoolVariable("toggleFixedLocation", false);
        ConfigManager::SetBoolVariable("demoMode", false);
        // x is the distance along the horizontal gaze, y the height relative to the head.
        ConfigManager::SetVec2Variable("podiumOffset", glm::vec2(0.5f, -0.4f));
        m_core = std::make_unique<Core>(glm::ivec2(72, 72));
        VRSelector& selector = *m_core->GetVRSelector();
        selector.Init(nullptr, nullptr, nullptr);
        auto device = std::make_shared<ScriptedDevice>();
        // The maker has to be registered before the state is requested. The lambda holds its own
        // copy of the shared pointer, so the device outlives SetUp.
        selector.SetDeviceMaker(VRSelector::STATE_OCULUS, [device] { return device; });
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs outside the
        // headset state.
        ASSERT_TRUE(selector.TrySetState(VRSelector::STATE_OCULUS));
        m_core->GetVRWorldTransform()->SetHeadPosition(glm::vec3(0.0f, 0.0f, 1.6f));
        Look(glm::vec3(0.0f, 1.0f, 0.0f));
        podium().SetIsVisible(true);
    }
    void TearDown() override
    {
        // Tear-down reverses set-up: the core goes while the base fixture still stands, then the
        // caches, and the base last.
        m_core.reset();
        ReleaseCaches();
        LvTest::EngineGLTest::TearDown();
    }
    Podium& podium() { return *m_core->GetPodium(); }
    NarrationPlayer& player() { return *m_core->GetNarrationPlayer(); }
    // This changes only the camera. The podium follows the new gaze at its next Update.
    void Look(const glm::vec3& direction) { m_core->GetCamera()->SetDirection(direction); }
    // Calls the grab handler directly, with no hand near the sphere and no check that the button
    // is active.
    void Press(const char* name) { podium().GetButton(name)->GetSphere()->m_onGrab(); }
    // Reads the flags as they stand, so call it after the podium().Update that follows a change. A
    // set makes the comparison independent of the order of ALL_BUTTONS.
    std::set<std::string> ActiveButtons()
    {
        std::set<std::string> active;
        for (const char* name : ALL_BUTTONS)
            if (podium().GetButton(name)->GetActive())
                active.insert(name);
        return active;
    }
    // Held by pointer so that SetUp can build it after the settings and TearDown can destroy it
    // before the caches.
    std::unique_ptr<Core> m_core;
};

} // namespace

TEST_F(PodiumTest, StandsBeforeTheGazeAndTurnsOnlyPastSixtyDegrees)
{
    podium().Update(0.1f);
    // Offset (0.5, -0.4): half a unit along the gaze (+y), 0.4 below the head.
    const glm::vec3 head = m_core->GetVRWorldTransform()->GetWorldHeadPosition();
    EXPECT_NEAR(glm::distance(podium().GetPosition(), head + glm::vec3(0.0f, 0.5f, -0.4f)), 0.0f, 1e-5f);
    EXPECT_TRUE(podium().GetStand()->IsVisible());

    // 55 degrees from +y towards +x, five short of the limit.
    const float c = std::cos(glm::radians(55.0f));
    const float s = std::sin(glm::radians(55.0f));
    Look(glm::vec3(s, c, 0.0f));
    podium().Update(0.1f);
    // Facing y is the cosine of the angle turned, so this tolerance lets through less than a tenth
    // of a degree.
    EXPECT_NEAR(podium().GetFacing().y, 1.0f, 1e-6f) << "within the dead zone the stand stays";

    // The gaze is now 90 degrees from the facing, 30 past the dead zone.
    Look(glm::vec3(1.0f, 0.0f, 0.0f));
    podium().Update(0.5f);
    const glm::vec3 halfway = podium().GetFacing();
    // Facing x is the sine of the angle turned from +y: 0.5 means 30 degrees and 0.99 about 82.
    // One step must turn the stand clearly, but not snap it onto the gaze.
    EXPECT_GT(halfway.x, 0.5f);
    EXPECT_LT(halfway.x, 0.99f) << "past the dead zone it swings over several frames";
    for (int i = 0; i < 20; ++i)
        podium().Update(0.5f);
    const glm::vec3 settled = podium().GetFacing();
    // Measured against the gaze along +x, facing x is the cosine of the angle between them, and
    // cos 60 is 0.5.
    EXPECT_GE(settled.x, 0.5f) << "it turns until the gaze is within 60 degrees";

    // Straight up there is no horizontal gaze: the stand keeps its bearing (no NaN).
    Look(glm::vec3(0.0f, 0.0f, 1.0f));
    podium().Update(0.5f);
    EXPECT_FALSE(std::isnan(podium().GetFacing().x));
    EXPECT_FALSE(std::isnan(podium().GetPosition().x));
    // Compared exactly: with no horizontal gaze the bearing must not drift at all.
    EXPECT_EQ(podium().GetFacing(), settled);

    // The handle held behind the head: the stand sits at the head, shifted in height only.
    Look(glm::vec3(1.0f, 0.0f, 0.0f));
    // Setting the two fields by hand imitates a grab; the podium reads them in its Update.
    podium().GetPodiumHandle()->m_isGrabbed = true;
    podium().GetPodiumHandle()->m_position = head + glm::vec3(-1.0f, 0.0f, 0.3f);
    podium().Update(0.1f);
    // With the gaze along +x the handle is one unit behind the head, which would be a forward
    // offset of -1. It is held at 0, while the height of 0.3 is taken over as it is.
    EXPECT_EQ(podium().GetOffset().x, 0.0f);
    EXPECT_NEAR(podium().GetOffset().y, 0.3f, 1e-5f);
    podium().GetPodiumHandle()->m_isGrabbed = false;
}

TEST_F(PodiumTest, ActiveButtonsFollowModeAndPlayerState)
{
    const std::set<std::string> common = {"toggleFixedPosition", "showPreview", "stateSwitch", "minimize"};
    const std::set<std::string> recorder = {"toggleDroneCamera", "toggleTeleprompter", "prevSlide", "nextSlide",
                                            "autoScroll", "prevScript", "nextScript", "fullScript", "record"};
    const std::set<std::string> viewer = {"togglePlay", "toggleFastForward", "stop"};
    // The column extra lists buttons on top of the common ones. The conditions in the loop add
    // what follows from mode, fixed and teleprompter, so the third row can leave it empty and
    // still expect 4 + 9 + 2 = 15 buttons. Names inserted twice count once in a set.
    const struct
    {
        int mode;
        int state;
        bool fixed;
        bool teleprompter;
        std::set<std::string> extra;
    } cases[] = {
        {1, NarrationPlayer::STATE_IDLE, false, false, recorder},
        {0, NarrationPlayer::STATE_IDLE, false, false, viewer},
        {1, NarrationPlayer::STATE_IDLE, true, true, {}},
        {0, NarrationPlayer::STATE_TAKE_PENDING, false, false, {"recordAccept", "recordDecline"}},
    };
    for (const auto& c : cases)
    {
        podium().SetMode(c.mode);
        // The state is forced here, without going through a recording or playback.
        player().SetState(c.state);
        ConfigManager::SetBoolVariable("toggleFixedLocation", c.fixed);
        m_core->GetTeleprompter()->SetIsVisible(c.teleprompter);
        podium().Update(0.1f);
        std::set<std::string> expected = common;
        expected.insert(c.extra.begin(), c.extra.end());
        if (c.mode == 1 && c.state == NarrationPlayer::STATE_IDLE)
            expected.insert(recorder.begin(), recorder.end());
        // Unlike the recorder's buttons, the viewer's do not depend on the player state: with a
        // take pending they stand beside accept and decline.
        if (c.mode == 0)
            expected.insert(viewer.begin(), viewer.end());
        if (c.fixed)
            expected.insert("resetPosition");
        if (c.teleprompter)
            expected.insert("resetTeleprompterPosition");
        EXPECT_EQ(ActiveButtons(), expected) << "mode " << c.mode << " state " << c.state;
        // The sphere's enabled flag must agree with the button's active flag, for the inactive
        // buttons as well.
        for (const char* name : ALL_BUTTONS)
            EXPECT_EQ(podium().GetButton(name)->GetSphere()->m_isEnabled, expected.count(name) == 1) << name;
    }
    // Hidden, every button and handle is disabled.
    podium().SetIsVisible(false);
    podium().Update(0.1f);
    EXPECT_TRUE(ActiveButtons().empty());
    EXPECT_FALSE(podium().GetPodiumHandle()->m_isEnabled);
}

TEST_F(PodiumTest, JoystickHandleMovesTheTeleprompterByItsPullPerSecond)
{
    Teleprompter& teleprompter = *m_core->GetTeleprompter();
    teleprompter.SetIsVisible(true);
    teleprompter.SetPosition(glm::vec3(0.0f, 2.0f, 1.5f));
    podium().Update(0.1f);
    InteractivePoint& handle = *podium().GetTeleprompterHandle();
    // Read after the Update, which has put the handle at its rest; the pull below is measured from
    // here.
    const glm::vec3 rest = handle.m_position;
    EXPECT_NEAR(glm::distance(rest, podium().GetJoystickRest(75.0f)), 0.0f, 1e-6f);
    handle.m_isGrabbed = true;
    handle.m_position = rest + glm::vec3(-0.3f, 0.0f, 0.0f);
    // Twenty steps of 0.1 s make 2 s, and a pull of -0.3 moves the teleprompter 0.3 a second, so x
    // goes from 0 to -0.6. The looser tolerance below leaves room for rounding over the steps.
    for (int i = 0; i < 20; ++i)
        podium().Update(0.1f);
    EXPECT_NEAR(teleprompter.GetPosition().x, -0.6f, 1e-4f);
    EXPECT_NEAR(teleprompter.GetPosition().y, 2.0f, 1e-4f);
    handle.m_isGrabbed = false;
    podium().Update(0.1f);
    EXPECT_NEAR(glm::distance(handle.m_position, rest), 0.0f, 1e-5f) << "released, it snaps back to its rest";

    // In the viewer mode the studio camera's handle never shows.
    m_core->GetDroneCamera()->SetDroneEnabled(true);
    // The studio camera has just been enabled, so it is the mode that keeps its handle disabled.
    podium().SetMode(Podium::MODE_VIEWER);
    podium().Update(0.1f);
    EXPECT_FALSE(podium().GetCameraHandle()->m_isEnabled);
}

TEST_F(PodiumTest, RecordFlowAndButtonActions)
{
    podium().Update(0.1f);
    // Teleprompter hidden and no project: the recording is named by the time stamp.
    Press("record");
    // The recording starts once its countdown has run.
    EXPECT_GT(player().GetCountdown(), 0.0f);
    // At most 8 * 0.45 = 3.6 s. The bound turns a recording that never starts into a failed
    // expectation instead of an endless loop.
    for (int i = 0; i < 8 && player().GetState() != NarrationPlayer::STATE_RECORDING; ++i)
        player().Update(0.45f);
    EXPECT_EQ(player().GetState(), NarrationPlayer::STATE_RECORDING);
    // Kept now, because the name is needed after the take is accepted, to find it in the library.
    const std::string take = player().GetCurrentRecordingName();
    // Only the shape is checked, since the digits depend on the clock.
    EXPECT_TRUE(std::regex_match(take, std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)"))) << take;
    // The interfaces hide for the frames that capture the take's thumbnail.
    for (int i = 0; i < 4 && player().InterfacesShouldHide(); ++i)
        player().Update(0.1f);
    podium().Update(0.1f);
    EXPECT_EQ(podium().GetButton("record")->GetLabelText(), "Stop Recording");
    // The same button ends the recording; the take then waits for accept or decline.
    Press("record");
    EXPECT_EQ(player().GetState(), NarrationPlayer::STATE_TAKE_PENDING);
    Press("record");
    EXPECT_TRUE(m_core->GetHUD()->IsMessageActive()) << "pressed again, the save-or-delete prompt repeats";
    Press("recordAccept");
    EXPECT_EQ(player().GetState(), NarrationPlayer::STATE_IDLE);
    const std::vector<std::string> saved = player().GetRecordingNames();
    EXPECT_NE(std::find(saved.begin(), saved.end(), take), saved.end()) << "the take is in the library";
    EXPECT_EQ(player().GetHidePrompt(), std::make_pair(true, true));

    // Scripts step round the library's list.
    TeleprompterScriptLibrary& scripts = *m_core->GetTeleprompterScriptLibrary();
    // Three scripts ensure that the list's first and last names differ. The test uses front and
    // back of the actual list, so it does not rely on these being its only entries.
    for (const char* name : {"podium-a", "podium-b", "podium-c"})
        scripts.CreateScript(name, std::string("text of ") + name);
    Teleprompter& teleprompter = *m_core->GetTeleprompter();
    const std::vector<std::string> names = teleprompter.GetScriptNames();
    teleprompter.SetScript(names.front());
    Press("prevScript");
    // Stepping back from the first entry wraps to the last, and the next press wraps forward
    // again.
    EXPECT_EQ(teleprompter.GetCurrentScriptName(), names.back());
    Press("nextScript");
    EXPECT_EQ(teleprompter.GetCurrentScriptName(), names.front());
    teleprompter.SetText("not a script");
    Press("nextScript");
    EXPECT_EQ(teleprompter.GetCurrentScriptName(), "") << "an unlisted text does not step";
    // Removed again so that the scripts do not stay in the library. The checks above are
    // non-fatal, so a failed one still reaches this.
    for (const char* name : {"podium-a", "podium-b", "podium-c"})
        scripts.RemoveScript(name);

    // Viewer mode stays while paused; the recorder switches at once.
    Press("stateSwitch");
    EXPECT_EQ(podium().GetMode(), Podium::MODE_VIEWER);
    // Paused without any narration having been started; that is enough to block the switch and to
    // let togglePlay resume.
    player().SetState(NarrationPlayer::STATE_PAUSED);
    Press("stateSwitch");
    EXPECT_EQ(podium().GetMode(), Podium::MODE_VIEWER);
    Press("togglePlay");
    EXPECT_EQ(player().GetState(), NarrationPlayer::STATE_PLAYING);

    // Fast forward while its button is held.
    podium().Update(0.1f);
    // Set as held instead of calling Press, because fast forward is checked while the sphere stays
    // grabbed.
    podium().GetButton("toggleFastForward")->GetSphere()->m_isGrabbed = true;
    podium().Update(0.1f);
    EXPECT_EQ(player().GetNextTimeMultiplier(), 3.0f);
    EXPECT_TRUE(player().GetFastForwardPressed());

    // Minimise: nothing in demo mode, else hidden and the flip menu's item cleared.
    ConfigManager::SetBoolVariable("demoMode", true);
    Press("minimize");
    EXPECT_TRUE(podium().GetIsVisible());
    ConfigManager::SetBoolVariable("demoMode", false);
    Press("minimize");
    EXPECT_FALSE(podium().GetIsVisible());
    EXPECT_FALSE(m_core->GetFlipMenu()->GetItemState("Podium"));
}

TEST_F(PodiumTest, APresentationTurnsThePodiumToItsSlidesAndStopEndsItNotOnlyItsSlide)
{
    // Two slides of ten seconds each: the first is still playing when Stop is pressed.
    ASSERT_TRUE(m_core->GetPresentationLibrary()->CreatePresentationFile("Talk", "Ann", "", 1, {}, {},
                                                                         LvTest::Slides(2, 10, "slide")));
    // Playing happens in two parts: the player runs one narration, and the manager moves from
    // slide to slide. Both need their Update in every simulated frame.
    PresentationManager& presentations = *m_core->GetPresentationManager();
    // Started from the recorder, the podium turns viewer and shows the slides, rebuilt.
    podium().SetMode(Podium::MODE_RECORDER);
    ASSERT_TRUE(presentations.PlayPresentation("Talk"));
    // Checked before any Update: the mode changes within PlayPresentation itself.
    EXPECT_EQ(podium().GetMode(), Podium::MODE_VIEWER);
    ASSERT_NE(m_core->GetPreview(), nullptr);
    EXPECT_FALSE(m_core->GetPreview()->GetIsProjectPreview());
    EXPECT_TRUE(m_core->GetPreview()->GetRepopulate());
    player().Update(0.1f);
    presentations.Update(0.1f);
    ASSERT_EQ(player().GetState(), NarrationPlayer::STATE_PLAYING);
    // Fatal, because pressing Stop proves nothing unless the first slide is really playing.
    ASSERT_EQ(player().GetPlayingNarrationName(), "slide0");

    Press("stop");
    EXPECT_EQ(presentations.GetState(), PresentationManager::STATE_IDLE);
    // The frames after: the next slide does not start by itself.
    for (int frame = 0; frame < 3; ++frame)
    {
        // Had Stop ended only the narration, these frames would give the manager the chance to
        // start the second slide.
        player().Update(0.1f);
        presentations.Update(0.1f);
    }
    EXPECT_EQ(player().GetState(), NarrationPlayer::STATE_IDLE);
    EXPECT_EQ(presentations.GetState(), PresentationManager::STATE_IDLE);
}

// The buttons are drawn as one instanced copy of the button model per active button, each in
// its colour: seen from above, every active button's sphere shows a colour, none is black.
TEST_F(PodiumTest, EveryActiveButtonIsDrawnInItsColour)
{
    podium().Update(0.016f);
    ASSERT_NE(podium().GetStand(), nullptr);
    // Hidden so that the stand's own colour cannot pass for a button's.
    podium().GetStand()->SetVisible(false);
    SB::Camera& camera = *m_core->GetCamera();
    const glm::vec3 centre = podium().GetPosition();
    // The camera looks straight down, so up must be a horizontal direction; an up along z would be
    // parallel to the view.
    camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.SetPosition(centre + glm::vec3(0.0f, 0.0f, 1.5f));
    camera.LookAt(centre);
    // From 1.5 above, a 60 degree field shows about 0.87 to each side of the centre at the
    // podium's height.
    camera.SetFieldOfView(60.0f, 1.0f);
    camera.SetNearFar(0.05f, 10.0f);
    camera.UpdateProjection();
    constexpr int VIEW = 128;
    SB::FBO target;
    ASSERT_EQ(target.Init(VIEW, VIEW, true, false, true, false), 0);
    target.Bind();
    glViewport(0, 0, VIEW, VIEW);
    // Black is the background that the final check relies on: any colour at a button's pixel must
    // have been drawn.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    SB::SceneRenderer renderer;
    podium().NonGUIDraw(renderer);
    const std::vector<uint8_t> pixels = ReadPixels(target.GetFramebuffer(), VIEW, VIEW);
    int active = 0;
    for (const char* name : ALL_BUTTONS)
    {
        const PodiumButton& button = *podium().GetButton(name);
        if (!button.GetActive())
            continue;
        ++active;
        const glm::vec4 clip = camera.GetProjectionMatrix() * camera.GetViewMatrix() *
                               glm::vec4(button.GetSpherePosition(), 1.0f);
        // Maps -1..1 to pixels: 0 gives 64, 0.25 gives 80. Without floor, a point just off the
        // left or bottom edge would be cut to pixel 0 and slip through the bounds check.
        const glm::ivec2 at = glm::ivec2(glm::floor((glm::vec2(clip) / clip.w + 1.0f) * 0.5f * float(VIEW)));
        ASSERT_TRUE(at.x >= 0 && at.y >= 0 && at.x < VIEW && at.y < VIEW) << name;
        // Four bytes per pixel, bottom row first, as the projected y counts upwards: pixel (64,
        // 64) starts at (64 * 128 + 64) * 4 = 33024.
        const size_t i = (size_t(at.y) * VIEW + size_t(at.x)) * 4;
        EXPECT_GT(int(pixels[i]) + pixels[i + 1] + pixels[i + 2], 0) << name << " is not drawn";
    }
    // Keeps the test from passing because the loop skipped the buttons as inactive.
    EXPECT_GT(active, 1);
    EXPECT_TRUE(DrainGLErrors().empty());
}
