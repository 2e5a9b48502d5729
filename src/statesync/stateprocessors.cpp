/*
 * Turns the value of a state item into a change of a WorldState, with a few processor classes that
 * the catalogue configures with offsets, kinds and section numbers. A processor reads from the
 * stream and writes to the state block, a section, the audio block or the supplemental image.
 * Sections are stored whole, after a fetch where only one element changes. Values that cannot be
 * stored are still read or skipped, because the next item begins right after them. CreateCatalogue
 * pairs the ids and names with their processors.
 */
#include "statesync/stateprocessors.h"

#include <algorithm>
#include <cstring>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbassert.h"
#include "statesync/sectionvalues.h"
#include "statesync/worldstate.h"

namespace StateSync
{

namespace
{

using Block = WorldState::StateBlock;
using Global = IStateProcessorGlobal;
using User = IStateProcessorUser;

// Unsigned like the slots read from items, so that one comparison also turns away kNoSlot.
constexpr uint32_t kSlotCount = uint32_t(WorldState::USER_SLOT_COUNT);
// A slot that could not be read counts as out of range.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

// The kinds of value items carry into the block; 4- and 8-byte values (floats included) are
// moved as their bit patterns, which is what the block holds.
enum Kind : uint8_t
{
    BOOL,
    U8,
    U16,
    U32,
    U64,
};

// Bytes per value, indexed by Kind, so the entries must stay in the order of its enumerators:
// kWidth[U64] is kWidth[4], which is 8.
constexpr uint32_t kWidth[] = {1, 1, 2, 4, 8};

// Goes through a local copy because a field's offset need not suit the alignment of T, and starts
// from the bytes already there so that a short read writes the old value back.
template <typename T> bool ReadBits(SB::FileHandle& item, uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    const bool enough = item.BytesLeft() >= sizeof(T);
    SB::Deserialise(item, value); // reports a short read and leaves the value as it was
    std::memcpy(at, &value, sizeof(T));
    return enough;
}

// Reads count values of a kind into consecutive places at `at`. Stops after the first failed
// read (the stream is then used up), keeping what was read.
bool ReadInto(SB::FileHandle& item, uint8_t* at, Kind kind, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        uint8_t* place = at + i * kWidth[kind];
        bool read = false;
        switch (kind)
        {
        case BOOL:
        {
            // Goes through a bool so that the block ends up holding exactly 0 or 1; the old byte
            // serves as the default when the stream is at its end.
            bool value = *place != 0;
            read = item.BytesLeft() >= 1;
            SB::Deserialise(item, value);
            *place = value ? 1 : 0;
            break;
        }
        case U8:
            read = ReadBits<uint8_t>(item, place);
            break;
        case U16:
            read = ReadBits<uint16_t>(item, place);
            break;
        case U32:
            read = ReadBits<uint32_t>(item, place);
            break;
        case U64:
            read = ReadBits<uint64_t>(item, place);
            break;
        }
        // Ending here means that a short item is reported once and not again for each remaining
        // value.
        if (!read)
            return false;
    }
    return true;
}

uint32_t ReadSlot(SB::FileHandle& item)
{
    uint32_t slot = kNoSlot;
    SB::Deserialise(item, slot);
    return slot;
}

// The block to write into. A state that was never reset has none: the value is then read
// into a scratch block, so that the item is still consumed whole.
class BlockAccess
{
public:
    // m_block may point into this object's own m_scratch, so keep the object local and do not copy
    // it: a copy would still point into the first one's buffer.
    explicit BlockAccess(WorldState* state) : m_block(state->GetStateBlock())
    {
        if (m_block == nullptr)
        {
            m_scratch.assign(Block::SIZE, 0);
            m_block = m_scratch.data();
        }
    }
    // Does no range check: the offset plus the bytes written must stay within Block::SIZE, which
    // rests on the offsets and counts given in the catalogue.
    uint8_t* operator+(uint32_t offset) const { return m_block + offset; }

private:
    uint8_t* m_block;
    std::vector<uint8_t> m_scratch;
};

// Family 1: read one value of the field's type and overwrite the field.
template <typename Scope> class BlockFieldProcessor : public Scope
{
public:
    BlockFieldProcessor(uint32_t offset, Kind kind, uint32_t count = 1) : m_offset(offset), m_kind(kind), m_count(count)
    {
    }
    void UpdateState(WorldState* state, SB::FileHandle item) const override
    {
        BlockAccess block(state);
        // Writes straight into the block, so a stream that ends after 5 of 16 values leaves 5 new
        // values followed by 11 old ones.
        ReadInto(item, block + m_offset, m_kind, m_count);
    }

private:
    uint32_t m_offset;
    Kind m_kind;
    uint32_t m_count;
};

// Family 2: a project transformation; an all-zero matrix means "no transformation" and is
// not stored.
class ProjectTransformationProcessor : public Global
{
public:
    explicit ProjectTransformationProcessor(uint32_t offset) : m_offset(offset) {}
    void UpdateState(WorldState* state, SB::FileHandle item) const override
    {
        glm::mat4 matrix(1.0f);
        SB::Deserialise(item, matrix);
        const float* values = &matrix[0][0];
        // Tested after the read, so an ignored matrix is consumed too and the earlier
        // transformation stays. A single nonzero element is enough for the matrix to be stored;
        // -0.0 counts as zero.
        if (std::all_of(values, values + 16, [](float v) { return v == 0.0f; }))
            return;
        BlockAccess block(state);
        std::memcpy(block + m_offset, values, 64);
    }

private:
    uint32_t m_offset;
};

// Family 3: the ten cut planes from a counted list of vec4. Planes the list lacks are zero;
// planes past the tenth are consumed and dropped.
class CutplanesProcessor : public Global
{
public:
    static constexpr int32_t kPlanes = 10;
    void UpdateState(WorldState* state, SB::FileHandle item) const override
    {
        int32_t count = 0;
        // A plane takes 16 bytes on the stream, four floats. Without a usable count the planes in
        // the block stay as they are.
        if (!SB::Detail::ReadCount(item, count, 16))
            return;
        // Starts as zeros and is copied whole, so a list of 3 planes also clears planes 3 to 9
        // left by an earlier item.
        glm::vec4 planes[kPlanes] = {};
        for (int32_t i = 0; i < std::min(count, kPlanes); ++i)
            SB::Deserialise(item, planes[i]);
        // A count of 12 reads 10 planes and moves 2 * 16 = 32 bytes further, to the start of the
        // next item.
        if (count > kPlanes)
            item.Seek(item.Tell() + uint64_t(count - kPlanes) * 16);
        BlockAccess block(state);
        std::memcpy(block + Block::CUT_PLANES, planes, sizeof(planes));
    }
};

// Family 4: the slot's element of one or two per-slot arrays; a bad slot skips the value.
class SlotArrayProcessor : public User
{
public:
    // Describes one array: slot s has its element at offset + stride * s, made of count values of
    // the kind. The stride is separate from the element's size so that two arrays can interleave.
    // A count of 0 marks a part that is not used.
    struct Part
    {
        uint32_t offset;
        uint32_t stride;
        Kind kind;
        uint32_t count;
    };
    SlotArrayProcessor(Part first, Part second = Part{0, 0, U8, 0}) : m_parts{first, second} {}
    void UpdateState(WorldState* state, SB::FileHandle item) const override
    {
        const uint32_t slot = ReadSlot(item);
        if (slot >= kSlotCount)
        {
            // Adds up the bytes the value takes on the stream, so that the next item is found: two
            // parts of 16 U32 values give 64 + 64 = 128. An unused part adds 0.
            uint64_t skip = 0;
            for (const Part& part : m_parts)
                skip += uint64_t(kWidth[part.kind]) * part.count;
            item.Seek(item.Tell() + skip);
            return;
        }
        BlockAccess block(state);
        for (const Part& part : m_parts)
            if (part.count != 0 && !ReadInto(item, block + (part.offset + part.stride * slot), part.kind, part.count))
                return;
    }

private:
    Part m_parts[2];
};

// Family 5: set or clear the slot's bit (slot modulo 32, no range check).
class BitFieldProcessor : public User
{
public:
    explicit BitFieldProcessor(uint32_t offset) : m_offset(offset) {}
    void UpdateState(WorldState* state, SB::FileHandle item) const override
    {
        const uint32_t slot = ReadSlot(item);
        bool on = false;
        SB::Deserialise(item, on);
        BlockAccess block(state);
        // The slots share this word, so it is read, changed in one bit and written back: slot 5
        // has the mask 1 << 5 = 32, and clearing it keeps the other 31 bits.
        uint32_t bits;
        std::memcpy(&bits, block + m_offset, 4);
        const uint32_t bit = 1u << (slot % 32);
        bits = on ? (bits | bit) : (bits & ~bit);
        std::memcpy(block + m_offset, &bits, 4);
    }

private:
    uint32_t m_offset;
};

// Family 6: replace a section's value. Maps are rebuilt in memory, so they are written back
// in key order.
template <typename T> class WholeSectionProcessor : public Global
{
public:
    // The section number and T belong together: T has to be the type under which the section's
    // other readers fetch it.
    explicit WholeSectionProcessor(int section) : m_section(section) {}
    void UpdateState(WorldState* state, SB::FileHandle item) const override
    {
        T value{};
        SB::Deserialise(item, value);
        state->SetSection(m_section, value);
    }

private:
    int m_section;
};

// Family 7: element slot of one or two 32-element lists.
template <typename Scope, typename T, int Values> class SlotListProcessor : public Scope
{
public:
    // The -1 stands for no second section. The loop in UpdateState runs up to Values, so the -1 is
    // not used while Values is 1; with Values 2 both sections must be given.
    SlotListProcessor(int first, int second = -1) : m_sections{first, second} {}
    void UpdateState(WorldState* state, SB::FileHandle item) const override
    {
        const uint32_t slot = ReadSlot(item);
        // The values are read before the slot is checked: strings have no fixed length, so the way
        // past them is to read them.
        T values[Values]{};
        for (T& value : values)
            SB::Deserialise(item, value);
        if (slot >= kSlotCount)
            return;
        for (int i = 0; i < Values; ++i)
        {
            std::vector<T> list;
            state->GetSection(m_sections[i], list);
            // A list stored short (a damaged or old table) is extended before it is indexed.
            if (list.size() <= slot)
                list.resize(kSlotCount);
            list[slot] = values[i];
            state->SetSection(m_sections[i], list);
        }
    }

private:
    int m_sections[2];
};

// Family 8: append one record to a section's list.
template <typename T> class AppendProcessor : public Global
{
public:
    explicit AppendProcessor(int section) : m_section(section) {}
    void UpdateState(WorldState* state, SB::FileHandle item) const override
    {
        // Adds to what is there, so applying the same item twice stores the record twice, and
        // records stay in order of arrival. The whole list is fetched and stored for each record,
        // so the cost grows with its length.
        std::vector<T> list;
        state->GetSection(m_section, list);
        T record{};
        SB::Deserialise(item, record);
        list.push_back(record);
        state->SetSection(m_section, list);
    }

private:
    int m_section;
};

// Family 9: one mesh's transformation; the identity removes the mesh's entry.
class IndependentMeshTransformProcessor : public Global
{
public:
    void UpdateState(WorldState* state, SB::FileHandle item) const override
    {
        std::string name;
        glm::mat4 matrix(1.0f);
        SB::Deserialise(item, name);
        SB::Deserialise(item, matrix);
        std::map<std::string, glm::mat4> transforms;
        state->GetSection(WorldState::SECTION_INDEPENDENT_MESH_TRANSFORMS, transforms);
        // Compares exactly, so a matrix that is off by a rounding error is stored as an entry.
        // Erasing a name that has no entry changes nothing.
        if (matrix == glm::mat4(1.0f))
            transforms.erase(name);
        else
            transforms[name] = matrix;
        state->SetSection(WorldState::SECTION_INDEPENDENT_MESH_TRANSFORMS, transforms);
    }
};

// Family 10: the slot's voice record. At most the sample area (2708 bytes) is kept, the rest
// of a longer value skipped; past a shorter one the samples are zero.
class UserAudioBufferProcessor : public User
{
public:
    void UpdateState(WorldState* state, SB::FileHandle item) const override
    {
        const uint32_t slot = ReadSlot(item);
        double time = 0.0;
        uint32_t count = 0;
        SB::Deserialise(item, time);
        SB::Deserialise(item, count);
        // Filled completely as a zeroed local record and then copied in one go, so no samples of
        // the slot's previous, longer record survive behind a shorter one.
        uint8_t record[WorldState::AUDIO_RECORD_SIZE] = {};
        const uint32_t kept = std::min(count, WorldState::AUDIO_SAMPLE_BYTES);
        if (kept != 0)
            LVASSERT(item.Read(record, kept), "IO Error");
        // A count of 3000 keeps 2708 bytes and skips the other 292.
        if (count > kept)
            item.Seek(item.Tell() + (count - kept));
        std::memcpy(record + WorldState::AUDIO_TIME_OFFSET, &time, sizeof(time));
        uint8_t* audio = state->GetAudioBlock();
        // Checked only once the item is consumed. A bad slot, or a state without an audio block,
        // drops the record.
        if (slot < kSlotCount && audio != nullptr)
            std::memcpy(audio + uint64_t(slot) * WorldState::AUDIO_RECORD_SIZE, record, sizeof(record));
    }
};

// Family 11: the supplemental image and its name, in a new file (holders of the old handle
// keep the old image).
class SupplementalImageProcessor : public Global
{
public:
    void UpdateState(WorldState* state, SB::FileHandle item) const override
    {
        std::string name;
        SB::Deserialise(item, name);
        SB::FileHandle image = WorldState::NewMemoryFile();
        SB::Deserialise(item, image);
        state->SetSupplementalImage(name, image);
    }
};

template <typename P, typename... A> std::unique_ptr<IStateProcessor> Make(A... arguments)
{
    return std::make_unique<P>(arguments...);
}

using Slot = SlotArrayProcessor::Part;
using Strings = std::vector<std::string>;

} // namespace

// Makes two arguments from one word, the id and its spelling: ITEM(ROI) gives IStateProcessor::ROI
// and the text ROI. The spelling goes into the processor hash, so renaming an enumerator changes
// the hash.
#define ITEM(type) IStateProcessor::type, #type

// The order of the add calls matters to the peers, because the registry hashes the names in this
// order. Moving, adding or removing a line changes the hash, while offsets, kinds and counts do
// not enter it. An id may appear only once: a repeated one would replace the earlier processor in
// the registry's map and still add its name to the hashed text.
std::vector<CatalogueEntry> CreateCatalogue()
{
    using WS = WorldState;
    std::vector<CatalogueEntry> c;
    c.reserve(92);
    auto add = [&c](uint32_t id, const char* name, std::unique_ptr<IStateProcessor> processor) {
        c.push_back(CatalogueEntry{id, name, std::move(processor)});
    };
    // Covers the common case, a room-wide field at a fixed offset. It gives the Global scope, so
    // such items can be redirected to the scratch state.
    auto field = [](uint32_t offset, Kind kind, uint32_t count = 1) {
        return Make<BlockFieldProcessor<Global>>(offset, kind, count);
    };

    add(ITEM(ProjectTransformation), Make<ProjectTransformationProcessor>(Block::PROJECT_TRANSFORMATION));
    add(ITEM(AttachedProjectTransformation), Make<ProjectTransformationProcessor>(Block::ATTACHED_PROJECT_TRANSFORMATION));
    add(ITEM(OpenedProject), Make<WholeSectionProcessor<std::string>>(WS::SECTION_OPENED_PROJECT));
    add(ITEM(AttachedProject), Make<WholeSectionProcessor<std::string>>(WS::SECTION_ATTACHED_PROJECT));
    add(ITEM(Cutplanes), Make<CutplanesProcessor>());
    add(ITEM(HeadTransform), Make<SlotArrayProcessor>(Slot{Block::HEAD_TRANSFORMS, 64, U32, 16}));
    // One item carries both matrices: 4 bytes of slot, then 2 * 64 bytes of values.
    add(ITEM(HandleTransforms), Make<SlotArrayProcessor>(Slot{Block::FIRST_HAND_TRANSFORMS, 64, U32, 16},
                                                         Slot{Block::SECOND_HAND_TRANSFORMS, 64, U32, 16}));
    add(ITEM(ToolNames), Make<SlotListProcessor<User, std::string, 2>>(WS::SECTION_FIRST_TOOL_NAMES,
                                                                       WS::SECTION_SECOND_TOOL_NAMES));
    add(ITEM(UserGeometry), Make<SlotListProcessor<User, std::string, 1>>(WS::SECTION_USER_GEOMETRY));
    add(ITEM(UserAudioBuffer), Make<UserAudioBufferProcessor>());
    add(ITEM(CountingPointUniqueID), field(Block::COUNTING_POINT_UNIQUE_ID, U32));
    add(ITEM(ROI), field(Block::ROI, U32, 6));
    add(ITEM(ShaderVariant), field(Block::SHADER_VARIANT, U32));
    add(ITEM(ShaderUniforms), Make<WholeSectionProcessor<std::string>>(WS::SECTION_SHADER_UNIFORMS));
    add(ITEM(ShaderRenderID), field(Block::SHADER_RENDER_ID, U32));
    add(ITEM(ColorMatrix), field(Block::COLOR_MATRIX, U32, 4));
    add(ITEM(ColorPalette), field(Block::COLOR_PALETTE, U32));
    add(ITEM(PaletteHash), Make<WholeSectionProcessor<std::string>>(WS::SECTION_PALETTE_HASH));
    add(ITEM(AttachedShaderVariant), field(Block::ATTACHED_SHADER_VARIANT, U32));
    add(ITEM(AttachedShaderUniforms), Make<WholeSectionProcessor<std::string>>(WS::SECTION_ATTACHED_SHADER_UNIFORMS));
    add(ITEM(AttachedShaderRenderID), field(Block::ATTACHED_SHADER_RENDER_ID, U32));
    add(ITEM(AttachedColorMatrix), field(Block::ATTACHED_COLOR_MATRIX, U32, 4));
    add(ITEM(AttachedColorPalette), field(Block::ATTACHED_COLOR_PALETTE, U32));
    add(ITEM(AttachedPaletteHash), Make<WholeSectionProcessor<std::string>>(WS::SECTION_ATTACHED_PALETTE_HASH));
    add(ITEM(PaletteRaster), Make<WholeSectionProcessor<Raster>>(WS::SECTION_PALETTE_RASTER));
    add(ITEM(AttachedPaletteRaster), Make<WholeSectionProcessor<Raster>>(WS::SECTION_ATTACHED_PALETTE_RASTER));
    add(ITEM(CountingPoints),
        Make<WholeSectionProcessor<std::vector<CountingPointManager::ColorPoint>>>(WS::SECTION_COUNTING_POINTS));
    add(ITEM(CountingPointColorMap),
        Make<WholeSectionProcessor<std::map<int32_t, int32_t>>>(WS::SECTION_COUNTING_POINT_COLOR_MAP));
    add(ITEM(ArrowDecorations), Make<WholeSectionProcessor<std::vector<DecoratorToolManager::Arrow>>>(WS::SECTION_ARROWS));
    add(ITEM(BoxDecorations), Make<WholeSectionProcessor<std::vector<DecoratorToolManager::Box>>>(WS::SECTION_BOXES));
    add(ITEM(UserNames), Make<SlotListProcessor<User, std::string, 1>>(WS::SECTION_USER_NAMES));
    add(ITEM(UserAffiliations), Make<SlotListProcessor<User, std::string, 1>>(WS::SECTION_USER_AFFILIATIONS));
    add(ITEM(UserColors), Make<SlotArrayProcessor>(Slot{Block::USER_COLORS, 4, U32, 1}));
    add(ITEM(MeshTransformation), field(Block::MESH_TRANSFORMATION, U32, 16));
    add(ITEM(AttachedMeshTransformation), field(Block::ATTACHED_MESH_TRANSFORMATION, U32, 16));
    // Adds one stroke per item, unlike the decoration and measurement lists, which an item
    // replaces whole.
    add(ITEM(WhiteboardStrokes), Make<AppendProcessor<WhiteboardStroke>>(WS::SECTION_WHITEBOARD_STROKES));
    add(ITEM(ShouldClearWhiteboard), field(Block::SHOULD_CLEAR_WHITEBOARD, BOOL));
    // The sender's view of the whole menus-open bit field: a user item without a slot.
    add(ITEM(AreMenusOpen), Make<BlockFieldProcessor<User>>(Block::ARE_MENUS_OPEN, U32, 1));
    add(ITEM(SupplementalImage), Make<SupplementalImageProcessor>());
    add(ITEM(AngleMeasurements),
        Make<WholeSectionProcessor<std::vector<MeasuringToolManager::AngleAnchor>>>(WS::SECTION_ANGLE_MEASUREMENTS));
    add(ITEM(LengthMeasurements),
        Make<WholeSectionProcessor<std::vector<LengthMeasurement>>>(WS::SECTION_LENGTH_MEASUREMENTS));
    add(ITEM(SurfaceTagOpacities),
        Make<WholeSectionProcessor<std::map<std::string, float>>>(WS::SECTION_SURFACE_TAG_OPACITIES));
    add(ITEM(SurfaceGlobalOpacity), field(Block::SURFACE_GLOBAL_OPACITY, U32));
    add(ITEM(TransferFunctionColors),
        Make<WholeSectionProcessor<std::vector<TransferFunctionColor>>>(WS::SECTION_TRANSFER_FUNCTION_COLORS));
    add(ITEM(TransferFunctionOpacity),
        Make<WholeSectionProcessor<std::vector<TransferFunctionOpacity>>>(WS::SECTION_TRANSFER_FUNCTION_OPACITY));
    add(ITEM(UserEmotions), Make<SlotArrayProcessor>(Slot{Block::USER_EMOTIONS, 1, U8, 1}));
    // The two parts interleave in records of 16 bytes, an 8-byte value with a flag behind it: slot
    // 2 uses CONFETTI + 32 and CONFETTI + 40. On the stream they follow each other without a gap,
    // 9 bytes after the slot.
    add(ITEM(ConfettiBuffer),
        Make<SlotArrayProcessor>(Slot{Block::CONFETTI, 16, U64, 1}, Slot{Block::CONFETTI + 8, 16, BOOL, 1}));
    add(ITEM(IsRoomOn), field(Block::IS_ROOM_ON, BOOL));
    add(ITEM(FurnitureSettingID), field(Block::FURNITURE_SETTING_ID, U8));
    add(ITEM(ChairCount), field(Block::CHAIR_COUNT, U8));
    add(ITEM(SkyboxID), field(Block::SKYBOX_ID, U32));
    add(ITEM(NarrationState), field(Block::NARRATION_STATE, U8));
    add(ITEM(NarrationMenuState), field(Block::NARRATION_MENU_STATE, U16));
    add(ITEM(NarrationMenuTransform), field(Block::NARRATION_MENU_TRANSFORM, U32, 16));
    // Keeps one byte per slot, whereas MutedUsers below keeps one bit per slot in a shared 32-bit
    // word.
    add(ITEM(InactiveUsers), Make<SlotArrayProcessor>(Slot{Block::INACTIVE_USERS, 1, BOOL, 1}));
    add(ITEM(MutedUsers), Make<BitFieldProcessor>(Block::MUTED_USERS));
    // A user item without a slot.
    add(ITEM(PartyMode), Make<BlockFieldProcessor<User>>(Block::PARTY_MODE, U64, 1));
    add(ITEM(RoiLocked), field(Block::ROI_LOCKED, BOOL));
    add(ITEM(RoomBrightness), field(Block::ROOM_BRIGHTNESS, U32));
    add(ITEM(UseAutoBrightness), field(Block::USE_AUTO_BRIGHTNESS, BOOL));
    add(ITEM(MaskStrokes), Make<AppendProcessor<MaskStroke>>(WS::SECTION_MASK_STROKES));
    add(ITEM(IndependentMeshTransforms), Make<IndependentMeshTransformProcessor>());
    add(ITEM(NarrationViewerPosition), field(Block::NARRATION_VIEWER_POSITION, U32, 3));
    add(ITEM(NarrationViewerLookDirection), field(Block::NARRATION_VIEWER_LOOK_DIRECTION, U32, 3));
    add(ITEM(MVDTransformation), field(Block::MVD_TRANSFORMATION, U32, 16));
    add(ITEM(MVDAxisIndex), field(Block::MVD_AXIS_INDEX, U32, 4));
    add(ITEM(MVDSource), field(Block::MVD_SOURCE, U8));
    add(ITEM(AreLeftRadialMenusOpen), Make<BitFieldProcessor>(Block::ARE_LEFT_RADIAL_MENUS_OPEN));
    add(ITEM(AreRightRadialMenusOpen), Make<BitFieldProcessor>(Block::ARE_RIGHT_RADIAL_MENUS_OPEN));
    add(ITEM(RightRadialMenuSelection), Make<SlotArrayProcessor>(Slot{Block::RIGHT_RADIAL_MENU_SELECTION, 1, U8, 1}));
    add(ITEM(LeftRadialMenuSelection), Make<SlotArrayProcessor>(Slot{Block::LEFT_RADIAL_MENU_SELECTION, 1, U8, 1}));
    add(ITEM(OverlapMasks), field(Block::OVERLAP_MASKS, BOOL));
    add(ITEM(CutMeshes), field(Block::CUT_MESHES, BOOL));
    add(ITEM(MeshCutDistance), field(Block::MESH_CUT_DISTANCE, U32));
    add(ITEM(TimepointID), field(Block::TIMEPOINT_ID, U32));
    add(ITEM(AttachedTimepointID), field(Block::ATTACHED_TIMEPOINT_ID, U32));
    add(ITEM(IsMoviePlaying), field(Block::IS_MOVIE_PLAYING, BOOL));
    add(ITEM(IsAttachedMoviePlaying), field(Block::IS_ATTACHED_MOVIE_PLAYING, BOOL));
    add(ITEM(FrameHz), field(Block::FRAME_HZ, U8));
    add(ITEM(AttachedFrameHz), field(Block::ATTACHED_FRAME_HZ, U8));
    add(ITEM(MultiTrackingSeries), Make<WholeSectionProcessor<MultiTrackingSeries>>(WS::SECTION_MULTI_TRACKING_SERIES));
    // The item carries no length, so all 65 bytes must be present; a shorter one leaves the tail
    // of the previous value in place.
    add(ITEM(MultiTrackingHash), field(Block::MULTI_TRACKING_HASH, U8, 65));
    add(ITEM(UserAvatarVersions), Make<SlotArrayProcessor>(Slot{Block::USER_AVATAR_VERSIONS, 1, U8, 1}));
    add(ITEM(UserAvatarURLs), Make<SlotListProcessor<User, std::string, 1>>(WS::SECTION_USER_AVATAR_URLS));
    // Carries a slot but changes the room.
    add(ITEM(DrawingPoints), Make<SlotListProcessor<Global, DrawingManager::DrawingNode, 1>>(WS::SECTION_DRAWING_POINTS));
    add(ITEM(IsMirrorModeEnabled), field(Block::IS_MIRROR_MODE_ENABLED, BOOL));
    add(ITEM(UserAudioBufferMeans), Make<SlotArrayProcessor>(Slot{Block::USER_AUDIO_BUFFER_MEANS, 4, U32, 1}));
    add(ITEM(RayCasterTransform), field(Block::RAY_CASTER_TRANSFORM, U32, 16));
    add(ITEM(IsRayCasterSaved), field(Block::IS_RAY_CASTER_SAVED, BOOL));
    add(ITEM(DroneCameraTransform), field(Block::DRONE_CAMERA_TRANSFORM, U32, 16));
    // Four bytes wide despite its name, so the value is stored as it comes and not reduced to 0 or
    // 1 like the BOOL fields.
    add(ITEM(IsShowingMasks), field(Block::IS_SHOWING_MASKS, U32));
    add(ITEM(SpinData), field(Block::SPIN_DATA, BOOL));
    return c;
}

#undef ITEM

} // namespace StateSync
