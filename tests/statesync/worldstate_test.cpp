// The user-geometry section of the world state: its serialised form and reading it back,
// also when a peer's section is short or damaged.

#include <gtest/gtest.h>

#include "statesync/worldstate.h"
#include "testsupport.h"

namespace
{

using StateSync::WorldState;

TEST(WorldState, UserGeometryIsAListOfLengthPrefixedTexts)
{
    WorldState state;
    std::vector<std::string> texts;
    // A fresh state holds one empty text per slot; an emptied section yields no list.
    ASSERT_TRUE(state.GetUserGeometry(texts));
    EXPECT_EQ(texts, std::vector<std::string>(32));
    state.SetUserGeometrySection("");
    EXPECT_FALSE(state.GetUserGeometry(texts));
    EXPECT_TRUE(texts.empty());

    state.SetUserGeometry(std::vector<std::string>{"ab", ""});
    const std::string golden("\x02\x00\x00\x00"
                             "\x02\x00\x00\x00"
                             "ab"
                             "\x00\x00\x00\x00",
                             14);
    EXPECT_EQ(state.GetUserGeometrySection(), golden);
    ASSERT_TRUE(state.GetUserGeometry(texts));
    EXPECT_EQ(texts, (std::vector<std::string>{"ab", ""}));
}

TEST(WorldState, SettingOneSlotFillsTheListToThirtyTwo)
{
    WorldState state;
    state.SetUserGeometry(3, "l:");
    state.SetUserGeometry(32, "ignored");
    state.SetUserGeometry(-1, "ignored");
    std::vector<std::string> texts;
    ASSERT_TRUE(state.GetUserGeometry(texts));
    ASSERT_EQ(texts.size(), 32u);
    EXPECT_EQ(texts[3], "l:");
    EXPECT_EQ(texts[0], "");
}

TEST(WorldState, DamagedSectionIsReadWithinItsBytes)
{
    LvTest::ScopedDialogRecorder recorder;
    WorldState state;
    // A count of 1000 texts in 8 bytes: refused, not allocated.
    state.SetUserGeometrySection(std::string("\xe8\x03\x00\x00\x01\x00\x00\x00", 8));
    std::vector<std::string> texts;
    EXPECT_TRUE(state.GetUserGeometry(texts));
    EXPECT_TRUE(texts.empty());
    EXPECT_GE(recorder->AssertionCount(), 1u);
}

} // namespace
