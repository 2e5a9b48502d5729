// The key-frame manager's time line without an engine: total time, the clock's carry,
// looping, stopping, jumping and moving key frames with the later ones; and which of its
// resets keep the stored track.

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "keyframes/cameratrack.h"
#include "keyframes/keyframemanager.h"
#include "keyframestore.h"

namespace
{

// A manager whose world-state track ends at `end` (one key frame at 0 and one at end).
void LoadTrackEndingAt(KeyFrameManager& manager, KeyFrameTest::Store& store, int32_t end)
{
    ASSERT_TRUE(store.Db().PutRaw("default::worldStateTrack",
                                  WorldStateTrack::Encode(KeyFrameTest::Frames({{0, 0}, {end, 0}}))));
    manager.InjectDB(store.Db());
    ASSERT_EQ(manager.GetEndTime(), end);
}

void AddCameraKeyFrames(KeyFrameManager& manager, const std::map<int32_t, int32_t>& holds)
{
    for (const auto& [start, hold] : holds)
        manager.GetKeyFrameTrack(KeyFrameManager::TRACK_CAMERA)->AddKeyFrame(start, hold, glm::mat4(1.0f));
}

} // namespace

TEST(KeyFrameManagerTest, TotalTimeIsAtLeastTenSecondsAndAFifthMoreThanTheTrack)
{
    KeyFrameManager manager;
    EXPECT_EQ(manager.GetTotalTime(), 10000);
    EXPECT_EQ(manager.GetTime(), 0);
    manager.SetAreMenusDirty(true, true);
    EXPECT_EQ(manager.GetTotalTime(), 10000);
    EXPECT_EQ(manager.GetAreMenusDirty(), std::make_pair(true, true));

    KeyFrameTest::Store store;
    LoadTrackEndingAt(manager, store, 12000);
    manager.SetAreMenusDirty(true, false);
    EXPECT_EQ(manager.GetTotalTime(), 12500);
    // The camera track does not count.
    AddCameraKeyFrames(manager, {{0, 0}, {40000, 0}});
    manager.SetTime(100, false);
    // The margin is 5 % of the total so far: 12000 + 625.
    EXPECT_EQ(manager.GetTotalTime(), 12625);
    EXPECT_EQ(manager.GetLastTime(), 0);
    manager.SetTime(-5, true);
    EXPECT_EQ(manager.GetTime(), 100);
    EXPECT_EQ(manager.GetKeyFrameTrack(2), nullptr);
}

TEST(KeyFrameManagerTest, PlayingAdvancesWithTheCarryLoopsAndStopsOnATenthOfASecond)
{
    KeyFrameManager manager;
    KeyFrameTest::Store store;
    LoadTrackEndingAt(manager, store, 12000);
    // Idle: the time stands.
    manager.Update(1.0f);
    EXPECT_EQ(manager.GetTime(), 0);

    manager.SetPlayKeyFrameSequence(true);
    std::vector<int32_t> times;
    for (int i = 0; i < 3; ++i)
    {
        manager.Update(0.0004f);
        times.push_back(manager.GetTime());
    }
    EXPECT_EQ(times, (std::vector<int32_t>{0, 0, 1}));

    manager.SetTime(11990, false);
    manager.Update(0.005f);
    EXPECT_EQ(manager.GetTime(), 11995);
    manager.Update(0.010f);
    EXPECT_EQ(manager.GetTime(), 0); // past the end: looped

    manager.SetTime(12345, false);
    manager.SetPlayKeyFrameSequence(false);
    EXPECT_EQ(manager.GetTime(), 12300);
    manager.SetIsCapturing(true);
    manager.SetTime(12399, false);
    manager.SetIsCapturing(false);
    EXPECT_EQ(manager.GetTime(), 12300);
}

TEST(KeyFrameManagerTest, TheIntroPlaysTheCameraTrackAndEndingItReturnsToTheStart)
{
    KeyFrameManager manager;
    AddCameraKeyFrames(manager, {{0, 0}, {3000, 0}});
    EXPECT_EQ(manager.GetEndTime(), 0);
    manager.SetPlayIntroSequence(true);
    EXPECT_EQ(manager.GetEndTime(), 3000);
    manager.Update(2.5f);
    EXPECT_EQ(manager.GetTime(), 2500);
    manager.Update(1.0f);
    EXPECT_EQ(manager.GetTime(), 0);
    manager.Update(1.0f);
    manager.SetPlayIntroSequence(false);
    EXPECT_EQ(manager.GetTime(), 0);
}

TEST(KeyFrameManagerTest, JumpingGoesToTheNeighbouringStart)
{
    KeyFrameManager manager;
    AddCameraKeyFrames(manager, {{0, 0}, {1000, 0}, {2000, 0}});
    manager.SetTime(1000, false);
    manager.JumpTimeToKeyFrame(0, true);
    EXPECT_EQ(manager.GetTime(), 2000);
    manager.JumpTimeToKeyFrame(0, true);
    EXPECT_EQ(manager.GetTime(), 2000);
    manager.SetTime(1500, false);
    manager.JumpTimeToKeyFrame(0, false);
    EXPECT_EQ(manager.GetTime(), 1000);
    manager.JumpTimeToKeyFrame(0, false);
    manager.JumpTimeToKeyFrame(0, false);
    EXPECT_EQ(manager.GetTime(), 0);
}

TEST(KeyFrameManagerTest, MovingAKeyFrameShiftsTheLaterOnes)
{
    struct Case
    {
        std::map<int32_t, int32_t> frames;
        int32_t time, newTime;
        std::map<int32_t, int32_t> after;
        int32_t timeAfter;
    };
    const std::vector<Case> cases = {
        {{{0, 0}, {1000, 0}, {2000, 0}}, 1000, 1500, {{0, 0}, {1500, 0}, {2500, 0}}, 1500},
        // It would reach the next key frame: refused, nothing moves.
        {{{0, 0}, {1000, 0}, {2000, 0}}, 1000, 2500, {{0, 0}, {1000, 0}, {2000, 0}}, 1000},
        // Earlier, the later ones follow in ascending order.
        {{{0, 0}, {1000, 0}, {2000, 0}, {2100, 0}}, 1000, 600, {{0, 0}, {600, 0}, {1600, 0}, {1700, 0}}, 600},
        // Inside a hold: the key frame under the time moves by the difference.
        {{{0, 0}, {1000, 400}, {2000, 0}, {3000, 0}}, 1200, 1300, {{0, 0}, {1100, 400}, {2100, 0}, {3100, 0}}, 1300},
        // No key frame under the time.
        {{{0, 0}, {1000, 0}}, 500, 700, {{0, 0}, {1000, 0}}, 500},
    };
    for (const Case& c : cases)
    {
        KeyFrameManager manager;
        AddCameraKeyFrames(manager, c.frames);
        manager.SetTime(c.time, false);
        manager.SetTimeAndMoveKeyFrame(0, c.newTime);
        EXPECT_EQ(manager.GetKeyFrameTrack(0)->GetKeyFrames(), c.after) << c.time << " -> " << c.newTime;
        EXPECT_EQ(manager.GetTime(), c.timeAfter) << c.time << " -> " << c.newTime;
    }
}

TEST(KeyFrameManagerTest, ResettingForgetsTheKeyFramesButDeletingAllRemovesTheStoredTrack)
{
    KeyFrameTest::Store store;
    KeyFrameManager manager;
    LoadTrackEndingAt(manager, store, 4000);
    manager.SetTime(3000, false);
    manager.SetPlayKeyFrameSequence(true);
    EXPECT_EQ(manager.GetKeyFrameTime(1), std::make_pair(-1, -1));
    // A closing project keeps its key frames in its store; holders of the track keep it.
    const std::shared_ptr<ITrack> held = manager.GetKeyFrameTrack(1);
    manager.ResetUserKeyFrames();
    EXPECT_EQ(manager.GetKeyFrameTrack(1), held);
    EXPECT_EQ(manager.GetTime(), 0);
    EXPECT_FALSE(manager.GetPlayKeyFrameSequence());
    EXPECT_EQ(manager.GetTotalTime(), 10000);
    EXPECT_EQ(manager.GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_TRUE(manager.GetKeyFrameTrack(1)->GetKeyFrames().empty());
    EXPECT_TRUE(store.Has("default::worldStateTrack"));

    manager.InjectDB(store.Db());
    EXPECT_EQ(manager.GetKeyFrameTrack(1)->GetKeyFrames().size(), 2u);
    manager.SetTime(4000, false);
    EXPECT_EQ(manager.GetKeyFrameTime(1), std::make_pair(4000, 0));
    manager.DeleteCurrentKeyFrame(1);
    EXPECT_EQ(manager.GetKeyFrameTrack(1)->GetKeyFrames().size(), 1u);
    manager.DeleteAllKeyFrames();
    EXPECT_EQ(manager.GetTime(), 0);
    EXPECT_EQ(manager.GetLastTime(), 4000);
    EXPECT_TRUE(manager.GetKeyFrameTrack(1)->GetKeyFrames().empty());
    EXPECT_FALSE(store.Has("default::worldStateTrack"));
}
