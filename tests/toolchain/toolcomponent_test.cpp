// The component model: roles and lookups, the dispatch order of a tool, the scene's one-time
// initialisation, the controller component, the menu handler's palette, panel and channels,
// and the pointer tip.

#include <gtest/gtest.h>

#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "core/core.h"
#include "enginefixture.h"
#include "recordingcomponent.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbvr/posecontroller.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"

namespace
{

using LvTest::Journal;
using LvTest::RecordingComponent;

// Roles drawn only by this test, so their order is known.
struct FreshRoleA : ToolComponent
{
    using ToolComponent::ToolComponent;
};
struct FreshRoleB : ToolComponent
{
    using ToolComponent::ToolComponent;
};

SB::VR::IControllerPtr Hand(const char* name)
{
    return std::make_shared<SB::VR::PoseController>(name, 0);
}

// Sends one press through the tool's own dispatch and returns whether a component consumed it.
// Both controllers are null, so a component reached from here must not dereference them.
bool Press(ToolchainTool& tool, int button)
{
    return tool.DispatchInput([button](ToolComponent& component) {
        return component.OnButtonPress(nullptr, nullptr, button);
    });
}

TEST(ToolComponent, RolesAreDrawnOnFirstUseAndSharedByEveryTool)
{
    ToolchainTool first(nullptr, "first");
    ToolchainTool second(nullptr, "second");
    // Other tests in the same process may have drawn roles already, so the ids below are checked
    // relative to this snapshot. It must be taken before the first lookup of FreshRoleA.
    const int32_t next = ToolComponent::s_nextRoleId;
    EXPECT_EQ(second.GetComponent<FreshRoleA>(), nullptr) << "a lookup draws the role";
    EXPECT_EQ(ToolComponent::GetRoleId<FreshRoleA>(), next);
    EXPECT_EQ(ToolComponent::s_nextRoleId, next + 1);
    EXPECT_TRUE(second.m_components.empty()) << "a lookup never grows the table";
    FreshRoleA* a = first.AddComponent<FreshRoleA>();
    EXPECT_EQ(first.GetComponent<FreshRoleA>(), a);
    // The table is indexed by role id, so holding role number next takes next + 1 slots. If next
    // is 4, the component sits in slot 4 and the table has 5 entries.
    EXPECT_EQ(first.m_components.size(), size_t(next) + 1);
    FreshRoleB* b = second.AddComponent<FreshRoleB>();
    EXPECT_EQ(ToolComponent::GetRoleId<FreshRoleB>(), next + 1);
    EXPECT_EQ(second.GetComponent<FreshRoleB>(), b);
    EXPECT_EQ(first.GetComponent<FreshRoleB>(), nullptr) << "the table is shorter than the role";
    EXPECT_EQ(a->GetSibling<FreshRoleB>(), nullptr);
    first.AddComponent<FreshRoleB>();
    EXPECT_NE(a->GetSibling<FreshRoleB>(), nullptr);

    // Scene classes share one role, handler classes another.
    EXPECT_EQ(ToolComponent::GetRoleId<LvTest::RecordingScene>(), ToolComponent::GetSceneRoleId());
    EXPECT_EQ(ToolComponent::GetRoleId<DefaultToolScene>(), ToolComponent::GetSceneRoleId());
    EXPECT_EQ(ToolComponent::GetRoleId<LvTest::PanelHandler>(), ToolComponent::GetMenuHandlerRoleId());
    EXPECT_NE(ToolComponent::GetSceneRoleId(), ToolComponent::GetMenuHandlerRoleId());
}

TEST(ToolComponent, ASecondComponentOfARoleReplacesTheFirstAndLookupsCheckTheClass)
{
    ToolchainTool tool(nullptr, "tool");
    std::weak_ptr<ToolComponent> first;
    tool.AddComponent<LvTest::RecordingScene>();
    first = tool.m_components[size_t(ToolComponent::GetSceneRoleId())];
    LvTest::OtherScene* other = tool.AddComponent<LvTest::OtherScene>();
    EXPECT_TRUE(first.expired()) << "the replaced scene is destroyed";
    // The slot is found by role and the object is then tested against the class asked for, so a
    // request for a base class accepts a derived object.
    EXPECT_EQ(tool.GetComponent<DefaultToolScene>(), other);
    EXPECT_EQ(tool.GetComponent<LvTest::OtherScene>(), other);
    // Another tool's scene class in the shared role: null, not an object of the wrong class.
    EXPECT_EQ(tool.GetComponent<LvTest::RecordingScene>(), nullptr);
    EXPECT_EQ(tool.GetComponent<ToolMenuHandler>(), nullptr);
    tool.AddComponent<LvTest::PanelHandler>();
    EXPECT_NE(tool.GetComponent<ToolMenuHandler>(), nullptr);
    EXPECT_NE(tool.GetComponent<LvTest::PanelHandler>(), nullptr);
}

TEST(ToolchainTool, DispatchOrderAndConsumption)
{
    ToolchainTool empty(nullptr, "empty");
    EXPECT_FALSE(Press(empty, 4)) << "a tool without components consumes nothing";

    Journal journal;
    ToolchainTool tool(nullptr, "tool");
    // id, mode, priority, consumes.
    auto add = [&](auto* component, ToolComponent::InputMode mode, int priority) {
        component->journal = &journal;
        component->m_inputMode = mode;
        component->m_priority = priority;
        return component;
    };
    // Added as 5, 1, -1, 0 but expected as 5, 1, 0, -1, so the order of adding cannot pass for the
    // order of priority. The higher number runs first.
    auto* q5 = add(tool.AddComponent<RecordingComponent<5>>(), ToolComponent::IM_QUEUE, 5);
    auto* q1 = add(tool.AddComponent<RecordingComponent<1>>(), ToolComponent::IM_QUEUE, 1);
    auto* qm1 = add(tool.AddComponent<RecordingComponent<-1>>(), ToolComponent::IM_QUEUE, -1);
    auto* q0 = add(tool.AddComponent<RecordingComponent<0>>(), ToolComponent::IM_QUEUE, 0);
    auto* a0 = add(tool.AddComponent<RecordingComponent<100>>(), ToolComponent::IM_ALWAYS, 0);
    // Priority -100 is lower than that of every queued component, yet this one is expected ahead
    // of them: the mode decides first, and priority only sorts within a mode.
    auto* a100 = add(tool.AddComponent<RecordingComponent<101>>(), ToolComponent::IM_ALWAYS, -100);
    a0->id = "a";
    a100->id = "b";
    // Modes and priorities were set after the components were added, so the list has to be built
    // again before the first press for them to take effect.
    tool.RebuildDispatchList();
    ASSERT_EQ(tool.GetDispatchList().size(), 6u);

    // An always component that consumes, as in the case with a0, does not keep the press from the
    // other always component, but the queue is skipped. Within the queue the first consumer ends
    // the dispatch: with q5 and q1 both consuming, q1 is never reached.
    const struct
    {
        std::vector<ToolComponent*> consuming;
        bool result;
        std::vector<std::string> seen;
    } cases[] = {
        {{}, false, {"a:press4", "b:press4", "5:press4", "1:press4", "0:press4", "-1:press4"}},
        {{q5, q1}, true, {"a:press4", "b:press4", "5:press4"}},
        {{q1}, true, {"a:press4", "b:press4", "5:press4", "1:press4"}},
        {{qm1}, true, {"a:press4", "b:press4", "5:press4", "1:press4", "0:press4", "-1:press4"}},
        {{a0}, true, {"a:press4", "b:press4"}},
        {{q0}, true, {"a:press4", "b:press4", "5:press4", "1:press4", "0:press4"}},
    };
    LvTest::RecordingBase* all[] = {q5, q1, qm1, q0, a0, a100};
    for (const auto& c : cases)
    {
        for (LvTest::RecordingBase* component : all)
        {
            component->consume = false;
            for (ToolComponent* consumer : c.consuming)
                component->consume = component->consume || consumer == component;
        }
        journal.entries.clear();
        EXPECT_EQ(Press(tool, 4), c.result) << c.seen.size();
        EXPECT_EQ(journal.entries, c.seen);
    }
}

TEST(ToolchainTool, AComponentSurvivesReplacingItselfDuringItsEvent)
{
    struct SelfReplacing : ToolComponent
    {
        using ToolComponent::ToolComponent;
        bool OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t) override
        {
            m_tool->AddComponent<SelfReplacing>(); // releases this one from the table
            // The replacement goes as well, so from here on the tool's table owns no component at
            // all. Reading m_tool on this line already needs this object to be alive.
            m_tool->m_components.clear();
            // Writing a member after the release is the point of the test: the object can only be
            // there if the dispatch holds its own shared reference for the length of the call.
            return touched = true; // still alive: the dispatch holds it
        }
        bool touched = false;
    };
    ToolchainTool tool(nullptr, "tool");
    tool.AddComponent<SelfReplacing>();
    tool.RebuildDispatchList();
    EXPECT_TRUE(Press(tool, 4));
}

TEST(ToolchainTool, ARebuildDuringAnEventKeepsTheListTheDispatchBegan)
{
    struct Rebuilding : ToolComponent
    {
        using ToolComponent::ToolComponent;
        bool OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t) override
        {
            m_tool->m_components.clear();
            m_tool->RebuildDispatchList(); // the list now holds nothing, and nothing holds this
            return false;
        }
    };
    struct Later : ToolComponent
    {
        using ToolComponent::ToolComponent;
        bool OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t) override { return reached = true; }
        bool reached = false;
    };
    ToolchainTool tool(nullptr, "tool");
    // This one has to run before Later. If Later came first, it would consume the press before any
    // rebuild and the test would show nothing.
    tool.AddComponent<Rebuilding>()->m_inputMode = ToolComponent::IM_ALWAYS;
    Later* later = tool.AddComponent<Later>();
    std::weak_ptr<ToolComponent> watched = tool.m_components[size_t(ToolComponent::GetRoleId<Later>())];
    tool.RebuildDispatchList();
    EXPECT_TRUE(tool.DispatchInput([&](ToolComponent& component) {
        const bool consumed = component.OnButtonPress(nullptr, nullptr, 4);
        // By now the table has been cleared, so the pointer is used for its address only; the
        // reference passed in is what the old list keeps valid.
        if (&component == later)
        {
            EXPECT_FALSE(watched.expired()) << "the old list holds the later component during the event";
        }
        return consumed;
    })) << "the later component of the old list still sees the event";
    EXPECT_TRUE(watched.expired()) << "the old list is let go once the dispatch returns";
    EXPECT_TRUE(tool.GetDispatchList().empty());
}

TEST(ToolchainTool, TextsAndSceneInitialisation)
{
    ToolchainTool tool(nullptr, "tool");
    EXPECT_EQ(tool.GetTextList(), (std::vector<std::string>{"", "", ""}));
    tool.SetTexts("icon.pvr", "Tool", "Does things.");
    std::string icon, name, description;
    tool.GetTexts(icon, name, description);
    EXPECT_EQ(name, "Tool");
    // The output references are the tool's own strings here, so source and target are the same
    // objects. An implementation that cleared the targets before copying would lose the texts; the
    // list compared below shows that all three survive.
    tool.GetTexts(tool.m_icon, tool.m_displayName, tool.m_description); // its own strings stay
    tool.SetTexts(tool.m_icon, tool.m_displayName, tool.m_description);
    EXPECT_EQ(tool.GetTextList(), (std::vector<std::string>{"icon.pvr", "Tool", "Does things."}));

    tool.InitSceneIfNeeded();
    EXPECT_TRUE(tool.m_scenePending) << "no scene: the flag stays";
    LvTest::RecordingScene* scene = tool.AddComponent<LvTest::RecordingScene>();
    tool.m_isRightHand = true;
    tool.InitSceneIfNeeded();
    tool.InitSceneIfNeeded();
    EXPECT_EQ(scene->initialisations, 1);
    EXPECT_FALSE(tool.m_scenePending);
}

TEST(DefaultToolDevices, PrimaryAndSecondaryFromTheHandsAndTheList)
{
    ToolchainTool tool(nullptr, "tool");
    DefaultToolDevices& devices = *tool.AddComponent<DefaultToolDevices>();
    EXPECT_EQ(devices.GetLeftDevice(), nullptr);
    EXPECT_FALSE(devices.HasSecondaryDevice());
    EXPECT_FALSE(devices.IsInactive());
    const SB::VR::IControllerPtr l = Hand("L"), r = Hand("R"), a = Hand("A"), b = Hand("B");
    const auto headset = std::make_shared<SB::VR::ITrackedDevice>("headset", 0);
    // A hand passed in wins over the list, and an open place is filled from the list, passing over
    // the headset. With l and r listed and only r given, r is primary and l is found as secondary.
    // With r alone, secondary stays null, since the primary is not used twice. With no list and
    // only l given, primary stays null: the left hand is not promoted.
    const struct
    {
        SB::VR::TrackedDeviceList list;
        SB::VR::IControllerPtr left, right, primary, secondary, leftDevice, rightDevice;
    } cases[] = {
        {{l, r}, nullptr, r, r, l, l, r},
        {{headset, a, b}, nullptr, nullptr, a, b, b, a},
        {{a, b}, l, r, r, l, l, r},
        {{}, l, nullptr, nullptr, l, l, nullptr},
        {{r}, nullptr, r, r, nullptr, nullptr, r},
    };
    for (const auto& c : cases)
    {
        SB::VR::TrackedDeviceList list = c.list;
        devices.SetDevices(list, c.left, c.right);
        EXPECT_EQ(devices.GetPrimaryDevice(), c.primary);
        EXPECT_EQ(devices.GetSecondaryDevice(), c.secondary);
        EXPECT_EQ(devices.GetLeftDevice(), c.leftDevice);
        EXPECT_EQ(devices.GetRightDevice(), c.rightDevice);
    }
    // Its own list given back is kept.
    SB::VR::TrackedDeviceList list{l, r};
    devices.SetDevices(list, nullptr, nullptr);
    // The argument is the component's own list, which the const_cast makes passable. Clearing the
    // stored list before copying from the argument would empty both, and the size would be 0
    // instead of 2.
    devices.SetDevices(const_cast<SB::VR::TrackedDeviceList&>(devices.GetDevices()), nullptr, nullptr);
    EXPECT_EQ(devices.GetDevices().size(), 2u);
}

class ToolMenuHandlerTest : public LvTest::EngineGLTest
{
protected:
    void TearDown() override
    {
        ReleaseCaches();
        LvTest::EngineGLTest::TearDown();
    }
};

TEST_F(ToolMenuHandlerTest, PaletteDetachedPanelAndChannels)
{
    ToolchainTool tool(nullptr, "tool");
    LvTest::PanelHandler& handler = *tool.AddComponent<LvTest::PanelHandler>();
    EXPECT_EQ(handler.GetColorNames(),
              (std::vector<std::string>{"Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet"}));
    const std::vector<glm::vec4> colours = handler.GetColors();
    ASSERT_EQ(colours.size(), 7u);
    EXPECT_EQ(colours[1], glm::vec4(215.0f / 255.0f, 120.0f / 255.0f, 60.0f / 255.0f, 1.0f));
    EXPECT_EQ(colours[6], glm::vec4(140.0f / 255.0f, 80.0f / 255.0f, 215.0f / 255.0f, 1.0f));
    EXPECT_TRUE(handler.IsInactive());

    std::unique_ptr<SB::GUIElement> detached(handler.CreateDetachedMenu());
    EXPECT_NE(detached, nullptr);
    EXPECT_EQ(handler.m_menu, nullptr) << "the detached panel is not the handler's";

    // The mask is a sum of single bits: 32 for the wrist, 1 for the application, and 8 for the
    // right or 16 for the left hand. Wrist, application and right give 32 + 1 + 8 = 41; with the
    // left hand it is 32 + 1 + 16 = 49.
    const struct
    {
        bool wrist, application, right;
        int mask;
    } cases[] = {{true, true, true, 41}, {true, true, false, 49}, {false, false, true, 8}, {false, true, false, 17}};
    for (const auto& c : cases)
    {
        handler.wrist = c.wrist;
        handler.application = c.application;
        EXPECT_EQ(handler.ChannelMask(c.right), c.mask);
    }

    // Registered, it receives its channel's actions; suspended, it stays registered and hears
    // nothing.
    struct Listening : LvTest::PanelHandler
    {
        using PanelHandler::PanelHandler;
        void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override { heard.push_back(event.action); }
        std::vector<std::string> heard;
    };
    SB::EventManager events;
    // Handler classes share one role, so this replaces the PanelHandler added above and destroys
    // it. The reference handler must not be used from here on.
    Listening& listening = *tool.AddComponent<Listening>();
    listening.RegisterReceivers(events, false);
    SB::BasicEvents::GUIAction action;
    action.action = "left";
    events.Send(action, 16);
    action.action = "right";
    events.Send(action, 8);
    listening.SetSuspended(true);
    action.action = "suspended";
    events.Send(action, 16);
    // Read before the table is cleared, because listening refers to a component that is destroyed
    // by the next statement.
    EXPECT_EQ(listening.heard, (std::vector<std::string>{"left"}));
    tool.m_components.clear(); // the receivers unregister themselves
    // Sent once more with no receiver left: an entry still registered would make the event manager
    // call into a destroyed object.
    events.Send(action, 16);
}

TEST(ToolComponent, PointerTipIsSevenCentimetresAlongMinusZ)
{
    ToolchainTool tool(nullptr, "tool");
    DefaultToolDevices& component = *tool.AddComponent<DefaultToolDevices>();
    EXPECT_EQ(component.GetPointerPosition(nullptr), glm::vec3(0.0f));
    auto hand = std::make_shared<SB::VR::PoseController>("hand", 0);
    hand->SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
    // Turned 90 degrees about y: its z axis is the x axis.
    hand->SetOrientation(glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f)));
    // The turn takes the z axis (0, 0, 1) to (1, 0, 0), so 0.07 along minus z becomes 0.07 along
    // minus x. From (1, 2, 3) the tip is at (0.93, 2, 3).
    const glm::vec3 tip = component.GetPointerPosition(hand);
    EXPECT_NEAR(tip.x, 1.0f - 0.07f, 1e-6f);
    EXPECT_NEAR(tip.y, 2.0f, 1e-6f);
    EXPECT_NEAR(tip.z, 3.0f, 1e-6f);
    EXPECT_EQ(component.GetPointerPositionInProject(hand), glm::vec3(0.0f)) << "no project";
}

TEST(RadialMenuComponent, SectionsLabelsAndCallbacks)
{
    ToolchainTool tool(nullptr, "tool");
    RadialMenuComponent& menu = *tool.AddComponent<RadialMenuComponent>();
    // Suffixes are matched exactly, including case: "_Up" and the empty suffix match nothing and
    // give 5, one past the last section.
    const struct
    {
        const char* suffix;
        int section;
    } suffixes[] = {{"_up", 0}, {"_down", 1}, {"_left", 2}, {"_right", 3}, {"_center", 4}, {"_Up", 5}, {"", 5}};
    for (const auto& s : suffixes)
        EXPECT_EQ(RadialMenuComponent::GetSectionIndex(s.suffix), s.section) << s.suffix;
    menu.SetButtonLabel(2, "Undo");
    EXPECT_EQ(menu.GetButtonLabel(2), "Undo");
    EXPECT_EQ(menu.GetButtonLabel(3), "");
    EXPECT_FALSE(menu.ComputeActiveSections());
    menu.SetButtonCallback(1, 2, [] {});
    menu.SetButtonCallback(3, 7, [] {}); // no such kind: nothing stored
    EXPECT_TRUE(menu.ComputeActiveSections());
    // The mask has one bit per section, so a callback on section 1 gives 1 << 1 = 2. Had the call
    // with kind 7 been stored for section 3, the mask would be 2 + 8 = 10.
    EXPECT_EQ(menu.GetActiveSections(false), 2u);
    // A null callback removes the stored one. The result of ComputeActiveSections tells whether
    // any section is active, not whether something changed: here the mask goes from 2 to 0 and the
    // result is false.
    menu.SetButtonCallback(1, 2, nullptr);
    EXPECT_FALSE(menu.ComputeActiveSections());
    EXPECT_EQ(menu.GetCurrentSection(), RadialMenuComponent::SECTION_NONE);
}

} // namespace
