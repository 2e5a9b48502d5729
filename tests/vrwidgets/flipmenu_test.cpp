// The flip menu: the flip limit and the items' growth, disabled while the other hand holds
// something and on the desktop, the items' toggles (saved settings, hand symbol, podium,
// microphone colours), unknown item names, and the wrist anchor that the scripted wrist turns.

#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "interactiveobject/interactiveobject.h"
#include "multiplayer/multiplayerclient.h"
#include "primativemeshrenderer/primativemeshrenderer.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbvr/controller.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/toolchain.h"
#include "vrwidgets/flipmenu.h"
#include "vrwidgets/podium.h"
#include "vrwidgets/wristwatch.h"
#include "widgetcore.h"

namespace
{

const glm::vec3 AMBER(0.87f, 0.70f, 0.34f);
const glm::vec3 GREY(0.235f, 0.235f, 0.235f);

class FlipMenuTest : public LvTest::WidgetCoreTest
{
protected:
    void SetUp() override
    {
        LvTest::WidgetCoreTest::SetUp();
        // The eye looks along -z of the scene: its z axis is (0, 0, 1).
        m_core->GetVRWorldTransform()->SetEyeMatrix(glm::mat4(1.0f));
    }
    FlipMenu& Menu() { return *m_core->GetFlipMenu(); }
    // A watch rotation whose hand frame's second axis makes d with the eye's z axis.
    static glm::mat4 WristFacing(float d)
    {
        // The hand frame's second axis is minus the watch's first axis.
        const float angle = 3.14159265f - std::asin(d);
        return glm::translate(glm::mat4(1.0f), glm::vec3(0.2f, 0.3f, 1.1f)) *
               glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0.0f, 1.0f, 0.0f));
    }
    void Press(const char* item) { Menu().GetItem(item)->m_sphere->m_onGrab(); }
    bool NodeVisible(const char* item, const char* node)
    {
        return Menu().GetItem(item)->m_model->FindChild(node)->IsVisible();
    }
};

} // namespace

TEST_F(FlipMenuTest, FlipsPastTheLimitAndGrows)
{
    EnterHeadset();
    const struct
    {
        float d;
        bool flipped;
        float size;
    } cases[] = {{0.5f, false, 0.0f}, {0.7999f, false, 0.0f}, {0.8001f, true, 0.001f},
                 {0.85f, true, 0.5f}, {0.9f, true, 1.0f},     {1.0f, true, 1.0f}};
    for (const auto& c : cases)
    {
        Menu().SetTransform(WristFacing(c.d));
        Menu().Update(0.016f);
        EXPECT_NEAR(Menu().GetFlipValue(), c.d, 1e-5f);
        EXPECT_EQ(Menu().GetIsFlipped(), c.flipped) << c.d;
        if (c.flipped)
        {
            EXPECT_NEAR(glm::length(glm::vec3(Menu().GetItem("Podium")->m_modelMatrix[0])), c.size, 2e-4f) << c.d;
        }
        // The spheres follow the previous frame's flip.
        Menu().Update(0.016f);
        EXPECT_EQ(Menu().GetItem("Mute")->m_sphere->m_isEnabled, c.flipped) << c.d;
    }
    // Shown: four spheres queued, amber or grey, at the items' places around the hand.
    PrimativeMeshRenderer& spheres = *m_core->GetInstancedMeshRenderer();
    spheres.Clear();
    SB::SceneRenderer renderer;
    Menu().NonGUIDraw(&renderer);
    EXPECT_EQ(spheres.GetTransforms().size(), 4u);
    const glm::vec3 podium(Menu().GetItem("Podium")->m_modelMatrix[3]);
    const glm::vec3 grab(Menu().GetItem("GrabMove")->m_modelMatrix[3]);
    EXPECT_NEAR(glm::length(podium - grab), 0.2f, 1e-5f);
}

TEST_F(FlipMenuTest, DisabledOrOnTheDesktopNeverShows)
{
    Menu().SetTransform(WristFacing(1.0f));
    Menu().Update(0.016f);
    EXPECT_FALSE(Menu().GetIsFlipped()) << "desktop";

    EnterHeadset();
    Menu().SetEnabled(false);
    Menu().Update(0.016f);
    Menu().Update(0.016f);
    EXPECT_FALSE(Menu().GetIsFlipped());
    EXPECT_FALSE(Menu().GetItem("GrabMove")->m_sphere->m_isEnabled);
    m_core->GetInstancedMeshRenderer()->Clear();
    SB::SceneRenderer renderer;
    Menu().NonGUIDraw(&renderer);
    EXPECT_TRUE(m_core->GetInstancedMeshRenderer()->GetTransforms().empty());

    Menu().SetEnabled(true);
    Menu().Update(0.016f);
    EXPECT_TRUE(Menu().GetIsFlipped());
}

TEST_F(FlipMenuTest, ItemsToggleTheirSettings)
{
    ConfigManager::SetBoolVariable("grabMove", false);
    Menu().Init();
    EXPECT_TRUE(NodeVisible("GrabMove", "Open"));
    EXPECT_FALSE(NodeVisible("GrabMove", "Closed"));
    for (bool expected : {true, false})
    {
        Press("GrabMove");
        EXPECT_EQ(ConfigManager::GetBoolVariable("grabMove"), expected);
        EXPECT_EQ(Menu().GetItem("GrabMove")->m_colour, expected ? AMBER : GREY);
        EXPECT_EQ(NodeVisible("GrabMove", "Closed"), expected);
        EXPECT_EQ(NodeVisible("GrabMove", "Open"), !expected);
        // Saved: a reload of the user's configuration gives the same value.
        ConfigManager::m_variables.SetBoolVariable("grabMove", !expected);
        ConfigManager::LoadConfig();
        EXPECT_EQ(ConfigManager::GetBoolVariable("grabMove"), expected);
    }

    // Microphone: red while muted, grey (not amber) when not.
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    Press("Mute");
    EXPECT_TRUE(m_core->GetMultiplayerClient()->GetIsMuted());
    EXPECT_EQ(Menu().GetItem("Mute")->m_colour, glm::vec3(1.0f, 0.0f, 0.0f));
    Press("Mute");
    EXPECT_FALSE(m_core->GetMultiplayerClient()->GetIsMuted());
    EXPECT_EQ(Menu().GetItem("Mute")->m_colour, GREY);
    ConfigManager::m_variables.SetBoolVariable("demoMode", true);
    Press("Mute");
    EXPECT_FALSE(m_core->GetMultiplayerClient()->GetIsMuted()) << "demo mode";
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);

    // "cutMesh" changed elsewhere recolours the item in the next update.
    ConfigManager::m_variables.SetBoolVariable("cutMesh", true);
    Menu().Update(0.016f);
    EXPECT_EQ(Menu().GetItem("CutSurfaces")->m_colour, AMBER);
    Press("CutSurfaces");
    EXPECT_FALSE(ConfigManager::GetBoolVariable("cutMesh"));

    // The podium shown and hidden; the podium keeps the item in step; unknown names are ignored.
    Press("Podium");
    EXPECT_TRUE(m_core->GetPodium()->GetIsVisible());
    EXPECT_TRUE(Menu().GetItem("Podium")->GetState());
    Menu().SetItemState("Podium", false);
    EXPECT_EQ(Menu().GetItem("Podium")->m_colour, GREY);
    Menu().SetItemState("Teleprompter", true);
    EXPECT_EQ(Menu().GetItem("Teleprompter"), nullptr);
}

TEST_F(FlipMenuTest, TheScriptedWristTurnsTheMenuThroughTheWatch)
{
    EnterHeadset();
    ConfigManager::m_variables.SetBoolVariable("isPrimaryWristHand", true);
    auto toolchain = std::make_shared<Toolchain>(m_core.get());
    toolchain->Init();
    SB::VR::TrackedDeviceList devices;
    // The left hand turned so that its frame faces the eye, then turned away.
    const struct
    {
        float yawPitchRoll[3];
        bool flipped;
    } poses[] = {{{0.0f, 0.0f, -90.0f}, true}, {{0.0f, 0.0f, 90.0f}, false}, {{0.0f, 0.0f, -60.0f}, true}};
    for (const auto& pose : poses)
    {
        m_device->SetHandPose(false, glm::vec3(-0.2f, 1.0f, -0.3f),
                              ScriptedDevice::OrientationFromAngles(
                                  glm::vec3(pose.yawPitchRoll[0], pose.yawPitchRoll[1], pose.yawPitchRoll[2])));
        m_device->Update(0.016f);
        toolchain->OnDevicesChanged(devices, m_device->GetHand(false), m_device->GetHand(true));
        toolchain->UpdateWristAnchor(m_core.get());
        Menu().Update(0.016f);
        EXPECT_EQ(Menu().GetIsFlipped(), pose.flipped) << pose.yawPitchRoll[2] << " d " << Menu().GetFlipValue();
    }
    // The watch sits at the wrist pose carried into the scene (type 3: no offset).
    const glm::vec3 expected =
        m_core->GetVRWorldTransform()->TransformPoint(m_device->GetHand(false)->GetPosition());
    EXPECT_NEAR(glm::length(glm::vec3(m_core->GetWristwatch()->GetTransform()[3]) - expected), 0.0f, 1e-5f);

    // The defaults again after another tool: "CutplaneTool" then "transformTool".
    toolchain->SetLeftHandTool(toolchain->GetToolFactory().GetTool("CutplaneTool"));
    EXPECT_EQ(toolchain->GetSelectedTool(false), "CutplaneTool");
    toolchain->ResetToDefaultTools();
    EXPECT_EQ(toolchain->GetSelectedTool(false), "transformTool");
    EXPECT_EQ(toolchain->GetPreviousToolName(false), "CutplaneTool");
}
