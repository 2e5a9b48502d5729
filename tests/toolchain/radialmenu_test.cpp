// The radial menu of a hand in a real engine with the scripted headset: opening where the
// hand is, sections under the hand 0.1 away with a pulse each, select, leave and enter
// callbacks, closing by reach, by a second press and by the trigger, the guide lines, what the
// peers receive of each hand's menu, and the icons and the highlight in the drawn panel.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../menustates/sentstate.h"
#include "configsettings/configmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "glcontext.h"
#include "menustates/mainmenustate.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbtexture/texture.h"
#include "statesync/worldstate.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "toolchainengine.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{

class RadialMenuTest : public LvTest::ToolchainEngineTest
{
protected:
    void SetUp() override
    {
        LvTest::ToolchainEngineTest::SetUp();
        // Poses arrive unsmoothed, as set.
        ConfigManager::m_variables.SetFloatVariable("controllerSmoothing", 1.0f);
        ArriveHands();
        m_world = m_core->GetVRWorldTransform();
        m_world->SetHeadPosition(glm::vec3(0.0f, -1.0f, 1.6f));
        m_hand = m_device->GetHand(true);
        m_core->GetVirtualDisplay()->SetControllers(m_hand, m_device->GetHand(false));
        m_tool = std::make_unique<ToolchainTool>(m_core.get(), "probe");
        m_tool->m_controller = m_hand;
        m_tool->m_isRightHand = true;
        m_radial = m_tool->AddComponent<RadialMenuComponent>();
        m_home = Scene();
    }
    void TearDown() override
    {
        m_core->GetVirtualDisplay()->SetViewVisible(5, false);
        m_tool.reset();
        LvTest::ToolchainEngineTest::TearDown();
    }
    glm::vec3 Scene() const { return m_world->TransformPoint(m_hand->GetPosition()); }
    // Puts the hand at a scene point (the controller is driven directly, between frames).
    void MoveTo(const glm::vec3& scene) { m_hand->SetPosition(m_world->InverseTransformPoint(scene)); }
    bool Press(int button) { return m_radial->OnButtonPress(m_hand, nullptr, button); }
    bool Release(int button) { return m_radial->OnButtonUnpress(m_hand, nullptr, button); }
    size_t Pulses() const { return m_device->GetHapticLog().size(); }
    void Journal(int section, const std::string& name)
    {
        for (int kind = 0; kind < 4; ++kind)
            m_radial->SetButtonCallback(section, kind, [this, name, kind] {
                static const char* const kinds[] = {"enter ", "leave ", "select ", "current "};
                m_journal.push_back(kinds[kind] + name);
            });
    }
    // The journal without the every-frame entries.
    std::vector<std::string> Events() const
    {
        std::vector<std::string> events;
        for (const std::string& entry : m_journal)
            if (entry.rfind("current ", 0) != 0)
                events.push_back(entry);
        return events;
    }

    SB::VRWorldTransform* m_world = nullptr;
    SB::VR::IControllerPtr m_hand;
    std::unique_ptr<ToolchainTool> m_tool;
    RadialMenuComponent* m_radial = nullptr;
    glm::vec3 m_home{0.0f};
    std::vector<std::string> m_journal;
};

} // namespace

TEST_F(RadialMenuTest, WithoutCallbacksThePressNeitherOpensNorIsConsumed)
{
    EXPECT_FALSE(Press(3));
    EXPECT_FALSE(m_radial->IsOpen());
    // An empty callback erases the only one again.
    m_radial->SetButtonCallback(0, RadialMenuComponent::ON_SELECT, [] {});
    m_radial->SetButtonCallback(0, RadialMenuComponent::ON_SELECT, nullptr);
    EXPECT_FALSE(Press(3));
    EXPECT_FALSE(m_radial->IsOpen());
    // In demo mode nothing opens.
    Journal(0, "up");
    ConfigManager::m_variables.SetBoolVariable("demoMode", true);
    EXPECT_FALSE(Press(3));
    EXPECT_FALSE(m_radial->IsOpen());
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
}

TEST_F(RadialMenuTest, MovingIntoSectionsAndSelectingWithTheTouchpad)
{
    Journal(0, "up");
    Journal(3, "right");
    EXPECT_FALSE(Press(3));
    ASSERT_TRUE(m_radial->IsOpen());
    // The frame faces the head: Y up, Z towards the head in the floor plane, X across.
    const glm::mat4 frame = m_radial->GetFrame();
    EXPECT_EQ(glm::vec3(frame[1]), glm::vec3(0, 0, 1));
    const glm::vec3 toHead = m_world->GetWorldHeadPosition() - m_home;
    EXPECT_NEAR(glm::dot(glm::vec3(frame[2]), glm::normalize(glm::vec3(toHead.x, toHead.y, 0.0f))), 1.0f, 1e-5f);
    EXPECT_EQ(m_core->GetVirtualDisplay()->GetRadialTransform(true)[3], glm::vec4(m_home, 1.0f));

    m_radial->Update(0.02f);
    EXPECT_EQ(m_radial->GetCurrentSection(), RadialMenuComponent::SECTION_CENTER);
    const size_t pulses = Pulses();
    MoveTo(m_home + glm::vec3(0.0f, 0.0f, 0.1f));
    m_radial->Update(0.02f);
    EXPECT_EQ(m_radial->GetCurrentSection(), RadialMenuComponent::SECTION_UP);
    EXPECT_EQ(Pulses(), pulses + 1);
    // From the up sphere straight into the right one: one pulse, leave and enter together.
    MoveTo(m_home + 0.1f * glm::vec3(frame[0]));
    m_radial->Update(0.02f);
    EXPECT_EQ(m_radial->GetCurrentSection(), RadialMenuComponent::SECTION_RIGHT);
    EXPECT_EQ(Pulses(), pulses + 2);
    EXPECT_TRUE(Release(3));
    EXPECT_FALSE(m_radial->IsOpen());
    EXPECT_EQ(m_radial->GetCurrentSection(), RadialMenuComponent::SECTION_NONE);
    const std::vector<std::string> expected = {"enter up", "leave up", "enter right", "select right"};
    EXPECT_EQ(Events(), expected);
}

TEST_F(RadialMenuTest, APressAndReleaseInTheCentreKeepsItOpenASecondOneClosesIt)
{
    Journal(1, "down");
    Press(3);
    m_radial->Update(0.02f);
    EXPECT_TRUE(Release(3));
    EXPECT_TRUE(m_radial->IsOpen());
    m_radial->Update(0.02f);
    EXPECT_EQ(m_radial->GetCurrentSection(), RadialMenuComponent::SECTION_CENTER);
    Press(3);
    EXPECT_TRUE(Release(3));
    EXPECT_FALSE(m_radial->IsOpen());
    EXPECT_TRUE(Events().empty());
}

TEST_F(RadialMenuTest, TheTriggerSelectsAndReachingAwayClosesWithoutSelecting)
{
    Journal(0, "up");
    // A trigger release while closed still places the menu at the hand.
    MoveTo(m_home + glm::vec3(0.05f, 0.0f, 0.0f));
    EXPECT_FALSE(Release(4));
    EXPECT_LT(glm::distance(m_radial->GetCentre(), m_home + glm::vec3(0.05f, 0.0f, 0.0f)), 1e-5f);
    MoveTo(m_home);
    EXPECT_FALSE(Press(4));
    Press(3);
    Release(3);
    // The spheres wake in the first update of an open menu.
    m_radial->Update(0.02f);
    MoveTo(m_home + glm::vec3(0.0f, 0.0f, 0.1f));
    m_radial->Update(0.02f);
    EXPECT_TRUE(Press(4));
    EXPECT_TRUE(Release(4));
    EXPECT_FALSE(m_radial->IsOpen());
    EXPECT_EQ(Events(), (std::vector<std::string>{"enter up", "select up"}));

    MoveTo(m_home);
    Press(3);
    Release(3);
    m_radial->Update(0.02f);
    m_journal.clear();
    MoveTo(m_home + glm::vec3(0.6f, 0.0f, 0.0f));
    m_radial->Update(0.02f);
    EXPECT_FALSE(m_radial->IsOpen());
    EXPECT_TRUE(Events().empty());
}

TEST_F(RadialMenuTest, GuidesAreDrawnForActiveSectionsAndNothingDegenerate)
{
    Journal(2, "left");
    GeometryRenderer& geometry = *m_core->GetGeometryRenderer();
    Press(3);
    const size_t lines = geometry.GetLines().size();
    // Tip and centre coincide in this frame: that guide has no length and is not drawn; the
    // left section's guide is.
    m_radial->Update(0.02f);
    EXPECT_GT(geometry.GetLines().size(), lines);
    for (const GeometryRenderer::Vertex& vertex : geometry.GetVertices())
        EXPECT_TRUE(std::isfinite(vertex.position.x) && std::isfinite(vertex.position.y) &&
                    std::isfinite(vertex.position.z));
    // With the head straight above the hand the menu keeps the frame it had.
    const glm::mat4 frame = m_radial->GetFrame();
    m_world->SetHeadPosition(m_world->InverseTransformPoint(m_home + glm::vec3(0.0f, 0.0f, 0.5f)));
    Release(4);
    EXPECT_EQ(m_radial->GetFrame(), frame);
}

TEST_F(RadialMenuTest, EachHandPublishesItsOpenFlagAndSectionWhileInARoomOrRecording)
{
    // The left hand's tool beside the right one.
    ToolchainTool leftTool(m_core.get(), "probe");
    leftTool.m_controller = m_device->GetHand(false);
    RadialMenuComponent& left = *leftTool.AddComponent<RadialMenuComponent>();
    left.SetButtonCallback(3, RadialMenuComponent::ON_SELECT, [] {});
    Journal(0, "up");
    MultiplayerClient& client = *m_core->GetMultiplayerClient();
    constexpr int user = 3;
    client.SetUserId(user);
    // What a peer learns after both hands' updates: the open flags and the sections.
    struct Seen
    {
        bool rightOpen, leftOpen;
        int rightSection, leftSection;
        bool operator==(const Seen&) const = default;
    };
    auto peer = [&] {
        m_radial->Update(0.02f);
        left.Update(0.02f);
        StateSync::WorldState state;
        EXPECT_TRUE(LvTest::ApplySentItems(client.TakePendingUpdate(), state));
        const uint32_t bit = 1u << user;
        using Block = StateSync::WorldState::StateBlock;
        return Seen{(state.GetBlockValue<uint32_t>(Block::ARE_RIGHT_RADIAL_MENUS_OPEN) & bit) != 0,
                    (state.GetBlockValue<uint32_t>(Block::ARE_LEFT_RADIAL_MENUS_OPEN) & bit) != 0,
                    state.GetBlockValue<uint8_t>(Block::RIGHT_RADIAL_MENU_SELECTION + user),
                    state.GetBlockValue<uint8_t>(Block::LEFT_RADIAL_MENU_SELECTION + user)};
    };
    client.SetState(MultiplayerClient::STATE_NOT_CONNECTED);
    client.TakePendingUpdate();
    Press(3);
    m_radial->Update(0.02f);
    EXPECT_TRUE(client.TakePendingUpdate().empty()) << "alone and not recording: nothing is sent";

    client.SetState(MultiplayerClient::STATE_RECORDING);
    EXPECT_EQ(peer(), (Seen{true, false, RadialMenuComponent::SECTION_CENTER, RadialMenuComponent::SECTION_NONE}));
    MoveTo(m_home + glm::vec3(0.0f, 0.0f, 0.1f));
    EXPECT_EQ(peer(), (Seen{true, false, RadialMenuComponent::SECTION_UP, RadialMenuComponent::SECTION_NONE}));
    // The right menu closes with its selection, the left one opens.
    Release(3);
    left.OnButtonPress(m_device->GetHand(false), nullptr, 3);
    EXPECT_EQ(peer(), (Seen{false, true, RadialMenuComponent::SECTION_NONE, RadialMenuComponent::SECTION_CENTER}));
    client.SetState(MultiplayerClient::STATE_NOT_CONNECTED);
    m_core->GetVirtualDisplay()->SetViewVisible(4, false);
}

TEST_F(RadialMenuTest, TheDrawnPanelShowsEachSectionsIconAndTintsTheCurrentSection)
{
    // A 4 x 4 icon of pure red.
    SB::TexturePtr red = SB::Texture::Create();
    red->Bind(0);
    const std::vector<uint8_t> texels(4 * 4 * 4, 0);
    std::vector<uint8_t> pixels = texels;
    for (size_t i = 0; i < pixels.size(); i += 4)
        pixels[i] = pixels[i + 3] = 255;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    red->Unbind();
    red->SetSize(4, 4);
    m_radial->SetButtonIcon(RadialMenuComponent::SECTION_UP, red);
    // No icon: the clear fallback shows the section's own colour.
    m_radial->SetButtonIcon(RadialMenuComponent::SECTION_DOWN, nullptr);
    Journal(0, "up");
    Journal(1, "down");

    MenuStateMachine& menus = *m_core->GetMenuStateMachine();
    menus.PushState<MainMenuState>();
    Press(3);
    ASSERT_TRUE(m_radial->IsOpen());
    m_radial->Update(0.02f); // the spheres wake
    MoveTo(m_home - glm::vec3(0.0f, 0.0f, 0.1f));
    m_radial->Update(0.02f);
    ASSERT_EQ(m_radial->GetCurrentSection(), RadialMenuComponent::SECTION_DOWN);
    menus.Update(0.016f);
    // The GL state of the application's GUI pass.
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    glDisable(GL_DEPTH_TEST);
    menus.PreDrawGUI();
    const SB::FBO* view = m_core->GetVirtualDisplay()->GetFrameBuffer(5);
    ASSERT_NE(view, nullptr);
    int width = 0, height = 0;
    view->GetSize(width, height);
    const std::vector<uint8_t> image = ReadPixels(view->GetFramebuffer(), width, height);
    // Fractions of the panel from its top left corner (GL reads bottom row first).
    auto at = [&](float x, float y) {
        const size_t i = 4 * (size_t(int((1.0f - y) * float(height))) * size_t(width) + size_t(int(x * float(width))));
        return glm::ivec3(image[i], image[i + 1], image[i + 2]);
    };
    const glm::ivec3 upIcon = at(0.5f, 0.15f);
    EXPECT_GT(upIcon.r, 200);
    EXPECT_LT(upIcon.g, 40);
    EXPECT_LT(upIcon.b, 40);
    // The current section (down) in the accent colour, through its clear icon and at its border
    // alike; the others in grey. (The panel's colours are sRGB; the view holds them linear.)
    const auto linear = [](const glm::vec4& srgb) { return 255.0f * glm::pow(glm::vec3(srgb), glm::vec3(2.2f)); };
    const glm::vec3 accent = linear(GUILoader::GetInstance().GetColorVariable("AccentSolid"));
    const glm::vec3 grey = linear(glm::vec4(0.15686275f));
    for (const glm::ivec3 pixel : {at(0.5f, 0.85f), at(0.5f, 0.71f)})
        EXPECT_LT(glm::distance(glm::vec3(pixel), accent), 8.0f) << pixel.r << "," << pixel.g << "," << pixel.b;
    for (const glm::ivec3 pixel : {at(0.5f, 0.01f), at(0.5f, 0.5f), at(0.01f, 0.5f)})
        EXPECT_LT(glm::distance(glm::vec3(pixel), grey), 8.0f) << pixel.r << "," << pixel.g << "," << pixel.b;
    menus.PopAll();
}

TEST(RadialMenuSections, SuffixesNameSectionsExactly)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"_up", 0}, {"_down", 1}, {"_left", 2}, {"_right", 3}, {"_center", 4}, {"_Up", 5}, {"", 5}, {"_centre", 5}};
    for (const auto& [suffix, section] : cases)
        EXPECT_EQ(RadialMenuComponent::GetSectionIndex(suffix), section) << suffix;
}
