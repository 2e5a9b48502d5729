// Publishing the local user's geometry text with and without a session.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "multiplayer/multiplayerclient.h"
#include "network/tcpmessage.h"
#include "sbframework/sbserialise.h"
#include "statesync/worldstate.h"

namespace
{

// The session state as the session machinery would set it.
class SessionClient : public MultiplayerClient
{
public:
    using MultiplayerClient::MultiplayerClient;
    void Join(int32_t state, int32_t userId)
    {
        m_state = state;
        m_userId = userId;
    }
};

TEST(MultiplayerClient, UserGeometryGoesToSlotZeroOutsideASessionAndToTheOwnSlotInOne)
{
    StateSync::WorldState state;
    SessionClient client(&state);
    EXPECT_EQ(client.GetState(), MultiplayerClient::STATE_NOT_CONNECTED);
    EXPECT_FALSE(client.IsActiveState());
    client.UpdateUserGeometry("p:");
    std::vector<std::string> texts;
    ASSERT_TRUE(state.GetUserGeometry(texts));
    EXPECT_EQ(texts[0], "p:");

    client.Join(MultiplayerClient::STATE_RECORDING, 5);
    EXPECT_TRUE(client.IsActiveState());
    client.UpdateUserGeometry("l:");
    ASSERT_TRUE(state.GetUserGeometry(texts));
    EXPECT_EQ(texts[5], "l:");
    EXPECT_EQ(texts[0], "p:");

    client.Join(MultiplayerClient::STATE_PAUSED, 5);
    EXPECT_FALSE(client.IsActiveState());

    SessionClient alone(nullptr); // no world state: nothing to store into
    alone.UpdateUserGeometry("s:");
}

// Project names go into the world state when not connected or paused, and into the pending
// update bytes (u32 type id, then the name as int32 length and bytes) in the other states;
// while recording, names other than "\n" are also noted.
TEST(MultiplayerClient, ProjectNamesArePublishedByState)
{
    struct Row
    {
        int32_t state;
        bool published;
        bool noted;
    };
    const Row rows[] = {
        {MultiplayerClient::STATE_NOT_CONNECTED, false, false}, {MultiplayerClient::STATE_INITIALISED, true, false},
        {MultiplayerClient::STATE_CONNECTED, true, false},      {MultiplayerClient::STATE_RECORDING, true, true},
        {MultiplayerClient::STATE_PAUSED, false, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.state);
        StateSync::WorldState state;
        state.Reset();
        MultiplayerClient client(&state);
        client.SetState(row.state);
        client.UpdateOpenedProject("Ab");
        client.UpdateAttachedProject("\n");
        std::string opened;
        std::string attached;
        state.GetSection(StateSync::WorldState::SECTION_OPENED_PROJECT, opened);
        state.GetSection(StateSync::WorldState::SECTION_ATTACHED_PROJECT, attached);
        if (row.published)
        {
            const std::string expected = std::string("\xF4\x01\0\0\x02\0\0\0Ab", 10) +
                                         std::string("\xF5\x01\0\0\x01\0\0\0\n", 9);
            EXPECT_EQ(client.GetPendingUpdate(), expected);
            EXPECT_EQ(opened, "");
            EXPECT_EQ(client.TakePendingUpdate(), expected);
            EXPECT_EQ(client.GetPendingUpdate(), "");
        }
        else
        {
            EXPECT_EQ(client.GetPendingUpdate(), "");
            EXPECT_EQ(opened, "Ab");
            EXPECT_EQ(attached, "\n");
        }
        EXPECT_EQ(client.GetRecordedProjects(), row.noted ? std::vector<std::string>{"Ab"} : std::vector<std::string>{});
    }
}

TEST(MultiplayerClient, ANewTCPPacketHeaderFramesAMessageTheChannelReassembles)
{
    // A 700 item (type id, then a short name and no image), framed as the TCP channel wants it.
    SB::FileHandle item = StateSync::WorldState::NewMemoryFile();
    SB::Serialise(item, uint32_t(700));
    SB::Serialise(item, std::string("slide"));
    SB::Serialise(item, uint64_t(0));
    const std::string itemBytes = item.ReadWholeFile();
    const Network::TCPPacketHeader header = MultiplayerClient::NewTCPPacketHeader(8 + itemBytes.size());
    EXPECT_EQ(header.dataSize, 8 + itemBytes.size());

    SB::FileHandle message = StateSync::WorldState::NewMemoryFile();
    SB::Serialise(message, header.dataSize);
    const std::string bytes = message.ReadWholeFile() + itemBytes;
    Network::TCPMessageAssembler assembler;
    std::vector<std::string> got;
    ASSERT_TRUE(assembler.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                               [&](std::string& whole) { got.push_back(whole); }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(8), itemBytes);
}

} // namespace

namespace
{

// One mesh's transformation is kept by name; the identity (what the volume project sends to
// clear a mesh's placement) removes the entry, as peers' processors do with the same item.
TEST(MultiplayerClient, MeshTransformsDropTheIdentity)
{
    StateSync::WorldState state;
    state.Reset();
    MultiplayerClient client(&state);
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    client.UpdateMeshTransforms("a", moved);
    client.UpdateMeshTransforms("b", moved);
    client.UpdateMeshTransforms("a", glm::mat4(1.0f));
    client.UpdateMeshTransforms("never stored", glm::mat4(1.0f));
    std::map<std::string, glm::mat4> transforms;
    ASSERT_TRUE(state.GetSection(StateSync::WorldState::SECTION_INDEPENDENT_MESH_TRANSFORMS, transforms));
    EXPECT_EQ(transforms, (std::map<std::string, glm::mat4>{{"b", moved}}));
}

} // namespace
