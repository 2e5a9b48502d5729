// Confetti: the burst's 48 emitters on the grid's border, points at the origin at age 0, the
// life of about 5 s, party bursts, per-user streams from the shared state (and the local slot
// skipped while connected), frames without a state change, and a source controller's stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include <glm/gtc/matrix_transform.hpp>

#include "geometryrenderer/geometryrenderer.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbvr/controller.h"
#include "statesync/worldstate.h"
#include "vrwidgets/confettimanager.h"
#include "widgetcore.h"

namespace
{

using Block = StateSync::WorldState::StateBlock;

} // namespace

TEST(ConfettiParticleTest, StartsAtTheOriginAndFallsAfterAboutFiveSeconds)
{
    GeometryRenderer renderer(0);
    ConfettiParticle emitter;
    // The direction goes in with length 3 and must come out as a unit vector.
    emitter.Init(glm::vec3(1.0f, 2.0f, 0.0f), glm::vec3(0.0f, 0.0f, 3.0f));
    EXPECT_EQ(emitter.m_direction, glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(emitter.m_offsets.size(), 20u);
    for (const glm::vec3& offset : emitter.m_offsets)
        EXPECT_TRUE(std::fabs(offset.x) <= 0.25f && std::fabs(offset.y) <= 0.25f && std::fabs(offset.z) <= 0.25f);
    // Piece 19 sits exactly on the upper bound in z, and the fall time worked out below depends on
    // that 0.25.
    EXPECT_EQ(emitter.m_offsets[19].z, 0.25f);

    // A step of 0 draws the pieces without ageing them, so the spread has no effect yet and all 20
    // share the origin exactly; false means the emitter is still alive.
    EXPECT_FALSE(emitter.Update(&renderer, 0.0f));
    ASSERT_EQ(renderer.GetVertices().size(), 20u);
    for (const auto& vertex : renderer.GetVertices())
    {
        EXPECT_EQ(vertex.position, glm::vec3(1.0f, 2.0f, 0.0f));
        EXPECT_EQ(vertex.size, 0.005f);
        EXPECT_EQ(vertex.color[3], 255);
    }
    EXPECT_EQ(renderer.GetPoints().size(), 20u);

    // Piece 19 (z = 1.25 s(age) age - 29.4 age^2) reaches -0.5 between age 0.501 and 0.502.
    float seconds = 0.0f;
    bool finished = false;
    // The 10 second cap ends the loop even if the emitter never finishes; the check on finished
    // then fails instead of the test hanging.
    while (!finished && seconds < 10.0f)
    {
        // Without a renderer the emitter still ages. Finishing near age 0.502 after about 5.02 s
        // means that age grows by about 0.1 per second.
        finished = emitter.Update(nullptr, 0.01f);
        seconds += 0.01f;
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(seconds, 5.0f);
    EXPECT_LT(seconds, 5.03f);

    // A direction of no length (a pose never shared) shoots up instead of drawing NaN.
    emitter.Init(glm::vec3(0.0f), glm::vec3(0.0f));
    EXPECT_EQ(emitter.m_direction, glm::vec3(0.0f, 0.0f, 1.0f));
}

class ConfettiTest : public LvTest::WidgetCoreTest
{
protected:
    ConfettiManager& Confetti() { return *m_core->GetConfettiManager(); }
    StateSync::WorldState& State() { return *m_core->GetWorldState(); }
    // Writes a slot's record and marks the state changed.
    void SetRecord(int slot, double time, bool secondHand)
    {
        // A record takes 16 bytes, the time as a double at byte 0 and the hand flag at byte 8:
        // slot 3 has its time at offset 48 and its flag at 56.
        State().SetBlockValue<double>(Block::CONFETTI + 16u * uint32_t(slot), time);
        State().SetBlockValue<uint8_t>(Block::CONFETTI + 16u * uint32_t(slot) + 8u, secondHand ? 1 : 0);
        State().SetChanged(true);
    }
    // Returns how many emitters one update added. The step of 0 ages none, so none should expire
    // and upset the unsigned difference. The changed flag is cleared afterwards, so a later frame
    // sees a change only if the test marks one again.
    size_t Frame()
    {
        const size_t before = Confetti().GetEmitters().size();
        Confetti().Update(0.0f);
        State().SetChanged(false);
        return Confetti().GetEmitters().size() - before;
    }
};

TEST_F(ConfettiTest, BurstOnTheGridBorder)
{
    Confetti().Spawn();
    ASSERT_EQ(Confetti().GetEmitters().size(), 48u);
    std::multiset<std::pair<int, int>> cells;
    // The rows are 0.67 apart from -2, so they end at 2.02, while the columns are 2/3 apart and
    // end at 2.
    const float ys[7] = {-2.0f, -1.33f, -0.66f, 0.01f, 0.68f, 1.35f, 2.02f};
    for (const ConfettiParticle& emitter : Confetti().GetEmitters())
    {
        // Inverts x = i * 2/3 - 2: x = -2 gives 0, x = 0 gives 3 and x = 2 gives 6.
        const int i = int(std::lround((emitter.m_origin.x + 2.0f) * 1.5f));
        // Picks the nearest row; the check on y below then proves that the emitter really lies on
        // it.
        const int j = int(std::min_element(std::begin(ys), std::end(ys),
                                           [&](float a, float b) {
                                               return std::fabs(a - emitter.m_origin.y) < std::fabs(b - emitter.m_origin.y);
                                           }) -
                          std::begin(ys));
        EXPECT_NEAR(emitter.m_origin.x, float(i) * 2.0f / 3.0f - 2.0f, 1e-5f);
        EXPECT_NEAR(emitter.m_origin.y, ys[j], 1e-5f);
        EXPECT_TRUE(i == 0 || i == 6 || j == 0 || j == 6) << i << " " << j;
        EXPECT_EQ(emitter.m_direction, glm::vec3(0.0f, 0.0f, 1.0f));
        cells.insert({i, j});
    }
    // A 7 x 7 grid has 49 - 25 = 24 border cells, so 48 emitters with two in each occupied cell
    // fill the whole border.
    for (const auto& cell : cells)
        EXPECT_EQ(cells.count(cell), 2u);
    // Drawn at age 0: 48 x 20 points.
    EXPECT_EQ(m_core->GetGeometryRenderer()->GetPoints().size(), 48u * 20u);
}

TEST_F(ConfettiTest, PartyValueBurstsOnceForEachNewValue)
{
    // The 0 neither bursts nor makes the manager forget 5, so the second 5 adds nothing. The 7 is
    // ignored while the state is unchanged, yet still counts as new once the change is marked.
    const struct
    {
        double party;
        bool changed;
        size_t added;
    } steps[] = {{5.0, true, 48}, {0.0, true, 0}, {5.0, true, 0}, {7.0, false, 0}, {7.0, true, 48}};
    for (const auto& step : steps)
    {
        State().SetBlockValue<double>(Block::PARTY_MODE, step.party);
        State().SetChanged(step.changed);
        EXPECT_EQ(Frame(), step.added) << step.party << " changed " << step.changed;
    }
}

TEST_F(ConfettiTest, UserStreamsFromTheSharedState)
{
    const glm::mat4 secondHand = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 0.25f, 1.0f));
    // Each slot's matrix takes 64 bytes, so slot 3 starts at byte 192. It has no rotation, which
    // is why the stream is expected along plain -z.
    State().SetBlockValue(Block::SECOND_HAND_TRANSFORMS + 64u * 3u, secondHand);

    SetRecord(3, 12.5, true);
    EXPECT_EQ(Frame(), 1u);
    EXPECT_TRUE(Confetti().GetIsStreaming(3, true));
    EXPECT_EQ(Confetti().GetEmitters().back().m_origin, glm::vec3(0.5f, 0.25f, 1.0f));
    EXPECT_EQ(Confetti().GetEmitters().back().m_direction, glm::vec3(0.0f, 0.0f, -1.0f));
    // Unchanged state: no shared trigger is examined, so no stream either.
    EXPECT_EQ(Frame(), 0u);
    // The record still holds 12.5: unlike the party value, a nonzero time streams again on each
    // changed frame without having to differ.
    State().SetChanged(true);
    EXPECT_EQ(Frame(), 1u);
    SetRecord(3, 0.0, true);
    EXPECT_EQ(Frame(), 0u);
    EXPECT_FALSE(Confetti().GetIsStreaming(3, true));

    // The local user's slot streams only from its source while connected.
    const int local = 5;
    m_core->GetMultiplayerClient()->SetUserId(local);
    // Slot 3 was stopped above, so the one emitter expected next can come only from this slot.
    SetRecord(local, 3.0, false);
    EXPECT_EQ(Frame(), 1u) << "not connected";
    m_core->GetMultiplayerClient()->Unpause(); // the connected state
    // Frame cleared the flag; without marking it again, the 0 below would prove nothing about the
    // connection.
    State().SetChanged(true);
    EXPECT_EQ(Frame(), 0u) << "connected";
    // The slot still reports streaming: being connected holds back its emitters, not the reading
    // of its record.
    EXPECT_TRUE(Confetti().GetIsStreaming(local, false));
}

TEST_F(ConfettiTest, SourceStreamsEveryFrameUntilCleared)
{
    m_device->SetHandPose(true, glm::vec3(0.1f, 1.2f, -0.3f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    Confetti().SetSource(m_device->GetHand(true));
    EXPECT_EQ(Frame(), 1u);
    // The previous Frame cleared the changed flag, so this emitter shows that a source streams
    // without any state change.
    EXPECT_EQ(Frame(), 1u);
    Confetti().SetSource(nullptr);
    EXPECT_EQ(Confetti().GetSource(), nullptr);
    EXPECT_EQ(Frame(), 0u);
}
