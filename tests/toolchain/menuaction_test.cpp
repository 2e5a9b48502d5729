// The controller as the pointer of the tablet and the virtual display in a real engine with the
// scripted headset: the nearer of the two takes the trigger and the cursor (equal distances:
// the trigger goes to the display, the frame to neither), the laser reaches the surface, the
// touchpad scrolls what is pointed at and keeps the swipe from turning, the menu button closes
// the top menu, and the tutorial's button labels stand beside the controller, on their last
// side when the head is straight above it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "configsettings/configmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "keyframes/keyframemanager.h"
#include "menustates/mainmenustate.h"
#include "menustates/menustatemachine.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbvr/trackeddevice.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/defaulttoolmenuaction.h"
#include "toolchain/toolchaintool.h"
#include "toolchainengine.h"
#include "tutorial/tutorial.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/tablet.h"

namespace
{

using Command = SB::VR::VRScriptCommand;

// What one set of GUI channels received.
class Channel : public SB::EventReceiver<SB::BasicEvents::OnPointerButtonEvent>,
                public SB::EventReceiver<SB::BasicEvents::OnPointerMoveEvent>,
                public SB::EventReceiver<SB::BasicEvents::OnScrollEvent>
{
public:
    void Listen(SB::EventManager& events, uint8_t mask)
    {
        events.AddReceiver<SB::BasicEvents::OnPointerButtonEvent>(this, mask);
        events.AddReceiver<SB::BasicEvents::OnPointerMoveEvent>(this, mask);
        events.AddReceiver<SB::BasicEvents::OnScrollEvent>(this, mask);
    }
    void EventReceiver_OnEvent(const SB::BasicEvents::OnPointerButtonEvent& event) override
    {
        log.push_back(event.pressed ? "press" : "release");
    }
    void EventReceiver_OnEvent(const SB::BasicEvents::OnPointerMoveEvent&) override { log.push_back("move"); }
    void EventReceiver_OnEvent(const SB::BasicEvents::OnScrollEvent& event) override { scrolls.push_back(event.offset); }
    bool Got(const std::string& what) const { return std::find(log.begin(), log.end(), what) != log.end(); }
    void Clear()
    {
        log.clear();
        scrolls.clear();
    }
    std::vector<std::string> log;
    std::vector<float> scrolls;
};

class MenuActionTest : public LvTest::ToolchainEngineTest
{
protected:
    void SetUp() override
    {
        LvTest::ToolchainEngineTest::SetUp();
        ConfigManager::m_variables.SetFloatVariable("controllerSmoothing", 1.0f);
        ConfigManager::m_variables.SetBoolVariable("swipeToRotate", true);
        m_world = m_core->GetVRWorldTransform();
        m_world->SetPosition(glm::vec3(0.0f));
        m_world->SetRotation(0.0f);
        m_display = m_core->GetVirtualDisplay();
        m_display->SetEnabled(true);
        m_core->GetMenuStateMachine()->PushState<MainMenuState>();
        // The right hand on the display's axis, pointing at the middle of its main panel.
        const glm::mat4 panel = m_display->GetDisplayTransform() * m_display->GetLocalTransform(0);
        const glm::mat4 facing(glm::vec4(glm::normalize(glm::vec3(panel[0])), 0.0f),
                               glm::vec4(glm::normalize(glm::vec3(panel[1])), 0.0f),
                               glm::vec4(glm::normalize(glm::vec3(panel[2])), 0.0f), glm::vec4(0, 0, 0, 1));
        // The same in the script's tracking space (y up).
        const glm::mat4 toScript = glm::inverse(SB::VR::TrackingToScene());
        m_origin = glm::vec3(toScript * glm::vec4(m_world->InverseTransformPoint(glm::vec3(panel[3])), 1.0f));
        m_aim = glm::quat_cast(glm::mat3(toScript * m_world->InverseTransformMatrix(facing)));
        m_device->SetHandPose(false, m_origin + glm::vec3(-0.3f, 0.0f, 0.0f), m_aim);
        Aim(m_aim);
        m_hand = m_device->GetHand(true);
        m_panelHit = m_display->GetIntersection(m_hand, true);
        m_displayChannel.Listen(*m_core->GetEventManager(), VirtualDisplay::GetMask(m_panelHit.view));
        m_tabletChannel.Listen(*m_core->GetEventManager(), 64);
    }
    void TearDown() override
    {
        m_core->GetTablet()->SetIsVisible(false);
        m_core->GetMenuStateMachine()->PopAll();
        // The channels leave the event manager before it goes.
        m_channels.reset();
        LvTest::ToolchainEngineTest::TearDown();
    }
    DefaultToolMenuAction& Action()
    {
        return *m_toolchain->GetDeviceTool(m_hand)->GetComponent<DefaultToolMenuAction>();
    }
    // The right hand at the display's axis, turned so.
    void Aim(const glm::quat& orientation)
    {
        m_device->SetHandPose(true, m_origin, orientation);
        Frame();
        Frame();
    }
    // The tablet's screen across the right hand's ray at that distance, facing the hand: moved
    // along the ray until the tablet reports exactly that distance.
    void PlaceTablet(float distance, bool visible)
    {
        Tablet& tablet = *m_core->GetTablet();
        const glm::vec3 size = tablet.GetGrabBox()->m_size;
        const glm::mat4 pose = Action().GetControllerPose(m_hand);
        const glm::vec3 x(pose[0]), y(pose[1]), z(pose[2]);
        float along = distance;
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            const glm::vec3 corner = glm::vec3(pose[3]) - along * z + 0.5f * size.x * x - 0.5f * size.z * y;
            tablet.SetTransform(glm::mat4(glm::vec4(-x, 0), glm::vec4(y, 0), glm::vec4(-z, 0), glm::vec4(corner, 1)));
            const float reported = tablet.Intersect(m_hand).distance;
            if (reported == distance)
                break;
            along += distance - reported;
        }
        ASSERT_EQ(tablet.Intersect(m_hand).distance, distance);
        tablet.SetIsVisible(visible);
    }
    // Along the display's axis: no panel there.
    glm::quat Away() const { return m_aim * glm::angleAxis(1.5707964f, glm::vec3(1.0f, 0.0f, 0.0f)); }
    void ClearChannels()
    {
        m_displayChannel.Clear();
        m_tabletChannel.Clear();
    }

    SB::VRWorldTransform* m_world = nullptr;
    VirtualDisplay* m_display = nullptr;
    SB::VR::IControllerPtr m_hand;
    glm::vec3 m_origin{0.0f};
    glm::quat m_aim{1.0f, 0.0f, 0.0f, 0.0f};
    MenuViewIntersection m_panelHit;
    std::unique_ptr<Channel[]> m_channels = std::make_unique<Channel[]>(2);
    Channel& m_displayChannel = m_channels[0];
    Channel& m_tabletChannel = m_channels[1];
};

} // namespace

TEST_F(MenuActionTest, TheNearerSurfaceTakesTheTriggerTheCursorAndTheLaser)
{
    const float d = m_panelHit.distance;
    ASSERT_GT(d, 0.0f) << "the ray meets the main panel";
    enum Where
    {
        NOWHERE,
        TABLET,
        DISPLAY
    };
    struct Case
    {
        const char* what;
        bool visible;
        float tabletAt; // times the display's distance
        Where press;
        Where frame;
    };
    const std::vector<Case> cases = {
        {"tablet nearer", true, 2.0f / 3.0f, TABLET, TABLET},
        {"equal distances", true, 1.0f, DISPLAY, NOWHERE},
        {"tablet beyond", true, 1.5f, DISPLAY, DISPLAY},
        {"tablet hidden", false, 2.0f / 3.0f, DISPLAY, DISPLAY},
    };
    GeometryRenderer& geometry = *m_core->GetGeometryRenderer();
    const glm::ivec3 accent = ToolComponent::GetColorVariable255("Accent");
    for (const Case& c : cases)
    {
        PlaceTablet(c.tabletAt * d, c.visible);
        ClearChannels();
        const size_t vertices = geometry.GetVertices().size();
        Action().Update(0.0f);
        EXPECT_EQ(m_tabletChannel.Got("move"), c.frame == TABLET) << c.what;
        EXPECT_EQ(m_displayChannel.Got("move"), c.frame == DISPLAY) << c.what;
        // The laser runs from 0.05 ahead of the pointer to the surface, in the accent colour.
        if (c.frame == NOWHERE)
        {
            EXPECT_EQ(geometry.GetVertices().size(), vertices) << c.what << ": no laser";
        }
        else
        {
            ASSERT_EQ(geometry.GetVertices().size(), vertices + 2) << c.what;
            const GeometryRenderer::Vertex& from = geometry.GetVertices()[vertices];
            const GeometryRenderer::Vertex& to = geometry.GetVertices()[vertices + 1];
            const float reach = c.frame == TABLET ? c.tabletAt * d : d;
            EXPECT_NEAR(glm::distance(from.position, to.position), reach - 0.05f, 1e-4f) << c.what;
            EXPECT_EQ(glm::ivec3(to.color[0], to.color[1], to.color[2]), accent) << c.what;
        }
        ClearChannels();
        const size_t pulses = m_device->GetHapticLog().size();
        EXPECT_TRUE(Action().OnButtonPress(m_hand, nullptr, 4)) << c.what;
        EXPECT_TRUE(Action().OnButtonUnpress(m_hand, nullptr, 4)) << c.what;
        Channel& pressed = c.press == TABLET ? m_tabletChannel : m_displayChannel;
        const Channel& other = c.press == TABLET ? m_displayChannel : m_tabletChannel;
        EXPECT_TRUE(pressed.Got("press") && pressed.Got("release")) << c.what;
        EXPECT_FALSE(other.Got("press")) << c.what;
        EXPECT_GT(m_device->GetHapticLog().size(), pulses) << c.what << ": a pulse at the release";
        if (c.press == TABLET)
        {
            EXPECT_TRUE(m_display->IsCursorHidden(m_panelHit.view, 0)) << c.what;
        }
    }
    // While a video is captured no laser is drawn; the display still takes cursor and trigger.
    m_core->GetTablet()->SetIsVisible(false);
    m_core->GetKeyFrameManager()->SetIsCapturing(true);
    ClearChannels();
    const size_t vertices = geometry.GetVertices().size();
    Action().Update(0.0f);
    EXPECT_EQ(geometry.GetVertices().size(), vertices);
    EXPECT_TRUE(m_displayChannel.Got("move"));
    EXPECT_TRUE(Action().OnButtonPress(m_hand, nullptr, 4));
    EXPECT_TRUE(Action().OnButtonUnpress(m_hand, nullptr, 4));
    EXPECT_TRUE(m_displayChannel.Got("press"));
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
    // Pointing at nothing: the trigger is left to the other components.
    m_core->GetTablet()->SetIsVisible(false);
    Aim(Away());
    EXPECT_FALSE(Action().OnButtonPress(m_hand, nullptr, 4));
    EXPECT_FALSE(Action().OnButtonUnpress(m_hand, nullptr, 4));
}

TEST_F(MenuActionTest, TheTouchpadScrollsWhatIsPointedAtAndKeepsTheSwipeFromTurning)
{
    // A touchpad headset: a quick sideways flick turns the view unless something scrolled.
    m_device->SetHeadsetType(0);
    Frame();
    struct Case
    {
        const char* what;
        float tabletAt; // times the display's distance; 0: hidden
        bool pointAway;
        std::vector<float> displayScrolls;
        bool turns;
    };
    const float d = m_panelHit.distance;
    // Flicked right from the centre (one scroll by x, however long it stays there), back to
    // the centre and flicked again.
    const std::vector<Case> cases = {
        {"display", 0.0f, false, {0.9f, 0.9f}, false},
        // The tablet's scroll channel has no receiver, but the swipe is cancelled all the same.
        {"tablet", 0.5f, false, {}, false},
        {"nothing", 0.0f, true, {}, true},
    };
    // Input reaches the components one frame after it is given.
    auto thumb = [&](const glm::vec2& at, int frames) {
        m_device->SetAxis(true, 0, at);
        for (int frame = 0; frame < frames; ++frame)
            Frame(0.02f);
    };
    for (const Case& c : cases)
    {
        Aim(m_aim);
        if (c.tabletAt > 0.0f)
            PlaceTablet(c.tabletAt * d, true);
        else
            m_core->GetTablet()->SetIsVisible(false);
        if (c.pointAway)
            Aim(Away());
        m_world->Update(10.0f);
        const float angle = m_world->GetRotation();
        ClearChannels();
        m_device->SetButton(true, 3, Command::TOUCH);
        thumb(glm::vec2(0.0f), 1);
        thumb(glm::vec2(0.9f, 0.0f), 2);
        thumb(glm::vec2(0.0f), 1);
        thumb(glm::vec2(0.9f, 0.0f), 1);
        // The thumb leaves where it is (a swipe is judged then).
        m_device->SetButton(true, 3, Command::UNTOUCH);
        Frame(0.02f);
        thumb(glm::vec2(0.0f), 1);
        m_world->Update(10.0f);
        ASSERT_EQ(m_displayChannel.scrolls.size(), c.displayScrolls.size()) << c.what;
        for (size_t i = 0; i < c.displayScrolls.size(); ++i)
            EXPECT_NEAR(m_displayChannel.scrolls[i], c.displayScrolls[i], 1e-6f) << c.what << i;
        EXPECT_TRUE(m_tabletChannel.scrolls.empty()) << c.what;
        EXPECT_EQ(m_world->GetRotation() != angle, c.turns) << c.what;
    }

    // The thumb resting near the top scrolls by 0.2 y in every frame that sees it there.
    m_core->GetTablet()->SetIsVisible(false);
    Aim(m_aim);
    ClearChannels();
    m_device->SetButton(true, 3, Command::TOUCH);
    thumb(glm::vec2(0.0f, 0.8f), 3);
    m_device->SetButton(true, 3, Command::UNTOUCH);
    thumb(glm::vec2(0.0f), 2);
    EXPECT_EQ(m_displayChannel.scrolls, std::vector<float>(3, 0.8f * 0.2f));
}

TEST_F(MenuActionTest, TheMenuButtonIsTakenAndItsReleaseClosesTheTopMenu)
{
    MenuStateMachine& menus = *m_core->GetMenuStateMachine();
    for (const int button : {0, 1})
    {
        menus.PushState<MainMenuState>();
        const size_t depth = menus.GetDepth();
        EXPECT_EQ(Action().OnButtonPress(m_hand, nullptr, button), button == 0);
        EXPECT_EQ(menus.GetDepth(), depth);
        EXPECT_TRUE(Action().OnButtonUnpress(m_hand, nullptr, button));
        EXPECT_LT(menus.GetDepth(), depth) << button;
    }
    EXPECT_FALSE(Action().OnButtonPress(m_hand, nullptr, 2));
    EXPECT_FALSE(Action().OnButtonUnpress(m_hand, nullptr, 3));
}

TEST_F(MenuActionTest, TutorialStepsLabelTheirButtonsBesideTheController)
{
    Tutorial& tutorial = Tutorial::GetInstance();
    tutorial.ReadSteps("<tutorial>"
                       "<step name='a' endevent='next'><var name='TriggerButton' value='true'/></step>"
                       "<step name='b' endevent='next'><var name='MenuButton' value='yes'/>"
                       "<var name='GripButton' value='1'/></step>"
                       "<step name='c' endevent='next'/></tutorial>");
    LabelTextureFactory& labels = *m_core->GetLabelTextureFactory();
    auto texture = [&](const char* text) {
        return labels.GetLabel(text, glm::vec4(255.0f), glm::vec4(DefaultToolMenuAction::LABEL_COLOUR) / 255.0f, 3,
                               DefaultToolMenuAction::LABEL_SIZE, true);
    };
    GeometryRenderer& geometry = *m_core->GetGeometryRenderer();
    auto shown = [&] {
        const size_t before = geometry.GetBillboards().size();
        Action().Update(0.0f);
        std::vector<SB::TexturePtr> textures;
        for (size_t i = before; i < geometry.GetBillboards().size(); ++i)
            textures.push_back(geometry.GetBillboards()[i].texture);
        return textures;
    };
    EXPECT_TRUE(shown().empty()) << "no tutorial, no labels";
    tutorial.Start();
    EXPECT_EQ(shown(), (std::vector<SB::TexturePtr>{texture("Trigger button")}));
    tutorial.ReportEvent("next");
    EXPECT_EQ(shown(), (std::vector<SB::TexturePtr>{texture("Menu button"), texture("Grip button")}));
    tutorial.ReportEvent("next");
    EXPECT_TRUE(shown().empty());
    tutorial.ReportEvent("next");
    EXPECT_FALSE(tutorial.IsRunning());
    tutorial.LoadSteps();

    // The label stands 0.07 across the line of sight and 0.05 towards the head; with the head
    // straight above the controller it keeps the side it had.
    const glm::vec3 offset = DefaultToolMenuAction::BUTTON_LABELS[0].offset;
    const glm::vec3 anchor(Action().GetControllerPose(m_hand) * glm::vec4(offset, 1.0f));
    const glm::vec3 hand(Action().GetControllerPose(m_hand)[3]);
    struct Case
    {
        glm::vec3 head; // from the controller
        glm::vec3 label; // from the button
    };
    for (const Case& c : std::vector<Case>{{{1, 0, 0}, {0.05f, 0.07f, 0.05f}},
                                           {{0, 0, 1}, {0.0f, 0.07f, 0.1f}},
                                           {{0, -2, 0}, {0.07f, -0.05f, 0.05f}},
                                           {{0, 0, -1}, {0.07f, 0.0f, 0.0f}}})
    {
        m_world->SetHeadPosition(hand + c.head);
        const glm::vec3 label = Action().DrawButtonLabel(m_hand, offset, DefaultToolMenuAction::LABEL_SIZE, "Trigger button",
                                                         DefaultToolMenuAction::LABEL_COLOUR);
        EXPECT_LT(glm::distance(label - anchor, c.label), 1e-5f) << c.head.x << c.head.y << c.head.z;
    }
}
