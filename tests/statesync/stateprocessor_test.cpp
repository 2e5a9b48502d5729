// The state item catalogue and its processors: the processor hash, a recorded stream of one
// item of every type applied to a world state (each item changes exactly its own field,
// record, image or section), the edge items, and the refusals of unknown and cut-off ids.

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <glm/mat4x4.hpp>

#include "sbframework/sbfilesystem/memoryfile.h"
#include "statesync/sectionvalues.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"
#include "testsupport.h"

namespace
{

using StateSync::WorldState;
using Block = WorldState::StateBlock;

// The value's bytes as the framework's serialiser writes them.
template <typename T> std::string Bytes(const T& value)
{
    // Expected values come from the same serialiser that the items and sections use, so the tests
    // compare where bytes end up without spelling out the encoding by hand.
    SB::FileHandle file = WorldState::NewMemoryFile();
    SB::Serialise(file, value);
    return file.ReadWholeFile();
}

std::string U32(uint32_t value)
{
    // The parameter type fixes the width at four bytes, whatever integer literal a caller writes.
    // Item ids and slot numbers are built this way.
    return Bytes(value);
}

SB::FileHandle Stream(const std::string& bytes)
{
    // Pointer and size are passed together, so zero bytes inside the items do not cut the stream
    // short.
    return SB::FileHandle(new MemoryFileCopy(bytes.data(), bytes.size()), "items");
}

std::string BlockBytes(const WorldState& state)
{
    return std::string(reinterpret_cast<const char*>(state.GetStateBlock()), Block::SIZE);
}

std::string AudioBytes(const WorldState& state)
{
    return std::string(reinterpret_cast<const char*>(state.GetAudioBlock()), WorldState::AUDIO_BLOCK_SIZE);
}

glm::mat4 Pattern(float base)
{
    // Each element gets its own value: Pattern(1) holds 1 to 16 in column order, Pattern(20) holds
    // 20 to 35. A transposed or shifted matrix therefore shows up in a byte comparison.
    glm::mat4 m;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            m[c][r] = base + float(4 * c + r);
    return m;
}

std::string SlotList(int slot, const std::string& text)
{
    // Slot lists hold 32 strings, one per slot. The expected section is the full list, with the
    // other 31 strings empty; slot must be in 0 to 31.
    std::vector<std::string> list(32);
    list[size_t(slot)] = text;
    return Bytes(list);
}

// One item of the recorded stream and what it must change.
struct Case
{
    // Takes the four parts that most items need. The audio and image expectations keep their
    // defaults and are filled in afterwards by the few cases that use them.
    Case(uint32_t id_, std::string value_, std::vector<std::pair<uint32_t, std::string>> block_,
         std::vector<std::pair<int, std::string>> sections_)
        : id(id_), value(std::move(value_)), block(std::move(block_)), sections(std::move(sections_))
    {
    }

    uint32_t id;
    std::string value;                                    // the bytes after the id
    // Offsets count from the start of the state block. A range may be one record of a larger
    // array, so the caller adds the slot's share to the offset.
    std::vector<std::pair<uint32_t, std::string>> block;  // block ranges and their new bytes
    std::vector<std::pair<int, std::string>> sections;    // sections and their new bytes
    // -1 means that the item must leave the audio block alone.
    int audioSlot = -1;                                   // the audio record replaced
    std::string audioRecord;
    // Empty means that the item carries no image, and the image is then not compared.
    std::string imageName;                                // the supplemental image
    std::string imageBytes;
};

Case BlockCase(uint32_t id, uint32_t offset, const std::string& value)
{
    // For items whose bytes are copied into the block unchanged, so the same value serves as
    // stream input and as expectation.
    return Case{id, value, {{offset, value}}, {}};
}

Case SlotBlockCase(uint32_t id, uint32_t slot, uint32_t offset, const std::string& value)
{
    // The slot travels in the stream ahead of the value but is not stored. The offset must already
    // point at the slot's own record, because it is not derived from slot here.
    return Case{id, U32(slot) + value, {{offset, value}}, {}};
}

Case SectionCase(uint32_t id, int section, const std::string& value)
{
    return Case{id, value, {}, {{section, value}}};
}

Case SlotListCase(uint32_t id, int slot, int section, const std::string& text)
{
    // The stream carries a single string, while the expectation is a whole list with that string
    // in its slot. This holds only if the list was empty before, so each slot list appears once in
    // the recorded stream.
    return Case{id, U32(uint32_t(slot)) + Bytes(text), {}, {{section, SlotList(slot, text)}}};
}

// Builds one case for each item type. The cases are applied in sequence to the same state, so each
// expectation describes the change relative to the state left by the cases before it.
std::vector<Case> RecordedCases()
{
    using WS = WorldState;
    const std::string m1 = Bytes(Pattern(1.0f));
    const std::string m2 = Bytes(Pattern(20.0f));
    const std::string one = Bytes(true);
    const std::string zero = Bytes(false);
    std::vector<Case> cases;
    auto add = [&cases](Case c) { cases.push_back(std::move(c)); };

    add(BlockCase(201, Block::PROJECT_TRANSFORMATION, m1));
    add(BlockCase(202, Block::ATTACHED_PROJECT_TRANSFORMATION, m2));
    add(SectionCase(500, WS::SECTION_OPENED_PROJECT, Bytes(std::string("brain.lvp"))));
    add(SectionCase(501, WS::SECTION_ATTACHED_PROJECT, Bytes(std::string("cells.lvp"))));
    {
        std::string planes;
        for (int i = 0; i < 10; ++i)
            planes += Bytes(glm::vec4(float(i), 1.0f, 2.0f, 3.0f));
        // The count of ten is read from the stream but not kept: the block receives just the 160
        // bytes of planes.
        add(Case{203, Bytes(int32_t(10)) + planes, {{Block::CUT_PLANES, planes}}, {}});
    }
    add(SlotBlockCase(204, 3, 488, m1)); // 296 + 64 x 3
    // One item fills two matrix arrays. Slot 4 lies 4 x 64 = 256 bytes into each, and the arrays
    // start 32 x 64 = 2048 bytes apart.
    add(Case{205, U32(4) + m1 + m2, {{2344 + 256, m1}, {4392 + 256, m2}}, {}});
    // One slot and two names, which go to the same slot of two separate sections.
    add(Case{504,
             U32(2) + Bytes(std::string("pen")) + Bytes(std::string("eraser")),
             {},
             {{WS::SECTION_FIRST_TOOL_NAMES, SlotList(2, "pen")}, {WS::SECTION_SECOND_TOOL_NAMES, SlotList(2, "eraser")}}});
    add(SlotListCase(505, 6, WS::SECTION_USER_GEOMETRY, "p:"));
    {
        std::string samples(2708, '\0');
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = char(i * 13);
        // In the stream the time comes before the length and the samples. In the record it comes
        // last, after 2708 sample bytes and 4 zero bytes, which puts it on an 8-byte boundary at
        // offset 2712.
        Case c{400, U32(2) + Bytes(1.5) + U32(2708) + samples, {}, {}};
        c.audioSlot = 2;
        c.audioRecord = samples + std::string(4, '\0') + Bytes(1.5);
        add(c);
    }
    add(BlockCase(214, Block::COUNTING_POINT_UNIQUE_ID, Bytes(int32_t(77))));
    add(BlockCase(215, Block::ROI, Bytes(glm::vec3(1, 2, 3)) + Bytes(glm::vec3(4, 5, 6))));
    add(BlockCase(206, Block::SHADER_VARIANT, Bytes(int32_t(3))));
    add(SectionCase(502, WS::SECTION_SHADER_UNIFORMS, Bytes(std::string("gamma=2"))));
    add(BlockCase(208, Block::SHADER_RENDER_ID, Bytes(int32_t(5))));
    add(BlockCase(210, Block::COLOR_MATRIX, Bytes(glm::ivec4(0, 1, 2, 3))));
    add(BlockCase(212, Block::COLOR_PALETTE, Bytes(int32_t(2))));
    add(SectionCase(522, WS::SECTION_PALETTE_HASH, Bytes(std::string("abc123"))));
    add(BlockCase(207, Block::ATTACHED_SHADER_VARIANT, Bytes(int32_t(4))));
    add(SectionCase(503, WS::SECTION_ATTACHED_SHADER_UNIFORMS, Bytes(std::string("gamma=1"))));
    add(BlockCase(209, Block::ATTACHED_SHADER_RENDER_ID, Bytes(int32_t(6))));
    add(BlockCase(211, Block::ATTACHED_COLOR_MATRIX, Bytes(glm::ivec4(3, 2, 1, 0))));
    add(BlockCase(213, Block::ATTACHED_COLOR_PALETTE, Bytes(int32_t(1))));
    add(SectionCase(523, WS::SECTION_ATTACHED_PALETTE_HASH, Bytes(std::string("def456"))));
    {
        // An RGB8 raster of 3 x 2 x 1: rows of 9 bytes padded to 12.
        std::string raster = Bytes(int32_t(6)) + Bytes(int32_t(3)) + Bytes(int32_t(2)) + Bytes(int32_t(1));
        // Two rows of 12 bytes make 24. Positions 9 to 11 of each row are padding and stay zero,
        // while pixel bytes carry 100 + i, so they differ from each other.
        for (int i = 0; i < 24; ++i)
            raster += char(i % 12 < 9 ? 100 + i : 0);
        add(SectionCase(520, WS::SECTION_PALETTE_RASTER, raster));
        // An R8 raster of 2 x 2 x 1: rows of 2 bytes padded to 4.
        const std::string small = Bytes(int32_t(0)) + Bytes(int32_t(2)) + Bytes(int32_t(2)) + Bytes(int32_t(1)) +
                                  std::string("\x01\x02\x00\x00\x03\x04\x00\x00", 8);
        // The length is given explicitly because the literal contains zero bytes, which would
        // otherwise end the string after two pixels.
        add(SectionCase(521, WS::SECTION_ATTACHED_PALETTE_RASTER, small));
    }
    {
        CountingPointManager::ColorPoint a{glm::vec3(1, 2, 3), 4, 5}, b{glm::vec3(6, 7, 8), 9, 10};
        add(SectionCase(506, WS::SECTION_COUNTING_POINTS, Bytes(std::vector<CountingPointManager::ColorPoint>{a, b})));
    }
    // Keys sent out of order are stored in ascending order.
    add(Case{507,
             Bytes(int32_t(2)) + Bytes(int32_t(3)) + Bytes(int32_t(7)) + Bytes(int32_t(1)) + Bytes(int32_t(5)),
             {},
             {{WS::SECTION_COUNTING_POINT_COLOR_MAP,
               Bytes(int32_t(2)) + Bytes(int32_t(1)) + Bytes(int32_t(5)) + Bytes(int32_t(3)) + Bytes(int32_t(7))}}});
    {
        // Just two fields are set; the others keep the type's defaults and are compared along with
        // them, since the whole struct is serialised.
        DecoratorToolManager::Arrow arrow;
        arrow.a = glm::vec4(1, 2, 3, 1);
        arrow.id = 7;
        add(SectionCase(508, WS::SECTION_ARROWS, Bytes(std::vector<DecoratorToolManager::Arrow>{arrow})));
        DecoratorToolManager::Box box;
        box.max = glm::vec4(4, 5, 6, 1);
        box.id = 8;
        add(SectionCase(509, WS::SECTION_BOXES, Bytes(std::vector<DecoratorToolManager::Box>{box})));
    }
    add(SlotListCase(510, 5, WS::SECTION_USER_NAMES, "Ada"));
    add(SlotListCase(511, 5, WS::SECTION_USER_AFFILIATIONS, "Lab"));
    // Colours take four bytes a slot, so slot 7 starts at 7 x 4 = 28.
    add(SlotBlockCase(218, 7, Block::USER_COLORS + 28, Bytes(int32_t(0xFF112233u))));
    add(BlockCase(216, Block::MESH_TRANSFORMATION, m1));
    add(BlockCase(217, Block::ATTACHED_MESH_TRANSFORMATION, m2));
    {
        WhiteboardStroke stroke{glm::ivec2(1, 2), glm::ivec2(3, 4), glm::ivec4(255, 0, 0, 255), 2.5f};
        // The stream holds a bare stroke, the section a counted list. The list is empty before
        // this item, hence the count of 1.
        add(Case{512, Bytes(stroke), {}, {{WS::SECTION_WHITEBOARD_STROKES, Bytes(int32_t(1)) + Bytes(stroke)}}});
    }
    add(BlockCase(219, Block::SHOULD_CLEAR_WHITEBOARD, one));
    add(BlockCase(220, Block::ARE_MENUS_OPEN, U32(5)));
    {
        // Name, 64-bit length, then the raw bytes. The image lives outside the block and the
        // sections, so both range lists stay empty and must show no change.
        Case c{700, Bytes(std::string("pic.png")) + Bytes(uint64_t(5)) + "hello", {}, {}};
        c.imageName = "pic.png";
        c.imageBytes = "hello";
        add(c);
    }
    {
        MeasuringToolManager::AngleAnchor angle{glm::vec3(1), glm::vec3(2), glm::vec3(3), 45.0f};
        add(SectionCase(513, WS::SECTION_ANGLE_MEASUREMENTS, Bytes(std::vector<MeasuringToolManager::AngleAnchor>{angle})));
        MeasuringToolManager::Anchor p{glm::vec3(0), 0, 0}, q{glm::vec3(3, 4, 0), 5, 5};
        // Two measurements of different length, one with two anchors and one with a single anchor,
        // so the nested lists need their own counts.
        add(SectionCase(514, WS::SECTION_LENGTH_MEASUREMENTS,
                        Bytes(std::vector<StateSync::LengthMeasurement>{{p, q}, {q}})));
    }
    add(SectionCase(515, WS::SECTION_SURFACE_TAG_OPACITIES,
                    Bytes(std::map<std::string, float>{{"a", 0.5f}, {"bb", 0.25f}})));
    add(BlockCase(221, Block::SURFACE_GLOBAL_OPACITY, Bytes(0.75f)));
    add(SectionCase(517, WS::SECTION_TRANSFER_FUNCTION_COLORS,
                    Bytes(std::vector<StateSync::TransferFunctionColor>{{0.5f, glm::vec3(1, 0, 0)}})));
    add(SectionCase(518, WS::SECTION_TRANSFER_FUNCTION_OPACITY,
                    Bytes(std::vector<StateSync::TransferFunctionOpacity>{{0.5f, 0.25f}, {1.0f, 1.0f}})));
    add(SlotBlockCase(222, 9, Block::USER_EMOTIONS + 9, Bytes(uint8_t(4))));
    // Confetti records take 16 bytes a slot: slot 1 has its double at 16 and its flag at 24.
    add(Case{223, U32(1) + Bytes(2.5) + one, {{Block::CONFETTI + 16, Bytes(2.5)}, {Block::CONFETTI + 24, one}}, {}});
    add(BlockCase(224, Block::IS_ROOM_ON, zero));
    add(BlockCase(251, Block::FURNITURE_SETTING_ID, Bytes(uint8_t(3))));
    add(BlockCase(252, Block::CHAIR_COUNT, Bytes(uint8_t(6))));
    add(BlockCase(225, Block::SKYBOX_ID, Bytes(int32_t(4))));
    add(BlockCase(226, Block::NARRATION_STATE, Bytes(uint8_t(2))));
    add(BlockCase(231, Block::NARRATION_MENU_STATE, Bytes(uint16_t(0x0102))));
    add(BlockCase(232, Block::NARRATION_MENU_TRANSFORM, m1));
    add(SlotBlockCase(227, 8, Block::INACTIVE_USERS + 8, one));
    // Muted users are one bit each, not one byte: slot 3 sets 1 << 3 = 8 in a 32-bit field. The
    // inactive users in the item above use a byte per slot instead.
    add(Case{228, U32(3) + one, {{Block::MUTED_USERS, U32(8)}}, {}});
    add(BlockCase(229, Block::PARTY_MODE, Bytes(0.5)));
    add(BlockCase(230, Block::ROI_LOCKED, one));
    add(BlockCase(235, Block::ROOM_BRIGHTNESS, Bytes(0.5f)));
    add(BlockCase(236, Block::USE_AUTO_BRIGHTNESS, zero));
    {
        MaskStroke stroke{glm::vec4(1, 2, 3, 4), 0x1203u, Pattern(5.0f)};
        add(Case{516, Bytes(stroke), {}, {{WS::SECTION_MASK_STROKES, Bytes(int32_t(1)) + Bytes(stroke)}}});
    }
    // One name and one matrix arrive, and they are stored as a map with a single entry because no
    // mesh has been moved yet.
    add(Case{519,
             Bytes(std::string("mesh1")) + m1,
             {},
             {{WS::SECTION_INDEPENDENT_MESH_TRANSFORMS, Bytes(std::map<std::string, glm::mat4>{{"mesh1", Pattern(1.0f)}})}}});
    add(BlockCase(233, Block::NARRATION_VIEWER_POSITION, Bytes(glm::vec3(1, 2, 3))));
    add(BlockCase(234, Block::NARRATION_VIEWER_LOOK_DIRECTION, Bytes(glm::vec3(0, 0, -1))));
    add(BlockCase(237, Block::MVD_TRANSFORMATION, m2));
    add(BlockCase(238, Block::MVD_AXIS_INDEX, Bytes(glm::ivec4(2, 0, 1, 3))));
    add(BlockCase(258, Block::MVD_SOURCE, Bytes(uint8_t(2))));
    // Again a bit per slot: 1 << 4 = 0x10 here, and 1 << 5 = 0x20 for the right hand menus below.
    add(Case{239, U32(4) + one, {{Block::ARE_LEFT_RADIAL_MENUS_OPEN, U32(0x10)}}, {}});
    add(Case{240, U32(5) + one, {{Block::ARE_RIGHT_RADIAL_MENUS_OPEN, U32(0x20)}}, {}});
    add(SlotBlockCase(260, 2, Block::RIGHT_RADIAL_MENU_SELECTION + 2, Bytes(uint8_t(7))));
    add(SlotBlockCase(261, 3, Block::LEFT_RADIAL_MENU_SELECTION + 3, Bytes(uint8_t(9))));
    add(BlockCase(241, Block::OVERLAP_MASKS, one));
    add(BlockCase(242, Block::CUT_MESHES, one));
    add(BlockCase(243, Block::MESH_CUT_DISTANCE, Bytes(0.125f)));
    add(BlockCase(244, Block::TIMEPOINT_ID, U32(12)));
    add(BlockCase(245, Block::ATTACHED_TIMEPOINT_ID, U32(13)));
    add(BlockCase(246, Block::IS_MOVIE_PLAYING, one));
    add(BlockCase(247, Block::IS_ATTACHED_MOVIE_PLAYING, one));
    add(BlockCase(248, Block::FRAME_HZ, Bytes(uint8_t(30))));
    add(BlockCase(249, Block::ATTACHED_FRAME_HZ, Bytes(uint8_t(24))));
    {
        OnionTrackingManager::OnionPointSeries series;
        series.m_color = glm::ivec3(10, 20, 30);
        series.m_framePositions = {{0, glm::vec3(1, 2, 3)}, {4, glm::vec3(4, 5, 6)}};
        add(SectionCase(524, WS::SECTION_MULTI_TRACKING_SERIES, Bytes(StateSync::MultiTrackingSeries{{2, series}})));
    }
    // 64 characters and a terminating zero, so the field takes 65 bytes.
    add(BlockCase(250, Block::MULTI_TRACKING_HASH, std::string(64, 'f') + std::string(1, '\0')));
    add(SlotBlockCase(253, 6, Block::USER_AVATAR_VERSIONS + 6, Bytes(uint8_t(3))));
    add(SlotListCase(525, 1, WS::SECTION_USER_AVATAR_URLS, "http://host/a.glb"));
    {
        DrawingManager::DrawingNode node;
        node.position = glm::vec3(1, 2, 3);
        node.strokeId = 9;
        node.action = 1;
        node.brushMode = 2;
        // The item carries one node for slot 4, but the section is compared as a full list of 32,
        // the others being default nodes.
        std::vector<DrawingManager::DrawingNode> nodes(32);
        nodes[4] = node;
        add(Case{526, U32(4) + Bytes(node), {}, {{WS::SECTION_DRAWING_POINTS, Bytes(nodes)}}});
    }
    add(BlockCase(262, Block::IS_MIRROR_MODE_ENABLED, one));
    // Four bytes a slot: slot 10 starts at 40.
    add(SlotBlockCase(254, 10, Block::USER_AUDIO_BUFFER_MEANS + 40, Bytes(int32_t(1234))));
    add(BlockCase(255, Block::RAY_CASTER_TRANSFORM, m1));
    add(BlockCase(256, Block::IS_RAY_CASTER_SAVED, one));
    add(BlockCase(257, Block::DRONE_CAMERA_TRANSFORM, m2));
    add(BlockCase(259, Block::IS_SHOWING_MASKS, Bytes(int32_t(0))));
    add(BlockCase(263, Block::SPIN_DATA, one));
    return cases;
}

// Checks that `after` differs from `before` exactly as the case says.
void ExpectOnlyTheCaseChanged(const Case& c, const WorldState& before, const std::string& audioBefore,
                              const WorldState& after)
{
    // Starts from the old bytes and patches in the ranges of the case. Comparing whole blocks then
    // catches a missing write as well as a stray one.
    std::string expectedBlock = BlockBytes(before);
    for (const auto& [offset, bytes] : c.block)
        expectedBlock.replace(offset, bytes.size(), bytes);
    // EXPECT_TRUE on the comparison keeps a failure short; EXPECT_EQ would print both blocks.
    EXPECT_TRUE(BlockBytes(after) == expectedBlock) << "block of item " << c.id;
    for (int i = 0; i < WorldState::SECTION_COUNT; ++i)
    {
        // Sections that the case does not name must keep their old bytes, even when a section
        // before them has grown and moved them.
        std::string expected = before.GetSections().GetSectionBytes(i);
        for (const auto& [section, bytes] : c.sections)
            if (section == i)
                expected = bytes;
        const std::string actual = after.GetSections().GetSectionBytes(i);
        // Section 27 may carry stale bytes after its value.
        if (i == WorldState::SECTION_COUNT - 1)
            EXPECT_EQ(actual.substr(0, expected.size()), expected) << "section " << i << " of item " << c.id;
        else
            EXPECT_EQ(actual, expected) << "section " << i << " of item " << c.id;
    }
    // Audio is compared with bytes saved by the caller before the item ran. A record for slot 2
    // replaces 2720 bytes from offset 2 x 2720 = 5440.
    std::string expectedAudio = audioBefore;
    if (c.audioSlot >= 0)
        expectedAudio.replace(size_t(c.audioSlot) * WorldState::AUDIO_RECORD_SIZE, c.audioRecord.size(), c.audioRecord);
    EXPECT_TRUE(AudioBytes(after) == expectedAudio) << "audio of item " << c.id;
    if (!c.imageName.empty())
    {
        EXPECT_EQ(after.GetSupplementalImageName(), c.imageName);
        EXPECT_EQ(after.GetSupplementalImage().ReadWholeFile(), c.imageBytes);
    }
}

TEST(StateProcessorRegister, HashOfTheCatalogueIsStableAcrossConstructions)
{
    // Constructing the register fills the static catalogue that the calls below read.
    StateProcessorRegister registry;
    const std::string input = StateProcessorRegister::GetHashInput();
    EXPECT_EQ(input.size(), 1473u);
    // The names are joined in catalogue order with nothing between them, so adding, renaming or
    // reordering an item changes the hash.
    EXPECT_EQ(input.substr(0, 50), "ProjectTransformationAttachedProjectTransformation");
    EXPECT_EQ(input.substr(input.size() - 24), "IsShowingMasksSpinData11");
    // sha256sum of the names and "11".
    const std::string expected = "1aade050b0cc3d66e85cc242ffc3c2e5789982de58a99bdad7bb3ede584a53ec";
    EXPECT_EQ(StateProcessorRegister::GetProcessorHash(), expected);

    // A second construction rebuilds the same catalogue and resets the scratch state.
    StateProcessorRegister::GetScratchState().GetStateBlock()[Block::SHADER_VARIANT] = 9;
    StateProcessorRegister again;
    EXPECT_EQ(StateProcessorRegister::GetProcessorHash(), expected);
    EXPECT_EQ(StateProcessorRegister::GetHashInput(), input);
    EXPECT_EQ(StateProcessorRegister::GetScratchState().GetStateBlock()[Block::SHADER_VARIANT], 0xFF);
}

TEST(StateProcessorRegister, ARecordedStreamOfEveryItemChangesExactlyEachTarget)
{
    const std::vector<Case> cases = RecordedCases();
    // Pins the number of cases. Together with the set of ids below, whose size must match, it
    // shows that no id is used twice.
    ASSERT_EQ(cases.size(), 92u);
    std::set<uint32_t> ids;
    std::string stream;
    for (const Case& c : cases)
    {
        ids.insert(c.id);
        // The items follow each other without separators or total lengths. Each processor has to
        // consume exactly its own bytes, or the next id is read from the wrong place.
        stream += U32(c.id) + c.value;
    }
    EXPECT_EQ(ids.size(), 92u); // one item of every type

    LvTest::ScopedDialogRecorder recorder;
    WorldState state;
    state.Reset();
    SB::FileHandle items = Stream(stream);
    for (const Case& c : cases)
    {
        // Both snapshots are taken right before the item, so changes made by earlier items count
        // as old state.
        const WorldState before = state.Clone();
        const std::string audioBefore = AudioBytes(state);
        // Cleared for each item; otherwise the flag set by the first would satisfy the check for
        // the rest.
        state.SetChanged(false);
        // An assertion, because after a failed item the stream position is no longer meaningful
        // for the cases that follow.
        ASSERT_TRUE(StateProcessorRegister::ProcessState(&state, items, false)) << "item " << c.id;
        EXPECT_TRUE(state.GetChanged());
        ExpectOnlyTheCaseChanged(c, before, audioBefore, state);
    }
    // Reading stops exactly at the end of the last item, and the next call returns false without
    // raising an assertion.
    EXPECT_EQ(items.Tell(), stream.size());
    EXPECT_FALSE(StateProcessorRegister::ProcessState(&state, items, false)); // the end
    EXPECT_EQ(recorder->AssertionCount(), 0u);
}

// Runs one item on a reset state and returns it.
struct Applied
{
    // The state before and after one item, with the number of stream bytes read, which includes
    // the four bytes of the id.
    WorldState before;
    WorldState after;
    uint64_t consumed = 0;
    bool applied = false;
};

Applied Apply(const std::string& item, const std::function<void(WorldState&)>& prepare = nullptr)
{
    Applied result;
    result.after.Reset();
    // Runs before the snapshot is taken, so what prepare writes belongs to the old state and does
    // not count as a change by the item.
    if (prepare)
        prepare(result.after);
    result.before = result.after.Clone();
    SB::FileHandle stream = Stream(item);
    result.applied = StateProcessorRegister::ProcessState(&result.after, stream, false);
    result.consumed = stream.Tell();
    return result;
}

TEST(StateProcessors, EdgeItems)
{
    LvTest::ScopedDialogRecorder recorder;
    // An all-zero project transformation is no transformation.
    Applied r = Apply(U32(201) + Bytes(glm::mat4(0.0f)));
    // The item counts as processed although it writes nothing; false is what ends a stream.
    EXPECT_TRUE(r.applied);
    EXPECT_EQ(BlockBytes(r.after), BlockBytes(r.before));

    // Slot 40: the head pose is skipped, slot and matrix consumed.
    r = Apply(U32(204) + U32(40) + Bytes(Pattern(1.0f)) + "tail");
    // 4 bytes of id, then 4 of slot and 64 of matrix. The trailing text must stay unread, since
    // the next item would start there.
    EXPECT_EQ(r.consumed, 4u + 68u);
    EXPECT_EQ(BlockBytes(r.after), BlockBytes(r.before));

    // Slot 33 addresses bit 1 of the muted field.
    r = Apply(U32(228) + U32(33) + Bytes(true));
    // The bit index wraps at 32: 33 - 32 = 1, and 1 << 1 = 2.
    EXPECT_EQ(r.after.GetStateBlock()[Block::MUTED_USERS], 2);
    r = Apply(U32(228) + U32(33) + Bytes(false),
              [](WorldState& s) { s.GetStateBlock()[Block::MUTED_USERS] = 0x03; });
    // Clearing bit 1 of 0x03 leaves 1, so the neighbouring user stays muted.
    EXPECT_EQ(r.after.GetStateBlock()[Block::MUTED_USERS], 1);

    // Slot 32 of a slot list: the name is consumed, nothing changes.
    r = Apply(U32(510) + U32(32) + Bytes(std::string("Bob")));
    // Id, slot, string length and the three letters. Slot 32 is the first one past the list.
    EXPECT_EQ(r.consumed, 4u + 4u + 4u + 3u);
    EXPECT_EQ(r.after.GetSections().GetSectionBytes(11), r.before.GetSections().GetSectionBytes(11));
    recorder->Clear();
    EXPECT_EQ(recorder->AssertionCount(), 0u);
}

TEST(StateProcessors, TwoStrokesAppendInArrivalOrderAndMoveTheLaterSections)
{
    WhiteboardStroke first{glm::ivec2(1, 1), glm::ivec2(2, 2), glm::ivec4(1, 2, 3, 4), 1.0f};
    WhiteboardStroke second{glm::ivec2(5, 5), glm::ivec2(6, 6), glm::ivec4(5, 6, 7, 8), 2.0f};
    WorldState state;
    state.Reset();
    const WorldState fresh = state.Clone();
    SB::FileHandle items = Stream(U32(512) + Bytes(first) + U32(512) + Bytes(second));
    ASSERT_TRUE(StateProcessorRegister::ProcessState(&state, items, false));
    // A four-byte count and one stroke of 36 bytes: two ivec2, one ivec4 and a float, 8 + 8 + 16 +
    // 4.
    EXPECT_EQ(state.GetSections().GetSectionSize(13), 4u + 36u);
    ASSERT_TRUE(StateProcessorRegister::ProcessState(&state, items, false));
    // The count is updated in place to 2 and the new stroke goes behind the first.
    EXPECT_EQ(state.GetSections().GetSectionBytes(13), Bytes(int32_t(2)) + Bytes(first) + Bytes(second));
    for (int i = 14; i < WorldState::SECTION_COUNT; ++i)
    {
        // Two strokes of 36 bytes move the later sections by 72. The count adds nothing, because
        // the empty list already contains it. The contents of those sections must survive the
        // move.
        EXPECT_EQ(state.GetSections().GetOffset(i), fresh.GetSections().GetOffset(i) + 72) << i;
        EXPECT_EQ(state.GetSections().GetSectionBytes(i), fresh.GetSections().GetSectionBytes(i)) << i;
    }
}

TEST(StateProcessors, IdentityRemovesAMeshTransformAndAnyOtherMatrixSetsIt)
{
    const std::string mesh = Bytes(std::string("mesh1"));
    WorldState state;
    state.Reset();
    // Three items: set mesh1, set mesh0, then send the identity for mesh1. The second entry shows
    // that removal affects only the named mesh.
    SB::FileHandle items = Stream(U32(519) + mesh + Bytes(Pattern(1.0f)) + U32(519) + Bytes(std::string("mesh0")) +
                                  Bytes(Pattern(2.0f)) + U32(519) + mesh + Bytes(glm::mat4(1.0f)));
    ASSERT_TRUE(StateProcessorRegister::ProcessState(&state, items, false));
    ASSERT_TRUE(StateProcessorRegister::ProcessState(&state, items, false));
    std::map<std::string, glm::mat4> transforms;
    ASSERT_TRUE(state.GetSection(20, transforms));
    EXPECT_EQ(transforms.size(), 2u);
    ASSERT_TRUE(StateProcessorRegister::ProcessState(&state, items, false));
    // The entry is gone, not stored as an identity matrix, and mesh0 keeps its transform.
    EXPECT_EQ(state.GetSections().GetSectionBytes(20),
              Bytes(std::map<std::string, glm::mat4>{{"mesh0", Pattern(2.0f)}}));
}

TEST(StateProcessors, RedirectSendsGlobalItemsToTheScratchState)
{
    StateProcessorRegister registry; // a fresh scratch state
    WorldState state;
    state.Reset();
    const std::string block = BlockBytes(state);
    // A global item (206) followed by a user item (204, slot 1), both processed with the redirect
    // flag set.
    SB::FileHandle items = Stream(U32(206) + Bytes(int32_t(3)) + U32(204) + U32(1) + Bytes(Pattern(1.0f)));
    ASSERT_TRUE(StateProcessorRegister::ProcessState(&state, items, true));
    EXPECT_EQ(BlockBytes(state), block);
    // The given state must not even be marked as changed, since its bytes stayed as they were.
    EXPECT_FALSE(state.GetChanged());
    EXPECT_EQ(StateProcessorRegister::GetScratchState().GetStateBlock()[Block::SHADER_VARIANT], 3);
    // A user item still changes the given state.
    ASSERT_TRUE(StateProcessorRegister::ProcessState(&state, items, true));
    EXPECT_TRUE(state.GetChanged());
    // Head poses start at 296 and take 64 bytes each, so slot 1 is at 296 + 64.
    EXPECT_EQ(BlockBytes(state).substr(296 + 64, 64), Bytes(Pattern(1.0f)));
}

TEST(StateProcessors, UnknownOrCutOffIdsEndTheStream)
{
    LvTest::ScopedDialogRecorder recorder;
    WorldState state;
    state.Reset();
    const std::string block = BlockBytes(state);
    // A valid item follows the unknown id. It must not be applied: the length of an unknown item
    // is not known, so there is no way to find where the next one begins.
    SB::FileHandle unknown = Stream(U32(300) + U32(206) + Bytes(int32_t(3)));
    EXPECT_FALSE(StateProcessorRegister::ProcessState(&state, unknown, false));
    // Just the id has been read.
    EXPECT_EQ(unknown.Tell(), 4u);
    EXPECT_EQ(recorder->CountAssertions("Unknown state processor type"), 1u);
    EXPECT_FALSE(state.GetChanged());
    EXPECT_EQ(BlockBytes(state), block);

    // The first two of the four bytes of id 206 (0xce). The explicit length keeps the zero byte in
    // the string.
    SB::FileHandle cut = Stream(std::string("\xce\x00", 2));
    EXPECT_FALSE(StateProcessorRegister::ProcessState(&state, cut, false));
    EXPECT_FALSE(state.GetChanged());
    // The count is still 1 from the unknown id above: an id cut off by the end of the stream ends
    // processing quietly.
    EXPECT_EQ(recorder->CountAssertions("Unknown state processor type"), 1u);
}

TEST(StateProcessors, CutPlaneListsOfOtherLengths)
{
    std::string three, twelve;
    for (int i = 0; i < 12; ++i)
    {
        // Counting from 1 keeps each plane different from zero, so copied planes cannot be
        // mistaken for the zero fill.
        const std::string plane = Bytes(glm::vec4(float(i + 1)));
        if (i < 3)
            three += plane;
        twelve += plane;
    }
    // Three planes: those are copied, the other seven are zero.
    Applied r = Apply(U32(203) + Bytes(int32_t(3)) + three,
                      [](WorldState& s) { std::memset(s.GetStateBlock() + Block::CUT_PLANES, 0x7f, 160); });
    // Id and count take 8 bytes, three planes of 16 bytes take 48. The remaining seven planes make
    // up the 112 zero bytes checked next.
    EXPECT_EQ(r.consumed, 8u + 48u);
    EXPECT_EQ(BlockBytes(r.after).substr(Block::CUT_PLANES, 160), three + std::string(112, '\0'));
    // Twelve planes: the first ten are copied, all twelve consumed.
    r = Apply(U32(203) + Bytes(int32_t(12)) + twelve + "next");
    // 12 x 16 = 192 bytes are read although 160 are kept, which leaves the stream at the start of
    // the next item.
    EXPECT_EQ(r.consumed, 8u + 192u);
    EXPECT_EQ(BlockBytes(r.after).substr(Block::CUT_PLANES, 160), twelve.substr(0, 160));
}

TEST(StateProcessors, AShortSlotListIsExtendedToThirtyTwoBeforeItIsIndexed)
{
    // The stored list has two entries and the item addresses slot 5. Growing the list first makes
    // that index valid.
    Applied r = Apply(U32(510) + U32(5) + Bytes(std::string("Ada")),
                      [](WorldState& s) { s.SetSection(11, std::vector<std::string>{"x", "y"}); });
    std::vector<std::string> expected(32);
    // The two existing names survive the extension, and the slots that were added hold empty
    // strings.
    expected[0] = "x";
    expected[1] = "y";
    expected[5] = "Ada";
    EXPECT_EQ(r.after.GetSections().GetSectionBytes(11), Bytes(expected));
}

TEST(StateProcessors, VoiceItemsKeepTheSampleAreaAndSkipTheRest)
{
    std::string samples(3000, '\0');
    // Values run from 1 to 250 and are never zero, so sample bytes can be told apart from the zero
    // fill.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = char(1 + i % 250);
    // Too long: 2708 bytes kept, the rest skipped; the time in its place.
    Applied r = Apply(U32(400) + U32(2) + Bytes(4.0) + U32(3000) + samples + "next");
    EXPECT_EQ(r.consumed, 4u + 4u + 8u + 4u + 3000u);
    // Records take 2720 bytes: 2708 of samples, 4 of zero and 8 of time.
    const std::string record = AudioBytes(r.after).substr(2 * 2720, 2720);
    EXPECT_EQ(record, samples.substr(0, 2708) + std::string(4, '\0') + Bytes(4.0));
    // The 292 bytes beyond the sample area would run over the time and into slot 3 if they were
    // copied, so the records from slot 3 on are compared too.
    EXPECT_EQ(AudioBytes(r.after).substr(3 * 2720), AudioBytes(r.before).substr(3 * 2720));

    // Short: zero past n, over an earlier record.
    r = Apply(U32(400) + U32(2) + Bytes(5.0) + U32(10) + samples.substr(0, 10), [](WorldState& s) {
        // Gives slot 2 an earlier record, so bytes left over behind a shorter one would show as
        // 0x55.
        std::memset(s.GetAudioBlock() + 2 * 2720, 0x55, 2720);
    });
    // 10 samples and 2702 zeros reach offset 2712, where the time stands whatever the sample
    // length.
    EXPECT_EQ(AudioBytes(r.after).substr(2 * 2720, 2720),
              samples.substr(0, 10) + std::string(2702, '\0') + Bytes(5.0));

    // A bad slot consumes the item and changes nothing.
    r = Apply(U32(400) + U32(32) + Bytes(5.0) + U32(10) + samples.substr(0, 10));
    // 4 + 4 + 8 + 4 + 10 bytes: id, slot, time, length and samples are read even though slot 32
    // has no record.
    EXPECT_EQ(r.consumed, 30u);
    EXPECT_TRUE(AudioBytes(r.after) == AudioBytes(r.before));
}

TEST(StateProcessors, AnEarlierCopyKeepsThePreviousSupplementalImage)
{
    WorldState state;
    state.Reset();
    SB::FileHandle items = Stream(U32(700) + Bytes(std::string("a.png")) + Bytes(uint64_t(3)) + "one" + U32(700) +
                                  Bytes(std::string("b.png")) + Bytes(uint64_t(3)) + "two");
    ASSERT_TRUE(StateProcessorRegister::ProcessState(&state, items, false));
    // Copied between the two items, so the copy and the state refer to the same image, "one", when
    // the second item arrives.
    const WorldState copy = state;
    ASSERT_TRUE(StateProcessorRegister::ProcessState(&state, items, false));
    EXPECT_EQ(state.GetSupplementalImage().ReadWholeFile(), "two");
    EXPECT_EQ(state.GetSupplementalImageName(), "b.png");
    // The second item must give the state a new image instead of overwriting the bytes of the
    // current one; otherwise the copy would read "two" here.
    EXPECT_EQ(copy.GetSupplementalImage().ReadWholeFile(), "one");
    EXPECT_EQ(copy.GetSupplementalImageName(), "a.png");
}

} // namespace
