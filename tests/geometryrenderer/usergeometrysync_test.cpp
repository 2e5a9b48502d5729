// The user-geometry text: writing runs as the sharing clients close them, sending, choosing
// whose texts to parse, and parsing peers' texts, which are untrusted.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "multiplayer/multiplayerclient.h"
#include "protocolbot.h"
#include "narration/narrationplayer.h"
#include "statesync/worldstate.h"
#include "testsupport.h"

namespace
{

using Indices = std::vector<int32_t>;

// The session and narration states as their subsystems would set them.
class SessionClient : public MultiplayerClient
{
public:
    using MultiplayerClient::MultiplayerClient;
    void Set(int32_t state, int32_t userId, uint32_t slots)
    {
        m_state = state;
        m_userId = userId;
        m_clientSlots = slots;
    }
};

class Player : public NarrationPlayer
{
public:
    void Set(int32_t state) { SetState(state); }
};

std::string Record(float x, float y, float z, float size, int r, int g, int b, int a)
{
    char text[256];
    std::snprintf(text, sizeof(text), "%.3f,%.3f,%.3f,%.3f,%d,%d,%d,%d;", x, y, z, size, r, g, b, a);
    return text;
}

// A text of one run of `count` vertices on the x axis from x0, closed by tag.
std::string TextRun(int count, float x0, const char* tag)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += Record(x0 + float(i), 0.0f, 0.0f, 0.25f, 255, 0, 0, 255);
    return text + tag + ":";
}

size_t CountErrors(const LvTest::ScopedLogCapture& log)
{
    size_t count = 0;
    for (const auto& call : log.Calls())
        count += call.text.find("Bad vertex while parsing user geometry string.") != std::string::npos;
    return count;
}

TEST(UserGeometrySync, WritesOneRecordPerPendingVertexAndOneTagPerRun)
{
    GeometryRenderer renderer(0);
    UserGeometrySync sync(&renderer, nullptr, nullptr, nullptr);
    renderer.AddVertex(glm::vec3(0.1f, 0.2f, 0.3f), 0.005f, 255, 0, 0, 255);
    renderer.AddVertex(glm::vec3(0.4f, 0.2f, 0.3f), 0.005f, 255, 0, 0, 255);
    sync.EndLines();
    renderer.EndLines();
    EXPECT_EQ(sync.GetText(), "0.100,0.200,0.300,0.005,255,0,0,255;0.400,0.200,0.300,0.005,255,0,0,255;l:");

    // Closing the renderer's run first leaves nothing for the text but the tag.
    renderer.AddVertex(glm::vec3(1.0f), 0.1f, 1, 2, 3);
    renderer.EndPoints();
    sync.EndPoints();
    EXPECT_EQ(sync.GetText().substr(sync.GetText().size() - 3), ":p:");

    // The records are what printf writes, for awkward values too.
    sync.Send(); // no client: dropped
    EXPECT_EQ(sync.GetText(), "");
    const float values[] = {-0.0005f, 2.0005f, 123456.789f, -1e20f, 3.4e38f, 0.0f, -0.0f, 1e-6f};
    std::string expected;
    for (float v : values)
    {
        renderer.AddVertex(glm::vec3(v, -v, v * 0.5f), v, 300, -1, 0, 128);
        expected += Record(v, -v, v * 0.5f, v, 44, 255, 0, 128);
    }
    sync.EndSpheres();
    renderer.EndSWCSpheres();
    EXPECT_EQ(sync.GetText(), expected + "s:");
}

TEST(UserGeometrySync, InertInstanceWritesTagsOnlyAndNeverSends)
{
    UserGeometrySync local;
    local.EndLines();
    local.EndPoints();
    EXPECT_EQ(local.GetText(), "l:p:");
    local.ParseGeometryString(TextRun(2, 0.0f, "l")); // nothing to parse into
    local.Update();
}

TEST(UserGeometrySync, RunsBecomeThePrimitivesOfTheirTag)
{
    struct Case
    {
        const char* tag;
        const Indices& (GeometryRenderer::*list)() const;
        Indices expected;
    };
    const Case cases[] = {
        {"l", &GeometryRenderer::GetLines, {0, 1, 1, 2}},
        {"p", &GeometryRenderer::GetPoints, {0, 1, 2}},
        {"c", &GeometryRenderer::GetCylinders, {0, 1, 1, 2}},
        {"s", &GeometryRenderer::GetSWCSpheres, {0, 1, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tag);
        GeometryRenderer renderer(0);
        UserGeometrySync sync(&renderer, nullptr, nullptr, nullptr);
        sync.ParseGeometryString(TextRun(3, 1.0f, c.tag));
        EXPECT_EQ((renderer.*c.list)(), c.expected);
        ASSERT_EQ(renderer.GetVertices().size(), 3u);
        EXPECT_EQ(renderer.GetVertices()[2].position.x, 3.0f);
        EXPECT_EQ(renderer.GetVertices()[2].size, 0.25f);
        EXPECT_EQ(renderer.GetPendingStart(), 3);
    }

    GeometryRenderer renderer(0);
    UserGeometrySync sync(&renderer, nullptr, nullptr, nullptr);
    for (const char* nothing : {"", ":", "::", "l:", ";;;"})
        sync.ParseGeometryString(nothing);
    EXPECT_TRUE(renderer.GetVertices().empty());
    EXPECT_TRUE(renderer.GetLines().empty());
}

TEST(UserGeometrySync, UnknownTagJoinsTheNextRunOfTheSameTextOnly)
{
    GeometryRenderer renderer(0);
    UserGeometrySync sync(&renderer, nullptr, nullptr, nullptr);
    const std::string open = "0,0,0,1,255,0,0,255;1,0,0,1,255,0,0,255;x:";
    sync.ParseGeometryString(open + TextRun(1, 2.0f, "l"));
    EXPECT_EQ(renderer.GetLines(), (Indices{0, 1, 1, 2}));

    // Left open at the end of a text: dropped, so the local user's next run stays its own.
    sync.ParseGeometryString(open);
    sync.ParseGeometryString(TextRun(2, 5.0f, "y")); // no closing run at all
    EXPECT_EQ(renderer.GetVertices().size(), 3u);
    EXPECT_EQ(renderer.GetPendingStart(), 3);
    renderer.AddVertex(glm::vec3(10.0f), 0.1f, 0, 255, 0);
    renderer.EndPoints();
    EXPECT_EQ(renderer.GetPoints(), (Indices{3}));

    // The local user's own open run before a parse is not dropped with it.
    renderer.AddVertex(glm::vec3(20.0f), 0.1f, 0, 255, 0);
    sync.ParseGeometryString(open);
    EXPECT_EQ(renderer.GetVertices().size(), 5u);
    EXPECT_EQ(renderer.GetPendingStart(), 4);
}

TEST(UserGeometrySync, MalformedRecordsAreLoggedAndEndTheirRun)
{
    const std::string good = Record(1, 2, 3, 0.5f, 10, 20, 30, 40);
    const std::string bad[] = {
        "1,2,3,4,5,6,7;",             // seven fields
        "1,2,3,4,5,6,7,8,9;",         // nine fields
        "abc,2,3,4,5,6,7,8;",         // not a number
        "1,2,3,4,x,6,7,8;",           // not an integer
        "1e99999,2,3,4,5,6,7,8;",     // out of the float range
        "1,2,3,4,99999999999,6,7,8;", // out of the integer range
        "nan,2,3,4,5,6,7,8;",         // not a finite number
        "1,2,,4,5,6,7,8;",            // empty field
        "+-1,2,3,4,5,6,7,8;",         // two signs
    };
    for (const std::string& record : bad)
    {
        SCOPED_TRACE(record);
        LvTest::ScopedLogCapture log;
        GeometryRenderer renderer(0);
        UserGeometrySync sync(&renderer, nullptr, nullptr, nullptr);
        // The good vertex before is closed by the tag; the one after is dropped; the next
        // run of the text is parsed as usual.
        sync.ParseGeometryString(good + record + good + "p:" + good + "p:");
        EXPECT_EQ(CountErrors(log), 1u);
        EXPECT_EQ(renderer.GetPoints(), (Indices{0, 1}));
        EXPECT_EQ(renderer.GetVertices().size(), 2u);
    }
}

TEST(UserGeometrySync, NumbersAreReadAsTheStandardConversionReadsThem)
{
    LvTest::ScopedLogCapture log;
    GeometryRenderer renderer(0);
    UserGeometrySync sync(&renderer, nullptr, nullptr, nullptr);
    sync.ParseGeometryString(" 1.5x, +2,-3e1 ,  .25,300,-1,  7abc,+255;p:");
    EXPECT_EQ(CountErrors(log), 0u);
    ASSERT_EQ(renderer.GetVertices().size(), 1u);
    const GeometryRenderer::Vertex& v = renderer.GetVertices()[0];
    EXPECT_EQ(v.position, glm::vec3(1.5f, 2.0f, -30.0f));
    EXPECT_EQ(v.size, 0.25f);
    EXPECT_EQ(v.color[0], 44); // low byte of 300
    EXPECT_EQ(v.color[1], 255);
    EXPECT_EQ(v.color[2], 7);
    EXPECT_EQ(v.color[3], 255);
}

class UserGeometryUpdateTest : public ::testing::Test
{
protected:
    UserGeometryUpdateTest() : m_client(&m_state), m_sync(&m_renderer, &m_client, &m_state, &m_player)
    {
        // Slot i holds one point at x = i.
        std::vector<std::string> texts;
        for (int i = 0; i < StateSync::WorldState::USER_SLOT_COUNT; ++i)
            texts.push_back(TextRun(1, float(i), "p"));
        m_state.SetUserGeometry(texts);
    }

    // The slots whose texts the last Update parsed.
    std::vector<int> ParsedSlots()
    {
        std::vector<int> slots;
        for (const auto& vertex : m_renderer.GetVertices())
            slots.push_back(int(vertex.position.x));
        m_renderer.Clear(false);
        return slots;
    }

    GeometryRenderer m_renderer{0};
    StateSync::WorldState m_state;
    SessionClient m_client;
    Player m_player;
    UserGeometrySync m_sync;
};

TEST_F(UserGeometryUpdateTest, ParsesTheOtherOccupiedSlotsWhileConnectedOrPaused)
{
    const uint32_t occupied = (1u << 0) | (1u << 2) | (1u << 5) | (1u << 31);
    m_client.Set(MultiplayerClient::STATE_NOT_CONNECTED, 2, occupied);
    m_sync.Update();
    EXPECT_TRUE(ParsedSlots().empty());

    m_client.Set(MultiplayerClient::STATE_CONNECTED, 2, occupied);
    m_sync.Update();
    EXPECT_EQ(ParsedSlots(), (std::vector<int>{0, 5, 31}));
    m_client.Set(MultiplayerClient::STATE_PAUSED, 2, occupied);
    m_sync.Update();
    EXPECT_EQ(ParsedSlots(), (std::vector<int>{0, 5, 31}));
    m_client.Set(MultiplayerClient::STATE_RECORDING, 2, occupied);
    m_sync.Update();
    EXPECT_TRUE(ParsedSlots().empty());
}

TEST_F(UserGeometryUpdateTest, NarrationPlaybackReplaysSlotZeroEvenAsTheOwnSlot)
{
    m_client.Set(MultiplayerClient::STATE_NOT_CONNECTED, 0, 0);
    for (int32_t state : {NarrationPlayer::STATE_PLAYING, NarrationPlayer::STATE_PAUSED})
    {
        m_player.Set(state);
        m_sync.Update();
        EXPECT_EQ(ParsedSlots(), (std::vector<int>{0}));
    }
    m_player.Set(NarrationPlayer::STATE_RECORDING);
    m_sync.Update();
    EXPECT_TRUE(ParsedSlots().empty());

    m_player.Set(NarrationPlayer::STATE_PLAYING);
    m_client.Set(MultiplayerClient::STATE_CONNECTED, 0, (1u << 0) | (1u << 3));
    m_sync.Update();
    EXPECT_EQ(ParsedSlots(), (std::vector<int>{0, 3}));
}

TEST_F(UserGeometryUpdateTest, SlotsPastAShortListAreSkipped)
{
    m_state.SetUserGeometry(
        std::vector<std::string>{TextRun(1, 0.0f, "p"), TextRun(1, 1.0f, "p"), TextRun(1, 2.0f, "p")});
    m_client.Set(MultiplayerClient::STATE_CONNECTED, 1, 0xFFFFFFFFu);
    m_sync.Update();
    EXPECT_EQ(ParsedSlots(), (std::vector<int>{0, 2}));

    // Without any section, or without a world state or client, nothing happens.
    m_state.SetUserGeometrySection("");
    m_sync.Update();
    EXPECT_TRUE(ParsedSlots().empty());
    m_sync.SetServices(nullptr, nullptr, nullptr);
    m_sync.Update();
    EXPECT_TRUE(ParsedSlots().empty());
}

TEST_F(UserGeometryUpdateTest, SendPublishesWhileActiveAndAlwaysEmptiesTheText)
{
    m_client.Set(MultiplayerClient::STATE_CONNECTED, 4, 1u << 4);
    m_renderer.AddVertex(glm::vec3(1.0f), 0.5f, 1, 2, 3);
    m_sync.EndPoints();
    m_renderer.EndPoints();
    const std::string text = m_sync.GetText();
    m_sync.Send();
    EXPECT_EQ(m_sync.GetText(), "");
    // What the room hands back of the published item.
    ASSERT_TRUE(LvTest::ProtocolBot::ApplyItems(&m_state, m_client.TakePendingUpdate()));
    std::vector<std::string> texts;
    ASSERT_TRUE(m_state.GetUserGeometry(texts));
    EXPECT_EQ(texts[4], text);

    m_client.Set(MultiplayerClient::STATE_PAUSED, 4, 1u << 4);
    m_sync.EndLines();
    m_sync.Send();
    EXPECT_EQ(m_sync.GetText(), "");
    EXPECT_EQ(m_client.GetPendingUpdate(), "");
    ASSERT_TRUE(m_state.GetUserGeometry(texts));
    EXPECT_EQ(texts[4], text); // the paused frame's text was dropped
}

// Random damage to valid texts: the parser must neither crash nor leave anything open, and
// every primitive must refer to a vertex that exists.
TEST(UserGeometrySync, FuzzedPeerTextsLeaveTheRendererConsistent)
{
    LvTest::ScopedLogCapture log;
    std::mt19937 random(20240611u);
    const std::string seeds[] = {
        TextRun(3, 0.0f, "l") + TextRun(2, 1.0f, "p") + TextRun(4, -2.0f, "c") + TextRun(1, 3.0f, "s"),
        Record(1e6f, -1e6f, 0.001f, 0.5f, 255, 255, 255, 0) + "s:" + TextRun(5, 0.5f, "l"),
    };
    const std::string alphabet = "0123456789.,;:-+eElpcsx nai\t";
    GeometryRenderer renderer(0);
    UserGeometrySync sync(&renderer, nullptr, nullptr, nullptr);
    for (int iteration = 0; iteration < 4000; ++iteration)
    {
        std::string text = seeds[random() % 2];
        const int edits = 1 + int(random() % 8);
        for (int e = 0; e < edits && !text.empty(); ++e)
        {
            const size_t at = random() % text.size();
            switch (random() % 5)
            {
            case 0:
                text[at] = alphabet[random() % alphabet.size()];
                break;
            case 1:
                text.insert(at, 1, alphabet[random() % alphabet.size()]);
                break;
            case 2:
                text.erase(at, 1 + random() % 6);
                break;
            case 3:
                text.insert(at, text.substr(at, random() % 40));
                break;
            default:
                text[at] = char(random() % 256);
                break;
            }
        }
        sync.ParseGeometryString(text);
        const int vertexCount = int(renderer.GetVertices().size());
        ASSERT_EQ(renderer.GetPendingStart(), vertexCount) << text;
        for (const Indices* list :
             {&renderer.GetPoints(), &renderer.GetLines(), &renderer.GetCylinders(), &renderer.GetSWCSpheres()})
        {
            for (int32_t index : *list)
                ASSERT_LT(index, vertexCount) << text;
        }
        if (iteration % 64 == 63)
            renderer.Clear(false);
    }
}

} // namespace
