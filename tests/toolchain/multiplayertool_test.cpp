// The room tool in a real engine on a real room: a room server and a second session client
// on 127.0.0.1 (inside a network namespace of the test's own, for the server's fixed ports),
// the engine's own client, the tool driven through the scripted device's trigger, the radial
// menu and the panel. What the tool publishes is read from the second client's copy of the
// room; what the panel lists comes from the room.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "collabtooltesting.h"
#include "configsettings/configmanager.h"
#include "datalibraries/supplementalfilemanager.h"
#include "datalibraries/supplementallibrary.h"
#include "vrwidgets/confirmationprompt.h"
#include "interactiveobject/interactiveobject.h"
#include "multiplayer/multiplayerserver.h"
#include "netnamespace.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/sbvr/vrscript.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchain/components/multiplayertool/multiplayertoollogic.h"
#include "toolchain/components/multiplayertool/multiplayertoolmenuhandler.h"
#include "vrwidgets/confettimanager.h"
#include "watchdog.h"

namespace
{

using WSBlock = StateSync::WorldState::StateBlock;
using Radial = RadialMenuComponent;
constexpr int TRIGGER = 4;

class MultiplayerToolTest : public LvTest::CollabToolTest
{
protected:
    void SetUp() override
    {
        CollabToolTest::SetUp();
        Select(true, "MultiplayerTool");
        m_peerState.Reset();
    }
    void TearDown() override
    {
        m_peer.Disconnect();
        m_peer.Deinit();
        Client().Disconnect();
        Client().Deinit();
        m_server.Stop();
        CollabToolTest::TearDown();
    }
    MultiplayerClient& Client() { return *m_core->GetMultiplayerClient(); }
    // Runs the server, connects the engine and the peer. Clients publish the name and colour
    // of the process's settings: both users of this process are "Ada" in light blue.
    void JoinRoom()
    {
        ConfigManager::m_variables.SetStringVariable("avatarName", "Ada");
        ConfigManager::m_variables.SetIntVariable("avatarColorARGB", int(0xFF20A0E0));
        ASSERT_TRUE(m_server.Run("Lab"));
        ServerInfo room;
        room.address = 0x7f000001;
        room.name = "Lab";
        Client().Init();
        Client().Connect(room, "");
        m_peer.Init();
        m_peer.Connect(room, "");
        ASSERT_TRUE(Until([&] { return Client().GetUserId() > 0 && m_peer.GetUserId() > 0; }));
        ASSERT_TRUE(Until([&] { return Rows().size() == 1 && RowText("username") == "Ada"; }))
            << Rows().size() << " rows, first " << RowText("username") << "; slots " << Client().GetClientSlots()
            << " state " << Client().GetState() << " own " << Client().GetUserId() << " peer " << m_peer.GetUserId() << " names " << [&] {
                   std::vector<std::string> n;
                   m_core->GetWorldState()->GetSection(StateSync::WorldState::SECTION_USER_NAMES, n);
                   std::vector<std::string> p;
                   m_peerState.GetSection(StateSync::WorldState::SECTION_USER_NAMES, p);
                   return ::testing::PrintToString(n) + " / peer's " + ::testing::PrintToString(p);
               }();
    }
    // Engine frames and peer updates until the condition holds (bounded).
    bool Until(const std::function<bool()>& condition, int frames = 1500)
    {
        for (int i = 0; i < frames; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            Frames(1, 0.01f);
            m_peer.Update(0.01f);
            if (condition())
                return true;
        }
        return false;
    }
    MultiplayerToolMenuHandler& Panel() { return *Component<MultiplayerToolMenuHandler>(true); }
    SB::GUIElement* Find(const std::string& name) { return Panel().m_menu->FindChild(name); }
    std::vector<SB::GUIElement*> Rows()
    {
        auto* scroll = dynamic_cast<SB::ScrollWindow*>(Find("user_volumes_scrollwindow"));
        return scroll != nullptr ? scroll->GetChildren() : std::vector<SB::GUIElement*>();
    }
    std::string RowText(const std::string& element)
    {
        const std::vector<SB::GUIElement*> rows = Rows();
        auto* label = rows.empty() ? nullptr : dynamic_cast<SB::Label*>(rows[0]->FindChild(element));
        return label != nullptr ? label->m_text : "";
    }
    // A block value of the engine's slot in the peer's copy of the room.
    template <typename T> T PeerSees(uint32_t offset) { return m_peerState.GetBlockValue<T>(offset); }

    MultiplayerServer m_server;
    StateSync::WorldState m_peerState;
    MultiplayerClient m_peer{&m_peerState};
};

TEST_F(MultiplayerToolTest, UnavailableUntilConnectedThenListsThePeerAndPublishesToIt)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(std::chrono::seconds(120));
    auto& logic = *Component<MultiplayerToolLogic>(true);
    EXPECT_TRUE(logic.IsUnavailable());
    ASSERT_NO_FATAL_FAILURE(JoinRoom());
    EXPECT_FALSE(logic.IsUnavailable());

    // The peer's row: name, colour, gain, teleport argument.
    const int peer = m_peer.GetUserId();
    const int own = Client().GetUserId();
    char gain[16];
    std::snprintf(gain, sizeof(gain), "%.1fx", double(m_core->GetAudioScene()->GetUserGain(peer)));
    EXPECT_EQ(RowText("user_volume_value_" + std::to_string(peer)), gain) << "the voice's gain as it is";
    const glm::vec4 colour = Rows()[0]->FindChild("user_color")->GetProxy().GetColor();
    SB::GUIElement probe; // the proxy keeps colours in its own form: compare like with like
    probe.GetProxy().SetColor(glm::vec4(0x20, 0xA0, 0xE0, 255) / 255.0f);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(colour[c], probe.GetProxy().GetColor()[c], 1e-4f) << c;

    // Volume 0 shows the row's mute icon; moving away hides it again.
    PanelAction(true, "user_volume", std::to_string(peer), 0.0f, true);
    EXPECT_TRUE(Find("mute_icon_" + std::to_string(peer))->m_visible);
    EXPECT_EQ(m_core->GetAudioScene()->GetUserGain(peer), 0.0f);
    PanelAction(true, "user_volume", std::to_string(peer), 0.5f);
    EXPECT_FALSE(Find("mute_icon_" + std::to_string(peer))->m_visible);
    EXPECT_EQ(RowText("user_volume_value_" + std::to_string(peer)), "0.5x");

    // Party mode, from the radial menu's up section.
    EXPECT_EQ(Radial(true).GetButtonLabel(Radial::SECTION_UP), "Party Mode");
    ASSERT_TRUE(ChooseSection(true, Radial::SECTION_UP));
    EXPECT_TRUE(Until([&] { return PeerSees<double>(WSBlock::PARTY_MODE) > 0.0; }));

    // Confetti while the trigger is held streams at the peer from this user's right hand.
    const uint32_t confetti = WSBlock::CONFETTI + 16u * uint32_t(own);
    m_device->SetButton(true, TRIGGER, SB::VR::VRScriptCommand::PRESS);
    EXPECT_TRUE(Until([&] { return PeerSees<double>(confetti) > 0.0 && PeerSees<bool>(confetti + 8); }));
    EXPECT_EQ(m_core->GetConfettiManager()->GetSource(), m_device->GetHand(true));
    m_device->SetButton(true, TRIGGER, SB::VR::VRScriptCommand::RELEASE);
    EXPECT_TRUE(Until([&] { return PeerSees<double>(confetti) == 0.0; }));
    EXPECT_EQ(m_core->GetConfettiManager()->GetSource(), nullptr);

    // Emotions: a known name and one outside the list.
    PanelAction(true, "emotion", "happy");
    EXPECT_EQ(ConfigManager::GetIntVariable("avatarEmotion"), 1);
    EXPECT_TRUE(Until([&] { return PeerSees<uint8_t>(WSBlock::USER_EMOTIONS + uint32_t(own)) == 1; }));
    PanelAction(true, "emotion", "grumpy");
    EXPECT_EQ(ConfigManager::GetIntVariable("avatarEmotion"), 0);
    EXPECT_TRUE(Until([&] { return PeerSees<uint8_t>(WSBlock::USER_EMOTIONS + uint32_t(own)) == 0; }));

    // Mirror mode with the conference table and ten chairs.
    PanelAction(true, "enable_mirror_mode", "", 0.0f, false, true);
    EXPECT_TRUE(Until([&] { return m_peerState.GetIsMirrorModeEnabled() && PeerSees<uint8_t>(WSBlock::CHAIR_COUNT) == 10; }));
    EXPECT_TRUE(Until([&] { return Client().GetState() == 2 && m_core->GetWorldState()->GetIsMirrorModeEnabled(); }));
}

TEST_F(MultiplayerToolTest, OnlyARoomWithoutTeacherGetsOneAndOnlyTheTeacherResetsIt)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(std::chrono::seconds(120));
    ASSERT_NO_FATAL_FAILURE(JoinRoom());
    const int own = Client().GetUserId();
    EXPECT_TRUE(dynamic_cast<SB::Button*>(Find("set_teacher_button"))->IsInteractive());
    PanelAction(true, "set_teacher");
    EXPECT_TRUE(Until([&] { return (PeerSees<uint16_t>(WSBlock::NARRATION_MENU_STATE) >> 8) == own; }));
    EXPECT_TRUE(Until([&] { return !dynamic_cast<SB::Button*>(Find("set_teacher_button"))->IsInteractive(); }));
    EXPECT_TRUE(dynamic_cast<SB::Button*>(Find("reset_teacher_button"))->IsInteractive());

    PanelAction(true, "reset_teacher");
    EXPECT_TRUE(Until([&] { return PeerSees<uint16_t>(WSBlock::NARRATION_MENU_STATE) == 0; }));
    EXPECT_TRUE(Until([&] { return dynamic_cast<SB::Button*>(Find("set_teacher_button"))->IsInteractive(); }));
    EXPECT_FALSE(dynamic_cast<SB::Button*>(Find("reset_teacher_button"))->IsInteractive());

    // Leaving empties the list and makes the tool unavailable.
    PanelAction(true, "disconnect_multiplayer");
    EXPECT_EQ(Client().GetState(), MultiplayerClient::STATE_NOT_CONNECTED);
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(Component<MultiplayerToolLogic>(true)->IsUnavailable());
    PanelAction(true, "disconnect_multiplayer"); // not in a room: nothing
}

TEST_F(MultiplayerToolTest, TeleportStandsAtThePeersHeadLookingItsWay)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(std::chrono::seconds(120));
    ASSERT_NO_FATAL_FAILURE(JoinRoom());
    // The peer's head at (2, 3, 1.7) looking along +x (its third axis is -x).
    const glm::mat4 head(glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(-1, 0, 0, 0), glm::vec4(2, 3, 1.7f, 1));
    m_peer.UpdateHeadTransform(head);
    const int peer = m_peer.GetUserId();
    ASSERT_TRUE(Until([&] {
        return m_core->GetWorldState()->GetBlockValue<glm::mat4>(WSBlock::HEAD_TRANSFORMS + 64u * uint32_t(peer)) == head;
    }));
    SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    // The own eye looks along -y (its third axis is +y), standing at (0.3, -0.2, 1.6).
    world.SetEyeMatrix(glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, 1, 0, 0),
                                 glm::vec4(0.3f, -0.2f, 1.6f, 1)));
    world.SetHeadPosition(glm::vec3(0.3f, -0.2f, 1.6f));
    PanelAction(true, "teleport_to", std::to_string(peer));
    const glm::vec3 standing = world.GetWorldHeadPosition();
    EXPECT_NEAR(standing.x, 2.0f, 1e-4f);
    EXPECT_NEAR(standing.y, 3.0f, 1e-4f);
    EXPECT_NEAR(standing.z, 1.7f, 1e-4f);
    const glm::mat4 eye = world.GetWorldEyeMatrix();
    EXPECT_NEAR(-eye[2].x, 1.0f, 1e-4f) << "looking along the peer's horizontal forward";
    EXPECT_NEAR(-eye[2].y, 0.0f, 1e-4f);

    // An empty slot moves nothing.
    const glm::vec3 before = world.GetPosition();
    PanelAction(true, "teleport_to", "30");
    EXPECT_EQ(world.GetPosition(), before);
}

TEST(TeleportBesideTest, NoHorizontalDirectionMovesNothing)
{
    const glm::mat4 level(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, 1, 0, 0), glm::vec4(1, 2, 1.6f, 1));
    // Looking straight down: the third axis is vertical.
    const glm::mat4 down(glm::vec4(1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(4, 5, 1.6f, 1));
    const glm::mat4 zero(0.0f);
    const struct
    {
        const char* what;
        glm::mat4 head, eye;
        bool moves;
    } cases[] = {
        {"both level", level, level, true},
        {"the other looks straight down", down, level, false},
        {"the own eye looks straight down", level, down, false},
        {"an emptied slot (zero matrix)", zero, level, false},
    };
    for (const auto& c : cases)
    {
        SB::VRWorldTransform world;
        world.SetEyeMatrix(c.eye);
        EXPECT_EQ(TeleportBeside(world, c.head), c.moves) << c.what;
        const glm::vec3 p = world.GetPosition();
        EXPECT_TRUE(std::isfinite(p.x + p.y + p.z) && std::isfinite(world.GetRotation())) << c.what;
        if (!c.moves)
        {
            EXPECT_EQ(p, glm::vec3(0.0f)) << c.what;
        }
    }
}

} // namespace

namespace
{

TEST_F(MultiplayerToolTest, ADeclinedSceneIsNotOfferedAgainUntilAnotherOneIsCurrent)
{
    SupplementalLibrary& library = *m_core->GetSupplementalLibrary();
    for (const char* name : {"first.lvc", "second.lvc"})
    {
        const std::filesystem::path source = m_root.Path() / name;
        LvTest::WriteWholeFile(source, "{}");
        ASSERT_TRUE(library.AddFile(source)) << name;
    }
    ASSERT_TRUE(library.SetActiveFilesList(""));
    SupplementalFileManager& slides = *m_core->GetSupplementalFileManager();
    ConfirmationPrompt& prompt = *m_core->GetConfirmationPrompt();
    auto touchpad = [this] {
        m_device->SetButton(true, 3, SB::VR::VRScriptCommand::PRESS);
        Frames(1);
        m_device->SetButton(true, 3, SB::VR::VRScriptCommand::RELEASE);
        Frames(1);
    };
    // No current item (the index at the list's end): the touchpad offers nothing.
    slides.SetSlideIndex(2);
    touchpad();
    EXPECT_FALSE(prompt.GetIsOpen());
    slides.SetSlideIndex(0);
    touchpad();
    ASSERT_TRUE(prompt.GetIsOpen());
    EXPECT_EQ(prompt.GetText(0), "Launch Data");
    EXPECT_EQ(prompt.GetText(1), "Don't Launch Data");
    prompt.GetButton(1).m_onRelease(); // Don't launch
    Frames(1);
    auto& logic = *Component<MultiplayerToolLogic>(true);
    EXPECT_TRUE(logic.IsRoomLayoutShown());
    EXPECT_NE(logic.GetDeclinedItem(), "");
    touchpad();
    EXPECT_FALSE(prompt.GetIsOpen()) << "the declined item is not offered again";
    slides.SetSlideIndex(1);
    touchpad();
    EXPECT_TRUE(prompt.GetIsOpen()) << "another launchable item is";
    // The index at the list's end means no current item.
    prompt.GetButton(1).m_onRelease();
    slides.SetSlideIndex(2);
    EXPECT_EQ(logic.LaunchableItem(), "");
}

} // namespace
