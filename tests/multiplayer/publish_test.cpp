// The publishing operations: every operation's item id, its way out (the pending update
// datagram or a group of its own) and its rule over every session state with and without a
// narration playing; the local writes against the item applied by its own processor; and the
// operations' special cases.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "clienttesting.h"
#include "protocolbot.h"
#include "foundation/voxels/raster.h"
#include "misc/scrambler.h"
#include "sbframework/sbserialise.h"
#include "statesync/worldstate.h"

namespace
{

using WS = StateSync::WorldState;
using MC = MultiplayerClient;
using LvTest::ReadU32;
using LvTest::TestClient;

// Has to differ from the identity: MeshTransforms treats the identity as a removal, which would
// leave a fresh state unchanged and fail the checks that expect a local write to show.
const glm::mat4 kMoved = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));

// One row per publishing operation: the call to make and what the tests expect of it. The lambdas
// receive the client, so the same row can run against a fresh client for each state.
struct Op
{
    const char* name;
    // Only the first item's id is kept, because some calls emit two: AudioBuffer sends item 400
    // and then item 254 with the mean.
    uint32_t id;       // the first item's type id (0: never published)
    int rule;          // as the operations' rule table numbers them
    // Counts the type id and the fields, not the packet header. A bare matrix takes 4 + 64 = 68
    // bytes, and one with a slot field takes 4 + 4 + 64 = 72.
    size_t pending;    // bytes the op leaves in a fresh pending update datagram
    // Can be true while pending is not zero: AudioBuffer queues its samples as a group and leaves
    // the 12-byte mean item in the pending datagram.
    bool ownGroup;     // whether it also queues a datagram group of its own
    std::function<void(MC&)> call;
};

// Some tests call this twice and compare the resulting states byte for byte, so it must give the
// same content on each call.
Raster SmallRaster()
{
    Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 1, 1));
    // R8 holds one byte per voxel, so this sets the first of the two voxels.
    static_cast<uint8_t*>(raster.GetData())[0] = 7;
    return raster;
}

// Builds the table that three of the tests loop over. The arguments have to change a freshly reset
// state, because a local write is recognised by the snapshot differing; a value equal to the
// default would look like no write. The sizes depend on the arguments too: ToolNames takes 4 for
// the id, 4 for the slot, 4 + 1 for "a" and 4 + 2 for "bc", which makes 19.
std::vector<Op> Operations()
{
    // Static so that the AudioBuffer lambda can use it without a capture and the samples outlive
    // this function. 1354 samples of two bytes are the 2708 bytes passed with them.
    static const std::vector<int16_t> samples(1354, int16_t(-300));
    // An operation added here also needs a rule number that indexes kRules, and the count checked
    // in EveryOperationFollowsItsRuleInEveryState has to grow with it. Cutplanes shows that a size
    // may not follow the argument: three planes are given, but ten are sent, so it takes 4 + 4 +
    // 10 * 16 = 168 bytes.
    return {
        {"ProjectTransform", 201, 1, 68, false, [](MC& c) { c.UpdateProjectTransform(kMoved); }},
        {"AttachedProjectTransform", 202, 1, 68, false, [](MC& c) { c.UpdateAttachedProjectTransform(kMoved); }},
        {"OpenedProject", 500, 1, 10, false, [](MC& c) { c.UpdateOpenedProject("Ab"); }},
        {"AttachedProject", 501, 1, 10, false, [](MC& c) { c.UpdateAttachedProject("Ab"); }},
        {"Cutplanes", 203, 1, 168, false, [](MC& c) { c.UpdateCutplanes({glm::vec4(1), glm::vec4(2), glm::vec4(3)}); }},
        {"HeadTransform", 204, 2, 72, false, [](MC& c) { c.UpdateHeadTransform(kMoved); }},
        {"HandleTransforms", 205, 2, 136, false, [](MC& c) { c.UpdateHandleTransforms(kMoved, 2.0f * kMoved); }},
        {"ToolNames", 504, 2, 19, false, [](MC& c) { c.UpdateToolNames("a", "bc"); }},
        {"UserGeometry", 505, 2, 0, true, [](MC& c) { c.UpdateUserGeometry("g"); }},
        {"AudioBuffer", 400, 2, 12, true,
         [](MC& c) { c.UpdateAudioBuffer(samples.data(), 2708, 1.5); }},
        {"CountingPointUniqueID", 214, 1, 8, false, [](MC& c) { c.UpdateCountingPointUniqueID(7); }},
        {"ROI", 215, 1, 38, false,
         [](MC& c) { c.UpdateROI({glm::vec3(1), glm::vec3(2)}, true, true); }},
        {"ShaderVariant", 206, 1, 8, false, [](MC& c) { c.UpdateShaderVariant(3); }},
        {"ShaderUniforms", 502, 1, 0, true, [](MC& c) { c.UpdateShaderUniforms("{}"); }},
        {"ShaderRenderID", 208, 1, 8, false, [](MC& c) { c.UpdateShaderRenderID(4); }},
        {"ColorMatrix", 210, 1, 20, false, [](MC& c) { c.UpdateColorMatrix(glm::ivec4(1, 2, 3, 4)); }},
        {"ColorPalette", 212, 1, 8, false, [](MC& c) { c.UpdateColorPalette(5); }},
        {"NewColorPalette", 522, 1, 0, true, [](MC& c) { c.UpdateNewColorPalette("p"); }},
        {"AttachedShaderVariant", 207, 1, 8, false, [](MC& c) { c.UpdateAttachedShaderVariant(3); }},
        {"AttachedShaderUniforms", 503, 1, 0, true, [](MC& c) { c.UpdateAttachedShaderUniforms("{}"); }},
        {"AttachedShaderRenderID", 209, 1, 8, false, [](MC& c) { c.UpdateAttachedShaderRenderID(4); }},
        {"AttachedColorMatrix", 211, 1, 20, false, [](MC& c) { c.UpdateAttachedColorMatrix(glm::ivec4(4, 3, 2, 1)); }},
        {"AttachedColorPalette", 213, 1, 8, false, [](MC& c) { c.UpdateAttachedColorPalette(5); }},
        {"NewAttachedColorPalette", 523, 1, 0, true, [](MC& c) { c.UpdateNewAttachedColorPalette("p"); }},
        {"RasterPalette", 520, 1, 0, true, [](MC& c) { c.UpdateRasterPalette(SmallRaster()); }},
        {"AttachedRasterPalette", 521, 1, 0, true, [](MC& c) { c.UpdateAttachedRasterPalette(SmallRaster()); }},
        {"CountingPoints", 506, 1, 0, true,
         [](MC& c) {
             CountingPointManager::ColorPoint point;
             point.position = glm::vec3(1.0f);
             point.uniqueID = 9;
             c.UpdateCountingPoints({point});
         }},
        {"CountingPointColorMap", 507, 1, 16, false, [](MC& c) { c.UpdateCountingPointColorMap({{1, 2}}); }},
        {"ArrowDecorations", 508, 1, 0, true, [](MC& c) { c.UpdateArrowDecorations({DecoratorToolManager::Arrow()}); }},
        {"BoxDecorations", 509, 1, 0, true, [](MC& c) { c.UpdateBoxDecorations({DecoratorToolManager::Box()}); }},
        {"UserName", 510, 4, 15, false, [](MC& c) { c.UpdateUserName("Ann"); }},
        {"UserAffiliation", 511, 4, 15, false, [](MC& c) { c.UpdateUserAffiliation("Lab"); }},
        {"UserColor", 218, 4, 12, false, [](MC& c) { c.UpdateUserColor(0x11223344); }},
        {"MeshTransform", 216, 1, 68, false, [](MC& c) { c.UpdateMeshTransform(kMoved); }},
        {"AttachedMeshTransform", 217, 1, 68, false, [](MC& c) { c.UpdateAttachedMeshTransform(kMoved); }},
        {"WhiteboardStrokes", 512, 4, 40, false, [](MC& c) { c.UpdateWhiteboardStrokes(WhiteboardStroke()); }},
        {"ShouldClearWhiteboard", 219, 4, 5, false, [](MC& c) { c.UpdateShouldClearWhiteboard(true); }},
        {"AreMenusOpen", 220, 4, 8, false, [](MC& c) { c.UpdateAreMenusOpen(0, true); }},
        {"AngleMeasurements", 513, 1, 0, true,
         [](MC& c) { c.UpdateAngleMeasurements({MeasuringToolManager::AngleAnchor()}); }},
        {"LengthMeasurements", 514, 1, 0, true,
         [](MC& c) { c.UpdateLengthMeasurements({{MeasuringToolManager::Anchor()}}); }},
        {"SurfaceTagOpacities", 515, 1, 0, true, [](MC& c) { c.UpdateSurfaceTagOpacities({{"t", 0.5f}}); }},
        {"SurfaceGlobalOpacity", 221, 1, 8, false, [](MC& c) { c.UpdateSurfaceGlobalOpacity(0.5f); }},
        {"TransferFunctionColors", 517, 1, 0, true,
         [](MC& c) { c.UpdateTransferFunctionColors({{0.5f, glm::vec3(1.0f)}}); }},
        {"TransferFunctionOpacity", 518, 1, 0, true, [](MC& c) { c.UpdateTransferFunctionOpacity({{0.5f, 0.25f}}); }},
        {"AvatarEmotion", 222, 2, 9, false, [](MC& c) { c.UpdateAvatarEmotion(3); }},
        {"Confetti", 223, 2, 17, false, [](MC& c) { c.UpdateConfetti({2.5, true}); }},
        {"IsRoomOn", 224, 3, 5, false, [](MC& c) { c.UpdateIsRoomOn(true); }},
        {"ConferenceTableID", 251, 3, 5, false, [](MC& c) { c.UpdateConferenceTableID(2); }},
        {"ChairCount", 252, 3, 5, false, [](MC& c) { c.UpdateChairCount(6); }},
        {"SkyboxID", 225, 3, 8, false, [](MC& c) { c.UpdateSkyboxID(2); }},
        {"NarrationState", 226, 4, 5, false, [](MC& c) { c.UpdateNarrationState(2); }},
        {"NarrationMenuState", 231, 4, 6, false, [](MC& c) { c.UpdateNarrationMenuState(3); }},
        {"NarrationMenuTransform", 232, 3, 68, false, [](MC& c) { c.UpdateNarrationMenuTransform(kMoved); }},
        {"IsMuted", 228, 4, 9, false, [](MC& c) { c.UpdateIsMuted(); }},
        {"PartyMode", 229, 2, 12, false, [](MC& c) { c.UpdatePartyMode(4.5); }},
        {"RoomBrightnessValue", 235, 1, 8, false, [](MC& c) { c.UpdateRoomBrightnessValue(0.75f); }},
        {"AutoBrightness", 236, 1, 5, false, [](MC& c) { c.UpdateAutoBrightness(false); }},
        {"RoiMask", 516, 4, 88, false, [](MC& c) { c.UpdateRoiMask(MaskStroke()); }},
        {"MeshTransforms", 519, 2, 0, true, [](MC& c) { c.UpdateMeshTransforms("m", kMoved); }},
        {"NarrationViewerPosition", 233, 3, 16, false, [](MC& c) { c.UpdateNarrationViewerPosition(glm::vec3(1)); }},
        {"NarrationViewerLookDirection", 234, 3, 16, false,
         [](MC& c) { c.UpdateNarrationViewerLookDirection(glm::vec3(1)); }},
        {"MVDTransform", 237, 1, 68, false, [](MC& c) { c.UpdateMVDTransform(kMoved); }},
        {"MVDAxisIndex", 238, 1, 20, false, [](MC& c) { c.UpdateMVDAxisIndex(glm::ivec4(0, 1, 2, 3)); }},
        {"MVDSource", 258, 1, 5, false, [](MC& c) { c.UpdateMVDSource(2); }},
        {"AreLeftRadialMenusOpen", 239, 5, 9, false, [](MC& c) { c.UpdateAreLeftRadialMenusOpen(true); }},
        {"AreRightRadialMenusOpen", 240, 5, 9, false, [](MC& c) { c.UpdateAreRightRadialMenusOpen(true); }},
        {"RightRadialSelection", 260, 6, 9, false, [](MC& c) { c.UpdateRightRadialSelection(4); }},
        {"LeftRadialSelection", 261, 6, 9, false, [](MC& c) { c.UpdateLeftRadialSelection(4); }},
        {"CutMeshes", 242, 1, 5, false, [](MC& c) { c.UpdateCutMeshes(true); }},
        {"MeshCutDistance", 243, 1, 8, false, [](MC& c) { c.UpdateMeshCutDistance(0.25f); }},
        {"TimepointID", 244, 1, 8, false, [](MC& c) { c.UpdateTimepointID(3); }},
        {"AttachedTimepointID", 245, 1, 8, false, [](MC& c) { c.UpdateAttachedTimepointID(3); }},
        {"IsMoviePlaying", 246, 1, 5, false, [](MC& c) { c.UpdateIsMoviePlaying(true); }},
        {"IsAttachedMoviePlaying", 247, 1, 5, false, [](MC& c) { c.UpdateIsAttachedMoviePlaying(true); }},
        {"FrameHz", 248, 1, 5, false, [](MC& c) { c.UpdateFrameHz(2); }},
        {"AttachedFrameHz", 249, 1, 5, false, [](MC& c) { c.UpdateAttachedFrameHz(2); }},
        {"MultiTrackingSeries", 524, 1, 0, true,
         [](MC& c) { c.UpdateMultiTrackingSeries({{1, OnionTrackingManager::OnionPointSeries()}}); }},
        {"MultiTrackingHash", 250, 1, 69, false, [](MC& c) { c.UpdateMultiTrackingHash(std::string(64, 'a')); }},
        {"UserAvatarInfo", 525, 4, 22, false, [](MC& c) { c.UpdateUserAvatarInfo("u", 2, false); }},
        {"DrawingPoints", 526, 3, 58, false, [](MC& c) { c.UpdateDrawingPoints(DrawingManager::DrawingNode()); }},
        {"IsMirrorModeEnabled", 262, 1, 5, false, [](MC& c) { c.UpdateIsMirrorModeEnabled(true); }},
        {"RayCasterTransform", 255, 1, 68, false, [](MC& c) { c.UpdateRayCasterTransform(kMoved); }},
        {"IsRayCasterSaved", 256, 1, 5, false, [](MC& c) { c.UpdateIsRayCasterSaved(true); }},
        {"DroneCameraTransform", 257, 1, 68, false, [](MC& c) { c.UpdateDroneCameraTransform(kMoved); }},
        {"ShowHideMasks", 259, 1, 8, false, [](MC& c) { c.UpdateShowHideMasks(0); }},
        {"SpinData", 263, 1, 5, false, [](MC& c) { c.UpdateSpinData(1); }},
        {"RotationCount", 0, 7, 0, false, [](MC& c) { c.UpdateRotationCount(3); }},
        {"RotationDirection", 0, 7, 0, false, [](MC& c) { c.UpdateRotationDirection(glm::vec3(1)); }},
        {"RotationPoint", 0, 7, 0, false, [](MC& c) { c.UpdateRotationPoint(glm::vec3(1)); }},
    };
}

// The rule table: what each rule does in states 0..4, not playing and playing a narration
// (L local write, P publish, - nothing).
const char* const kRules[8][2] = {
    {"", ""},
    {"LPPPL", "-----"},
    {"LPPPL", "--P-L"},
    {"-PPP-", "-----"},
    {"-PPP-", "--P--"},
    {"-PPP-", "-PPP-"},
    {"LPPPL", "LPPPL"},
    {"L---L", "-----"},
};

// Everything of a state that items write: block, audio block, sections.
std::string Snapshot(const WS& state)
{
    // The sections have no flat memory to copy, so they are serialised into a memory file and
    // compared in that form.
    SB::FileHandle table = WS::NewMemoryFile();
    state.Write(table);
    // The explicit lengths matter: both blocks are binary, and a string built from the pointer
    // alone would stop at the first zero byte. The changed flag is not part of the result, so
    // tests that care about it check it separately.
    return std::string(reinterpret_cast<const char*>(state.GetStateBlock()), WS::StateBlock::SIZE) +
           std::string(reinterpret_cast<const char*>(state.GetAudioBlock()), WS::AUDIO_BLOCK_SIZE) +
           table.ReadWholeFile();
}

// The items of a record stream, back to back.
std::string RecordedItems(const SB::FileHandle& stream)
{
    // Each record is a 12-byte header, whose u32 at offset 8 gives the length of the item bytes,
    // followed by those bytes. With a 21-byte item the first record spans bytes 0 to 32 and the
    // next header starts at 33.
    std::string items;
    const std::string bytes = stream.ReadWholeFile();
    size_t at = 0;
    // Needs a whole header before reading the length, so an empty stream gives an empty string and
    // a cut header at the end is ignored. It also keeps the start passed to substr within the
    // string, which would otherwise throw.
    while (at + 12 <= bytes.size())
    {
        const uint32_t n = ReadU32(bytes, at + 8);
        items += bytes.substr(at + 12, n);
        at += 12 + n;
    }
    return items;
}

// A client in the state (recording through a stream), slot 0, and what it published.
struct Publisher
{
    // Declared before the client, which keeps its address: members are built in this order and
    // destroyed in reverse, so the state outlives the client.
    WS state;
    // The same handle is given to Record and read back by Published, which is how the recorded
    // items become visible to the test.
    SB::FileHandle stream = WS::NewMemoryFile();
    TestClient client{&state};
    Publisher(int32_t session, bool playing)
    {
        state.Reset();
        // Recording is entered through Record, since the state number alone would leave the client
        // without a stream to write to.
        if (session == MC::STATE_RECORDING)
            client.Record(stream);
        else
            client.SetState(session);
        // Local writes outside a session go to slot 0, so publishing with slot 0 as well makes
        // both paths touch the same entries and lets their snapshots be compared. Tests that need
        // another slot set it afterwards.
        client.SetUserId(0);
        client.SetIsNarrationPlaying(playing);
    }
    // Joins both ways out, so an empty result means that nothing was published at all.
    // GetPendingUpdate also covers queued groups and does not clear them, so this can be called
    // repeatedly.
    std::string Published() { return RecordedItems(stream) + client.GetPendingUpdate(); }
};

// Runs each operation in ten situations, five session states with and without a narration, on a
// new client each time so that no call sees the effects of another.
TEST(Publishing, EveryOperationFollowsItsRuleInEveryState)
{
    const std::vector<Op> ops = Operations();
    // Guards the table against an operation being dropped or added unnoticed: 89 rows plus the
    // supplemental image make 90.
    ASSERT_EQ(ops.size() + 1, 90u); // the supplemental image has a test of its own
    WS fresh;
    fresh.Reset();
    // The baseline: Publisher resets its state in the same way, so a difference from this snapshot
    // comes from the operation.
    const std::string untouched = Snapshot(fresh);
    for (const Op& op : ops)
        for (int playing = 0; playing < 2; ++playing)
            for (int32_t session = 0; session <= 4; ++session)
            {
                SCOPED_TRACE(std::string(op.name) + " state " + std::to_string(session) +
                             (playing ? " playing" : ""));
                Publisher run(session, playing != 0);
                op.call(run.client);
                const std::string published = run.Published();
                // For example HeadTransform has rule 2; with a narration playing its row is
                // "--P-L", so it publishes in state 2, writes locally in state 4 and does nothing
                // in states 0, 1 and 3.
                const char expected = kRules[op.rule][playing][session];
                // Together with the snapshot check below this makes the outcomes exclusive: P must
                // leave the local state alone, L must publish nothing, and - must do neither.
                EXPECT_EQ(!published.empty(), expected == 'P');
                if (!published.empty())
                {
                    // Reached only when something was published, so the rows with id 0, whose rule
                    // has no P, never get here.
                    EXPECT_EQ(ReadU32(published, 0), op.id);
                }
                EXPECT_EQ(Snapshot(run.state) != untouched, expected == 'L');
            }
}

// In state 1 (nothing leaves the machine) each item's size and way out are visible: small
// items stay in the pending datagram, growing ones leave in a group of their own.
TEST(Publishing, SmallItemsReserveTheirSizeAndGrowingOnesGoAlone)
{
    for (const Op& op : Operations())
    {
        // These operations publish nothing in this state, so there is no size or id to check.
        if (op.id == 0)
            continue;
        SCOPED_TRACE(op.name);
        Publisher run(MC::STATE_INITIALISED, false);
        // A slot field takes four bytes whatever its value, so a slot other than 0 must not change
        // the sizes in the table.
        run.client.SetUserId(3);
        op.call(run.client);
        // The position is counted from the start of the datagram, header included, so an untouched
        // datagram stands at kPayloadOffset and gives 0.
        EXPECT_EQ(run.client.PendingPosition() - Network::kPayloadOffset, op.pending);
        EXPECT_EQ(run.client.GetSendQueueSize() != 0, op.ownGroup);
        const std::string published = run.client.GetPendingUpdate();
        // Holds for items in a group of their own too, because GetPendingUpdate puts queued groups
        // ahead of the pending datagram. For AudioBuffer that means 400 is read here, not the 254
        // left in the datagram.
        EXPECT_EQ(ReadU32(published, 0), op.id);
    }
}

// A local write changes the world state exactly as the published item does when its
// processor applies it (the recording client publishes with slot 0, plain audio).
TEST(Publishing, LocalWritesMatchTheItemsAppliedByTheirProcessors)
{
    for (const Op& op : Operations())
    {
        // Takes the rules that write locally when not connected and not playing, which are 1, 2, 6
        // and 7. Rule 7 drops out through its id of 0: it writes locally but has no item to
        // compare with.
        if (kRules[op.rule][0][0] != 'L' || op.id == 0)
            continue;
        SCOPED_TRACE(op.name);
        Publisher local(MC::STATE_NOT_CONNECTED, false);
        op.call(local.client);
        // Applying a received item raises the changed flag, while a local write must leave it
        // down. The snapshots do not hold the flag, hence the separate check.
        EXPECT_FALSE(local.state.GetChanged());

        // The same rules publish while recording, so this second client yields the items for the
        // call that the first one wrote directly.
        Publisher recording(MC::STATE_RECORDING, false);
        op.call(recording.client);
        const std::string items = recording.Published();
        WS applied;
        applied.Reset();
        // Asserted, not just expected: after a failed parse the state would be partly filled and
        // the comparison below would say nothing useful.
        ASSERT_TRUE(LvTest::ProtocolBot::ApplyItems(&applied, items));
        // Compares all bytes, so a local write that also touches a neighbouring field or another
        // slot fails here as well.
        EXPECT_EQ(Snapshot(local.state), Snapshot(applied));
    }
}

// Pins the boundary: an item may fill the datagram to the last byte, and one byte less makes the
// client queue the datagram first. A transform of 68 bytes stays with 68 free and moves on with
// 67.
TEST(Publishing, AnItemThatDoesNotFitGoesIntoTheNextDatagram)
{
    struct Row
    {
        const char* name;
        size_t free;
        // Whether the call makes the send queue grow, either because the full datagram is queued
        // before the item or because the item is a group of its own.
        bool queuedFirst;
        std::function<void(MC&)> call;
    };
    // The last row is not about room: the list of counting points travels in its own group even
    // when it is empty and the whole datagram is free.
    const Row rows[] = {
        {"transform, 68 free", 68, false, [](MC& c) { c.UpdateProjectTransform(kMoved); }},
        {"transform, 67 free", 67, true, [](MC& c) { c.UpdateProjectTransform(kMoved); }},
        {"mirror mode, 5 free", 5, false, [](MC& c) { c.UpdateIsMirrorModeEnabled(true); }},
        {"mirror mode, 4 free", 4, true, [](MC& c) { c.UpdateIsMirrorModeEnabled(true); }},
        {"muted, 8 free", 8, true, [](MC& c) { c.UpdateIsMuted(); }},
        {"hash, 69 free", 69, false, [](MC& c) { c.UpdateMultiTrackingHash(std::string(64, 'f')); }},
        {"an empty list, all free", 1366, true, [](MC& c) { c.UpdateCountingPoints({}); }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Publisher run(MC::STATE_CONNECTED, false);
        run.client.LeaveFree(row.free);
        run.client.TakePendingUpdate(); // the filler is not an item
        run.client.LeaveFree(row.free);
        // Read after the filling, so that whatever the preparation queued is not counted as an
        // effect of the call.
        const size_t queued = run.client.GetSendQueueSize();
        row.call(run.client);
        EXPECT_EQ(run.client.GetSendQueueSize() > queued, row.queuedFirst);
    }
}

// Names, URLs and colour maps beyond an empty datagram's room leave as a group of their own,
// never as a lone type id.
TEST(Publishing, ASmallItemTooLargeForAnEmptyDatagramTravelsAlone)
{
    Publisher run(MC::STATE_CONNECTED, false);
    // The item is 4 + 4 + 2000 = 2008 bytes, more than the 1366 an empty datagram can take but
    // less than two of them.
    const std::string name(2000, 'n');
    run.client.UpdateOpenedProject(name);
    // The datagram is still empty, so not even the type id was written before the item was found
    // too large.
    EXPECT_EQ(run.client.PendingPosition(), Network::kPayloadOffset);
    ASSERT_EQ(run.client.GetSendQueueSize(), 2u); // two fragments
    WS applied;
    applied.Reset();
    // GetPendingUpdate has to hand back the two fragments joined as one item without their
    // headers, or the processor could not read the name.
    ASSERT_TRUE(LvTest::ProtocolBot::ApplyItems(&applied, run.client.GetPendingUpdate()));
    std::string opened;
    applied.GetSection(WS::SECTION_OPENED_PROJECT, opened);
    EXPECT_EQ(opened, name);
}

TEST(Publishing, SpecialValues)
{
    // Cut planes: ten go out; a local write changes only the planes given.
    {
        Publisher run(MC::STATE_CONNECTED, false);
        run.client.UpdateCutplanes({glm::vec4(1), glm::vec4(2), glm::vec4(3)});
        const std::string items = run.client.GetPendingUpdate();
        // The count follows the type id. It is 10 although three planes were given, so a published
        // list is filled up to the full set.
        EXPECT_EQ(ReadU32(items, 4), 10u);
        Publisher local(MC::STATE_NOT_CONNECTED, false);
        // Plane 9, the last of the ten at 16 bytes each, is marked with 9 to show whether a write
        // reaches it.
        local.state.SetBlockValue(WS::StateBlock::CUT_PLANES + 16 * 9, glm::vec4(9));
        // Twelve planes are more than the ten that are sent; the last of the ten must still take
        // its value from the list.
        local.client.UpdateCutplanes(std::vector<glm::vec4>(12, glm::vec4(5)));
        EXPECT_EQ(local.state.GetBlockValue<glm::vec4>(WS::StateBlock::CUT_PLANES + 16 * 9), glm::vec4(5));
        // The mark is set again, and this time a list of one plane must leave it. Unlike the
        // published item, the local write does not fill up the missing planes.
        local.state.SetBlockValue(WS::StateBlock::CUT_PLANES + 16 * 9, glm::vec4(9));
        local.client.UpdateCutplanes({glm::vec4(1)});
        EXPECT_EQ(local.state.GetBlockValue<glm::vec4>(WS::StateBlock::CUT_PLANES + 16 * 9), glm::vec4(9));
    }
    // Menus open: the own bit, 31 without a slot; no slot field.
    {
        struct Row
        {
            int32_t slot;
            uint32_t mask;
            bool open;
            uint32_t sent;
        };
        // The mask passed in is kept except for the own bit. Slot 3 turns 0 into 8 on opening and
        // 8 into 0 on closing; slot -1 uses bit 31, so mask 1 becomes 0x80000001.
        for (const Row& row : {Row{3, 0, true, 8}, Row{3, 8, false, 0}, Row{-1, 1, true, 0x80000001u}})
        {
            Publisher run(MC::STATE_CONNECTED, false);
            run.client.SetUserId(row.slot);
            run.client.UpdateAreMenusOpen(row.mask, row.open);
            const std::string items = run.client.GetPendingUpdate();
            // Four bytes of type id and four of mask: peers get the whole mask and no sender slot.
            ASSERT_EQ(items.size(), 8u);
            EXPECT_EQ(ReadU32(items, 4), row.sent);
        }
    }
    // Avatar info for slot 0 whatever the own slot; muted flag only with a slot.
    {
        Publisher run(MC::STATE_CONNECTED, false);
        // A slot other than 0, so that the zeros read below cannot be the own slot.
        run.client.SetUserId(5);
        run.client.UpdateUserAvatarInfo("u", 2, true);
        const std::string items = run.client.GetPendingUpdate();
        EXPECT_EQ(ReadU32(items, 4), 0u);
        // The call emits two items. The first takes 13 bytes, so the second starts at 13 and its
        // slot field, after the type id, is at 17.
        EXPECT_EQ(ReadU32(items, 13 + 4), 0u);
        // Empties the pending update so that the check below sees only what UpdateIsMuted adds.
        run.client.TakePendingUpdate();
        run.client.SetUserId(-1);
        run.client.UpdateIsMuted();
        EXPECT_EQ(run.client.GetPendingUpdate(), "");
    }
    // Radial selections go to the own slot's entry locally; nothing without a slot.
    {
        Publisher run(MC::STATE_NOT_CONNECTED, false);
        run.client.SetUserId(-1);
        run.client.UpdateLeftRadialSelection(4);
        WS fresh;
        fresh.Reset();
        // Compares the whole state and not just the selection entries, because an index of -1
        // would land on the byte before them.
        EXPECT_EQ(Snapshot(run.state), Snapshot(fresh));
        run.client.SetUserId(6);
        run.client.UpdateLeftRadialSelection(4);
        // The entries are one byte per slot, so slot 6 is six bytes past the start.
        EXPECT_EQ(run.state.GetBlockValue<uint8_t>(WS::StateBlock::LEFT_RADIAL_MENU_SELECTION + 6), 4);
    }
    // Recording notes every opened name but "\n".
    {
        Publisher run(MC::STATE_RECORDING, false);
        run.client.UpdateOpenedProject("\n");
        run.client.UpdateAttachedProject("B");
        run.client.UpdateOpenedProject("A");
        // B was noted before A but the list is expected as A, B, so its order does not tell which
        // project was opened first.
        EXPECT_EQ(run.client.GetRecordedProjects(), (std::vector<std::string>{"A", "B"}));
        // The "\n" is left out of the noted names only; publishing the names goes on as usual.
        EXPECT_NE(RecordedItems(run.stream) + run.client.GetPendingUpdate(), "");
    }
    // Mesh transforms: the identity removes the entry.
    {
        Publisher run(MC::STATE_NOT_CONNECTED, false);
        run.client.UpdateMeshTransforms("a", kMoved);
        run.client.UpdateMeshTransforms("b", kMoved);
        run.client.UpdateMeshTransforms("a", glm::mat4(1.0f));
        std::map<std::string, glm::mat4> transforms;
        ASSERT_TRUE(run.state.GetSection(WS::SECTION_INDEPENDENT_MESH_TRANSFORMS, transforms));
        // Comparing the whole map shows that the entry for "a" is gone and not merely stored as an
        // identity.
        EXPECT_EQ(transforms, (std::map<std::string, glm::mat4>{{"b", kMoved}}));
    }
}

TEST(Publishing, VoiceBlocks)
{
    std::vector<int16_t> samples(1354);
    // The mean is taken over absolute values: (100 + 300) / 2 = 200, where a signed mean would be
    // -100. The alternating signs tell the two apart.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(i % 2 == 0 ? 100 : -300); // mean 200
    const std::string plain(reinterpret_cast<const char*>(samples.data()), 2708);
    // Connected and muted: 2708 zero bytes, scrambled, and the real mean.
    {
        Publisher run(MC::STATE_CONNECTED, false);
        run.client.SetUserId(2);
        run.client.SetIsMuted(true);
        run.client.UpdateAudioBuffer(samples.data(), 2708, 1.5);
        const std::string items = run.client.GetPendingUpdate();
        // 20 bytes of fields come before the samples and the 12-byte mean item after them, 2740 in
        // all. The offsets below rest on this, so a wrong size stops the test.
        ASSERT_EQ(items.size(), 4 + 4 + 8 + 4 + 2708 + 12u);
        std::string voice = items.substr(20, 2708);
        // Running the same scrambling with the same key a second time restores the bytes. It works
        // in place, hence the copy in voice.
        ScrambleBuffer(voice.data(), voice.size(), MC::VOICE_KEY);
        EXPECT_EQ(voice, std::string(2708, '\0'));
        EXPECT_EQ(ReadU32(items, 20 + 2708), 254u);
        EXPECT_EQ(ReadU32(items, 20 + 2708 + 4), 2u);
        // The mean comes from the samples as given, not from the zeros sent in their place, so
        // peers receive a level of 200 from a muted user.
        EXPECT_EQ(int32_t(ReadU32(items, 20 + 2708 + 8)), 200);
    }
    // Recording keeps the samples plain.
    {
        Publisher run(MC::STATE_RECORDING, false);
        run.client.UpdateAudioBuffer(samples.data(), 2708, 1.5);
        // No unscrambling here: the stream must hold the bytes exactly as they were passed in,
        // after the same 20 bytes of fields.
        EXPECT_EQ(RecordedItems(run.stream).substr(20, 2708), plain);
    }
    // Outside a session: slot 0's record and mean. A longer block keeps 2708 bytes; a shorter
    // one is averaged as given.
    {
        Publisher run(MC::STATE_NOT_CONNECTED, false);
        std::vector<int16_t> longer(samples);
        // 4000 samples, of which the first 1354 are the original ones. If the tail of sevens
        // counted, the mean would fall to about 72 instead of staying at 200.
        longer.resize(4000, int16_t(7));
        run.client.UpdateAudioBuffer(longer.data(), 8000, 2.5);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(run.state.GetAudioBlock()), 2708), plain);
        EXPECT_EQ(run.state.GetBlockValue<int32_t>(WS::StateBlock::USER_AUDIO_BUFFER_MEANS), 200);
        // The means are four bytes apart, so this is slot 1, which a write for slot 0 must not
        // touch.
        EXPECT_EQ(run.state.GetBlockValue<int32_t>(WS::StateBlock::USER_AUDIO_BUFFER_MEANS + 4), 0);
        const int16_t few[2] = {-50, 150};
        // The size is in bytes, so 4 means two samples: (50 + 150) / 2 = 100. Dividing by the full
        // 1354 samples would give 0.
        run.client.UpdateAudioBuffer(few, 4, 3.0);
        EXPECT_EQ(run.state.GetBlockValue<int32_t>(WS::StateBlock::USER_AUDIO_BUFFER_MEANS), 100);
    }
}

// Outside a session the image is the world state's; recording keeps a record without the
// image's bytes (the size still counts them).
TEST(Publishing, SupplementalImageOutsideASessionAndWhileRecording)
{
    // One image serves all three cases, so an update must leave its content intact for the next
    // one.
    SB::FileHandle image = WS::NewMemoryFile();
    image.Write("12345", 5);
    {
        // Paused counts as outside a session: the image goes straight into the world state and can
        // be read back from the same client.
        Publisher run(MC::STATE_PAUSED, false);
        run.client.UpdateSupplementalImage("slide", image);
        std::string name;
        SB::FileHandle got;
        run.client.GetSupplementalImage(name, got);
        EXPECT_EQ(name, "slide");
        EXPECT_EQ(got.ReadWholeFile(), "12345");
    }
    {
        Publisher run(MC::STATE_RECORDING, false);
        run.client.UpdateSupplementalImage("slide", image);
        const std::string record = run.stream.ReadWholeFile();
        // Type id, name length, name and eight zero bytes make 4 + 4 + 5 + 8 = 21, so with the
        // 12-byte header the record is 33 bytes long and ends without "12345".
        const std::string expected = LvTest::U32Bytes(700) + LvTest::U32Bytes(5) + "slide" + std::string(8, '\0');
        ASSERT_EQ(record.size(), 12 + expected.size());
        EXPECT_EQ(ReadU32(record, 8), expected.size());
        EXPECT_EQ(record.substr(12), expected);
    }
    {
        // While a narration plays in a connected session the update has no local effect: the name
        // read back is still empty.
        Publisher run(MC::STATE_CONNECTED, true);
        run.client.UpdateSupplementalImage("slide", image);
        std::string name;
        SB::FileHandle got;
        run.client.GetSupplementalImage(name, got);
        EXPECT_EQ(name, "");
    }
}

} // namespace
