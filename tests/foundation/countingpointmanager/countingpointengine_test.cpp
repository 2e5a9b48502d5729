// The counting point manager of an opened volume project in a real engine (EGL): the store
// gate and publishing, the take-over of shared lists, voice toggles, drawing, the proofreading
// pass control, and the mask injection read back from the GPU.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <set>

#include "voxelprojecttesting.h"
#include "configsettings/configmanager.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/voxelgrid.h"
#include "geometryrenderer/geometryrenderer.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include <glm/gtc/matrix_transform.hpp>
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "sbframework/eventmanager.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "statesync/istateprocessor.h"
#include "statesync/stateprocessorregister.h"
#include "vrwidgets/roommanager.h"

namespace
{

using ColorPoint = CountingPointManager::ColorPoint;
using WS = StateSync::WorldState;

// Runs a counting point manager inside a live Core with one opened project and checks what its
// edits leave behind elsewhere. A test changes points through m_points and then reads another
// place: the shared world state, the project store, the client's pending update, the vertices of a
// frame or the mask texture. Taking over received lists, publishing a long list, drawing and
// timing the results happen in the manager's Update, so tests that depend on them call Drawn, even
// where they drop its vertices. The connection state decides whether an edit goes to the store or
// to the peers.
class CountingEngineTest : public VoxelProjectTest
{
protected:
    void SetUp() override
    {
        VoxelProjectTest::SetUp();
        // A skip raised in the base SetUp returns from that function alone, so this one has to
        // leave by itself before it uses the Core.
        if (IsSkipped())
            return;
        // These variables are static and some tests change them, so each test starts from the same
        // values and sets its own afterwards.
        ConfigManager::m_variables.SetBoolVariable("demoMode", false);
        ConfigManager::m_variables.SetBoolVariable("showAllProofPoints", true);
        ConfigManager::m_variables.SetBoolVariable("showProofRegionOvelap", false);
        ConfigManager::m_variables.SetFloatVariable("radiusMultiplier", 2.0f);
        // The Core's main project: the managers find their proofreader and region there.
        const std::string path = Make("counting", Raster::R16, 1);
        m_project = new VoxelProject(m_core.get(), false);
        m_core->SetProject(m_project);
        m_project->Init();
        ASSERT_TRUE(m_project->OpenProjectFile(path, false, false));
        m_points = m_project->GetCountingPointManager();
        m_client = m_core->GetMultiplayerClient();
    }
    // The points as the room sees them, which can differ from the manager's own list until it
    // publishes. The success flag of GetSection is dropped, so an empty result does not say
    // whether the section was there.
    std::vector<ColorPoint> SharedList()
    {
        std::vector<ColorPoint> list;
        World().GetSection(WS::SECTION_COUNTING_POINTS, list);
        return list;
    }
    // The raw bytes of an entry of the project store. The tests read an empty string as "nothing
    // stored under this key".
    std::string Stored(const std::string& entry)
    {
        std::string bytes;
        m_project->GetProjectFile().GetDBAccessor().GetRaw("default::" + entry, bytes);
        return bytes;
    }
    // The vertices one frame of the manager draws.
    std::vector<GeometryRenderer::Vertex> Drawn(float seconds = 0.0f)
    {
        // A new renderer for each call keeps the vertices of earlier frames out of the result.
        GeometryRenderer renderer(4);
        // This is a whole frame of the manager, not just drawing: it also takes over received
        // lists and publishes pending edits. The seconds advance its timers, and the default of 0
        // leaves them where they are.
        m_points->Update(seconds, &renderer, &m_room, m_project);
        return renderer.GetVertices();
    }

    VoxelProject* m_project = nullptr;
    CountingPointManager* m_points = nullptr;
    MultiplayerClient* m_client = nullptr;
    // Shared by the Drawn calls of one test, so text lines of earlier frames are still in it later
    // on.
    RoomManager m_room;
};

TEST_F(CountingEngineTest, EditsArePublishedAndStoredOnlyOutsideASession)
{
    m_points->InsertPoint(glm::vec3(1, 2, 3), 1);
    // The ids of a new project start at -1, which is why the first point is stored under
    // "countingPoints::-1" and the second one would go to "countingPoints::0".
    EXPECT_EQ(SharedList(), (std::vector<ColorPoint>{{glm::vec3(1, 2, 3), 1, -1}}));
    std::map<int32_t, int32_t> counts;
    ASSERT_TRUE(World().GetSection(WS::SECTION_COUNTING_POINT_COLOR_MAP, counts));
    EXPECT_EQ(counts.at(1), 1);
    // 20 bytes are three floats for the position and two 32-bit integers for the colour and the
    // id.
    EXPECT_EQ(Stored("countingPoints::-1").size(), 20u);

    // Connected: sent to the peers, nothing stored.
    m_client->SetState(MultiplayerClient::STATE_CONNECTED);
    m_points->InsertPoint(glm::vec3(4, 5, 6), 2);
    EXPECT_TRUE(Stored("countingPoints::0").empty());
    // An item begins with its 32-bit type, followed here by the number of points. The count is 2
    // although one point was added while connected, because the whole list is sent and not the
    // difference.
    const std::string& pending = m_client->GetPendingUpdate();
    ASSERT_GE(pending.size(), 8u);
    uint32_t type = 0;
    int32_t count = 0;
    std::memcpy(&type, pending.data(), 4);
    std::memcpy(&count, pending.data() + 4, 4);
    EXPECT_EQ(type, uint32_t(IStateProcessor::CountingPoints));
    EXPECT_EQ(count, 2);
    m_client->SetState(MultiplayerClient::STATE_NOT_CONNECTED);
}

TEST_F(CountingEngineTest, ARecordingStartsWithTheWholeList)
{
    m_points->InsertPoint(glm::vec3(1), 0);
    // Empties the shared section behind the manager's back, so that the section no longer holds
    // the point the recording should start with.
    World().SetSection(WS::SECTION_COUNTING_POINTS, std::vector<ColorPoint>{});
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    // There may be no valid recording file before the first start; it then counts as 0 bytes.
    const uint64_t before = SB::FileHandle(narration->GetRecording()).Valid() ? SB::FileHandle(narration->GetRecording()).GetSize() : 0;
    ASSERT_TRUE(narration->StartRecording());
    EXPECT_EQ(narration->GetState(), NarrationPlayer::STATE_RECORDING);
    // While recording, the whole list goes into the recorded stream rather than the room.
    SB::FileHandle recording = narration->GetRecording();
    ASSERT_TRUE(recording.Valid());
    EXPECT_GT(recording.GetSize(), before);
    narration->StopRecording();
    narration->DiscardRecording();
}

TEST_F(CountingEngineTest, CommittingThreeThousandPointsLeavesThePeersToTheNextPublish)
{
    // The two sizes lie on either side of the limit: a commit of 2999 points is published at once,
    // one of 3000 is not.
    for (size_t n : {size_t(2999), size_t(3000)})
    {
        // Erasing publishes immediately, so the second round does not see the 2999 points of the
        // first in the shared list.
        m_points->EraseAllPoints();
        ASSERT_TRUE(SharedList().empty());
        // The n candidates share one position. Duplicates are kept, so the total after the commit
        // is n and not 1.
        m_points->InsertTempPoints(std::vector<glm::vec3>(n, glm::vec3(1)), {glm::vec3(-8), glm::vec3(8)});
        // With true the candidates become counting points; with false, as in the drawing tests,
        // they are set aside as the previous list.
        m_points->ClearTempPoints(true);
        EXPECT_EQ(m_points->GetTotalCount(), int32_t(n));
        EXPECT_EQ(SharedList().size(), n < 3000 ? n : 0u) << n;
    }
    // The manager still holds the 3000 points of the last round, and an explicit sync sends them
    // without waiting for a frame.
    m_points->SyncCountingPoints();
    EXPECT_EQ(SharedList().size(), 3000u);
}

// Publishing copies the whole list: edits of a long list are published once per frame, and
// the shared state and the peers still get every change.
TEST_F(CountingEngineTest, ThousandsOfEditsInOneFrameReachTheRoomWhole)
{
    // 20000 points over 8 colours give 2500 for each colour, the base of the counts below.
    for (int i = 0; i < 20000; ++i)
        m_points->InsertPoint(glm::vec3(float(i % 100), float(i / 100), 0.0f), i % 8);
    Drawn();
    EXPECT_EQ(SharedList(), m_points->GetCountPointList());
    std::map<int32_t, int32_t> counts;
    ASSERT_TRUE(World().GetSection(WS::SECTION_COUNTING_POINT_COLOR_MAP, counts));
    EXPECT_EQ(counts.at(3), 2500);

    // Connected: an erase and an insert of the next frame reach a peer's state in one list.
    m_client->SetState(MultiplayerClient::STATE_CONNECTED);
    // Drops whatever is waiting already, so that the next update holds nothing but the items of
    // the following frame.
    m_client->TakePendingUpdate();
    // The point at index 5 has colour 5, so that count falls to 2499, while the insert raises
    // colour 3 to 2501. The total stays at 20000, so the size alone would not reveal a lost edit;
    // the comparison of the lists does.
    m_points->ErasePoint(m_points->GetCountPointList()[5]);
    m_points->InsertPoint(glm::vec3(-1.0f), 3);
    Drawn();
    const std::string items = m_client->TakePendingUpdate();
    m_client->SetState(MultiplayerClient::STATE_NOT_CONNECTED);
    WS peer;
    peer.Reset();
    // The stream is a view of the bytes in items, which therefore has to outlive it.
    SB::FileHandle stream = WS::ViewOf(items.data(), items.size());
    int applied = 0;
    // Applies one item for each turn and ends at the end of the data or at the first item that is
    // refused.
    while (stream.Tell() < items.size() && StateProcessorRegister::ProcessState(&peer, stream, false))
        ++applied;
    EXPECT_EQ(applied, 2); // the list and the colour map, once each
    std::vector<ColorPoint> received;
    ASSERT_TRUE(peer.GetSection(WS::SECTION_COUNTING_POINTS, received));
    EXPECT_EQ(received.size(), 20000u);
    EXPECT_EQ(received, m_points->GetCountPointList());
    ASSERT_TRUE(peer.GetSection(WS::SECTION_COUNTING_POINT_COLOR_MAP, counts));
    EXPECT_EQ(counts.at(3), 2501);
    EXPECT_EQ(counts.at(5), 2499);
}

TEST_F(CountingEngineTest, ReceivedListsAreTakenOverWhileTheFlagIsRaised)
{
    m_points->InsertPoint(glm::vec3(0), 0);
    const std::vector<ColorPoint> received{{glm::vec3(1), 3, 40}, {glm::vec3(2), 3, 41}};
    World().SetSection(WS::SECTION_COUNTING_POINTS, received);
    World().SetSection(WS::SECTION_COUNTING_POINT_COLOR_MAP, std::map<int32_t, int32_t>{{3, 2}});
    World().SetBlockValue(WS::StateBlock::COUNTING_POINT_UNIQUE_ID, int32_t(42));
    Drawn();
    EXPECT_EQ(m_points->GetTotalCount(), 1); // flag lowered: nothing taken
    // With the flag raised, the next frame replaces the manager's list by the shared one, ids
    // included.
    World().SetIsUpdated(true);
    Drawn();
    EXPECT_EQ(m_points->GetCountPointList(), received);
    EXPECT_EQ(m_points->GetTotalCount(), 2);
    EXPECT_EQ(m_points->GetCountMap().at(3), 2);
    EXPECT_EQ(m_points->GetCountMap().at(0), 1); // keys missing from the section keep theirs
    // The shared counter, 42, is ahead of the manager's own and is adopted. Otherwise the next
    // local point could get an id that a peer has already given out.
    EXPECT_EQ(m_points->GetCountUniqueID(), 42);
    // A smaller shared counter is answered with ours; nothing received reaches the store.
    World().SetBlockValue(WS::StateBlock::COUNTING_POINT_UNIQUE_ID, int32_t(7));
    Drawn();
    EXPECT_EQ(World().GetBlockValue<int32_t>(WS::StateBlock::COUNTING_POINT_UNIQUE_ID), 42);
    EXPECT_TRUE(Stored("countingPoints::40").empty());
    // With the counting display off nothing is taken over.
    m_points->SetShowCount(false);
    World().SetSection(WS::SECTION_COUNTING_POINTS, std::vector<ColorPoint>{});
    World().SetSection(WS::SECTION_COUNTING_POINTS, std::vector<ColorPoint>{{glm::vec3(9), 1, 1}});
    Drawn();
    EXPECT_EQ(m_points->GetTotalCount(), 2);
    // Lowers the flag again so that it does not stay raised once the test is over.
    World().SetIsUpdated(false);
}

TEST_F(CountingEngineTest, VoiceTogglesAColoursVisibility)
{
    VoiceCmd::VoiceCommandManager* voice = m_core->GetVoiceCommandManager();
    SB::EventManager* events = m_core->GetEventManager();
    EXPECT_TRUE(m_points->GetColorVisible(0));
    // The phrase is bound to a colour by name, and at least one command has to answer it. Saying
    // it again switches the colour back.
    EXPECT_GE(voice->MatchPhrase("counting red", events), 1);
    EXPECT_FALSE(m_points->GetColorVisible(0));
    voice->MatchPhrase("counting red", events);
    EXPECT_TRUE(m_points->GetColorVisible(0));
    // Colour 7, the eraser, starts out hidden, unlike red, so its first toggle shows it.
    EXPECT_FALSE(m_points->GetColorVisible(7));
    voice->MatchPhrase("counting eraser", events);
    EXPECT_TRUE(m_points->GetColorVisible(7));
}

TEST_F(CountingEngineTest, DrawingColoursAndAlpha)
{
    m_points->InsertPoint(glm::vec3(1, 1, 1), 5);
    m_points->InsertPoint(glm::vec3(-6, -6, -6), 0);
    m_points->InsertPoint(glm::vec3(2, 2, 2), 7); // hidden until toggled
    // This batch is set aside by ClearTempPoints(false) and becomes the previous list; the batch
    // at 0.5 inserted after it is the current one. Both lists can then be drawn in the same frame.
    m_points->InsertTempPoints({glm::vec3(3, 3, 3)}, {glm::vec3(-8), glm::vec3(8)});
    m_points->SetDrawTempPoints(true);
    m_points->ClearTempPoints(false);
    m_points->InsertTempPoints({glm::vec3(0.5f)}, {glm::vec3(-8), glm::vec3(8)});
    m_points->SetDrawTempPoints(true);
    m_points->SetDrawLastTempPoints(true);
    std::vector<GeometryRenderer::Vertex> v = Drawn();
    // Two visible points, one candidate and one point of the previous list; the eraser point is
    // missing. The vertices come in that order, and counting points keep their order of insertion.
    ASSERT_EQ(v.size(), 4u);
    const auto rgba = [](const GeometryRenderer::Vertex& x)
    { return glm::ivec4(x.color[0], x.color[1], x.color[2], x.color[3]); };
    EXPECT_EQ(rgba(v[0]), glm::ivec4(0, 0, 255, 255));
    EXPECT_EQ(rgba(v[1]), glm::ivec4(240, 0, 15, 255));
    EXPECT_EQ(rgba(v[2]), glm::ivec4(255, 0, 255, 255)); // candidate
    EXPECT_EQ(rgba(v[3]), glm::ivec4(0, 255, 255, 255)); // the previous list
    // 0.005 times the multiplier in the room's units, whatever the project's placement.
    EXPECT_FLOAT_EQ(v[0].size, m_project->GetTransformation()->WorldLengthToLocal(0.01f));

    // The region of interest hides what lies beyond it; its faces count as inside.
    m_project->GetROIManager()->SetRoiBB(glm::vec3(-2), glm::vec3(2), true);
    // From here on one temporary list is drawn instead of two. The red point at -6 lies outside
    // the region, so the blue point and one temporary point remain.
    m_points->ChooseTempPointsList(true);
    v = Drawn();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].position, glm::vec3(1));
    // Lies on the faces x = 2 and z = -2 of the region and is still drawn.
    m_points->InsertPoint(glm::vec3(2, 0, -2), 1);
    EXPECT_EQ(Drawn().size(), 3u);
    // Brings back the red point at -6: three visible points and one temporary point make 4.
    m_points->SetShowOutsideROI(true);
    EXPECT_EQ(Drawn().size(), 4u);
}

// The engine's renderer draws a frame's points; pixels read where each point lands.
TEST_F(CountingEngineTest, PointsCandidatesAndThePreviousListInPixels)
{
    constexpr int Size = 64;
    // Drawn here without the project's placement, which the radius takes out: a radius of 0.2.
    const float placement = 1.0f / m_project->GetTransformation()->WorldLengthToLocal(1.0f);
    ConfigManager::m_variables.SetFloatVariable("radiusMultiplier", 40.0f * placement);
    m_points->InsertPoint(glm::vec3(-1, 0, 0), 5);
    m_points->InsertTempPoints({glm::vec3(1, 0, 0)}, {glm::vec3(-8), glm::vec3(8)});
    m_points->ClearTempPoints(false);
    m_points->SetDrawLastTempPoints(true);
    m_points->InsertTempPoints({glm::vec3(0, 0, 0)}, {glm::vec3(-8), glm::vec3(8)});
    m_points->SetDrawTempPoints(true);
    GeometryRenderer& renderer = *m_core->GetGeometryRenderer();
    m_points->Update(0.0f, &renderer, &m_room, m_project);

    SB::Camera& camera = *m_core->GetCamera();
    camera.SetNearFar(0.05f, 20.0f);
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    // The camera looks along +y with z up, so x runs across the image. At a distance of 4 and an
    // opening angle of 60 degrees the view is about 4.6 units wide, or about 14 pixels for each
    // unit. A radius of 0.2 then covers nearly 3 pixels, and x = 0.5 lies about 7 pixels from the
    // nearest centres.
    camera.SetPosition(glm::vec3(0.0f, -4.0f, 0.0f));
    camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.SetFieldOfView(60.0f, 1.0f);
    // The setters come first, so that both matrices reflect them when the points are drawn and
    // when they are projected below.
    camera.Update();
    camera.UpdateProjection();
    SB::FBO target;
    ASSERT_EQ(target.Init(Size, Size, true, false, true, false), 0);
    target.Bind();
    glViewport(0, 0, Size, Size);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    renderer.Draw(camera);
    const std::vector<uint8_t> pixels = ReadPixels(target.GetFramebuffer(), Size, Size);
    SB::FBO::Unbind();
    // Finds the pixel of a point with the same matrices that drew it. Each pixel takes four bytes,
    // so the origin, near pixel (32, 32), starts around byte (32 * 64 + 32) * 4 = 8320.
    const auto at = [&](const glm::vec3& point)
    {
        const glm::vec3 p = glm::project(point, camera.GetViewMatrix(), camera.GetProjectionMatrix(),
                                         glm::vec4(0, 0, Size, Size));
        const size_t i = (size_t(p.y) * Size + size_t(p.x)) * 4;
        return glm::ivec3(pixels[i], pixels[i + 1], pixels[i + 2]);
    };
    const glm::ivec3 blue = at(glm::vec3(-1, 0, 0)), candidate = at(glm::vec3(0)), previous = at(glm::vec3(1, 0, 0));
    // Wide limits for each channel tell the three colours apart without fixing their exact shade;
    // the background is compared exactly.
    EXPECT_TRUE(blue.b > 120 && blue.r < 60 && blue.g < 60) << blue.r << " " << blue.g << " " << blue.b;
    EXPECT_TRUE(candidate.r > 120 && candidate.b > 120 && candidate.g < 60)
        << candidate.r << " " << candidate.g << " " << candidate.b;
    EXPECT_TRUE(previous.g > 120 && previous.b > 120 && previous.r < 60)
        << previous.r << " " << previous.g << " " << previous.b;
    EXPECT_EQ(at(glm::vec3(0.5f, 0, 0)), glm::ivec3(0)); // between the points: background
}

TEST_F(CountingEngineTest, AProofreadingPassDimsOutsideItsRegionAndStoresItsSession)
{
    // 60 points in the lower corner octant and 61 in the upper one: two divisions, region 0
    // spans [-8, 0]^3.
    for (int i = 0; i < 60; ++i)
    {
        // The lower points run from -4 to -3.41 and the upper ones from 4 down to 3.41, so none
        // comes near the dividing planes at 0. One more upper point makes the total 121.
        m_points->InsertPoint(glm::vec3(-4.0f + 0.01f * float(i)), 3);
        m_points->InsertPoint(glm::vec3(4.0f - 0.01f * float(i)), 3);
    }
    m_points->InsertPoint(glm::vec3(4, 4, 4), 3);
    m_points->SetupProofreading();
    CountProofreader* proofreader = m_project->GetCountProofreader();
    // Two divisions along each of three axes give 2 * 2 * 2 = 8 regions.
    EXPECT_EQ(proofreader->GetRegionCount(), 8);
    EXPECT_EQ(proofreader->GetOriginalCount(), 121);
    proofreader->SetStep(1);
    m_points->StartProofreading();
    EXPECT_EQ(m_points->GetState(), 1);
    std::vector<GeometryRenderer::Vertex> v = Drawn();
    // With showAllProofPoints set, the points outside the region are drawn too, but with an alpha
    // of 25 out of 255, about a tenth.
    ASSERT_EQ(v.size(), 121u);
    EXPECT_EQ(v.back().color[3], 25); // outside region 0
    EXPECT_EQ(v.front().color[3], 255);
    ConfigManager::m_variables.SetBoolVariable("showAllProofPoints", false);
    EXPECT_EQ(Drawn().size(), 60u);

    // A frame of the project runs the statistics; one addition is booked.
    m_project->Update(1.0f);
    glm::vec3 added(-1, -1, -1);
    // A point added during the pass counts as one the first count had missed: a false negative.
    // Stopping the pass commits it, which takes the total from 121 to 122.
    m_points->AddTempPoint(added);
    m_points->StopProofreading();
    EXPECT_EQ(m_points->GetState(), 0);
    EXPECT_EQ(m_points->GetTotalCount(), 122);
    const ProofSession session = proofreader->GetSession();
    EXPECT_EQ(session.falseNegatives, 1);
    EXPECT_EQ(session.finalCount, 122);
    EXPECT_GT(session.proofreadTime, 0.0f);
    EXPECT_EQ(Stored("proofSession"), ProjectIO::DBAccessor::Encode(session));
    // The results show for 30 seconds of frames.
    Drawn(10.0f);
    EXPECT_EQ(m_room.GetPendingTextlines().front(), "<c#20a0d0ff>Proofread Session Results:</c>");
    // 10 and 25 seconds add up to 35, past the 30 for which the results are shown.
    Drawn(25.0f);
    // A fresh room is needed because m_room still holds the lines of the earlier frames.
    RoomManager later;
    GeometryRenderer renderer(4);
    m_points->Update(0.0f, &renderer, &later, m_project);
    EXPECT_TRUE(later.GetPendingTextlines().empty());

    // In demo mode a pass stores no session; an edit discards the stored one.
    ConfigManager::m_variables.SetBoolVariable("demoMode", true);
    m_points->SetupProofreading();
    m_points->StartProofreading();
    m_points->StopProofreading();
    // The stored bytes are still those of the first pass, so a pass in demo mode neither replaces
    // nor removes them.
    EXPECT_EQ(Stored("proofSession"), ProjectIO::DBAccessor::Encode(session));
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    m_points->InsertPoint(glm::vec3(0), 0);
    EXPECT_TRUE(Stored("proofSession").empty());
}

TEST_F(CountingEngineTest, DispatchTable)
{
    struct Case
    {
        size_t n;
        glm::ivec3 dims;
    };
    // A group handles 1024 points and a row holds at most 65535 groups, so one row covers 67107840
    // points.
    const size_t fullRow = size_t(65535) * 1024;
    for (const Case& c : {Case{0, {0, 1, 1}}, Case{1, {1, 1, 1}}, Case{1024, {1, 1, 1}}, Case{1025, {2, 1, 1}},
                          Case{300000, {293, 1, 1}}, Case{fullRow, {65535, 1, 1}}, Case{fullRow + 1, {65535, 2, 1}}})
        EXPECT_EQ(CountingPointManager::InjectionDispatchSize(c.n), c.dims) << c.n;
}

TEST_F(CountingEngineTest, InjectionWritesExactlyThePointsStrictlyInside)
{
    ROIManager* roi = m_project->GetROIManager();
    roi->SetRoiBB(glm::vec3(-4), glm::vec3(4), true);
    std::shared_ptr<DenseVoxelRenderer> dvr = m_project->GetDVR().lock();
    ASSERT_NE(dvr, nullptr);
    // A selected region may bring a mask of its own size, other than the block's.
    const glm::ivec3 size(24, 12, 8);
    ASSERT_NE(dvr->GetMaskSize(), size);
    dvr->SetMaskSize(size);
    // Inside, on a face (left out), outside; the mask covers [-4, 4] with size voxels.
    const std::vector<glm::vec3> inside{glm::vec3(0.1f, 0.1f, 0.1f), glm::vec3(-3.9f, 2.1f, 3.9f)};
    for (const glm::vec3& p : inside)
        m_points->InsertPoint(p, 2);
    // On the face x = 4 the same formula gives voxel 24, one past the last index of 23.
    m_points->InsertPoint(glm::vec3(4, 0, 0), 2);
    m_points->InsertPoint(glm::vec3(6, 0, 0), 2);
    m_points->CreateMaskRasterWithPoints(m_project);
    EXPECT_TRUE(dvr->IsMaskEnabled());
    const Raster mask = OctreeDriver::ReadMaskTexture(dvr->GetMaskGrid());
    ASSERT_EQ(mask.GetSize(), size);
    std::set<std::array<int, 3>> expected;
    for (const glm::vec3& p : inside)
    {
        const glm::vec3 voxel = (p + 4.0f) / 8.0f * glm::vec3(size);
        expected.insert({int(voxel.x), int(voxel.y), int(voxel.z)});
    }
    std::set<std::array<int, 3>> found;
    // A region without a mask id of its own is burnt as 1, because 0 marks an empty voxel.
    const uint16_t maskId = roi->GetMaskID() != 0 ? roi->GetMaskID() : 1;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                uint16_t value = 0;
                std::memcpy(&value, mask.GetScanLinePtr(y, z) + size_t(x) * 2, 2);
                if (value != 0)
                {
                    EXPECT_EQ(value, maskId);
                    found.insert({x, y, z});
                }
            }
    // Comparing whole sets catches voxels that are missing as well as voxels that should have
    // stayed empty.
    EXPECT_EQ(found, expected);
}

TEST_F(CountingEngineTest, InjectionWritesTheSameVoxelsAsTheProcessorForEveryDispatchShape)
{
    // Points at voxel centres of a 64^3 mask over [-32, 32]^3, burnt on the GPU, against the
    // same voxels written on the processor: one point, one partly filled group, several groups
    // with the last partly filled, and more points than voxels.
    const glm::ivec3 size(64);
    const uint16_t maskId = 5;
    // With 1024 points for each group, 1 and 1000 points fit in one group. 70001 points take 69
    // groups with 369 points in the last, and 300000 exceed the 262144 voxels, so some voxels are
    // hit repeatedly.
    for (const size_t n : {size_t(1), size_t(1000), size_t(70001), size_t(300000)})
    {
        // Seeding with n makes a run repeatable and gives each size its own points.
        std::mt19937 random{uint32_t(n)};
        std::uniform_int_distribution<int> voxel(0, size.x - 1);
        std::vector<glm::vec3> positions(n);
        Raster expected = Raster::ConstructEmpty(Raster::R16, size);
        for (glm::vec3& p : positions)
        {
            const glm::ivec3 v(voxel(random), voxel(random), voxel(random));
            // The box is 64 units wide for 64 voxels, so a voxel has an edge of 1 and its centre
            // lies at v + 0.5 - 32, from -31.5 to 31.5. Centres keep clear of the faces and of
            // rounding between neighbours.
            p = glm::vec3(v) + 0.5f - 32.0f;
            // Points that share a voxel write the same id, so the order of the writes does not
            // matter on either side.
            std::memcpy(expected.GetScanLinePtr(v.y, v.z) + size_t(v.x) * 2, &maskId, 2);
        }
        VoxelGrid mask;
        // Each size starts from an empty mask, or voxels of the previous round would show up as
        // differences.
        mask.Upload(Raster::ConstructEmpty(Raster::R16, size));
        CountingPointManager::InjectIntoMask(mask.GetTextureId(), size, positions, glm::vec3(-32.0f), glm::vec3(32.0f),
                                             maskId);
        const Raster burnt = OctreeDriver::ReadMaskTexture(mask);
        ASSERT_EQ(burnt.GetSize(), size) << n;
        size_t differing = 0;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                differing += std::memcmp(burnt.GetScanLinePtr(y, z), expected.GetScanLinePtr(y, z), size_t(size.x) * 2) != 0;
        EXPECT_EQ(differing, 0u) << n << " points: rows differing from the processor's";
    }
}

} // namespace
