// The key-frame tool in a whole application with a project open, driven through the scripted
// headset and the panel's actions: key frames from the trigger, the timeline's markers and
// rotation bars, holds in whole 100 ms, stepping with the radial menu, scrubbing on the
// touchpad, the controller display, deleting all by holding the trigger, play and capture
// refused on an empty track, rotation key frames, and the video checked with ffprobe.

#include <cmath>
#include <cstdio>
#include <memory>

#include "capture/capturemanager.h"
#include "configsettings/configmanager.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "statesync/worldstate.h"
#include "toolchain/components/keyframetool/keyframetoollogic.h"
#include "toolchain/components/keyframetool/keyframetoolmenuhandler.h"
#include "toolchain/components/keyframetool/keyframetoolscene.h"
#include "vrwidgets/roommanager.h"

#include "../presentationtesting.h"

namespace
{

namespace fs = std::filesystem;
// These numbers serve both as the scripted headset's button ids and as the button argument when a
// test calls OnButtonPress directly.
constexpr int KEYFRAME_TRIGGER = 4;
constexpr int TOUCHPAD = 3;
using Block = StateSync::WorldState::StateBlock;

// Runs the key-frame tool in the right hand of a full application; every true passed to the
// helpers below means that hand. Tests act through the scripted buttons, the panel's actions or
// the radial menu's callbacks, then compare the world-state track, the key-frame manager and the
// panel's elements. Track maps read as time in ms to hold in ms, so {3000, 0} is a key frame at 3
// s without a hold.
class KeyFrameToolTest : public PresentationTesting::PresentationAppTest
{
protected:
    void SetUp() override
    {
        PresentationAppTest::SetUp();
        // A skip raised inside the base SetUp returns only from that function, so without this
        // check the lines below would still run for a skipped test.
        if (IsSkipped())
            return;
        OpenProject("frames");
        Select(true, "keyFrameTool");
        // The cursor starts at 0, so a test that adds a key frame without setting the time first
        // gets it at 0.
        Keys().SetTime(0, false);
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when there may be no core. The project is let
        // go while the application still exists, before the base class takes it down.
        if (m_core != nullptr)
            m_core->SetProject(nullptr);
        PresentationAppTest::TearDown();
    }
    KeyFrameManager& Keys() { return *m_core->GetKeyFrameManager(); }
    WorldStateTrack& Track() { return *Keys().GetWorldStateTrack(); }
    KeyFrameToolLogic& Logic() { return Component<KeyFrameToolLogic>(true); }
    KeyFrameToolScene& Scene() { return Component<KeyFrameToolScene>(true); }
    KeyFrameToolMenuHandler& Menu() { return Component<KeyFrameToolMenuHandler>(true); }
    // Searches the panel by name on each call and gives null when no element has that name; the
    // delete-all test uses this to show that a marker is gone.
    SB::GUIElement* Panel(const std::string& name) { return Menu().m_menu->FindChild(name); }
    // A trigger click of the right hand (a key frame at the current time).
    void AddKeyFrame()
    {
        // The press and the release each get a frame of their own so the tool sees both, and the
        // button ends up released for the next step.
        Button(true, KEYFRAME_TRIGGER, true);
        Frame();
        Button(true, KEYFRAME_TRIGGER, false);
        Frame();
    }
    glm::vec4 ColourOf(SB::GUIElement* element)
    {
        // A missing element gives -1 in all channels, a colour no real element shows, so the
        // comparison fails instead of dereferencing null.
        return element != nullptr ? element->GetProxy().GetColor() : glm::vec4(-1.0f);
    }
    // The colour an element shows for a colour variable (opaque, or with its own alpha).
    static glm::vec4 Linear(const char* variable, bool opaque = true)
    {
        // Sending the variable's colour through a proxy applies the same conversion the panel's
        // elements get, which lets the tests compare colours with exact equality.
        SB::RenderProxy proxy;
        glm::vec4 colour = GUILoader::GetInstance().GetColorVariable(variable);
        // The timeline's markers and bars are compared as opaque; the jump buttons pass false
        // because they keep the variable's own alpha.
        if (opaque)
            colour.a = 1.0f;
        proxy.SetColor(colour);
        return proxy.GetColor();
    }
    static const SB::GUIAnchor* Anchor(SB::GUIElement* element, int kind)
    {
        // Returns the first anchor of the kind, or null if the element has none.
        for (const SB::GUIAnchor& anchor : element->GetAnchors())
            if (anchor.kind == kind)
                return &anchor;
        return nullptr;
    }
};

TEST_F(KeyFrameToolTest, TheTriggerAddsAKeyFrameWithTheRotationClearedAndMarksBothPanels)
{
    // A count of 3 is put in first so that the 0 read after the click proves the trigger cleared
    // it. The indicators and both dirty flags are reset for the same reason.
    m_core->GetWorldState()->SetBlockValue(Block::ROTATION_COUNT, int32_t(3));
    Keys().SetShowIndicators(false);
    Keys().SetAreMenusDirty(false, false);
    Button(true, KEYFRAME_TRIGGER, true);
    // Update is called by itself instead of through Frame so the dirty flags can be read after a
    // single update. One update rebuilds one panel: the right flag is already down while the left
    // is still up.
    m_app.Update(0.1f);
    EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 0}}));
    EXPECT_TRUE(Keys().GetShowIndicators());
    EXPECT_EQ(m_core->GetWorldState()->GetBlockValue<int32_t>(Block::ROTATION_COUNT), 0);
    EXPECT_FALSE(Track().HasContentAt(0));
    EXPECT_FALSE(Keys().GetAreMenusDirty().first) << "the right panel rebuilt at once";
    EXPECT_TRUE(Keys().GetAreMenusDirty().second) << "the left panel's turn is still to come";
    // Draws what the update above prepared, completing the frame before the button is released.
    m_app.DrawAll();
    Button(true, KEYFRAME_TRIGGER, false);
    Frame();
    // Refused while capturing: the press is left to the others.
    Keys().SetIsCapturing(true);
    // There is no key frame at 2000 yet, so an accepted press would raise the count to 2. The same
    // call is refused while capturing and accepted once the flag is cleared.
    Keys().SetTime(2000, false);
    EXPECT_FALSE(Logic().OnButtonPress(Controller(true), nullptr, KEYFRAME_TRIGGER));
    Keys().SetIsCapturing(false);
    EXPECT_EQ(Track().GetKeyFrames().size(), 1u);
    EXPECT_TRUE(Logic().OnButtonPress(Controller(true), nullptr, KEYFRAME_TRIGGER));
    EXPECT_EQ(Track().GetKeyFrames().size(), 2u);
}

TEST_F(KeyFrameToolTest, MarkersAndTheRotationBarFollowTheKeyFrames)
{
    AddKeyFrame();
    // The slider's value is in seconds: 1.0 becomes a hold of 1000 ms on the key frame at 0.
    PanelAction(true, "keyframe_hold", "", 1.0f);
    Keys().SetTime(3000, false);
    // No trigger click is needed at 3000: ticking a rotation creates the key frame itself and
    // gives it content.
    PanelAction(true, "360", "z_neg", 0.0f, true);
    Frames(2);
    ASSERT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 1000}, {3000, 0}}));
    EXPECT_TRUE(Track().HasContentAt(3000));
    EXPECT_EQ(m_core->GetWorldState()->GetBlockValue<glm::vec3>(Block::ROTATION_DIRECTION), glm::vec3(0, 0, -1));
    // The percentages below rest on this length: a hold of 1000 out of 10000 is 10 wide, and a
    // time of 3000 sits at 30.
    ASSERT_EQ(Keys().GetTotalTime(), 10000);

    SB::GUIElement* first = Panel("keyframe_event_0");
    SB::GUIElement* second = Panel("keyframe_event_3000");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Anchor(first, SB::AK_WIDTH)->unit, SB::AU_REL);
    EXPECT_FLOAT_EQ(Anchor(first, SB::AK_WIDTH)->value, 10.0f);
    // With no hold a proportional width would be zero, so this marker has a fixed width in another
    // unit and stays visible.
    EXPECT_EQ(Anchor(second, SB::AK_WIDTH)->unit, SB::AU_PT);
    EXPECT_FLOAT_EQ(Anchor(second, SB::AK_WIDTH)->value, 5.0f);
    EXPECT_FLOAT_EQ(Anchor(second, SB::AK_LEFT)->value, 30.0f);
    EXPECT_EQ(ColourOf(first), Linear("AccentSolid"));
    EXPECT_EQ(ColourOf(second), Linear("AccentBrightSolid"));
    EXPECT_EQ(dynamic_cast<SB::Label*>(Panel("keyframe_event_0_label"))->m_text, " 1 ");
    EXPECT_EQ(dynamic_cast<SB::Label*>(Panel("keyframe_event_3000_label"))->m_text, " 2 ");
    // The bar is named after the time it starts, the end of the previous key frame's hold: 0 +
    // 1000. It runs to the turning key frame at 3000, so it sits at 10 and is 20 wide.
    SB::GUIElement* bar = Panel("keyframe_rotation_1000");
    ASSERT_NE(bar, nullptr);
    EXPECT_FLOAT_EQ(Anchor(bar, SB::AK_LEFT)->value, 10.0f);
    EXPECT_FLOAT_EQ(Anchor(bar, SB::AK_WIDTH)->value, 20.0f);
    EXPECT_EQ(ColourOf(bar), Linear("ContrastAccent"));

    // On a later key frame the rotation buttons show, the chosen one ticked.
    EXPECT_TRUE(Panel("360_buttons_root")->m_visible);
    EXPECT_TRUE(Keys().GetShowRotationHandle());
    EXPECT_TRUE(dynamic_cast<SB::CheckBox*>(Panel("z_neg"))->IsChecked());
    EXPECT_FALSE(dynamic_cast<SB::CheckBox*>(Panel("x_pos"))->IsChecked());
    // On the first key frame the options show, but not the rotation buttons.
    Keys().SetTime(0, false);
    Frame();
    EXPECT_TRUE(Panel("key_event_options")->m_visible);
    EXPECT_FALSE(Panel("360_buttons_root")->m_visible);
    EXPECT_FALSE(Keys().GetShowRotationHandle());
    EXPECT_EQ(dynamic_cast<SB::Label*>(Panel("keyframe_hold_slider_value"))->m_text, "1.0");
    // Between key frames neither.
    Keys().SetTime(2000, false);
    Frame();
    // 2000 lies after the first hold, which ends at 1000, and before the key frame at 3000.
    EXPECT_FALSE(Panel("key_event_options")->m_visible);
}

TEST_F(KeyFrameToolTest, HoldsAreStoredInWholeHundredsOfMilliseconds)
{
    struct Case
    {
        float seconds;
        int32_t stored;
    };
    // Values are cut down to the 100 ms step, not rounded: 1.25 s is 1250 ms and gives 1200, 0.99
    // s gives 900 and 0.05 s gives 0. Negative input also gives 0.
    for (const Case c : {Case{1.25f, 1200}, Case{0.05f, 0}, Case{2.0f, 2000}, Case{0.99f, 900}, Case{-1.0f, 0}})
        EXPECT_EQ(KeyFrameToolMenuHandler::HoldMilliseconds(c.seconds), c.stored) << c.seconds;
    AddKeyFrame();
    PanelAction(true, "keyframe_hold", "", 1.25f);
    EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 1200}}));
    // With no key frame under the cursor only the slider moves.
    Keys().SetTime(5000, false);
    // Both flags are lowered first, so finding them still down afterwards shows that the slider
    // alone asked for no rebuild.
    Keys().SetAreMenusDirty(false, false);
    PanelAction(true, "keyframe_hold", "", 3.0f);
    EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 1200}}));
    EXPECT_EQ(dynamic_cast<SB::Label*>(Panel("keyframe_hold_slider_value"))->m_text, "3.0");
    EXPECT_EQ(Keys().GetAreMenusDirty(), std::make_pair(false, false));
}

TEST_F(KeyFrameToolTest, SteppingMovesTheTimeTwiceRealTimeAndStopsAtZero)
{
    // Entering the section starts the stepping and each frame then moves the time by twice its
    // length until the section is left: 10 frames of 0.1 s give 2000 ms.
    Radial(true).RunButtonCallback(RadialMenuComponent::SECTION_RIGHT, RadialMenuComponent::ON_ENTER);
    Frames(10); // 1 s
    Radial(true).RunButtonCallback(RadialMenuComponent::SECTION_RIGHT, RadialMenuComponent::ON_LEAVE);
    EXPECT_EQ(Keys().GetTime(), 2000);
    Frames(3);
    EXPECT_EQ(Keys().GetTime(), 2000) << "stopped";
    Radial(true).RunButtonCallback(RadialMenuComponent::SECTION_LEFT, RadialMenuComponent::ON_ENTER);
    // 15 frames would step back 3000 ms from 2000, so the result shows the stop at 0.
    Frames(15);
    Radial(true).RunButtonCallback(RadialMenuComponent::SECTION_LEFT, RadialMenuComponent::ON_SELECT);
    EXPECT_EQ(Keys().GetTime(), 0) << "never below 0";

    // With the move mode on, the key frame under the cursor comes along.
    AddKeyFrame();
    PanelAction(true, "move_keyframe", "", 0.0f, true);
    EXPECT_TRUE(Logic().GetMovingKeyFrame());
    Radial(true).RunButtonCallback(RadialMenuComponent::SECTION_RIGHT, RadialMenuComponent::ON_ENTER);
    Frames(5);
    Radial(true).RunButtonCallback(RadialMenuComponent::SECTION_RIGHT, RadialMenuComponent::ON_LEAVE);
    EXPECT_EQ(Keys().GetTime(), 1000);
    // Five frames move the time by 1000. The track still holds a single entry, so the key frame
    // was moved there and not copied.
    EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{1000, 0}}));
    Frame();
    EXPECT_EQ(dynamic_cast<SB::CheckBox*>(Panel("move_keyframe_checkbox"))->IsChecked(), true);
    // While the move mode is on the jump button is greyed; switching the mode off brings the
    // accent colour back.
    EXPECT_EQ(ColourOf(Panel("jump_next_button")), Linear("InactiveGray", false));
    PanelAction(true, "move_keyframe", "", 0.0f, false);
    Frame();
    EXPECT_EQ(ColourOf(Panel("jump_previous_button")), Linear("Accent", false));
}

TEST_F(KeyFrameToolTest, AFullCircleOnTheTouchpadMovesTheTimeByTwelveSteps)
{
    // Clockwise from the top (the wheel's steps count down): +1200 ms; back: -1200 ms.
    Keys().SetTime(3000, false);
    for (const int direction : {-1, 1})
    {
        // The second lap starts where the first ended, at 4200, and returns to 3000, so the stop
        // at 0 never affects the result.
        const int32_t before = Keys().GetTime();
        // The finger rests at the top for one frame before it turns, which gives the wheel a
        // starting point to measure from.
        m_device->SetAxis(true, 0, glm::vec2(0.0f, 0.9f));
        m_device->SetButton(true, TOUCHPAD, SB::VR::VRScriptCommand::TOUCH);
        Frame();
        for (int i = 1; i <= 48; ++i)
        {
            // Each frame turns the finger by 7.5 degrees, so 48 frames make the full circle and
            // end at the top again. With 1200 ms a lap, each of the twelve steps is worth 100 ms,
            // four finger positions apart.
            const float angle = float(M_PI) / 2.0f + float(direction) * float(i) * 2.0f * float(M_PI) / 48.0f;
            m_device->SetAxis(true, 0, 0.9f * glm::vec2(std::cos(angle), std::sin(angle)));
            Frame(0.02f);
        }
        m_device->SetButton(true, TOUCHPAD, SB::VR::VRScriptCommand::UNTOUCH);
        Frame(0.02f);
        EXPECT_EQ(Keys().GetTime() - before, direction < 0 ? 1200 : -1200) << direction;
    }
}

TEST_F(KeyFrameToolTest, TheDisplayNamesTheKeyFrameUnderTheCursor)
{
    AddKeyFrame();
    Keys().SetTime(3000, false);
    AddKeyFrame();
    PanelAction(true, "keyframe_hold", "", 1.0f);
    struct Case
    {
        int32_t time;
        const char* label;
    };
    // The track holds a key frame at 0 without a hold and one at 3000 held for 1000. A hold
    // includes its start but not its end: 3500 still belongs to #2, while 4000 gives None. Without
    // a hold only the exact time matches.
    for (const Case c : {Case{1000, "None"}, Case{3000, " #2 "}, Case{3500, " #2 "}, Case{0, " #1 "},
                         Case{4000, "None"}})
    {
        Keys().SetTime(c.time, false);
        Frame();
        EXPECT_EQ(KeyFrameToolScene::FrameLabel(Keys()), c.label) << c.time;
        char time[16];
        // The newline ties the match to the end of a line in the display text, so the number can't
        // match the start of a longer one.
        std::snprintf(time, sizeof(time), "%.1f\n", double(c.time) / 1000.0);
        EXPECT_NE(Scene().DisplayText().find(time), std::string::npos) << Scene().DisplayText();
        EXPECT_NE(Scene().DisplayText().find(c.label), std::string::npos);
    }
    // The text is in the 150 x 75 buffer: its green and blue headings.
    SB::FBO* buffer = Scene().GetDisplayBuffer();
    ASSERT_NE(buffer, nullptr);
    std::vector<uint8_t> pixels(150 * 75 * 4);
    // glReadPixels reads from the framebuffer that is bound, so the display buffer must be bound
    // for the read and released afterwards.
    buffer->Bind();
    glReadPixels(0, 0, 150, 75, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    SB::FBO::Unbind();
    bool green = false, blue = false;
    for (size_t i = 0; i < pixels.size(); i += 4)
    {
        // A channel counts only if it is above 80 and leads both others by more than 40, so white
        // or grey pixels such as (200, 200, 200) count as neither. The bytes are promoted to int,
        // so adding 40 can't wrap around.
        green |= pixels[i + 1] > 80 && pixels[i + 1] > pixels[i] + 40 && pixels[i + 1] > pixels[i + 2] + 40;
        blue |= pixels[i + 2] > 80 && pixels[i + 2] > pixels[i] + 40 && pixels[i + 2] > pixels[i + 1] + 40;
    }
    EXPECT_TRUE(green);
    EXPECT_TRUE(blue);
}

TEST_F(KeyFrameToolTest, HoldingTheTriggerTwoSecondsOnDeleteAllDeletesEveryKeyFrame)
{
    AddKeyFrame();
    Keys().SetTime(3000, false);
    AddKeyFrame();
    // Sends the button's press on the right hand's menu channel, as the pointer would. The
    // scripted trigger is separate and must be held down afterwards for the deletion to progress.
    auto press = [&]
    {
        SB::BasicEvents::GUIPress event;
        event.action = "delete_all_keyframes";
        event.pointer = 0;
        m_core->GetEventManager()->Send(event, ToolMenuHandler::RIGHT_HAND_CHANNEL);
    };
    SB::GUIElement* progress = Panel("delete_all_keyframes_progress");
    press();
    Button(true, KEYFRAME_TRIGGER, true);
    Frames(10); // 1 s
    EXPECT_TRUE(Menu().IsDeleteAllArmed());
    // One of the two seconds has passed, so the bar is near 50. One frame of 0.1 s is worth 5, and
    // the tolerance allows for being a frame off.
    EXPECT_NEAR(Anchor(progress, SB::AK_WIDTH)->value, 50.0f, 5.1f);
    Button(true, KEYFRAME_TRIGGER, false);
    Frame();
    EXPECT_FALSE(Menu().IsDeleteAllArmed());
    EXPECT_FLOAT_EQ(Anchor(progress, SB::AK_WIDTH)->value, 0.0f);
    EXPECT_FALSE(Track().GetKeyFrames().empty()) << "released early: nothing deleted";
    EXPECT_EQ(PulsesOf(1000, true), 0u);

    press();
    Button(true, KEYFRAME_TRIGGER, true);
    // 2.2 s goes just past the two seconds. The trigger stays down after the deletion, yet there
    // is exactly one pulse and the track stays empty, so holding on neither repeats the deletion
    // nor adds a key frame.
    Frames(22);
    EXPECT_TRUE(Track().GetKeyFrames().empty());
    EXPECT_EQ(Keys().GetTime(), 0);
    EXPECT_EQ(PulsesOf(1000, true), 1u);
    EXPECT_EQ(Panel("keyframe_event_0"), nullptr);
    Button(true, KEYFRAME_TRIGGER, false);
    Frame();
}

TEST_F(KeyFrameToolTest, PlayAndCaptureWithoutKeyFramesUntickAndDoNothing)
{
    for (const char* action : {"keyframe_pause_play", "keyframe_capture"})
    {
        const std::string button = std::string(action) + "_button";
        // The box is ticked by hand because the action alone may not tick it; otherwise finding it
        // unticked afterwards would prove nothing.
        dynamic_cast<SB::CheckBox*>(Panel(button))->SetChecked(true);
        PanelAction(true, action, "", 0.0f, true);
        EXPECT_FALSE(dynamic_cast<SB::CheckBox*>(Panel(button))->IsChecked()) << action;
    }
    EXPECT_FALSE(Keys().GetPlayKeyFrameSequence());
    EXPECT_FALSE(Keys().GetShouldStartCapture());
    EXPECT_EQ(m_core->GetCaptureManager()->GetCaptureReceiver(), nullptr);
    EXPECT_EQ(Track().GetKeyFrames().size(), 0u);
}

TEST_F(KeyFrameToolTest, RotationArgumentsNeverReadPastTheirText)
{
    struct Case
    {
        const char* argument;
        bool names;
        glm::vec3 direction;
    };
    // The first letter picks the axis and at least three characters are needed, so "x" and "z_"
    // name nothing. Only the full ending gives the positive direction: "y_p" is long enough but
    // reads as negative y. An unknown axis such as "q_pos" is refused.
    for (const Case c : {Case{"x_pos", true, {1, 0, 0}}, Case{"x_neg", true, {-1, 0, 0}},
                         Case{"y_pos", true, {0, 1, 0}}, Case{"z_neg", true, {0, 0, -1}},
                         Case{"y_p", true, {0, -1, 0}}, Case{"x", false, {}}, Case{"z_", false, {}},
                         Case{"", false, {}}, Case{"q_pos", false, {}}})
    {
        // The 7s show that a refused argument leaves the caller's direction untouched.
        glm::vec3 direction(7.0f);
        EXPECT_EQ(KeyFrameToolMenuHandler::RotationDirection(c.argument, direction), c.names) << c.argument;
        EXPECT_EQ(direction, c.names ? c.direction : glm::vec3(7.0f)) << c.argument;
    }
    struct Name
    {
        glm::vec3 direction;
        const char* name;
    };
    // The reverse mapping: a unit axis gives its button's name, a zero direction gives no name,
    // and any other direction, such as (0.6, 0.8, 0), belongs to "custom".
    for (const Name n : {Name{{1, 0, 0}, "x_pos"}, Name{{0, -1, 0}, "y_neg"}, Name{{0, 0, 1}, "z_pos"},
                         Name{{0, 0, 0}, ""}, Name{{0.6f, 0.8f, 0}, "custom"}})
        EXPECT_EQ(KeyFrameToolMenuHandler::RotationButtonName(n.direction), n.name);

    // A one-character argument still makes a turning key frame, in the direction it had.
    m_core->GetWorldState()->SetBlockValue(Block::ROTATION_DIRECTION, glm::vec3(0, 1, 0));
    // This click also clears the direction set just above, so when "x" names no new one the
    // direction that is kept is zero, not +y.
    AddKeyFrame();
    Keys().SetTime(2000, false);
    PanelAction(true, "360", "x", 0.0f, true);
    EXPECT_TRUE(Track().HasContentAt(2000));
    EXPECT_EQ(m_core->GetWorldState()->GetBlockValue<glm::vec3>(Block::ROTATION_DIRECTION), glm::vec3(0, 0, 0))
        << "the trigger's key frame cleared it";
    // Unticked: no rotation.
    PanelAction(true, "360", "x_pos", 0.0f, false);
    // Unticking a rotation takes the content off the key frame again.
    EXPECT_FALSE(Track().HasContentAt(2000));
    Frame();
    // Direction (0, 0, 0) leaves all seven buttons unticked.
    for (const char* name : {"x_pos", "x_neg", "y_pos", "y_neg", "z_pos", "z_neg", "custom"})
        EXPECT_FALSE(dynamic_cast<SB::CheckBox*>(Panel(name))->IsChecked()) << name;
}

TEST_F(KeyFrameToolTest, CopyPreviousKeyFrameAtOrBeforeTheFirstAddsNothing)
{
    Radial(true).RunButtonCallback(RadialMenuComponent::SECTION_DOWN, RadialMenuComponent::ON_SELECT);
    EXPECT_TRUE(Track().GetKeyFrames().empty()) << "empty track";
    Keys().SetTime(2000, false);
    AddKeyFrame();
    // The only key frame is at 2000, so neither a cursor before it nor one exactly on it has an
    // earlier key frame to copy.
    for (const int32_t time : {0, 2000})
    {
        Keys().SetTime(time, false);
        Radial(true).RunButtonCallback(RadialMenuComponent::SECTION_DOWN, RadialMenuComponent::ON_SELECT);
        EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{2000, 0}})) << time;
        EXPECT_FALSE(Keys().GetUsePrevCamera());
    }
    Keys().SetTime(4000, false);
    Radial(true).RunButtonCallback(RadialMenuComponent::SECTION_DOWN, RadialMenuComponent::ON_SELECT);
    // From 4000 the key frame at 2000 is an earlier one, so the copy is added at the cursor.
    EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{2000, 0}, {4000, 0}}));
    // The indicator toggle.
    ConfigManager::SetBoolVariable("hideKeyFrameIndicatorsByDefault", false);
    const bool shown = Keys().GetShowIndicators();
    Radial(true).RunButtonCallback(RadialMenuComponent::SECTION_UP, RadialMenuComponent::ON_SELECT);
    EXPECT_EQ(Keys().GetShowIndicators(), !shown);
    // The label names what the next select will do: if the frames were shown before, they are
    // hidden now and it offers "Show Frames".
    EXPECT_EQ(Radial(true).GetButtonLabel(RadialMenuComponent::SECTION_UP), shown ? "Show Frames" : "Hide Frames");
}

TEST_F(KeyFrameToolTest, VideoNamesStayInTheVideosFolderAndNeverRepeat)
{
    struct Case
    {
        const char* project;
        const char* folder;
    };
    // A slash in the project's name becomes an underscore, so "a/b" stays one folder. A bare ".."
    // gets an underscore in front, which makes it an ordinary folder name instead of the parent.
    // An empty name adds no folder.
    for (const Case c : {Case{"cells", "cells/"}, Case{"../up", ".._up/"}, Case{"..", "_../"}, Case{"a/b", "a_b/"},
                         Case{"", ""}})
    {
        const std::string first = KeyFrameToolMenuHandler::VideoPath(c.project, "2026-12-13_08-00-00");
        // The same project and time stamp are asked for twice with no video written here in
        // between, and the second name must still differ, by its "_2".
        const std::string second = KeyFrameToolMenuHandler::VideoPath(c.project, "2026-12-13_08-00-00");
        EXPECT_EQ(first, std::string(c.folder) + "2026-12-13_08-00-00") << c.project;
        EXPECT_EQ(second, first + "_2") << c.project;
    }
}

// Runs ffprobe on the file and returns what it prints, or an empty string if it can't be started.
// The entries go into the command unquoted so that they can carry further options, such as the
// stream selection. The csv format without section names leaves just the values and a newline, for
// example "128,72".
std::string Probe(const fs::path& file, const char* entries)
{
    const std::string command =
        std::string("ffprobe -v error -show_entries ") + entries + " -of csv=p=0 '" + file.string() + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
            out += buffer;
        pclose(pipe);
    }
    return out;
}

TEST_F(KeyFrameToolTest, CaptureWritesAVideoOfTheSettingsSizeAsLongAsTheKeyFrames)
{
    ConfigManager::SetIntVariable("captureFrameRate", 30);
    ConfigManager::SetIntVariable("videoCaptureResolution", 72);
    AddKeyFrame();
    Keys().SetTime(1000, false);
    AddKeyFrame();
    // The video's expected length of one second comes from this end time.
    ASSERT_EQ(Keys().GetEndTime(), 1000);
    struct Case
    {
        const char* mode;
        const char* size;
    };
    // The height follows the resolution setting of 72 in both modes. Mono is 16:9, so its width is
    // 72 * 16 / 9 = 128; the stereo mode gives a square picture.
    for (const Case c : {Case{"Mono", "128,72"}, Case{"Stereo for PC", "72,72"}})
    {
        ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
        const fs::path folder = SB::FileSystem::GetAbsolutePath("frames", SB::Location::UserVideos);
        // The listing taken before the capture lets the test count the new file. The last entry of
        // the later listing is taken as the new video, so FilesBelow has to list the newest one
        // last.
        const std::vector<std::string> before = FilesBelow(folder);
        PanelAction(true, "keyframe_capture", "", 0.0f, true);
        // The receiver must be set by now, because the loop below ends as soon as there is none
        // and would otherwise run no frames.
        ASSERT_NE(m_core->GetCaptureManager()->GetCaptureReceiver(), nullptr);
        EXPECT_TRUE(Keys().GetShouldStartCapture()) << "asked to start";
        // A one-second sequence needs about 30 of these frames. The limit of 60 makes a capture
        // that never ends fail the check below instead of hanging the test.
        for (int i = 0; i < 60 && m_core->GetCaptureManager()->GetCaptureReceiver() != nullptr; ++i)
            Frame(1.0f / 30.0f);
        EXPECT_EQ(m_core->GetCaptureManager()->GetCaptureReceiver(), nullptr) << "the capture ended";
        EXPECT_FALSE(Keys().GetIsCapturing());
        const std::vector<std::string> after = FilesBelow(folder);
        ASSERT_EQ(after.size(), before.size() + 1) << c.mode;
        const fs::path video = folder / after.back();
        EXPECT_EQ(video.extension(), ".mp4");
        EXPECT_EQ(Probe(video, "stream=width,height -select_streams v:0"), std::string(c.size) + "\n") << c.mode;
        // If ffprobe gives no output, atof returns 0 and the check fails. The tolerance of 0.15 s
        // is about four frames at 30 per second.
        const double duration = std::atof(Probe(video, "stream=duration -select_streams v:0").c_str());
        EXPECT_NEAR(duration, 1.0, 0.15) << c.mode;
    }
    // The setting belongs to ConfigManager and not to the fixture, so the stereo mode of the last
    // case is not left behind for later tests.
    ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
}

} // namespace
