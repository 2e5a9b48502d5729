// Mutation fuzzing of the readers of the shared world state and its transport: the state
// block's stored form, the section table's stored form (and every section read from a damaged
// table), streams of state items, and binary deltas. Each reader must return without a crash,
// a sanitizer report or an allocation beyond what such small inputs could need.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzzsupport.h"
#include "multiplayer/bdelta.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "statesync/sectionvalues.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"
#include "testsupport.h"
#include "worldsections.h"

namespace
{

using StateSync::WorldState;
using Fuzz::FuzzBytes;
using Fuzz::SweepBoundaries;

// Builds seeds with the serialisers themselves and feeds damaged copies to the matching readers.
// Bytes packs values one after another, and ItemStream joins such packs into a stream in which
// each item starts with its 32-bit type. That stream is fuzzed directly, and it also fills the
// world state whose section table becomes the seed of SectionTables. State blocks, tables and
// streams are read into a new object per mutation, so damage doesn't carry over, while the deltas
// are all applied to the same unchanged old bytes.
SB::FileHandle Over(const std::string& bytes)
{
    return SB::FileHandle(new MemoryFileCopy(bytes.data(), bytes.size()), "fuzz.bin");
}

template <typename... T> std::string Bytes(const T&... values)
{
    // The fold serialises the arguments from left to right. Their types decide the bytes, which is
    // why callers spell out uint32_t, uint64_t and std::string instead of passing bare literals.
    SB::FileHandle file = WorldState::NewMemoryFile();
    (SB::Serialise(file, values), ...);
    return file.ReadWholeFile();
}

using FuzzSupport::ReadEverySection;

// A stream holding items of every family.
std::string ItemStream()
{
    Raster raster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(4, 4, 1));
    OnionTrackingManager::OnionPointSeries onion;
    onion.m_framePositions = {{1, glm::vec3(1)}, {2, glm::vec3(2)}};
    std::vector<glm::vec4> planes(10, glm::vec4(1.0f));
    // Raw bytes appended outside Bytes must agree with what precedes them: item 700 announces a
    // length of 3 and is followed by "abc".
    return Bytes(uint32_t(201), glm::mat4(2.0f)) + Bytes(uint32_t(203), planes) +
           Bytes(uint32_t(204), uint32_t(3), glm::mat4(3.0f)) +
           Bytes(uint32_t(504), uint32_t(2), std::string("pen"), std::string("eraser")) +
           Bytes(uint32_t(400), uint32_t(1), 2.0, std::vector<uint8_t>(100, 7)) +
           Bytes(uint32_t(506), std::vector<CountingPointManager::ColorPoint>(2)) +
           Bytes(uint32_t(507), std::map<int32_t, int32_t>{{1, 2}, {3, 4}}) +
           Bytes(uint32_t(514), std::vector<StateSync::LengthMeasurement>{{{}, {}}, {{}}}) +
           Bytes(uint32_t(515), std::map<std::string, float>{{"a", 1.0f}}) + Bytes(uint32_t(520), raster) +
           Bytes(uint32_t(524), StateSync::MultiTrackingSeries{{5, onion}}) +
           Bytes(uint32_t(512), WhiteboardStroke{}) + Bytes(uint32_t(516), MaskStroke{}) +
           Bytes(uint32_t(519), std::string("mesh"), glm::mat4(4.0f)) +
           Bytes(uint32_t(526), uint32_t(4), DrawingManager::DrawingNode{}) +
           Bytes(uint32_t(700), std::string("img"), uint64_t(3)) + "abc" + Bytes(uint32_t(228), uint32_t(2), true) +
           Bytes(uint32_t(250)) + std::string(64, 'a') + std::string(1, '\0') + Bytes(uint32_t(263), true);
}

TEST(StateSyncFuzz, StateBlockForms)
{
    LvTest::ScopedDialogRecorder recorder;
    WorldState written;
    written.Reset();
    // Leaves no byte zero: even positions get 1 and odd ones the low byte of their index, so
    // position 3 holds 3 and position 257 holds 1.
    for (uint32_t i = 0; i < WorldState::StateBlock::SIZE; ++i)
        written.GetStateBlock()[i] = uint8_t(i % 2 ? i : 1);
    int32_t version = 27;
    // Has to follow the fill, which would otherwise overwrite the version.
    std::memcpy(written.GetStateBlock() + WorldState::StateBlock::VERSION, &version, 4);
    SB::FileHandle form = WorldState::NewMemoryFile();
    ASSERT_TRUE(written.WriteStateBlock(form));
    const std::string bytes = form.ReadWholeFile();
    auto read = [](const std::string& mutated) {
        WorldState state;
        state.Reset();
        // The result is ignored and the state is written out again even after a refusal, so the
        // writer must also cope with whatever a damaged form leaves behind.
        state.ReadStateBlock(Over(mutated));
        SB::FileHandle again = WorldState::NewMemoryFile();
        state.WriteStateBlock(again);
    };
    SweepBoundaries(bytes, 6552, 6556, read); // the version
    FuzzBytes(bytes, 61, 300, read);
}

TEST(StateSyncFuzz, SectionTables)
{
    LvTest::ScopedDialogRecorder recorder;
    LvTest::ScopedLogCapture log;
    WorldState state;
    state.Reset();
    SB::FileHandle items = Over(ItemStream());
    // The call does the work. The loop applies items until one is not processed, and the populated
    // state is then written as the seed.
    while (StateProcessorRegister::ProcessState(&state, items, false))
    {
    }
    SB::FileHandle form = WorldState::NewMemoryFile();
    state.Write(form);
    const std::string bytes = form.ReadWholeFile();
    int readTables = 0;
    auto read = [&](const std::string& mutated) {
        WorldState::SectionTable table;
        readTables += table.Read(Over(mutated));
        // Runs for refused tables too, so a failed read must leave a table whose sections can
        // still be asked for.
        ReadEverySection(table);
    };
    // The swept range is 8 + 28 * 8 + 8 = 240 bytes.
    SweepBoundaries(bytes, 0, 8 + 28 * 8 + 8, read, 4); // count, offsets, length
    FuzzBytes(bytes, 62, 1500, read);
    EXPECT_GT(readTables, 300);
}

TEST(StateSyncFuzz, ItemStreams)
{
    LvTest::ScopedDialogRecorder recorder;
    const std::string bytes = ItemStream();
    int applied = 0;
    auto process = [&](const std::string& mutated) {
        WorldState state;
        state.Reset();
        SB::FileHandle items = Over(mutated);
        // The limit of 100 ends the loop even if a damaged stream keeps yielding items. The last
        // argument alternates, so items are processed with the flag both set and clear.
        for (int i = 0; i < 100 && StateProcessorRegister::ProcessState(&state, items, i % 2 == 0); ++i)
            ++applied;
        ReadEverySection(state.GetSections());
    };
    FuzzBytes(bytes, 63, 2000, process);
    SweepBoundaries(bytes, 0, bytes.size(), process, 16);
    EXPECT_GT(applied, 10000);
}

TEST(StateSyncFuzz, BinaryDeltas)
{
    std::mt19937 random(64);
    std::string old(3000, '\0');
    for (char& byte : old)
        byte = char('a' + random() % 8);
    std::string fresh = old;
    // The old bytes are letters a to h only, so an inserted run of 'x' can't be copied from them.
    // The erase below adds a deletion, so the delta has to express both kinds of change.
    for (int i = 0; i < 40; ++i)
        fresh.insert(random() % fresh.size(), 1 + random() % 5, 'x');
    fresh.erase(100, 50);
    uint8_t* delta = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(ComputeBinaryDelta(reinterpret_cast<const uint8_t*>(old.data()), old.size(),
                                 reinterpret_cast<const uint8_t*>(fresh.data()), fresh.size(), &delta, &size),
              0);
    const std::string bytes(reinterpret_cast<char*>(delta), size);
    std::free(delta);
    // Makes sure the seed is in the operations format; otherwise the mutations would start from a
    // different form of delta.
    ASSERT_EQ(bytes[0], BinaryDelta::FORMAT_OPS);
    int decoded = 0;
    auto apply = [&](const std::string& mutated) {
        uint8_t* out = nullptr;
        uint64_t outSize = 0;
        const int code = ApplyBinaryDelta(reinterpret_cast<const uint8_t*>(old.data()), old.size(),
                                          reinterpret_cast<const uint8_t*>(mutated.data()), mutated.size(), &out,
                                          &outSize);
        // Any other code, 1 included, fails the test. The next check ties the output to the code:
        // a buffer exists exactly when the call returned 0.
        EXPECT_TRUE(code == 0 || code == 2 || code == 3);
        EXPECT_EQ(code == 0, out != nullptr);
        decoded += code == 0;
        // Freeing null does nothing, so refused deltas need no branch.
        std::free(out);
    };
    FuzzBytes(bytes, 65, 3000, apply);
    SweepBoundaries(bytes, 0, bytes.size(), apply, 3);
    EXPECT_GT(decoded, 100);
}

} // namespace
