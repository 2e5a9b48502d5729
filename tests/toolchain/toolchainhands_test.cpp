// The toolchain in an engine core, driven through the scripted VR device: arriving
// controllers get the default tools through the menus, the grip click swaps a hand's two most
// recent tools (with the pulse the device logs), selection edges, the usage keys, the tool
// names shared with the room, and the unavailable list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyframes/keyframemanager.h"
#include "recordingcomponent.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbgui/guielement.h"
#include "multiplayer/multiplayerclient.h"
#include "statesync/worldstate.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/toolchaintool.h"
#include "toolchainengine.h"
#include "usagereporter/usagereporter.h"

namespace
{

using WS = StateSync::WorldState;
constexpr int GRIP = 2;

// Returns a copy of the shared names, so a list read earlier does not follow later changes.
std::vector<std::string> Section(Core& core, int section)
{
    std::vector<std::string> names;
    core.GetWorldState()->GetSection(section, names);
    return names;
}

class ToolchainHandsTest : public LvTest::ToolchainEngineTest
{
protected:
    // A grip click of the hand held for `frames` frames of 0.1 s.
    void GripClick(bool right, int frames)
    {
        // Frame runs the toolchain's Update before the device's events, so the press frame itself
        // adds no hold time, while the release frame adds its 0.1 s before the release arrives.
        // The hold is therefore frames * 0.1 s: with 2, one frame in between and the release frame
        // give 0.2 s.
        m_device->SetButton(right, GRIP, SB::VR::VRScriptCommand::PRESS);
        Frame();
        // Starts at 1 because the press frame above is already the first of the count.
        for (int i = 1; i < frames; ++i)
            Frame();
        m_device->SetButton(right, GRIP, SB::VR::VRScriptCommand::RELEASE);
        Frame();
    }
    size_t Pulses() const { return m_device->GetHapticLog().size(); }
};

TEST_F(ToolchainHandsTest, ArrivingControllersGetTransformActiveAndCutplanePrevious)
{
    EXPECT_EQ(m_toolchain->GetLeftHandToolName(), "");
    // A frame in which no hand has been posed yet, so the device has no controllers to report.
    Frame();
    EXPECT_EQ(m_toolchain->GetRightHandToolName(), "") << "no controllers yet";
    ArriveHands();
    const SB::VR::IControllerPtr left = m_device->GetHand(false);
    const SB::VR::IControllerPtr right = m_device->GetHand(true);
    ASSERT_EQ(m_toolchain->GetLeftController(), left);
    // Both hands go through the same checks. The hand flag picks the controller, the tool and the
    // expected partner, so a mix-up of left and right shows on at least one pass.
    for (const bool hand : {false, true})
    {
        const SB::VR::IControllerPtr controller = hand ? right : left;
        const std::shared_ptr<ToolchainTool> tool = m_toolchain->GetDeviceTool(controller);
        ASSERT_NE(tool, nullptr) << hand;
        EXPECT_EQ(tool->m_name, "transformTool");
        // The previous tool is filled in on arrival although nobody has used it, which lets the
        // very first grip click have something to switch to.
        EXPECT_EQ(m_toolchain->GetPreviousToolName(hand), "CutplaneTool");
        EXPECT_EQ(tool->m_controller, controller) << "bound to the controller it is active on";
        EXPECT_EQ(tool->m_isRightHand, hand);
        EXPECT_EQ(controller->IsRightHand(), hand);
        // The menus made the selection (the nested one included).
        EXPECT_EQ(m_core->GetMenuStateMachine()->GetSelectedTool(hand), "transformTool");
        // The component belongs to the tool but knows both controllers. Its own and other
        // controller follow from the hand the tool is on, so they are swapped between the two
        // passes.
        const DefaultToolDevices* devices = tool->GetComponent<DefaultToolDevices>();
        ASSERT_NE(devices, nullptr);
        EXPECT_EQ(devices->GetLeftDevice(), left);
        EXPECT_EQ(devices->GetRightDevice(), right);
        EXPECT_EQ(devices->GetOwnController(), controller);
        EXPECT_EQ(devices->GetOtherController(), hand ? left : right);
    }
    // Outside a session the names go into the local world state, left list first.
    EXPECT_EQ(Section(*m_core, WS::SECTION_FIRST_TOOL_NAMES).at(0), "transformTool");
    EXPECT_EQ(Section(*m_core, WS::SECTION_SECOND_TOOL_NAMES).at(0), "transformTool");
    // A quick switch then brings "CutplaneTool".
    GripClick(false, 2);
    EXPECT_EQ(m_toolchain->GetLeftHandToolName(), "CutplaneTool");
    EXPECT_EQ(m_toolchain->GetRightHandToolName(), "transformTool");
}

// The time limit lies between the 0.2 s that switches and the 0.3 s that does not.
TEST_F(ToolchainHandsTest, GripClicksSwitchOnlyWhenShortAndNotInDemoMode)
{
    ArriveHands();
    const struct
    {
        int frames;
        bool demoMode;
        bool switches;
    } cases[] = {{2, false, true}, {3, false, false}, {2, true, false}, {1, false, true}};
    // The rows share one engine and build on each other. The first swaps to "CutplaneTool", the
    // next two leave it there, and the last swaps back to "transformTool". This is why the
    // expected names are read before each click and not written in the table.
    for (const auto& c : cases)
    {
        ConfigManager::m_variables.SetBoolVariable("demoMode", c.demoMode);
        const std::string before = m_toolchain->GetRightHandToolName();
        const std::string previous = m_toolchain->GetPreviousToolName(true);
        // The log keeps the pulses of earlier rows, so the check compares counts and not whether
        // the log is empty.
        const size_t pulses = Pulses();
        GripClick(true, c.frames);
        const std::string label = std::to_string(c.frames) + (c.demoMode ? " demo" : "");
        if (c.switches)
        {
            EXPECT_EQ(m_toolchain->GetRightHandToolName(), previous) << label;
            EXPECT_EQ(m_toolchain->GetPreviousToolName(true), before) << label;
            // Stops the test if no pulse was added, since back() on an empty log would be
            // undefined.
            ASSERT_EQ(Pulses(), pulses + 1) << label;
            const ScriptedDevice::HapticPulse& pulse = m_device->GetHapticLog().back();
            EXPECT_TRUE(pulse.rightHand);
            EXPECT_EQ(pulse.axis, 0);
            EXPECT_EQ(pulse.microseconds, 200);
        }
        else
        {
            EXPECT_EQ(m_toolchain->GetRightHandToolName(), before) << label;
            EXPECT_EQ(Pulses(), pulses) << label;
        }
        EXPECT_EQ(m_toolchain->GetLeftHandToolName(), "transformTool") << "the other hand keeps its tool";
    }
}

// Each hand times its own grip. If both shared one timer, the right release would end or restart
// the left hold, and the long left press could pass for a short one.
TEST_F(ToolchainHandsTest, RightGripReleaseLeavesTheLeftTimerRunning)
{
    ArriveHands();
    m_device->SetButton(false, GRIP, SB::VR::VRScriptCommand::PRESS);
    m_device->SetButton(true, GRIP, SB::VR::VRScriptCommand::PRESS);
    Frame();
    Frame();
    m_device->SetButton(true, GRIP, SB::VR::VRScriptCommand::RELEASE);
    Frame(); // right: 0.2 s, switches
    EXPECT_EQ(m_toolchain->GetRightHandToolName(), "CutplaneTool");
    Frame();
    m_device->SetButton(false, GRIP, SB::VR::VRScriptCommand::RELEASE);
    Frame(); // left: 0.4 s, no switch
    EXPECT_EQ(m_toolchain->GetLeftHandToolName(), "transformTool");
    // Two quick switches in a row bring the first tool back.
    GripClick(true, 1);
    GripClick(true, 1);
    EXPECT_EQ(m_toolchain->GetRightHandToolName(), "CutplaneTool");
}

TEST_F(ToolchainHandsTest, SelectionEdges)
{
    // Only the right hand arrives.
    m_device->SetHandPose(true, glm::vec3(0.2f, 1.0f, -0.3f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    Frame();
    ToolFactory& factory = m_toolchain->GetToolFactory();
    // The factory keeps separate tool objects for the two hands. GetTool gives the left one, while
    // the right one is looked up in m_rightTools.
    const std::shared_ptr<ToolchainTool> cutplane = factory.GetTool("CutplaneTool");
    m_toolchain->SetLeftHandTool(cutplane);
    EXPECT_EQ(m_toolchain->GetLeftHandToolName(), "");
    EXPECT_EQ(cutplane->m_controller, nullptr) << "not taken without a left controller";

    // The active tool again: nothing changes and no names are sent.
    m_core->GetWorldState()->SetSection(WS::SECTION_SECOND_TOOL_NAMES, std::vector<std::string>());
    m_toolchain->SetRightHandTool(GetToolFromMap(factory.m_rightTools, "transformTool"));
    EXPECT_TRUE(Section(*m_core, WS::SECTION_SECOND_TOOL_NAMES).empty());
    // A repeated selection must not push the active tool into the previous place, or a grip click
    // would then switch the tool to itself.
    EXPECT_EQ(m_toolchain->GetPreviousToolName(true), "CutplaneTool");
    // Unknown names and null tools change nothing.
    m_core->GetMenuStateMachine()->SelectTool(1, "noSuchTool");
    m_toolchain->SetRightHandTool(nullptr);
    EXPECT_EQ(m_toolchain->GetRightHandToolName(), "transformTool");
}

TEST_F(ToolchainHandsTest, LeavingTheKeyFrameToolSwitchesTheIntroOff)
{
    ToolFactory& factory = m_toolchain->GetToolFactory();
    // The tool is read into the factory before the hands arrive, so the menu selections below can
    // find it by name.
    factory.ReadToolList("<tools><tool name=\"keyFrameTool\" displayName=\"KeyFrame Tool\"/></tools>", m_toolchain,
                         false);
    ArriveHands();
    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    // By selection, then by quick switch.
    for (const bool bySwitch : {false, true})
    {
        // On the first pass the hand leaves for "CutplaneTool" by name. On the second it comes
        // from that tool, which is then the previous one, so the grip click leads back to it.
        m_core->GetMenuStateMachine()->SelectTool(1, "keyFrameTool");
        // Switched on only after the tool is selected, so it is the leaving, and not the arriving,
        // that has to clear it.
        keyFrames.SetPlayIntroSequence(true);
        if (bySwitch)
            GripClick(true, 1);
        else
            m_core->GetMenuStateMachine()->SelectTool(1, "CutplaneTool");
        EXPECT_FALSE(keyFrames.GetPlayIntroSequence()) << bySwitch;
        EXPECT_NE(m_toolchain->GetRightHandToolName(), "keyFrameTool");
    }
}

TEST_F(ToolchainHandsTest, UsageKeysNameBothHands)
{
    UsageReporter usage("local");
    // The toolchain keeps using this reporter, which is a local of the test, while the toolchain
    // itself lives until TearDown. It has to be detached before the test returns.
    m_toolchain->SetUsageReporter(&usage);
    Frame(0.25f);
    EXPECT_DOUBLE_EQ(usage.GetSession().logTimes["NoToolR_NoToolL"], 0.25);
    m_device->SetHandPose(true, glm::vec3(0.2f, 1.0f, -0.3f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    // Time is logged in Update, before the device's events, so a frame counts for the tools held
    // when it began. The hand arrives at the end of this frame, whose 0.25 s still go to the key
    // without tools; only the next 0.5 s count for "transformToolR_NoToolL".
    Frame(0.25f);
    Frame(0.5f);
    EXPECT_DOUBLE_EQ(usage.GetSession().logTimes["transformToolR_NoToolL"], 0.5);
    m_device->SetHandPose(false, glm::vec3(-0.2f, 1.0f, -0.3f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    Frame(0.5f);
    // The press and release frames are both logged before the switch takes effect, so 0.2 s go to
    // the key with "transformTool" on both hands.
    GripClick(false, 1);
    EXPECT_GT(usage.GetSession().logTimes["transformToolR_transformToolL"], 0.0);
    Frame(0.5f);
    EXPECT_GE(usage.GetSession().logTimes["transformToolR_CutplaneToolL"], 0.5);
    m_toolchain->SetUsageReporter(nullptr);
    Frame(0.5f); // no reporter: nothing is logged, nothing fails
}

TEST_F(ToolchainHandsTest, TheRoomGetsTheNamesUntilItKnowsThem)
{
    ArriveHands();
    MultiplayerClient& client = *m_core->GetMultiplayerClient();
    client.SetState(MultiplayerClient::STATE_CONNECTED);
    // The user id is the index into both name lists, so this user's names belong at position 3.
    client.SetUserId(3);
    // Discards what the arrival and the connection queued, so each later search sees the output of
    // a single Update.
    client.TakePendingUpdate();
    WS& state = *m_core->GetWorldState();
    std::vector<std::string> names(2); // shorter than the user id + 1
    state.SetSection(WS::SECTION_FIRST_TOOL_NAMES, names);
    state.SetSection(WS::SECTION_SECOND_TOOL_NAMES, names);
    // The shared state is not changed between the two passes, so the names must be sent again and
    // not just once. A lost message is thus made up for in the next frame.
    for (int frame = 0; frame < 2; ++frame)
    {
        m_toolchain->Update(0.1f);
        EXPECT_NE(client.TakePendingUpdate().find("transformTool"), std::string::npos) << "every frame " << frame;
    }
    names.assign(WS::USER_SLOT_COUNT, "");
    // Both lists now show this user's tool, one for each hand. A match in one alone would leave
    // the other hand's name to be sent.
    names[3] = "transformTool";
    state.SetSection(WS::SECTION_FIRST_TOOL_NAMES, names);
    state.SetSection(WS::SECTION_SECOND_TOOL_NAMES, names);
    m_toolchain->Update(0.1f);
    EXPECT_EQ(client.TakePendingUpdate().find("transformTool"), std::string::npos) << "the room knows them";
    client.SetState(MultiplayerClient::STATE_NOT_CONNECTED);
}

TEST_F(ToolchainHandsTest, EnableAllToolsAndRefreshMarkScenesPending)
{
    ArriveHands();
    ToolFactory& factory = m_toolchain->GetToolFactory();
    // The same name gives two tool objects, one for each hand, and enabling all tools has to reach
    // both.
    const std::shared_ptr<ToolchainTool> right = GetToolFromMap(factory.m_rightTools, "CutplaneTool");
    const std::shared_ptr<ToolchainTool> left = factory.GetTool("CutplaneTool");
    EXPECT_FALSE(right->m_scenePending) << "a fetch initialises the scene";
    m_toolchain->EnableAllTools();
    EXPECT_TRUE(right->m_scenePending);
    EXPECT_TRUE(left->m_scenePending);
    EXPECT_EQ(m_toolchain->GetEnableAllToolsCount(), 1);
    // The scripted headset is in use (state 3): refreshing leaves the scenes initialised.
    m_toolchain->RefreshToolNames();
    // Refreshing fetches the tools again, which clears the mark that EnableAllTools had just set.
    EXPECT_FALSE(right->m_scenePending);
    // Unavailable: the room tool (nobody is connected to a room) and the multivariate data tool
    // (no volume project, so no variable to plot).
    EXPECT_EQ(m_toolchain->GetToolNames(), (std::vector<std::string>{"Multivariate Data", "Room"}));
    // The menu is rebuilt here while some tools are unavailable; the test only asks that this goes
    // through.
    m_core->GetMenuStateMachine()->RefreshToolMenu();
}

TEST_F(ToolchainHandsTest, SelectingAToolWithAHandlerBuildsItsPanelAndRegistersItsChannels)
{
    ArriveHands();
    ToolFactory& factory = m_toolchain->GetToolFactory();
    // Added while "CutplaneTool" is the previous tool, not the active one, so the selection below
    // is what builds the panel. Only the left hand's tool object gets the handler.
    auto* handler = factory.GetTool("CutplaneTool")->AddComponent<LvTest::PanelHandler>();
    handler->wrist = true;
    handler->application = true;
    MenuStateMachine& menus = *m_core->GetMenuStateMachine();
    menus.SelectTool(0, "CutplaneTool");
    ASSERT_NE(menus.GetToolPanel(false), nullptr) << "the panel of the left hand";
    EXPECT_EQ(handler->m_menu, menus.GetToolPanel(false));
    SB::EventManager& events = *m_core->GetEventManager();
    // The mask must be exactly 49, for the action and the press event alike; a channel too few or
    // too many changes the sum.
    EXPECT_EQ(events.GetReceivers<SB::BasicEvents::GUIAction>().MaskOf(handler), 16 + 32 + 1);
    EXPECT_EQ(events.GetReceivers<SB::BasicEvents::GUIPress>().MaskOf(handler), 16 + 32 + 1);
    EXPECT_FALSE(handler->IsSuspended());
    // Another tool: the handler is suspended, its panel goes with the selection.
    menus.SelectTool(0, "transformTool");
    EXPECT_TRUE(handler->IsSuspended());
    // The handler must drop its pointer when the selection changes, as the panel it pointed to is
    // replaced by that of the other tool.
    EXPECT_EQ(handler->m_menu, nullptr);
    ASSERT_NE(menus.GetToolPanel(false), nullptr) << "the transformation tool's panel";
    EXPECT_NE(menus.GetToolPanel(false)->FindChild("point_checkbox_0"), nullptr);
    // The refresh reaches the handler of each hand's tool.
    menus.SelectTool(0, "CutplaneTool");
    menus.RefreshToolMenu();
    // After coming back to the tool and refreshing the menu, the same handler is active again, so
    // a suspension is not final.
    EXPECT_FALSE(handler->IsSuspended());
}

} // namespace
