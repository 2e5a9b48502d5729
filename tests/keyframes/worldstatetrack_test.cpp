// The world-state track's stored form in a real project store: written, reopened equal;
// truncated and mutated blobs refused; a state of a newer version ends the track; and the
// camera track's older key removed on load.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "keyframes/cameratrack.h"
#include "keyframestore.h"
#include "sbframework/sbassert.h"
#include "testsupport.h"

namespace
{

using WS = StateSync::WorldState;

std::string BlockBytes(const WS& state) { return std::string(reinterpret_cast<const char*>(state.GetStateBlock()), WS::StateBlock::SIZE); }

std::string SectionBytes(const WS& state)
{
    std::string all;
    for (int i = 0; i < WS::SECTION_COUNT; ++i)
        all += state.GetSections().GetSectionBytes(i);
    return all;
}

} // namespace

TEST(WorldStateTrackTest, KeyFramesWrittenIntoAProjectStoreReopenEqual)
{
    KeyFrameTest::Store store;
    const auto frames = KeyFrameTest::Frames({{0, 500}, {2000, 0}, {4000, 250}});
    const std::string blob = WorldStateTrack::Encode(frames);
    // Per key frame: start, the 7820-byte state record, the table (count, 28 offsets, length,
    // buffer), hold.
    size_t expected = 4;
    for (const auto& [start, frame] : frames)
        expected += 4 + 7820 + 8 + 8 * 28 + 8 + frame.state.GetSections().GetBufferSize() + 4;
    EXPECT_EQ(blob.size(), expected);
    ASSERT_TRUE(store.Db().PutRaw("default::worldStateTrack", blob));

    WorldStateTrack track(nullptr);
    track.LoadFromDB(store.Db());
    EXPECT_EQ(track.GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 500}, {2000, 0}, {4000, 250}}));
    // A change rewrites the stored form.
    ASSERT_TRUE(track.MoveKeyFrame(4000, 5000, 100));
    store.Reopen();
    WorldStateTrack reopened(nullptr);
    reopened.LoadFromDB(store.Db());
    ASSERT_EQ(reopened.GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 500}, {2000, 0}, {5000, 100}}));
    for (const auto& [start, source] : std::map<int32_t, int32_t>{{0, 0}, {2000, 2000}, {5000, 4000}})
    {
        const WS& back = reopened.GetFrames().at(start).state;
        EXPECT_EQ(BlockBytes(back), BlockBytes(frames.at(source).state)) << start;
        EXPECT_EQ(SectionBytes(back), SectionBytes(frames.at(source).state)) << start;
    }
    // The value between key frames is the blend of the stored states.
    const WS between = reopened.GetValueAt(1250);
    EXPECT_NEAR(between.GetBlockValue<glm::mat4>(WS::StateBlock::PROJECT_TRANSFORMATION)[3][0], 1.0f, 1e-5f);

    // Clearing removes the stored key; an absent key loads an empty track.
    reopened.Clear();
    EXPECT_FALSE(store.Has("default::worldStateTrack"));
    WorldStateTrack empty(nullptr);
    empty.LoadFromDB(store.Db());
    EXPECT_TRUE(empty.GetKeyFrames().empty());
}

// Every change leaves in the store exactly the form a fresh encoding of the key frames gives:
// moves in place and between neighbours, refused moves, and deletions between them.
TEST(WorldStateTrackTest, EveryChangeStoresTheEncodingOfTheKeyFrames)
{
    KeyFrameTest::Store store;
    ASSERT_TRUE(store.Db().PutRaw("default::worldStateTrack",
                                  WorldStateTrack::Encode(KeyFrameTest::Frames({{0, 500}, {2000, 0}, {4000, 250}, {6000, 0}}))));
    WorldStateTrack track(nullptr);
    track.LoadFromDB(store.Db());
    struct Step
    {
        const char* what;
        std::function<bool()> change;
        bool changes;
    };
    const Step steps[] = {
        {"a new hold in place", [&] { return track.MoveKeyFrame(2000, 2000, 300); }, true},
        {"a move between neighbours", [&] { return track.MoveKeyFrame(4000, 4500, 100); }, true},
        {"nothing moved", [&] { return track.MoveKeyFrame(0, 0, 500); }, true},
        {"a move onto a neighbour", [&] { return track.MoveKeyFrame(4500, 6000, 0); }, false},
        {"a move into a neighbour's hold", [&] { return track.MoveKeyFrame(4500, 2100, 0); }, false},
        {"a deletion", [&] { track.DeleteKeyFrame(2000); return true; }, true},
        {"a move after the deletion", [&] { return track.MoveKeyFrame(6000, 7000, 40); }, true},
        {"the first key frame moved later", [&] { return track.MoveKeyFrame(0, 1000, 0); }, true},
    };
    for (const Step& step : steps)
    {
        EXPECT_EQ(step.change(), step.changes) << step.what;
        std::string stored;
        ASSERT_TRUE(store.Db().GetRaw("default::worldStateTrack", stored)) << step.what;
        EXPECT_TRUE(stored == WorldStateTrack::Encode(track.GetFrames())) << step.what;
    }
    EXPECT_EQ(track.GetKeyFrames(), (std::map<int32_t, int32_t>{{1000, 0}, {4500, 100}, {7000, 40}}));
}

TEST(WorldStateTrackTest, TruncatedAndMutatedBlobsAreRefused)
{
    LvTest::ScopedDialogRecorder dialogs;
    const std::string blob = WorldStateTrack::Encode(KeyFrameTest::Frames({{0, 0}, {1000, 0}}));
    std::map<int32_t, WorldStateTrack::KeyFrame> back;
    auto withInt32 = [&](size_t at, int32_t value) {
        std::string b = blob;
        std::memcpy(b.data() + at, &value, 4);
        return b;
    };
    const size_t entry = (blob.size() - 4) / 2;
    const size_t table = 4 + 4 + 7820; // the first key frame's section table
    for (size_t cut : {size_t(2), size_t(4), size_t(100), size_t(4 + 7000), table + 8, table + 100, entry + 4, blob.size() - 1})
    {
        back = KeyFrameTest::Frames({{7, 0}});
        EXPECT_FALSE(WorldStateTrack::Decode(blob.substr(0, cut), back)) << cut;
        EXPECT_TRUE(back.empty()) << cut;
    }
    for (const std::string& bad : {withInt32(0, -1), withInt32(0, 3), withInt32(0, 0x7fffffff),
                                   withInt32(table + 8 + 8 * 28, 0x7fffffff) /* buffer length */,
                                   withInt32(table + 8, 0x7fffffff) /* first offset */})
    {
        back = KeyFrameTest::Frames({{7, 0}});
        EXPECT_FALSE(WorldStateTrack::Decode(bad, back));
        EXPECT_TRUE(back.empty());
    }
    // A count of 0 is an empty track.
    EXPECT_TRUE(WorldStateTrack::Decode(withInt32(0, 0), back));
    EXPECT_TRUE(back.empty());

    // A store holding such bytes loads an empty track and says so.
    KeyFrameTest::Store store;
    ASSERT_TRUE(store.Db().PutRaw("default::worldStateTrack", blob.substr(0, blob.size() / 2)));
    LvTest::ScopedLogCapture log;
    WorldStateTrack track(nullptr);
    track.LoadFromDB(store.Db());
    EXPECT_TRUE(track.GetKeyFrames().empty());
    EXPECT_NE(log.Text().find("do not parse"), std::string::npos);
}

TEST(WorldStateTrackTest, AStateOfANewerVersionEndsTheTrack)
{
    std::string blob = WorldStateTrack::Encode(KeyFrameTest::Frames({{0, 0}, {1000, 0}, {2000, 0}}));
    const size_t entry = (blob.size() - 4) / 3;
    // The second key frame's section count becomes 29.
    const uint64_t count = 29;
    std::memcpy(blob.data() + 4 + entry + 4 + 7820, &count, 8);
    LvTest::ScopedLogCapture log;
    std::map<int32_t, WorldStateTrack::KeyFrame> back;
    ASSERT_TRUE(WorldStateTrack::Decode(blob, back));
    EXPECT_EQ(back.size(), 1u);
    EXPECT_EQ(back.count(0), 1u);
    EXPECT_NE(log.Text().find("Cannot read this WorldState, which is from a newer version of Lumivox"), std::string::npos);
}

TEST(CameraTrackStoreTest, LoadingRemovesTheOlderKeyAndWritesEveryChange)
{
    KeyFrameTest::Store store;
    ASSERT_TRUE(store.Db().PutRaw("default::cameraTrack", "old"));
    std::map<int32_t, CameraTrack::KeyFrame> frames;
    frames[3000].hold = 5;
    ASSERT_TRUE(store.Db().PutRaw("default::cameraValueTrack", CameraTrack::Encode(frames)));

    CameraTrack track(nullptr);
    // Without a store nothing is written.
    track.AddKeyFrame(0, 0, glm::mat4(1.0f));
    track.LoadFromDB(store.Db());
    EXPECT_FALSE(store.Has("default::cameraTrack"));
    EXPECT_EQ(track.GetKeyFrames(), (std::map<int32_t, int32_t>{{3000, 5}}));
    track.AddKeyFrame(6000, 0, glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)));
    store.Reopen();
    CameraTrack reopened(nullptr);
    reopened.LoadFromDB(store.Db());
    EXPECT_EQ(reopened.GetKeyFrames(), (std::map<int32_t, int32_t>{{3000, 5}, {6000, 0}}));
    EXPECT_EQ(reopened.GetValueAt(6000).first.position, glm::vec3(1, 2, 3));
    reopened.Clear();
    EXPECT_FALSE(store.Has("default::cameraValueTrack"));

    // The world-state form on a camera track is an error that changes nothing.
    LvTest::ScopedLogCapture log;
    reopened.AddKeyFrame(0, 0, true);
    EXPECT_TRUE(reopened.GetKeyFrames().empty());
    EXPECT_NE(log.Text().find("Attempt to use not implemented keyframe addition."), std::string::npos);
}
