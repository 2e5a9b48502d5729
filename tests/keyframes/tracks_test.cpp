// The key-frame tracks without an engine: the values between key frames, the timeline rules
// (covering, overwriting, moving), and the camera track's stored form read back by an
// independent reader.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "keyframes/cameratrack.h"
#include "testsupport.h"

namespace
{

// A pure translation has identity rotation and scale 1, so x is the one value that differs between
// key frames built with it.
glm::mat4 At(float x) { return glm::translate(glm::mat4(1.0f), glm::vec3(x, 0.0f, 0.0f)); }

// Reads just the first of the two transforms in the value; the hold and the second transform are
// ignored here.
float XAt(const CameraTrack& track, int32_t time) { return track.GetValueAt(time).first.position.x; }

} // namespace

TEST(CameraTrackTest, AnEmptyTrackIsTheIdentityEverywhere)
{
    CameraTrack track(nullptr);
    for (int32_t time : {-10, 0, 5000})
    {
        const CameraTrack::KeyFrame value = track.GetValueAt(time);
        for (const KeyFrameTransform& t : {value.first, value.second})
        {
            EXPECT_EQ(t.position, glm::vec3(0.0f));
            // glm::quat takes w first, so this is the identity rotation and not a half turn about
            // x.
            EXPECT_EQ(t.rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
            EXPECT_EQ(t.scale, 1.0f);
        }
    }
    EXPECT_EQ(track.GetEndTime(), 0);
    // The pair (-1, -1) is the answer when no key frame covers the time; -1 cannot be mistaken for
    // a start, since MoveKeyFrame refuses times below 0.
    EXPECT_EQ(track.GetKeyFrameTime(0), std::make_pair(-1, -1));
}

TEST(CameraTrackTest, ValuesHoldJumpOrInterpolateBetweenKeyFrames)
{
    struct Case
    {
        const char* what;
        std::vector<std::tuple<int32_t, int32_t, float>> frames; // start, hold, x
        int32_t time;
        float x;
    };
    // Interpolation runs from the end of the first hold to the next start, and gaps of up to 100
    // ms keep the earlier value until the next start. The 101 ms case is the one sampled off the
    // middle: 50 / 101 x 10.1 = 5.0. It would therefore expose an easing curve, which the cases at
    // u = 0.5 cannot.
    const std::vector<Case> cases = {
        {"linear midpoint", {{3000, 0, 0.0f}, {6000, 0, 30.0f}}, 4500, 15.0f},
        {"cut: still the first at its start", {{6000, 0, 0.0f}, {6001, 0, 30.0f}}, 6000, 0.0f},
        {"cut: the second at its start", {{6000, 0, 0.0f}, {6001, 0, 30.0f}}, 6001, 30.0f},
        {"gap of exactly 100 ms jumps", {{0, 0, 0.0f}, {100, 0, 10.0f}}, 50, 0.0f},
        {"gap of 101 ms interpolates", {{0, 0, 0.0f}, {101, 0, 10.1f}}, 50, 5.0f},
        {"inside the hold", {{1000, 500, 0.0f}, {3000, 0, 30.0f}}, 1200, 0.0f},
        {"end of the hold", {{1000, 500, 0.0f}, {3000, 0, 30.0f}}, 1500, 0.0f},
        {"u = (t - 1500) / 1500", {{1000, 500, 0.0f}, {3000, 0, 30.0f}}, 2250, 15.0f},
        {"before the first", {{1000, 500, 7.0f}, {3000, 0, 30.0f}}, 200, 7.0f},
        {"after the last", {{1000, 500, 7.0f}, {3000, 0, 30.0f}}, 9000, 30.0f},
    };
    for (const Case& c : cases)
    {
        // A new track for each case, because AddKeyFrame can overwrite a key frame left over from
        // an earlier one.
        CameraTrack track(nullptr);
        for (const auto& [start, hold, x] : c.frames)
            track.AddKeyFrame(start, hold, At(x));
        EXPECT_NEAR(XAt(track, c.time), c.x, 1e-4f) << c.what;
    }
}

TEST(CameraTrackTest, RotationsTurnAlongTheShorterArc)
{
    CameraTrack track(nullptr);
    track.AddKeyFrame(0, 0, glm::mat4(1.0f));
    // 90 degrees about z, and the same turn written with the opposite quaternion sign.
    track.AddKeyFrame(1000, 0, glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), glm::radians(90.0f),
                                           glm::vec3(0, 0, 1)));
    const CameraTrack::KeyFrame end = track.GetValueAt(1000);
    // q and -q are the same rotation, and the product z x w is equal for both: sin 45 x cos 45 =
    // 0.5. Comparing z or w alone would tie the test to one sign.
    EXPECT_NEAR(end.first.rotation.z * end.first.rotation.w, 0.5f, 1e-5f);
    EXPECT_EQ(end.first.position, glm::vec3(1, 2, 3));
    // Going the long way round would be 270 degrees, half of it 135, which swaps the two
    // magnitudes expected below: |z| = 0.924 and |w| = 0.383.
    const glm::quat half = track.GetValueAt(500).first.rotation;
    // 45 degrees: (0, 0, sin 22.5, cos 22.5) up to sign.
    EXPECT_NEAR(std::abs(half.z), 0.382683f, 1e-5f);
    EXPECT_NEAR(std::abs(half.w), 0.923880f, 1e-5f);
}

TEST(CameraTrackTest, KeyFrameTimesCoverTheStartAndTheInsideOfTheHold)
{
    CameraTrack track(nullptr);
    track.AddKeyFrame(1000, 500, At(0));
    track.AddKeyFrame(3000, 0, At(1));
    // A start is covered even with a hold of 0, as at 3000, but the end of a hold is not: 1000 +
    // 500 = 1500 finds nothing, while 1200 finds the key frame at 1000.
    const std::vector<std::tuple<int32_t, int32_t, int32_t>> cases = {
        {999, -1, -1}, {1000, 1000, 500}, {1200, 1000, 500}, {1500, -1, -1}, {3000, 3000, 0}, {3001, -1, -1}};
    for (const auto& [time, start, hold] : cases)
        EXPECT_EQ(track.GetKeyFrameTime(time), std::make_pair(start, hold)) << time;
    // The last key frame has no hold, so its start and its end are the same time here.
    EXPECT_EQ(track.GetEndTime(), 3000);
    EXPECT_EQ(track.GetKeyFrames(), (std::map<int32_t, int32_t>{{1000, 500}, {3000, 0}}));
}

TEST(CameraTrackTest, AKeyFrameEndingInsideAnotherOverwritesIt)
{
    CameraTrack track(nullptr);
    track.AddKeyFrame(1000, 500, At(1));
    // Ends at 1300, inside 1000..1500: the value is replaced, start and hold stay.
    track.AddKeyFrame(1200, 100, At(2));
    EXPECT_EQ(track.GetKeyFrames(), (std::map<int32_t, int32_t>{{1000, 500}}));
    EXPECT_EQ(XAt(track, 1000), 2.0f);
    // Ends at 1600, past the hold: a new key frame.
    track.AddKeyFrame(1200, 400, At(3));
    // Adding permits overlap: the first hold runs to 1500, past the new start at 1200.
    // MoveKeyFrame is stricter and refuses to enter the previous hold.
    EXPECT_EQ(track.GetKeyFrames(), (std::map<int32_t, int32_t>{{1000, 500}, {1200, 400}}));
    // The same start: replaced, hold kept.
    track.AddKeyFrame(1200, 50, At(4));
    // The new end, 1250, lies inside both 1000..1500 and 1200..1600. The later key frame takes the
    // value, and its hold stays 400 instead of becoming 50.
    EXPECT_EQ(track.GetKeyFrames(), (std::map<int32_t, int32_t>{{1000, 500}, {1200, 400}}));
    EXPECT_EQ(XAt(track, 1200), 4.0f);
}

TEST(CameraTrackTest, MovesThatReachANeighbourAreRefused)
{
    struct Case
    {
        // from may be any time the key frame covers; to becomes its new start and hold replaces
        // the old hold.
        int32_t from, to, hold;
        bool moved;
        std::map<int32_t, int32_t> after;
    };
    // Key frames (0, hold 500), (1000, 0), (3000, 0).
    const std::vector<Case> cases = {
        {1000, 400, 0, false, {{0, 500}, {1000, 0}, {3000, 0}}},   // into the previous hold
        {1000, 0, 0, false, {{0, 500}, {1000, 0}, {3000, 0}}},     // onto the previous start
        {1000, 500, 0, true, {{0, 500}, {500, 0}, {3000, 0}}},     // exactly at the hold's end
        {1000, -1, 0, false, {{0, 500}, {1000, 0}, {3000, 0}}},    // before the time line
        {1000, 3000, 0, false, {{0, 500}, {1000, 0}, {3000, 0}}},  // onto the next start
        {1000, 2000, 1001, false, {{0, 500}, {1000, 0}, {3000, 0}}}, // its hold reaches the next
        {1000, 2000, 1000, true, {{0, 500}, {2000, 1000}, {3000, 0}}},
        {2000, 2500, 0, false, {{0, 500}, {1000, 0}, {3000, 0}}},  // nothing covers 2000
        {1000, 1000, 200, true, {{0, 500}, {1000, 200}, {3000, 0}}}, // only the hold changes
        {200, 100, 300, true, {{100, 300}, {1000, 0}, {3000, 0}}},   // found inside its hold
    };
    for (const Case& c : cases)
    {
        CameraTrack track(nullptr);
        track.AddKeyFrame(0, 500, At(0));
        track.AddKeyFrame(1000, 0, At(1));
        track.AddKeyFrame(3000, 0, At(3));
        EXPECT_EQ(track.MoveKeyFrame(c.from, c.to, c.hold), c.moved) << c.from << " -> " << c.to;
        // Checked for refused moves too: they must leave both starts and holds as they were.
        EXPECT_EQ(track.GetKeyFrames(), c.after) << c.from << " -> " << c.to;
    }
}

TEST(CameraTrackTest, DeletingRemovesTheCoveringKeyFrameOnly)
{
    CameraTrack track(nullptr);
    track.AddKeyFrame(1000, 500, At(0));
    track.AddKeyFrame(3000, 0, At(1));
    // 2000 lies between the end of the first hold at 1500 and the start at 3000, so nothing is
    // deleted.
    track.DeleteKeyFrame(2000);
    EXPECT_EQ(track.GetKeyFrames().size(), 2u);
    // The last millisecond the hold still covers; 1500 would find nothing.
    track.DeleteKeyFrame(1499);
    EXPECT_EQ(track.GetKeyFrames(), (std::map<int32_t, int32_t>{{3000, 0}}));
    track.Clear();
    EXPECT_TRUE(track.GetKeyFrames().empty());
}

TEST(CameraTrackTest, TheStoredFormIs72BytesPerKeyFrameAsAnIndependentReaderSeesIt)
{
    CameraTrack track(nullptr);
    track.AddKeyFrame(250, 40, glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1.5f, -2.0f, 3.25f)),
                                           glm::radians(90.0f), glm::vec3(0, 0, 1)));
    track.AddKeyFrame(7000, 0, glm::mat4(1.0f));
    std::map<int32_t, CameraTrack::KeyFrame> frames;
    for (int32_t start : {250, 7000})
        frames[start] = track.GetValueAt(start);
    // Set by hand so that the hold expected from the reader does not depend on what GetValueAt
    // returns for it.
    frames[250].hold = 40;
    const std::string blob = CameraTrack::Encode(frames);
    // The count takes 4 bytes. Each key frame takes 4 for the start, 2 x 32 for two transforms of
    // eight floats and 4 for the hold: 72, so 148 bytes in all.
    ASSERT_EQ(blob.size(), 4u + 72u * 2u);

    LvTest::TempDir folder;
    const std::filesystem::path file = folder / "camera.bin";
    LvTest::WriteWholeFile(file, blob);
    // The "<" in the formats means little-endian without padding, so the reader fixes the byte
    // layout independently of the C++ structs. "%g" prints six significant digits, which hides
    // float noise: 0.70710678 becomes 0.707107.
    const std::string script = "import struct,sys\n"
                               "b=open(sys.argv[1],'rb').read()\n"
                               "n,=struct.unpack_from('<i',b,0)\n"
                               "for i in range(n):\n"
                               "  v=struct.unpack_from('<i8f8fi',b,4+72*i)\n"
                               "  print(v[0],' '.join('%g'%x for x in v[1:17]),v[17])\n";
    const std::filesystem::path reader = folder / "reader.py";
    LvTest::WriteWholeFile(reader, script);
    const std::string command = "/usr/bin/python3 " + reader.string() + " " + file.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    // Reads to the end of the output before pclose, so the script can finish writing and its exit
    // status is meaningful.
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
        out += buffer;
    EXPECT_EQ(pclose(pipe), 0);
    // Position, quaternion x y z w (90 degrees about z), scale, then the identity second one.
    EXPECT_EQ(out, "250 1.5 -2 3.25 0 0 0.707107 0.707107 1 0 0 0 0 0 0 1 1 40\n"
                   "7000 0 0 0 0 0 0 1 1 0 0 0 0 0 0 1 1 0\n");

    std::map<int32_t, CameraTrack::KeyFrame> back;
    ASSERT_TRUE(CameraTrack::Decode(blob, back));
    EXPECT_EQ(back.size(), 2u);
    EXPECT_EQ(back[250].hold, 40);
    EXPECT_EQ(back[250].first.position, glm::vec3(1.5f, -2.0f, 3.25f));
}

TEST(CameraTrackTest, BlobsThatDoNotHoldTheirCountAreRefused)
{
    // The map sorts by start, so 0 is the record at offset 4 and 10 the one at offset 76.
    std::map<int32_t, CameraTrack::KeyFrame> frames{{0, {}}, {10, {}}};
    const std::string blob = CameraTrack::Encode(frames);
    auto withCount = [&](int32_t count) {
        std::string b = blob;
        std::memcpy(b.data(), &count, 4);
        return b;
    };
    std::map<int32_t, CameraTrack::KeyFrame> back;
    // In order: one byte short, too short for the count itself, a negative count, a count of 3
    // that needs 220 bytes where 148 exist, and a count whose size times 72 overflows 32 bits.
    for (const std::string& bad : {blob.substr(0, blob.size() - 1), blob.substr(0, 3), withCount(-1), withCount(3),
                                   withCount(0x7fffffff)})
    {
        // A leftover entry before each call, so the check for an empty map shows that a failed
        // Decode clears its output.
        back[5] = {};
        EXPECT_FALSE(CameraTrack::Decode(bad, back)) << bad.size();
        EXPECT_TRUE(back.empty());
    }
    // A count of 0 is an empty track; a repeated start overwrites the earlier entry.
    EXPECT_TRUE(CameraTrack::Decode(withCount(0), back));
    // The blob still has both records behind the count, so bytes past the counted key frames do
    // not make Decode fail.
    EXPECT_TRUE(back.empty());
    std::string repeated = blob;
    std::memcpy(repeated.data() + 4 + 72, repeated.data() + 4, 4); // second start := first
    const int32_t hold = 77;
    // The hold is the last field, 68 bytes into a record. Changing it in the second record alone
    // tells which of the two entries survives.
    std::memcpy(repeated.data() + 4 + 72 + 68, &hold, 4);
    ASSERT_TRUE(CameraTrack::Decode(repeated, back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].hold, 77);
}
