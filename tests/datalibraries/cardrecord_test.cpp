// The picture card record: its binary form byte by byte, the optional second-project tail,
// damaged records, and the JSON form with its lenient reading.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <json/json.h>

#include "datalibraries/cardrecord.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "testsupport.h"

namespace
{

// Serialises a card into an in-memory file and copies the result out by explicit size, because a
// record is full of zero bytes and a string built from the pointer alone would stop at the first
// one.
std::string Bytes(const CardRecord& card)
{
    SB::FileHandle file(new MemoryFileAppenable(), std::filesystem::path());
    SB::Serialise(file, card);
    return std::string(static_cast<const char*>(file.GetPointerConst()), file.GetSize());
}

// Starts from a default card, so a field the record does not reach keeps its default. The file is
// given the address of bytes, which stays valid until this function returns.
CardRecord Read(const std::string& bytes)
{
    CardRecord card;
    SB::FileHandle file(new MemoryFileNoCopy(static_cast<const void*>(bytes.data()), bytes.size()),
                        std::filesystem::path());
    SB::Deserialise(file, card);
    return card;
}

// Little-endian IEEE single, written out by hand.
std::string F(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // Each cast keeps the lowest byte of the shifted value, so the order does not depend on the
    // host: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
    return std::string{char(bits), char(bits >> 8), char(bits >> 16), char(bits >> 24)};
}

// An empty text is stored as its 4-byte length of zero with no characters after it.
const std::string kEmptyText(4, '\0');

// A parse failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns
// a value; the caller then carries on with whatever value holds.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string error;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &error)) << error;
    return value;
}

TEST(CardRecordTest, ADefaultRecordIs101BytesAndWithAPose150)
{
    const std::string zero3 = F(0) + F(0) + F(0);
    const std::string identity = F(0) + F(0) + F(0) + F(1);
    const std::string one3 = F(1) + F(1) + F(1);
    // Position, rotation, position, rotation and scale take 12 + 16 + 12 + 16 + 12 = 68 bytes.
    // Seven empty texts add 28 and the frame 4, giving 100 before the pose flag.
    std::string expected = zero3 + identity + zero3 + identity + one3;
    for (int i = 0; i < 7; ++i)
        expected += kEmptyText;
    // The default frame of -1 is four FF bytes as a 32-bit integer.
    expected += std::string(4, '\xFF');
    // The char overload of + appends one real zero byte, the pose flag; the literal "\0" would
    // append nothing.
    EXPECT_EQ(Bytes(CardRecord()), expected + '\0');
    ASSERT_EQ(expected.size() + 1, 101u);

    CardRecord posed;
    posed.m_hasPose = true;
    // With a pose, the tail is written even when there is no second project: a zero flag, 40 bytes
    // of position, rotation and scale, and two empty texts, 1 + 40 + 8 = 49 bytes.
    const std::string tail = std::string(1, '\0') + zero3 + identity + one3 + kEmptyText + kEmptyText;
    EXPECT_EQ(Bytes(posed), expected + '\1' + tail);
    EXPECT_EQ(Bytes(posed).size(), 150u);
}

TEST(CardRecordTest, BinaryRoundTripAndTheOptionalTail)
{
    CardRecord card;
    card.m_user_position = {1, 2, 3};
    card.m_user_rotation = glm::quat(0.5f, 0.1f, 0.2f, 0.3f); // w, x, y, z
    card.m_scene_position = {4, 5, 6};
    card.m_scene_scale = glm::vec3(2);
    card.m_title = "Title";
    card.m_description = "Desc";
    card.m_projectName = "Brain";
    card.m_shaderSettings = "{\"a\":1}";
    card.m_imageFilename = "x.png";
    card.m_imageDataFull = "QUJD";
    card.m_imageDataThumbnail = "REVG";
    card.m_currentFrame = 7;
    // The tail is written only for a card with a pose, so this flag is needed for the second
    // project's fields below to reach the record.
    card.m_hasPose = true;
    card.m_has_2 = true;
    card.m_position_2 = {7, 8, 9};
    card.m_rotation_2 = glm::quat(0.0f, 1.0f, 0.0f, 0.0f);
    card.m_scale_2 = glm::vec3(3);
    card.m_shaderSettings_2 = "{}";
    card.m_projectName_2 = "Second";
    const std::string bytes = Bytes(card);
    // The rotation is stored x, y, z, w.
    EXPECT_EQ(bytes.substr(12, 16), F(0.1f) + F(0.2f) + F(0.3f) + F(0.5f));
    const CardRecord back = Read(bytes);
    // Comparing the serialised forms covers every stored field at once, but a field that is never
    // written would go unnoticed, hence the direct checks that follow.
    EXPECT_EQ(Bytes(back), bytes);
    EXPECT_EQ(back.m_projectName_2, "Second");
    EXPECT_TRUE(back.m_has_2);
    EXPECT_EQ(back.m_rotation_2, card.m_rotation_2);

    // Trailing bytes beyond the tail are ignored.
    EXPECT_EQ(Bytes(Read(bytes + "trailing")), bytes);

    // A 101-byte record has no second project.
    const CardRecord plain = Read(Bytes(CardRecord()));
    EXPECT_FALSE(plain.m_has_2);
    EXPECT_EQ(plain.m_scale_2, glm::vec3(1));

    // A zero tail byte leaves the second project's fields at their defaults although present.
    std::string zeroTail = bytes;
    // Counts back from the end over the flag, the 40 bytes of vectors and the two texts with their
    // lengths, "{}" (4 + 2) and "Second" (4 + 6): 57 bytes in all. Changing either text above
    // means changing this sum.
    const size_t tailAt = bytes.size() - (1 + 40 + 4 + 2 + 4 + 6);
    ASSERT_EQ(zeroTail[tailAt], '\1');
    zeroTail[tailAt] = '\0';
    const CardRecord untouched = Read(zeroTail);
    EXPECT_FALSE(untouched.m_has_2);
    EXPECT_EQ(untouched.m_position_2, glm::vec3(0));
    EXPECT_EQ(untouched.m_projectName_2, "");

    // Without a pose the second project is not written.
    card.m_hasPose = false;
    // The card still has m_has_2 set here; the cleared pose flag alone drops the tail.
    const CardRecord lost = Read(Bytes(card));
    EXPECT_FALSE(lost.m_has_2);
    EXPECT_EQ(lost.m_projectName_2, "");
}

TEST(CardRecordTest, ADamagedRecordIsReportedAndKeepsWhatWasRead)
{
    // Must exist before the damaged read so that the report is recorded.
    LvTest::ScopedDialogRecorder dialogs;
    CardRecord card;
    card.m_title = "Kept";
    std::string bytes = Bytes(card);
    // The description's length claims far more bytes than follow.
    const size_t descriptionAt = 68 + 4 + 4;
    // This is the highest byte of the little-endian length, so the description claims 0x7F000000
    // bytes, over two billion.
    bytes[descriptionAt + 3] = '\x7F';
    const CardRecord damaged = Read(bytes);
    EXPECT_EQ(damaged.m_title, "Kept");
    EXPECT_EQ(damaged.m_description, "");
    EXPECT_GE(dialogs->CountAssertions("IO Error"), 1u);

    // A record cut short keeps its first fields.
    const CardRecord cut = Read(Bytes(card).substr(0, 70));
    EXPECT_EQ(cut.m_scene_scale, glm::vec3(1));
    EXPECT_EQ(cut.m_currentFrame, -1);
}

TEST(CardRecordTest, JsonRoundTripCarriesTheViewButNotTheSecondProjectOrImages)
{
    CardRecord card;
    card.m_title = "T";
    card.m_description = "D";
    card.m_projectName = "Brain";
    card.m_currentFrame = 3;
    card.m_user_position = {1, 2, 3};
    card.m_user_rotation = glm::quat(0.5f, 0.5f, 0.5f, 0.5f);
    card.m_scene_position = {-1, 0, 1};
    card.m_scene_scale = glm::vec3(0.5f);
    card.m_has_2 = true;
    card.m_projectName_2 = "Other";
    card.m_imageDataFull = "QUJD";
    const Json::Value json = card.ToJson();
    EXPECT_EQ(json["satelliteData"], Json::Value(""));
    EXPECT_EQ(json["frame"].asInt(), 3);
    EXPECT_EQ(json["pose"]["rotation"]["W"].asFloat(), 0.5f);
    EXPECT_FALSE(json.isMember("imageDataFull"));

    CardRecord back;
    back.FromJson(json);
    // The source card never set this flag: ToJson writes the pose regardless, and FromJson sets
    // the flag on finding it.
    EXPECT_TRUE(back.m_hasPose);
    EXPECT_EQ(back.m_title, "T");
    EXPECT_EQ(back.m_description, "D");
    EXPECT_EQ(back.m_projectName, "Brain");
    EXPECT_EQ(back.m_currentFrame, 3);
    EXPECT_EQ(back.m_user_position, card.m_user_position);
    EXPECT_EQ(back.m_user_rotation, card.m_user_rotation);
    EXPECT_EQ(back.m_scene_position, card.m_scene_position);
    EXPECT_EQ(back.m_scene_scale, card.m_scene_scale);
    EXPECT_FALSE(back.m_has_2);
    EXPECT_EQ(back.m_imageDataFull, "");

    // Render settings come back as an object and are kept as their text.
    card.m_shaderSettings = "{\"gamma\": 1.5, \"names\": [\"a\"]}";
    const Json::Value withSettings = card.ToJson();
    EXPECT_TRUE(withSettings["satelliteData"].isObject());
    CardRecord settings;
    settings.FromJson(withSettings);
    // Compared as parsed values, because spacing may change when the object is turned back into
    // text.
    EXPECT_EQ(Parse(settings.m_shaderSettings), Parse(card.m_shaderSettings));
}

TEST(CardRecordTest, FromJsonReadsMembersOfTheWrongKindAsAbsent)
{
    CardRecord card;
    card.m_title = "keep";
    card.m_hasPose = true;
    for (const Json::Value& value : {Json::Value(), Json::Value(Json::arrayValue), Json::Value("text")})
    {
        // A fresh copy for each value, so that every pass starts with the pose flag set and shows
        // it being cleared.
        CardRecord copy = card;
        copy.FromJson(value);
        EXPECT_FALSE(copy.m_hasPose);
        EXPECT_EQ(copy.m_title, "keep");
    }

    CardRecord odd;
    odd.FromJson(Parse(R"({"title": 5, "name": ["x"], "frame": 2.9,
        "pose": {"position": {"X": [1], "Y": "2", "Z": true}, "rotation": {"X": 1, "Y": 0, "Z": 0}},
        "scenePose": {"scale": {"X": 2, "Y": 2, "Z": {"a": 1}}},
        "satelliteData": 12})"));
    EXPECT_EQ(odd.m_title, "");
    EXPECT_EQ(odd.m_projectName, "");
    // A fractional frame is truncated, not rounded.
    EXPECT_EQ(odd.m_currentFrame, 2);
    // The array and the text "2" read as 0, while the boolean true reads as 1.
    EXPECT_EQ(odd.m_user_position, glm::vec3(0, 0, 1));
    EXPECT_EQ(odd.m_user_rotation.w, 0.0f); // a rotation without "W"
    EXPECT_EQ(odd.m_scene_scale, glm::vec3(2, 2, 0));
    // Unlike the title, where a number counts as absent, settings of another kind are kept as
    // their JSON text.
    EXPECT_EQ(odd.m_shaderSettings, "12");
    EXPECT_TRUE(odd.m_hasPose);

    CardRecord flags;
    flags.FromJson(Parse(R"({"frame": true, "satelliteData": false})"));
    EXPECT_EQ(flags.m_currentFrame, 1);
    EXPECT_EQ(flags.m_shaderSettings, "false");
    EXPECT_FALSE(flags.m_hasPose);
}

TEST(CardRecordTest, TheOlderPoseNameWinsAndPosesMayComeAsText)
{
    CardRecord card;
    card.FromJson(
        Parse(R"({"pose": {"position": {"X": 1, "Y": 1, "Z": 1}, "rotation": {"X": 0, "Y": 0, "Z": 0, "W": 1}},
                            "sceneSpec": {"position": {"X": 2, "Y": 2, "Z": 2}}})"));
    // Both names are applied to the same fields, with "sceneSpec" overriding the position from
    // "pose".
    EXPECT_EQ(card.m_user_position, glm::vec3(2));
    EXPECT_EQ(card.m_user_rotation, glm::quat(1, 0, 0, 0));
    EXPECT_TRUE(card.m_hasPose);

    CardRecord text;
    // A JSON string is itself parsed as a pose; text that does not parse, or an object without
    // pose members, returns false.
    EXPECT_TRUE(text.PoseFromJson(Json::Value(R"({"position": {"X": 4, "Y": 5, "Z": 6}})")));
    EXPECT_EQ(text.m_user_position, glm::vec3(4, 5, 6));
    EXPECT_FALSE(text.PoseFromJson(Json::Value("not json")));
    EXPECT_FALSE(text.PoseFromJson(Json::Value(Json::objectValue)));
    text.ScenePoseFromJson(Json::Value(R"({"rotation": {"X": 0, "Y": 1, "Z": 0, "W": 0}})"));
    // glm takes w first, so "Y": 1 is the third argument.
    EXPECT_EQ(text.m_scene_rotation, glm::quat(0, 0, 1, 0));

    // The flag follows "sceneSpec" even when "pose" had one.
    CardRecord flag;
    flag.FromJson(Parse(R"({"pose": {"position": {"X": 1}}, "sceneSpec": {"other": 1}})"));
    EXPECT_FALSE(flag.m_hasPose);
    // Clearing the flag does not undo the position already taken from "pose", whose missing Y and
    // Z are 0.
    EXPECT_EQ(flag.m_user_position, glm::vec3(1, 0, 0));
}

} // namespace
