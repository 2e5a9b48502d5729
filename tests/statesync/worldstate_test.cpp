// The user-geometry section of the world state: its serialised form and reading it back,
// also when a peer's section is short or damaged.

#include <gtest/gtest.h>

#include "statesync/worldstate.h"
#include "testsupport.h"

#include <functional>

namespace
{

using StateSync::WorldState;

// Pins down how WorldState stores itself: a fixed-size state block reached by byte offsets, and 28
// variable-length sections laid end to end in one buffer behind an offset table. The tests write a
// value into a memory file, compare its bytes or sizes with numbers worked out by hand, then read
// those bytes back into a second object. The helpers between the tests carry that path: they run a
// writer and return its bytes, wrap bytes as a readable file, and pick typed fields out of the
// block. The state block exists only after Reset, so the block tests call that first. Tests that
// feed in bad bytes hold a dialog recorder, which counts the assertions raised.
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

    // A whole list is stored at its own length: two texts stay two and are not filled up to 32,
    // unlike setting a single slot.
    state.SetUserGeometry(std::vector<std::string>{"ab", ""});
    // The layout is a little-endian count, then a length before each text: 4 + 4 + 2 + 4 = 14
    // bytes. The explicit 14 is needed because the zero bytes would end a plain C string, and the
    // literal is split so that "ab" is not read as more hex digits of the escape before it.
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
    // Slots run from 0 to 31, so 32 and -1 are just outside at either end. Both calls must leave
    // the list at 32 texts instead of growing it or writing before its start.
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
    // The result is true here although no text came out, whereas an emptied section gives false. A
    // true result therefore does not tell a caller that the bytes were sound.
    EXPECT_TRUE(state.GetUserGeometry(texts));
    EXPECT_TRUE(texts.empty());
    EXPECT_GE(recorder->AssertionCount(), 1u);
}

} // namespace

// --- The state block, the section table and their stored forms -------------------------------

#include <cstring>

#include <glm/mat4x4.hpp>

#include "sbframework/sbfilesystem/memoryfile.h"
#include "statesync/sectionvalues.h"

namespace
{

using Block = StateSync::WorldState::StateBlock;

// Copies the whole block, so later changes to the state do not alter the returned bytes. The state
// must have been Reset, because the block pointer is null before that.
std::string BlockOf(const WorldState& state)
{
    return std::string(reinterpret_cast<const char*>(state.GetStateBlock()), Block::SIZE);
}

// Copies the bytes out because the fields are packed: offsets such as 7366 or 7915 are not
// multiples of four, and reading through a cast pointer would be a misaligned access. The caller
// must keep offset plus sizeof(T) inside the block.
template <typename T> T At(const WorldState& state, uint32_t offset)
{
    T value;
    std::memcpy(&value, state.GetStateBlock() + offset, sizeof(T));
    return value;
}

// The callback gets its own copy of the handle, yet its bytes are found through the local one, so
// both refer to the same memory file.
std::string Written(const std::function<void(SB::FileHandle)>& write)
{
    SB::FileHandle file = WorldState::NewMemoryFile();
    write(file);
    return file.ReadWholeFile();
}

// The file needs its own copy of the bytes: callers pass temporaries such as form + "next" and go
// on reading after that string is gone.
SB::FileHandle Over(const std::string& bytes)
{
    return SB::FileHandle(new MemoryFileCopy(bytes.data(), bytes.size()), "stored");
}

// Gives the stored form of one value alone, which lets tests assemble expected or deliberately
// wrong streams field by field.
template <typename T> std::string StateBytes(const T& value)
{
    return Written([&](SB::FileHandle f) { SB::Serialise(f, value); });
}

TEST(WorldState, ResetWritesTheDefaultBlock)
{
    WorldState state;
    EXPECT_EQ(state.GetStateBlock(), nullptr);
    EXPECT_EQ(state.GetAudioBlock(), nullptr);
    state.Reset();
    ASSERT_NE(state.GetStateBlock(), nullptr);
    EXPECT_EQ(At<int32_t>(state, 6552), 27);
    for (uint32_t offset : {6440u, 6444u, 6448u, 6452u, 6456u, 6460u, 6464u, 6468u, 6472u, 6476u, 6480u, 6484u,
                            6488u, 6492u, 7366u})
        EXPECT_EQ(At<int32_t>(state, offset), -1) << offset;
    // The default is an identity matrix except for 1.2 in its last diagonal element. The two
    // copies lie back to back, 64 bytes each, at 4 and 68.
    glm::mat4 project(1.0f);
    project[3][3] = 1.2f;
    EXPECT_EQ(At<glm::mat4>(state, 4), project);
    EXPECT_EQ(At<glm::mat4>(state, 68), project);
    EXPECT_EQ(At<glm::mat4>(state, 7915), glm::mat4(1.0f));
    EXPECT_EQ(At<glm::mat4>(state, 6556), glm::mat4(0.0f)); // a zero default is all zero
    EXPECT_EQ(At<uint8_t>(state, 7365), 1);
    EXPECT_EQ(At<float>(state, 7506), 1.0f);
    EXPECT_EQ(At<uint8_t>(state, 7510), 1);
    EXPECT_EQ(At<int32_t>(state, 7601), 1);
    EXPECT_EQ(At<uint32_t>(state, 6684), 0xFFDDDDDDu);
    EXPECT_EQ(At<uint32_t>(state, 6688), 0u);
    // Everything else is zero: count the bytes that are not.
    size_t nonZero = 0;
    // The expected sum comes to 98. A default written to some field not checked above would raise
    // the count, so this loop covers the rest of the block.
    for (char byte : BlockOf(state))
        nonZero += byte != 0;
    // The version (1 byte), fourteen -1 fields and the skybox (4 bytes each), two project
    // matrices of three ones (1.0f has 2 non-zero bytes) and a 1.2f (4), the camera's four
    // ones, room shown, brightness (1.0f), automatic brightness, masks shown, user colour 0.
    EXPECT_EQ(nonZero, 1u + 15u * 4u + 2u * (3u * 2u + 4u) + 4u * 2u + 1u + 2u + 1u + 1u + 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(state.GetAudioBlock()), 87048), std::string(87048, '\0'));
}

// A block whose every byte differs from the defaults, with its bools 0 or 1 and the confetti
// padding 0, as a running session leaves it.
void Scribble(WorldState& state, int32_t version)
{
    // The state must be Reset before this call, or the pointer is null.
    uint8_t* block = state.GetStateBlock();
    for (uint32_t i = 0; i < Block::SIZE; ++i)
        block[i] = uint8_t(i * 7 + 3);
    // The byte pattern would leave values such as 200 in these fields, which a bool cannot hold,
    // so they are listed here and set again below.
    std::vector<uint32_t> bools = {6812, 7365, 7415, 7510, 7600, 7605, 7618, 7619, 7721, 7914, 8043};
    for (uint32_t i = 0; i < 32; ++i)
    {
        // There are 32 entries of 16 bytes from 6853 on: a bool at byte 8 and seven padding bytes
        // after it. The stored form has 9 bytes per entry, the 288 that version 7 adds, so
        // non-zero padding would be lost and the whole-block comparison after a round trip would
        // fail.
        bools.push_back(6853 + 16 * i + 8);
        bools.push_back(7371 + i);
        std::memset(block + 6853 + 16 * i + 9, 0, 7);
    }
    // The value follows the offset's lowest bit: 6812 gives 0, 7365 gives 1. The flags from 7371
    // on therefore alternate, which would show a shift by one.
    for (uint32_t offset : bools)
        block[offset] = uint8_t(offset & 1);
    // The version comes last because the pattern has overwritten it. It decides how many field
    // groups the block writes.
    std::memcpy(block + 6552, &version, 4);
}

TEST(WorldState, StateBlocksOfVersionsOneThirteenAndTwentySevenRoundTrip)
{
    // Stored sizes summed by hand from the field groups: 6556 bytes at version 1; versions
    // 2..13 add 128, 128, 5, 4, 32, 288, 5, 33, 12, 67, 24, 5; versions 14..27 add 80, 9, 5,
    // 12, 65, 1, 1, 32, 1, 128, 65, 64, 1, 69.
    const std::pair<int32_t, size_t> versions[] = {{1, 6556}, {13, 7287}, {27, 7820}};
    for (const auto& [version, size] : versions)
    {
        WorldState written;
        written.Reset();
        Scribble(written, version);
        const std::string form = Written([&](SB::FileHandle f) { EXPECT_TRUE(written.WriteStateBlock(f)); });
        EXPECT_EQ(form.size(), size) << version;

        WorldState read;
        read.Reset();
        const std::string defaults = BlockOf(read);
        SB::FileHandle stream = Over(form);
        EXPECT_TRUE(read.ReadStateBlock(stream));
        // Reading must stop exactly at the end of the block, or whatever follows it in a longer
        // stream would be read from the wrong place.
        EXPECT_EQ(stream.Tell(), size);
        EXPECT_EQ(read.GetVersion(), version);
        // Writing again compares just the fields this version stores. The blocks themselves can be
        // equal only at version 27, since an older form leaves the later fields at their defaults.
        const std::string again = Written([&](SB::FileHandle f) { read.WriteStateBlock(f); });
        EXPECT_TRUE(again == form) << version;
        if (version == 27)
        {
            EXPECT_TRUE(BlockOf(read) == BlockOf(written));
        }
        if (version == 1)
        {
            // Later groups keep the defaults: user colours (3), the drone camera (25).
            EXPECT_EQ(At<uint32_t>(read, 6684), 0xFFDDDDDDu);
            EXPECT_EQ(At<glm::mat4>(read, 7915), glm::mat4(1.0f));
            // The version field occupies 6552 to 6555, so 6556 is the first byte that version 1
            // does not store.
            EXPECT_EQ(BlockOf(read).substr(6556), defaults.substr(6556));
        }
        if (version == 13)
        {
            EXPECT_EQ(At<float>(read, 7506), At<float>(written, 7506)); // brightness (13) was read
            // Memory order is not version order: byte 7511 came with version 26 but sits between
            // the fields of versions 13 and 14. Reading a version 13 form must skip it.
            EXPECT_EQ(BlockOf(read).substr(7511, 1), defaults.substr(7511, 1)); // source (26)
            EXPECT_EQ(BlockOf(read).substr(7512), defaults.substr(7512));      // 14 and later
        }
    }
}

TEST(WorldState, ANewerBlockIsReadAsFarAsTwentySevenGoesAndAShortOneKeepsWhatWasRead)
{
    WorldState written;
    written.Reset();
    Scribble(written, 30);
    const std::string form = Written([&](SB::FileHandle f) { written.WriteStateBlock(f); });
    // A version above 27 adds no bytes, because there are no further groups to write. The number
    // 30 itself is kept, as the whole-block comparison below shows.
    EXPECT_EQ(form.size(), 7820u);
    WorldState read;
    read.Reset();
    EXPECT_TRUE(read.ReadStateBlock(Over(form)));
    EXPECT_TRUE(BlockOf(read) == BlockOf(written));

    LvTest::ScopedDialogRecorder recorder;
    WorldState cut;
    cut.Reset();
    // A failed read is not rolled back: fields reached before the end keep their new values, so a
    // caller that gets false holds a mixture.
    EXPECT_FALSE(cut.ReadStateBlock(Over(form.substr(0, 100))));
    EXPECT_GE(recorder->CountAssertions("IO Error"), 1u);
    EXPECT_EQ(At<uint32_t>(cut, 0), At<uint32_t>(written, 0)); // the room tick was read
    EXPECT_EQ(At<int32_t>(cut, 6552), 27);                      // the version was not

    WorldState unreset;
    EXPECT_FALSE(unreset.WriteStateBlock(WorldState::NewMemoryFile()));
}

TEST(WorldState, FreshSectionsHaveTheirDefaultSizes)
{
    const WorldState::SectionTable table;
    uint64_t total = 0;
    for (int i = 0; i < 28; ++i)
    {
        // The sizes follow from the stored forms: an empty text or list is a 4-byte zero, 32 empty
        // texts take 4 + 32 * 4 = 132, and 32 default nodes take 4 + 32 * 50 = 1604.
        const uint64_t size = table.GetSectionSize(i);
        total += size;
        if (i == 4 || i == 5 || i == 6 || i == 11 || i == 12 || i == 26)
            EXPECT_EQ(size, 132u) << i;
        else if (i == 22 || i == 23)
            EXPECT_EQ(size, 16u) << i;
        else if (i == 27)
            EXPECT_EQ(size, 1604u) << i;
        else
            EXPECT_EQ(size, 4u) << i;
        // The total already includes this section, so subtracting its size gives the sum of the
        // earlier ones: sections touch, without gaps.
        EXPECT_EQ(table.GetOffset(i), total - size) << i;
    }
    EXPECT_EQ(total, table.GetBufferSize());
    std::vector<DrawingManager::DrawingNode> nodes;
    EXPECT_TRUE(table.GetSection(27, nodes));
    EXPECT_EQ(nodes.size(), 32u);
}

std::vector<std::string> AllSections(const WorldState::SectionTable& table)
{
    std::vector<std::string> sections;
    for (int i = 0; i < 28; ++i)
        sections.push_back(table.GetSectionBytes(i));
    return sections;
}

TEST(WorldState, RewritingASectionMovesTheLaterOnes)
{
    WorldState::SectionTable table;
    table.SetSection(0, std::string("project"));
    const std::vector<std::string> before = AllSections(table);
    const uint64_t length = table.GetBufferSize();
    std::vector<uint64_t> offsets;
    for (int i = 0; i < 28; ++i)
        offsets.push_back(table.GetOffset(i));

    // Longer: sections 6..27 move up by the growth.
    std::vector<std::string> tools(32);
    // Six letters in one slot turn the section's 132 bytes into 138.
    tools[3] = "longer";
    table.SetSection(5, tools);
    EXPECT_EQ(table.GetBufferSize(), length + 6);
    for (int i = 0; i < 28; ++i)
    {
        EXPECT_EQ(table.GetOffset(i), offsets[size_t(i)] + (i > 5 ? 6 : 0)) << i;
        if (i != 5)
        {
            EXPECT_EQ(table.GetSectionBytes(i).substr(0, before[size_t(i)].size()), before[size_t(i)]) << i;
        }
    }
    std::vector<std::string> read;
    ASSERT_TRUE(table.GetSection(5, read));
    EXPECT_EQ(read, tools);

    // Shorter again: they move back down, the buffer keeps its length (stale tail).
    table.SetSection(5, std::vector<std::string>(32));
    EXPECT_EQ(table.GetBufferSize(), length + 6);
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(table.GetOffset(i), offsets[size_t(i)]) << i;
    // The last section is measured to the end of the buffer, so the six stale bytes count as part
    // of it. Its size is therefore an upper bound on its value, not the value's length.
    EXPECT_EQ(table.GetSectionSize(27), 1604u + 6u);
    std::vector<DrawingManager::DrawingNode> nodes;
    ASSERT_TRUE(table.GetSection(27, nodes));
    EXPECT_EQ(nodes.size(), 32u);

    // Section 27 shorter: stale bytes after it, its value read alone.
    DrawingManager::DrawingNode node;
    node.strokeId = 3;
    table.SetSection(27, std::vector<DrawingManager::DrawingNode>{node});
    EXPECT_EQ(table.GetBufferSize(), length + 6);
    // The stored count of 1 ends the read after 4 + 50 bytes; the remains of the old nodes behind
    // it are ignored.
    ASSERT_TRUE(table.GetSection(27, nodes));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].strokeId, 3);
    EXPECT_EQ(table.GetSectionBytes(0), before[0]);
}

TEST(WorldState, ASectionIsReadWithinItsOwnBytes)
{
    LvTest::ScopedDialogRecorder recorder;
    WorldState::SectionTable table;
    // Were section 0 read past its end, it would find enough bytes here: its own "ab", the four
    // length bytes of this section and then "ab" again make the 8 it claims.
    table.SetSection(1, std::string("abcdefgh"));
    // Section 0 claims 8 bytes but holds 2; the next section's bytes must not be taken.
    const std::string damaged("\x08\x00\x00\x00" "ab", 6);
    table.SetSectionBytes(0, damaged.data(), damaged.size());
    std::string value = "unchanged";
    // As with the user geometry, damage gives true and an assertion. The caller's value stays as
    // it was.
    EXPECT_TRUE(table.GetSection(0, value));
    EXPECT_EQ(value, "unchanged");
    EXPECT_GE(recorder->AssertionCount(), 1u);
    ASSERT_TRUE(table.GetSection(1, value));
    EXPECT_EQ(value, "abcdefgh");
}

std::string Stored(const WorldState::SectionTable& table)
{
    return Written([&](SB::FileHandle f) { table.Write(f); });
}

std::string U64(uint64_t value)
{
    return StateBytes(value);
}

TEST(WorldState, SectionTablesRoundTripByteForByte)
{
    WorldState::SectionTable table;
    table.SetSection(3, std::string("uniforms"));
    table.SetSection(8, std::map<int32_t, int32_t>{{1, 2}, {3, 4}});
    table.SetSection(27, std::vector<DrawingManager::DrawingNode>(2)); // stale tail after it
    const std::string form = Stored(table);
    // The stored form is a count, 28 offsets and the buffer length, 8 bytes each and 240 in all,
    // followed by the whole buffer including its stale tail.
    EXPECT_EQ(form.size(), 8u + 28u * 8u + 8u + table.GetBufferSize());
    EXPECT_EQ(form.substr(0, 8), U64(28));

    WorldState::SectionTable read;
    SB::FileHandle stream = Over(form + "next");
    EXPECT_TRUE(read.Read(stream));
    EXPECT_EQ(stream.Tell(), form.size());
    EXPECT_TRUE(Stored(read) == form);
}

TEST(WorldState, DamagedOrNewerSectionTablesAreRefusedAndLeaveTheTableUnchanged)
{
    LvTest::ScopedDialogRecorder recorder;
    LvTest::ScopedLogCapture log;
    WorldState::SectionTable source;
    source.SetSection(0, std::string("stored"));
    const std::string form = Stored(source);
    const uint64_t length = source.GetBufferSize();

    WorldState::SectionTable table;
    table.SetSection(0, std::string("mine"));
    const std::string before = Stored(table);

    // 29 sections: a newer version's table; only the count is consumed.
    SB::FileHandle newer = Over(U64(29) + form.substr(8));
    EXPECT_FALSE(table.Read(newer));
    EXPECT_EQ(newer.Tell(), 8u);
    EXPECT_NE(log.Text().find("Cannot read this WorldState, which is from a newer version of Lumivox"),
              std::string::npos);
    EXPECT_TRUE(Stored(table) == before);

    auto withOffset = [&](int index, uint64_t offset) {
        std::string damaged = form;
        // Offsets follow the 8-byte count, so the one for section 5 starts at byte 48.
        damaged.replace(8 + 8 * size_t(index), 8, U64(offset));
        return damaged;
    };
    const std::string lengthTooLarge = form.substr(0, 8 + 28 * 8) + U64(length + 1) + form.substr(8 + 29 * 8);
    // In the first case section 4 starts at 22 (10 bytes for "stored", then three sections of 4),
    // so an offset of 2 for section 5 runs backwards. The last case holds the count and one and a
    // half offsets.
    const std::string cases[] = {
        withOffset(5, 2),              // decreasing
        withOffset(27, length + 1),    // past the buffer
        withOffset(3, ~uint64_t(0)),   // absurd
        lengthTooLarge,                // more bytes than present
        form.substr(0, 8 + 28 * 8 + 8 + 100), // cut off
        form.substr(0, 20),            // cut inside the offsets
    };
    for (const std::string& damaged : cases)
    {
        EXPECT_FALSE(table.Read(Over(damaged)));
        // Unlike the state block, a table is taken over whole or not at all, so nothing may be
        // stored before the entire input has been checked.
        EXPECT_TRUE(Stored(table) == before);
    }
}

TEST(WorldState, AnOlderTableOfFewerSectionsGetsTheMissingDefaults)
{
    WorldState::SectionTable source;
    source.SetSection(0, std::string("old project"));
    source.SetSection(7, std::vector<CountingPointManager::ColorPoint>(2));
    source.SetSection(12, std::vector<std::string>{"a", "b"});
    // The table as an older version stored it: its first 20 sections.
    const uint64_t length = source.GetOffset(20);
    std::string older = U64(20);
    for (int i = 0; i < 20; ++i)
        older += U64(source.GetOffset(i));
    std::string buffer;
    for (int i = 0; i < 20; ++i)
        buffer += source.GetSectionBytes(i);
    older += U64(length) + buffer;

    WorldState::SectionTable read;
    // Gives section 22 a value other than its default, so that a read which merely left missing
    // sections alone would fail.
    read.SetSection(22, std::vector<uint8_t>(40)); // replaced by the default
    EXPECT_TRUE(read.Read(Over(older)));
    const WorldState::SectionTable defaults;
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(read.GetSectionBytes(i), i < 20 ? source.GetSectionBytes(i) : defaults.GetSectionBytes(i)) << i;

    // No sections at all: every default.
    EXPECT_TRUE(read.Read(Over(U64(0) + U64(3) + "abc")));
    // The three buffer bytes belong to no section and must be dropped, not kept as a tail.
    EXPECT_TRUE(Stored(read) == Stored(defaults));
}

TEST(WorldState, CopiesShareTheBlockButNotTheSections)
{
    WorldState state;
    state.Reset();
    WorldState copy(state);
    copy.GetStateBlock()[Block::SKYBOX_ID] = 5;
    EXPECT_EQ(state.GetStateBlock()[Block::SKYBOX_ID], 5); // shared
    copy.SetSection(0, std::string("only in the copy"));
    EXPECT_EQ(state.GetSections().GetSectionSize(0), 4u);

    // Assignment too owns its sections: a rewrite in one must not corrupt the other.
    WorldState assigned;
    // Sections are changed in place and moved within their buffer, so two states sharing one
    // buffer would shift each other's data while keeping their own offsets.
    assigned = state;
    assigned.SetSection(4, std::vector<std::string>(32, "tool"));
    std::vector<std::string> tools;
    ASSERT_TRUE(state.GetSection(4, tools));
    EXPECT_EQ(tools, std::vector<std::string>(32));
    std::vector<DrawingManager::DrawingNode> nodes;
    ASSERT_TRUE(state.GetSection(27, nodes));
    EXPECT_EQ(nodes.size(), 32u);

    // A clone owns everything; its audio and image are fresh, it is not changed.
    state.SetChanged(true);
    state.SetSupplementalImage("pic", WorldState::NewMemoryFile());
    state.GetAudioBlock()[0] = 9;
    WorldState clone = state.Clone();
    EXPECT_TRUE(BlockOf(clone) == BlockOf(state));
    clone.GetStateBlock()[Block::SKYBOX_ID] = 6;
    EXPECT_EQ(state.GetStateBlock()[Block::SKYBOX_ID], 5);
    EXPECT_FALSE(clone.GetChanged());
    EXPECT_EQ(clone.GetSupplementalImageName(), "");
    EXPECT_FALSE(clone.GetSupplementalImage().Valid());
    // The clone has an audio block of its own straight away, zeroed, although a newly constructed
    // state has none until Reset.
    EXPECT_EQ(clone.GetAudioBlock()[0], 0);
}

TEST(WorldState, RastersAreStoredWithTheirPaddedBytesAndDamagedOnesRefused)
{
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(3, 2, 1));
    // Fills the padding bytes too, with distinct values, so the comparison of 24 bytes below
    // covers them.
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
        raster.GetData()[i] = uint8_t(i + 1);
    const std::string stored = StateBytes(raster);
    EXPECT_EQ(stored.size(), 16u + 24u); // rows of 9 bytes padded to 12
    EXPECT_EQ(stored.substr(0, 16), StateBytes(int32_t(6)) + StateBytes(int32_t(3)) + StateBytes(int32_t(2)) + StateBytes(int32_t(1)));
    Raster read;
    SB::Deserialise(Over(stored), read);
    EXPECT_EQ(read.GetDataType(), Raster::RGB8);
    EXPECT_EQ(read.GetSize(), glm::ivec3(3, 2, 1));
    EXPECT_EQ(std::memcmp(read.GetData(), raster.GetData(), 24), 0);
    EXPECT_EQ(StateBytes(Raster()), std::string(16, '\0'));

    LvTest::ScopedDialogRecorder recorder;
    const std::string header = StateBytes(int32_t(0));
    // In the huge case the three sizes multiply to about 2 to the power 93, more than 64 bits
    // hold, so a plain product could wrap to a small number and seem to fit. The cut-off case has
    // the 16 header bytes but 14 of the 24 pixel bytes.
    const std::string damaged[] = {
        StateBytes(int32_t(99)) + StateBytes(int32_t(1)) + StateBytes(int32_t(1)) + StateBytes(int32_t(1)) + "x",   // unknown type
        header + StateBytes(int32_t(-1)) + StateBytes(int32_t(1)) + StateBytes(int32_t(1)) + "x",              // negative
        header + StateBytes(int32_t(0x7fffffff)) + StateBytes(int32_t(0x7fffffff)) + StateBytes(int32_t(0x7fffffff)), // huge
        stored.substr(0, 30),                                                                   // cut off
    };
    for (const std::string& bytes : damaged)
    {
        Raster kept = raster;
        SB::Deserialise(Over(bytes), kept);
        // Compares pointers, not pixels: the copy shares the original's data, and a refused read
        // must leave it attached to that same memory.
        EXPECT_EQ(kept.GetData(), raster.GetData());
    }
    EXPECT_EQ(recorder->CountAssertions("does not fit"), 4u);
}

} // namespace
