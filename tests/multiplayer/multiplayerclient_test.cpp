// Publishing the local user's geometry text with and without a session.

#include <gtest/gtest.h>

#include "multiplayer/multiplayerclient.h"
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

} // namespace
