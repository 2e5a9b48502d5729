#include <gtest/gtest.h>

#include <vector>

#include "foundation/drawingmanager/drawingmanager.h"
#include "multiplayer/multiplayerclient.h"
#include "protocolbot.h"
#include "statesync/worldstate.h"

namespace
{

DrawingManager::DrawingNode Node(uint16_t strokeId)
{
    DrawingManager::DrawingNode node;
    node.position = glm::vec3(float(strokeId));
    node.strokeId = strokeId;
    node.action = DrawingManager::ACTION_ADD;
    return node;
}

std::vector<DrawingManager::DrawingNode> SharedNodes(const StateSync::WorldState& world)
{
    std::vector<DrawingManager::DrawingNode> nodes;
    world.GetSection(StateSync::WorldState::SECTION_DRAWING_POINTS, nodes);
    return nodes;
}

} // namespace

TEST(DrawingManagerTest, WithoutAUserIdTheFirstSlotBecomesTheLocalStrokes)
{
    for (bool withClient : {false, true})
    {
        StateSync::WorldState world;
        world.Reset();
        MultiplayerClient client(&world);
        client.SetUserId(-1);
        DrawingManager drawings;
        drawings.GetUserStrokes(0)->push_back(Node(1));
        drawings.GetUserStrokes(31)->push_back(Node(2));
        drawings.SyncLocalStrokes(withClient ? &client : nullptr);
        ASSERT_EQ(drawings.GetLocalStrokes().size(), 1u) << withClient;
        EXPECT_EQ(drawings.GetLocalStrokes()[0].strokeId, 1);
        for (int slot = 0; slot < DrawingManager::USER_SLOT_COUNT; ++slot)
            EXPECT_TRUE(drawings.GetUserStrokes(slot)->empty()) << slot;
        // Nothing is told to the peers.
        for (const DrawingManager::DrawingNode& node : SharedNodes(world))
            EXPECT_EQ(node.action, 0);
    }
}

TEST(DrawingManagerTest, AUserInASessionClearsItsOwnSlotAndTellsThePeers)
{
    StateSync::WorldState world;
    world.Reset();
    MultiplayerClient client(&world);
    client.SetState(MultiplayerClient::STATE_CONNECTED);
    client.SetUserId(5);
    DrawingManager drawings;
    drawings.GetUserStrokes(5)->push_back(Node(1));
    drawings.GetUserStrokes(6)->push_back(Node(2));
    drawings.GetLocalStrokes().push_back(Node(3));
    drawings.SyncLocalStrokes(&client);
    // The room hands the published node back into the shared list.
    ASSERT_TRUE(LvTest::ProtocolBot::ApplyItems(&world, client.TakePendingUpdate()));
    EXPECT_TRUE(drawings.GetUserStrokes(5)->empty());
    EXPECT_EQ(drawings.GetUserStrokes(6)->size(), 1u);
    EXPECT_EQ(drawings.GetLocalStrokes().size(), 1u);
    // One clearing node, all else zero, in the user's entry of the shared list.
    const std::vector<DrawingManager::DrawingNode> nodes = SharedNodes(world);
    ASSERT_EQ(nodes.size(), size_t(StateSync::WorldState::USER_SLOT_COUNT));
    EXPECT_EQ(nodes[5].action, DrawingManager::ACTION_CLEAR);
    EXPECT_EQ(nodes[5].strokeId, 0);
    EXPECT_EQ(nodes[5].position, glm::vec3(0.0f));
    EXPECT_EQ(nodes[0].action, 0);
    EXPECT_EQ(drawings.GetUserStrokes(-1), nullptr);
    EXPECT_EQ(drawings.GetUserStrokes(32), nullptr);
}
