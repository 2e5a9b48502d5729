// Other users' hands drawn from the shared world state: who is drawn (slots, the own slot,
// the narration slot, mirror mode), the head region rule, and the shared values that draw
// nothing (unpublished or non-finite matrices, names without a remote tool).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchainengine.h"

namespace
{

using WS = StateSync::WorldState;
using Hands = std::vector<std::pair<int, int>>;

class RemoteHandsTest : public LvTest::ToolchainEngineTest
{
protected:
    void SetUp() override
    {
        ToolchainEngineTest::SetUp();
        m_core->GetVRWorldTransform()->SetHeadPosition(glm::vec3(0.0f, 1.6f, 0.0f));
        m_ownHead = m_core->GetVRWorldTransform()->GetWorldHeadPosition();
        Client().SetState(MultiplayerClient::STATE_CONNECTED);
        Client().SetUserId(1);
        m_names.assign(WS::USER_SLOT_COUNT, "");
    }
    void TearDown() override
    {
        Client().SetState(MultiplayerClient::STATE_NOT_CONNECTED);
        m_core->GetNarrationPlayer()->SetState(NarrationPlayer::STATE_IDLE);
        ToolchainEngineTest::TearDown();
    }
    MultiplayerClient& Client() { return *m_core->GetMultiplayerClient(); }
    WS& State() { return *m_core->GetWorldState(); }
    // A user whose head's third axis is +y, `offset` along it from the own head, with both
    // hands published under the name.
    void User(int slot, float offset, const std::string& name = "transformTool")
    {
        glm::mat4 head = glm::rotate(glm::mat4(1.0f), glm::radians(-90.0f), glm::vec3(1.0f, 0.0f, 0.0f));
        head[3] = glm::vec4(m_ownHead + offset * glm::vec3(head[2]), 1.0f);
        State().SetBlockValue(WS::StateBlock::HEAD_TRANSFORMS + 64u * uint32_t(slot), head);
        for (const uint32_t hands : {WS::StateBlock::FIRST_HAND_TRANSFORMS, WS::StateBlock::SECOND_HAND_TRANSFORMS})
            State().SetBlockValue(hands + 64u * uint32_t(slot),
                                  glm::translate(glm::mat4(1.0f), glm::vec3(0.3f * float(slot), 1.0f, 1.0f)));
        m_names[size_t(slot)] = name;
        State().SetSection(WS::SECTION_FIRST_TOOL_NAMES, m_names);
        State().SetSection(WS::SECTION_SECOND_TOOL_NAMES, m_names);
        Client().SetClientSlots(Client().GetClientSlots() | (1u << slot));
    }
    Hands Draw()
    {
        m_toolchain->NonGUIDraw(m_core->GetCamera());
        return m_toolchain->GetDrawnRemoteHands();
    }
    void SetMirror(bool on) { State().SetBlockValue<uint8_t>(WS::StateBlock::IS_MIRROR_MODE_ENABLED, on ? 1 : 0); }

    // The own head in the scene.
    glm::vec3 m_ownHead{0.0f};
    std::vector<std::string> m_names;
};

TEST_F(RemoteHandsTest, TheHeadRegionHidesAUsersHands)
{
    const struct
    {
        float offset;
        bool mirror;
        bool drawn;
    } cases[] = {
        {-0.3f, false, false}, // own head 0.3 on the positive side of that head's third axis
        {0.3f, false, true},   // on the negative side
        {-0.5f, false, true},  // far enough
        {-0.3f, true, true},   // mirror mode draws everyone
    };
    for (const auto& c : cases)
    {
        SetMirror(c.mirror);
        User(2, c.offset);
        EXPECT_EQ(Draw(), c.drawn ? (Hands{{2, 0}, {2, 1}}) : Hands{}) << c.offset << " " << c.mirror;
    }
}

TEST_F(RemoteHandsTest, SlotsOwnSlotNarrationSlotAndMirrorMode)
{
    User(1, 1.0f); // the own slot
    User(12, 1.0f);
    EXPECT_EQ(Draw(), (Hands{{12, 0}, {12, 1}}));
    SetMirror(true);
    EXPECT_EQ(Draw(), Hands{}) << "mirror mode stops after slot 10";
    SetMirror(false);
    // A narration's recorded user is slot 0, drawn even when it is the own slot and not
    // occupied; a narration draws without a session.
    Client().SetUserId(0);
    Client().SetState(MultiplayerClient::STATE_NOT_CONNECTED);
    User(0, -0.1f); // inside the head region: the narration slot is drawn anyway
    Client().SetClientSlots(0);
    EXPECT_EQ(Draw(), Hands{}) << "no session, no narration";
    m_core->GetNarrationPlayer()->SetState(NarrationPlayer::STATE_PAUSED);
    EXPECT_EQ(Draw(), (Hands{{0, 0}, {0, 1}}));
}

TEST_F(RemoteHandsTest, SharedValuesThatDrawNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    User(2, 1.0f);
    User(3, 1.0f, "noSuchTool");
    User(4, 1.0f, "");
    User(5, 1.0f);
    State().SetBlockValue(WS::StateBlock::FIRST_HAND_TRANSFORMS + 64u * 2u, glm::mat4(1.0f)); // unpublished
    glm::mat4 broken = glm::translate(glm::mat4(1.0f), glm::vec3(nan, 0.0f, 0.0f));
    State().SetBlockValue(WS::StateBlock::SECOND_HAND_TRANSFORMS + 64u * 5u, broken);
    EXPECT_EQ(Draw(), (Hands{{2, 1}, {5, 0}}));
    // Shorter name lists than the slots: nothing beyond them.
    State().SetSection(WS::SECTION_SECOND_TOOL_NAMES, std::vector<std::string>(3, "transformTool"));
    EXPECT_EQ(Draw(), (Hands{{2, 1}, {5, 0}}));
    State().SetSection(WS::SECTION_SECOND_TOOL_NAMES, std::vector<std::string>(2, "transformTool"));
    EXPECT_EQ(Draw(), (Hands{{5, 0}}));
}

} // namespace
