/*
 * Keeps the shared scene state in memory files and converts it to and from its stored forms.
 * Fixed-layout values live at byte offsets in the state block; most accessors copy bytes in or out
 * there, and one ordered field table drives both writing and reading of the block's stream form.
 * Variable-length values live serialised in the section table, where replacing one section shifts
 * the later ones and their offsets. Reset must create the block before block accessors have an
 * effect, while the sections are usable from construction.
 */
#include "statesync/worldstate.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include <glm/mat4x4.hpp>

#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sblog.h"
#include "statesync/sectionvalues.h"

namespace StateSync
{

namespace
{

using Block = WorldState::StateBlock;

// The order in which a new table writes its defaults. The layout is the same as in index
// order; the order is kept because it is how stored tables were always laid out.
constexpr int kDefaultOrder[WorldState::SECTION_COUNT] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                                          14, 15, 16, 17, 18, 19, 20, 21, 22, 24, 23, 25, 26, 27};

// The serialised default of a section.
std::string DefaultSectionBytes(int index)
{
    // The value goes through the same serialisation that SetSection uses, so a default section can
    // be read back by GetSection like any written one.
    SB::FileHandle file = WorldState::NewMemoryFile();
    switch (index)
    {
    // Per-user lists start with all 32 entries present, so a slot can be looked up in a fresh
    // section without first extending the list.
    case WorldState::SECTION_FIRST_TOOL_NAMES:
    case WorldState::SECTION_SECOND_TOOL_NAMES:
    case WorldState::SECTION_USER_GEOMETRY:
    case WorldState::SECTION_USER_NAMES:
    case WorldState::SECTION_USER_AFFILIATIONS:
    case WorldState::SECTION_USER_AVATAR_URLS:
        SB::Serialise(file, std::vector<std::string>(WorldState::USER_SLOT_COUNT));
        break;
    case WorldState::SECTION_PALETTE_RASTER:
    case WorldState::SECTION_ATTACHED_PALETTE_RASTER:
        SB::Serialise(file, Raster());
        break;
    case WorldState::SECTION_DRAWING_POINTS:
        SB::Serialise(file, std::vector<DrawingManager::DrawingNode>(WorldState::USER_SLOT_COUNT));
        break;
    default:
        // Strings, lists and maps: an empty one is its zero count (or length).
        SB::Serialise(file, int32_t(0));
        break;
    }
    return file.ReadWholeFile();
}

// The kinds of value in the block's stored form; 4- and 8-byte values (floats included) are
// carried as their bit patterns.
enum FieldKind : uint8_t
{
    FIELD_BOOL,
    FIELD_U8,
    FIELD_U16,
    FIELD_U32,
    FIELD_U64,
};

// Bytes per value, indexed directly by FieldKind: the entries must stay in the enum's order, and a
// new kind needs its width here.
constexpr uint32_t kFieldWidth[] = {1, 1, 2, 4, 8};

// count consecutive values of one kind at offset, carried from the given block version on.
struct Field
{
    // Byte position in the state block, not in the stream. The count values follow each other
    // there at the width of their kind, without gaps.
    uint32_t offset;
    FieldKind kind;
    uint32_t count;
    // Lowest block version whose stream carries the field; a block or stream of a lower version
    // passes over it.
    int32_t version;
};

// The order of the entries is the stream format, and it differs from the order of offsets:
// USER_COUNT at 132 precedes PROJECT_TRANSFORMATION at 4, and MVD_SOURCE at 7511 comes late
// because its version is 26. Reordering or resizing an entry makes existing streams unreadable. A
// new field goes at the end with a higher version, and CURRENT_VERSION must rise with it, or
// blocks made by Reset will not write it.
std::vector<Field> BuildFieldSequence()
{
    // Every entry up to and including VERSION has version 1. The reader learns the stream's
    // version only when it reaches that entry, so no later group may be placed before it.
    std::vector<Field> f = {
        {Block::ROOM_TICK, FIELD_U32, 1, 1},
        {Block::USER_COUNT, FIELD_U32, 1, 1},
        {Block::PROJECT_TRANSFORMATION, FIELD_U32, 16, 1},
        {Block::ATTACHED_PROJECT_TRANSFORMATION, FIELD_U32, 16, 1},
        {Block::CUT_PLANES, FIELD_U32, 40, 1},
        {Block::HEAD_TRANSFORMS, FIELD_U32, 512, 1},
        {Block::FIRST_HAND_TRANSFORMS, FIELD_U32, 512, 1},
        {Block::SECOND_HAND_TRANSFORMS, FIELD_U32, 512, 1},
        {Block::SHADER_VARIANT, FIELD_U32, 15, 1}, // 6440 .. 6496
        {Block::ROI, FIELD_U32, 6, 1},
        {Block::ROTATION_COUNT, FIELD_U32, 7, 1}, // count, direction, point
        {Block::VERSION, FIELD_U32, 1, 1},
        {Block::MESH_TRANSFORMATION, FIELD_U32, 16, 2},
        {Block::ATTACHED_MESH_TRANSFORMATION, FIELD_U32, 16, 2},
        {Block::USER_COLORS, FIELD_U32, 32, 3},
        {Block::SHOULD_CLEAR_WHITEBOARD, FIELD_BOOL, 1, 4},
        {Block::ARE_MENUS_OPEN, FIELD_U32, 1, 4},
        {Block::SURFACE_GLOBAL_OPACITY, FIELD_U32, 1, 5},
        {Block::USER_EMOTIONS, FIELD_U8, 32, 6},
    };
    // The confetti records' padding is not stored.
    for (uint32_t slot = 0; slot < uint32_t(WorldState::USER_SLOT_COUNT); ++slot)
    {
        // Each record takes 16 bytes in the block but 9 in the stream. Slot 1, for example, has
        // its time at 6853 + 16 = 6869 and its flag at 6877; bytes 6878 to 6884 are left out.
        f.push_back({Block::CONFETTI + 16 * slot, FIELD_U64, 1, 7});
        f.push_back({Block::CONFETTI + 16 * slot + 8, FIELD_BOOL, 1, 7});
    }
    const std::vector<Field> later = {
        {Block::IS_ROOM_ON, FIELD_BOOL, 1, 8},
        {Block::SKYBOX_ID, FIELD_U32, 1, 8},
        {Block::NARRATION_STATE, FIELD_U8, 1, 9},
        {Block::INACTIVE_USERS, FIELD_BOOL, 32, 9},
        {Block::MUTED_USERS, FIELD_U32, 1, 10},
        {Block::PARTY_MODE, FIELD_U64, 1, 10},
        {Block::ROI_LOCKED, FIELD_BOOL, 1, 11},
        {Block::NARRATION_MENU_STATE, FIELD_U16, 1, 11},
        {Block::NARRATION_MENU_TRANSFORM, FIELD_U32, 16, 11},
        {Block::NARRATION_VIEWER_POSITION, FIELD_U32, 3, 12},
        {Block::NARRATION_VIEWER_LOOK_DIRECTION, FIELD_U32, 3, 12},
        {Block::ROOM_BRIGHTNESS, FIELD_U32, 1, 13},
        {Block::USE_AUTO_BRIGHTNESS, FIELD_BOOL, 1, 13},
        {Block::MVD_TRANSFORMATION, FIELD_U32, 16, 14},
        {Block::MVD_AXIS_INDEX, FIELD_U32, 4, 14},
        {Block::ARE_LEFT_RADIAL_MENUS_OPEN, FIELD_U32, 1, 15},
        {Block::ARE_RIGHT_RADIAL_MENUS_OPEN, FIELD_U32, 1, 15},
        {Block::OVERLAP_MASKS, FIELD_BOOL, 1, 15},
        {Block::CUT_MESHES, FIELD_BOOL, 1, 16},
        {Block::MESH_CUT_DISTANCE, FIELD_U32, 1, 16},
        {Block::TIMEPOINT_ID, FIELD_U32, 1, 17},
        {Block::ATTACHED_TIMEPOINT_ID, FIELD_U32, 1, 17},
        {Block::IS_MOVIE_PLAYING, FIELD_BOOL, 1, 17},
        {Block::IS_ATTACHED_MOVIE_PLAYING, FIELD_BOOL, 1, 17},
        {Block::FRAME_HZ, FIELD_U8, 1, 17},
        {Block::ATTACHED_FRAME_HZ, FIELD_U8, 1, 17},
        {Block::MULTI_TRACKING_HASH, FIELD_U8, 65, 18},
        {Block::FURNITURE_SETTING_ID, FIELD_U8, 1, 19},
        {Block::CHAIR_COUNT, FIELD_U8, 1, 20},
        {Block::USER_AVATAR_VERSIONS, FIELD_U8, 32, 21},
        {Block::IS_MIRROR_MODE_ENABLED, FIELD_BOOL, 1, 22},
        {Block::USER_AUDIO_BUFFER_MEANS, FIELD_U32, 32, 23},
        {Block::RAY_CASTER_TRANSFORM, FIELD_U32, 16, 24},
        {Block::IS_RAY_CASTER_SAVED, FIELD_BOOL, 1, 24},
        {Block::DRONE_CAMERA_TRANSFORM, FIELD_U32, 16, 25},
        {Block::MVD_SOURCE, FIELD_U8, 1, 26},
        {Block::LEFT_RADIAL_MENU_SELECTION, FIELD_U8, 32, 27},
        {Block::RIGHT_RADIAL_MENU_SELECTION, FIELD_U8, 32, 27},
        {Block::IS_SHOWING_MASKS, FIELD_U32, 1, 27},
        {Block::SPIN_DATA, FIELD_BOOL, 1, 27},
    };
    f.insert(f.end(), later.begin(), later.end());
    return f;
}

const std::vector<Field>& FieldSequence()
{
    // Built on first use and then shared; the language makes the initialisation of a local static
    // safe when several threads arrive together, and nothing changes the list afterwards.
    static const std::vector<Field> sequence = BuildFieldSequence();
    return sequence;
}

int32_t BlockVersion(const uint8_t* block)
{
    int32_t version = 0;
    std::memcpy(&version, block + Block::VERSION, 4);
    return version;
}

// Appends count values of one kind, stored one after the other from at, in the stream's form:
// little-endian numbers of the kind's width, a bool as one byte 0 or 1.
void AppendValues(std::vector<uint8_t>& out, const uint8_t* at, FieldKind kind, uint32_t count)
{
    const uint32_t width = kFieldWidth[kind];
    // Flags are normalised one by one, because a block filled from raw bytes may hold any non-zero
    // value for true; a plain copy would put that value into the stream.
    if (kind == FIELD_BOOL)
    {
        for (uint32_t i = 0; i < count; ++i)
            out.push_back(at[i] != 0 ? 1 : 0);
        return;
    }
    const size_t from = out.size();
    out.insert(out.end(), at, at + size_t(width) * count);
    if constexpr (std::endian::native == std::endian::big)
        for (size_t i = from; i < out.size(); i += width)
            std::reverse(out.begin() + std::ptrdiff_t(i), out.begin() + std::ptrdiff_t(i + width));
}

// One site for every failed read of the block's form.
bool ReadValue(SB::FileHandle& file, uint8_t* at, FieldKind kind)
{
    // The value is read into a local buffer first, so a failed read leaves the field in the block
    // as it was. Eight bytes hold the widest kind.
    uint8_t bytes[8];
    bool ok = false;
    switch (kind)
    {
    case FIELD_BOOL:
    {
        bool v = false;
        ok = file.ReadBool(v);
        bytes[0] = v ? 1 : 0;
        break;
    }
    default:
        ok = file.Read(bytes, kFieldWidth[kind]);
        break;
    }
    LVASSERT(ok, "IO Error");
    if (ok)
        std::memcpy(at, bytes, kFieldWidth[kind]);
    return ok;
}

void PutInt(uint8_t* block, uint32_t offset, int32_t value)
{
    // The block is packed, so a field may start at an odd offset, such as ARE_MENUS_OPEN at 6813.
    // Copying bytes avoids the misaligned access that a cast to int32_t pointer would make.
    std::memcpy(block + offset, &value, 4);
}

void PutFloat(uint8_t* block, uint32_t offset, float value)
{
    std::memcpy(block + offset, &value, 4);
}

void PutMatrix(uint8_t* block, uint32_t offset, const glm::mat4& value)
{
    // A glm matrix stores its 16 floats contiguously, column after column, so 64 bytes from the
    // first element cover it; the block therefore holds matrices in column order.
    std::memcpy(block + offset, &value[0][0], 64);
}

bool ReadU64Site(SB::FileHandle& file, uint64_t& value)
{
    const bool ok = file.ReadUInt64(value);
    LVASSERT(ok, "IO Error");
    return ok;
}

} // namespace

// --- SectionTable ---------------------------------------------------------------------------

WorldState::SectionTable::SectionTable() : m_offsets{}, m_buffer(NewMemoryFile())
{
    // Every new table starts from the same defaults: they are serialised once.
    static const std::vector<std::string> defaults = []
    {
        std::vector<std::string> bytes;
        for (int index : kDefaultOrder)
            bytes.push_back(DefaultSectionBytes(index));
        return bytes;
    }();
    // All offsets are 0 at first, and each write pushes the offsets after it further on. When 24
    // is written before 23, both start at the same offset; writing 23 then finds an empty section
    // there and moves 24 behind it, which gives the layout of index order.
    for (size_t k = 0; k < defaults.size(); ++k)
        SetSectionBytes(kDefaultOrder[k], defaults[k].data(), defaults[k].size());
}

WorldState::SectionTable::SectionTable(const SectionTable& other) : m_offsets{}
{
    CopyFrom(other);
}

// A moved-from table must stay usable, so moving copies too.
WorldState::SectionTable::SectionTable(SectionTable&& other) : m_offsets{}
{
    CopyFrom(other);
}

WorldState::SectionTable& WorldState::SectionTable::operator=(const SectionTable& other)
{
    // CopyFrom ends in a memcpy of the offsets, which must not be given the same array as source
    // and destination.
    if (this != &other)
        CopyFrom(other);
    return *this;
}

WorldState::SectionTable& WorldState::SectionTable::operator=(SectionTable&& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

void WorldState::SectionTable::CopyFrom(const SectionTable& other)
{
    // File handles share their file, so assigning other's handle would make a write to one table
    // show up in both. The bytes go into a new file, which replaces the old one only once it is
    // filled.
    SB::FileHandle buffer = NewMemoryFile();
    const uint64_t length = other.m_buffer.GetSize();
    if (length != 0)
        LVASSERT(buffer.Write(other.m_buffer.GetPointerConst(), length), "IO Error");
    m_buffer = buffer;
    std::memcpy(m_offsets, other.m_offsets, sizeof(m_offsets));
}

// For example, take a section at 12 to 16 in a buffer of 40 bytes, replaced by 10 bytes. The tail
// is 24 bytes, so the end becomes 12 + 10 + 24 = 46: 6 zero bytes are added, the tail moves from
// 16 to 22 and the later offsets rise by 6. With 2 new bytes instead, the tail moves to 14, the
// offsets fall by 2 and the buffer stays at 40. The bytes must not point into this table's own
// buffer, as the tail moves before they are copied.
void WorldState::SectionTable::SetSectionBytes(int index, const void* bytes, uint64_t size)
{
    if (index < 0 || index >= SECTION_COUNT)
        return;
    const uint64_t start = m_offsets[index];
    if (index != SECTION_COUNT - 1)
    {
        const uint64_t end = m_offsets[index + 1];
        const uint64_t oldSize = end - start;
        if (size != oldSize)
        {
            // Move everything after the section, stale bytes included; the buffer only grows.
            const uint64_t length = m_buffer.GetSize();
            const uint64_t tail = length - end;
            const uint64_t newEnd = start + size + tail;
            if (newEnd > length)
            {
                const std::string zeros(newEnd - length, '\0');
                m_buffer.Seek(length);
                // The write is itself the asserted expression, here and elsewhere in these
                // functions, so the code relies on LVASSERT evaluating its condition in every
                // build.
                LVASSERT(m_buffer.Write(zeros.data(), zeros.size()), "IO Error");
            }
            // The pointer is fetched after the buffer has grown, so nothing depends on the storage
            // staying in place during the write. The move below needs memmove because the old and
            // new positions of the tail usually overlap.
            uint8_t* data = static_cast<uint8_t*>(m_buffer.GetPointer());
            std::memmove(data + start + size, data + end, tail);
            for (int i = index + 1; i < SECTION_COUNT; ++i)
                m_offsets[i] = m_offsets[i] + size - oldSize;
        }
    }
    // The last section comes straight here: nothing follows it, so no bytes or offsets need
    // moving, and a longer value simply extends the buffer.
    m_buffer.Seek(start);
    if (size != 0)
        LVASSERT(m_buffer.Write(bytes, size), "IO Error");
}

uint64_t WorldState::SectionTable::GetOffset(int index) const
{
    return index >= 0 && index < SECTION_COUNT ? m_offsets[index] : 0;
}

uint64_t WorldState::SectionTable::GetBufferSize() const
{
    return m_buffer.GetSize();
}

uint64_t WorldState::SectionTable::GetSectionSize(int index) const
{
    if (index < 0 || index >= SECTION_COUNT)
        return 0;
    // The last section has no following offset, so its size includes any stale bytes left behind
    // when a section became shorter.
    const uint64_t end = index == SECTION_COUNT - 1 ? m_buffer.GetSize() : m_offsets[index + 1];
    return end - m_offsets[index];
}

std::string WorldState::SectionTable::GetSectionBytes(int index) const
{
    const uint64_t size = GetSectionSize(index);
    if (size == 0)
        return std::string();
    return std::string(static_cast<const char*>(m_buffer.GetPointerConst()) + m_offsets[index], size);
}

SB::FileHandle WorldState::SectionTable::View(int index) const
{
    const uint64_t size = GetSectionSize(index);
    if (size == 0)
        return SB::FileHandle();
    // The view reads the table's buffer without copying it, so it must be used up before the table
    // is next changed. GetSection keeps to this by deserialising at once.
    return ViewOf(static_cast<const uint8_t*>(m_buffer.GetPointerConst()) + m_offsets[index], size);
}

void WorldState::SectionTable::Write(SB::FileHandle file) const
{
    // The section count leads the form, so that a reader can tell how many offsets follow and
    // recognise a table with fewer or more sections than its own.
    SB::Serialise(file, uint64_t(SECTION_COUNT));
    for (uint64_t offset : m_offsets)
        SB::Serialise(file, offset);
    const uint64_t length = m_buffer.GetSize();
    SB::Serialise(file, length);
    if (length != 0)
        LVASSERT(file.Write(m_buffer.GetPointerConst(), length), "IO Error");
}

// Everything is read and checked in local variables before a member changes, which is what leaves
// the table as it was when the stream is refused.
bool WorldState::SectionTable::Read(SB::FileHandle file)
{
    uint64_t count = 0;
    if (!ReadU64Site(file, count))
        return false;
    // This check must come before the offsets are read, since the local array has room for just
    // SECTION_COUNT of them.
    if (count > uint64_t(SECTION_COUNT))
    {
        Print(2, "Cannot read this WorldState, which is from a newer version of Lumivox");
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        return false;
    }
    uint64_t offsets[SECTION_COUNT] = {};
    for (uint64_t i = 0; i < count; ++i)
        if (!ReadU64Site(file, offsets[i]))
            return false;
    uint64_t length = 0;
    if (!ReadU64Site(file, length))
        return false;

    // The offsets and the length come from a file or a peer: every section must lie inside
    // the buffer and the buffer inside the bytes present.
    bool sound = length <= file.BytesLeft();
    // Offsets that never decrease and never pass the length keep the unsigned subtractions in
    // GetSectionSize and SetSectionBytes from wrapping round to huge sizes. Equal neighbours are
    // accepted: they describe an empty section.
    for (uint64_t i = 0; i < count && sound; ++i)
        sound = offsets[i] <= length && (i == 0 || offsets[i] >= offsets[i - 1]);
    LVASSERT(sound, "IO Error: a stored section table of %llu sections and %llu bytes does not fit in the %llu bytes left",
             static_cast<unsigned long long>(count), static_cast<unsigned long long>(length),
             static_cast<unsigned long long>(file.BytesLeft()));
    if (!sound)
        return false;

    // Allocated only after the length has been compared with the bytes left, so a damaged length
    // cannot ask for an arbitrary amount of memory.
    std::string bytes(length, '\0');
    if (length != 0)
    {
        const bool ok = file.Read(bytes.data(), length);
        LVASSERT(ok, "IO Error");
        if (!ok)
            return false;
    }
    // Tested only after the buffer bytes have been read, so the stream stands behind the table in
    // this case too.
    if (count == 0)
    {
        // Nothing stored: every section at its default.
        *this = SectionTable();
        return true;
    }

    SB::FileHandle buffer = NewMemoryFile();
    if (length != 0)
        LVASSERT(buffer.Write(bytes.data(), length), "IO Error");
    m_buffer = buffer;
    // Missing sections first become empty ones at the end of the buffer. With 26 stored sections
    // and 500 bytes, sections 26 and 27 both start at 500; if the default of section 26 takes 130
    // bytes, writing it moves section 27 to 630, where its own default then goes.
    for (int i = 0; i < SECTION_COUNT; ++i)
        m_offsets[i] = uint64_t(i) < count ? offsets[i] : length;
    // A table stored by an older version lacks the last sections: they get their defaults,
    // appended in index order after the last stored section's bytes.
    for (int i = int(count); i < SECTION_COUNT; ++i)
    {
        const std::string defaults = DefaultSectionBytes(i);
        SetSectionBytes(i, defaults.data(), defaults.size());
    }
    return true;
}

// --- WorldState -----------------------------------------------------------------------------

WorldState::WorldState() = default;

SB::FileHandle WorldState::NewMemoryFile()
{
    return SB::FileHandle(new MemoryFileAppenable(), std::filesystem::path());
}

SB::FileHandle WorldState::ViewOf(const void* bytes, uint64_t size)
{
    return SB::FileHandle(new MemoryFileNoCopy(bytes, size), std::filesystem::path());
}

// Builds the block in a local array and then puts new files in place rather than overwriting the
// old ones, which copies of this state may still share. The flag m_isPlayingBack is left as it is.
void WorldState::Reset()
{
    m_isUpdated = false;
    std::vector<uint8_t> block(StateBlock::SIZE, 0);
    uint8_t* b = block.data();
    PutInt(b, Block::VERSION, CURRENT_VERSION);
    // These fields hold indices or ids for which 0 would already name an entry, so "nothing
    // shared" has to be written as -1. All fields not set here stay zero.
    for (uint32_t offset : {Block::SHADER_VARIANT, Block::SHADER_RENDER_ID, Block::COLOR_PALETTE,
                            Block::ATTACHED_SHADER_VARIANT, Block::ATTACHED_SHADER_RENDER_ID,
                            Block::ATTACHED_COLOR_PALETTE, Block::SKYBOX_ID})
        PutInt(b, offset, -1);
    for (int i = 0; i < 4; ++i)
    {
        PutInt(b, Block::COLOR_MATRIX + 4 * i, -1);
        PutInt(b, Block::ATTACHED_COLOR_MATRIX + 4 * i, -1);
    }
    // Both projects start from the identity matrix with its last diagonal element at 1.2, while
    // the drone camera gets a plain identity.
    glm::mat4 projectDefault(1.0f);
    projectDefault[3][3] = 1.2f;
    PutMatrix(b, Block::PROJECT_TRANSFORMATION, projectDefault);
    PutMatrix(b, Block::ATTACHED_PROJECT_TRANSFORMATION, projectDefault);
    PutMatrix(b, Block::DRONE_CAMERA_TRANSFORM, glm::mat4(1.0f));
    b[Block::IS_ROOM_ON] = 1;
    PutFloat(b, Block::ROOM_BRIGHTNESS, 1.0f);
    b[Block::USE_AUTO_BRIGHTNESS] = 1;
    PutInt(b, Block::IS_SHOWING_MASKS, 1);
    // The offset is that of slot 0, so this sets the first user's colour; the cast keeps the bit
    // pattern.
    PutInt(b, Block::USER_COLORS, int32_t(0xFFDDDDDDu));

    m_stateBlock = NewMemoryFile();
    LVASSERT(m_stateBlock.Write(block.data(), block.size()), "IO Error");
    m_audioBlock = NewMemoryFile();
    const std::vector<uint8_t> audio(AUDIO_BLOCK_SIZE, 0);
    LVASSERT(m_audioBlock.Write(audio.data(), audio.size()), "IO Error");
    m_sections = SectionTable();
    m_supplementalImageName.clear();
    m_supplementalImage = SB::FileHandle();
    m_changed = false;
}

WorldState WorldState::Clone() const
{
    // A plain copy would share the block's file with the source. Reset gives the copy files of its
    // own, into which the source's bytes are then written; a source without a block yields a clone
    // with the default block.
    WorldState copy;
    copy.Reset();
    if (m_stateBlock.Valid() && m_stateBlock.GetSize() != 0)
    {
        // Reset has just written the block and left the position at its end. Without going back to
        // the start, the source's bytes would land behind the defaults instead of replacing them.
        copy.m_stateBlock.Seek(0);
        LVASSERT(copy.m_stateBlock.Write(m_stateBlock.GetPointerConst(), m_stateBlock.GetSize()), "IO Error");
    }
    copy.m_sections = m_sections;
    return copy;
}

void WorldState::SetStateBlockBytes(const uint8_t* bytes)
{
    m_stateBlock = NewMemoryFile();
    LVASSERT(m_stateBlock.Write(bytes, StateBlock::SIZE), "IO Error");
}

uint8_t* WorldState::GetStateBlock()
{
    // The size check turns a missing block into null, which the accessors test for. The pointer
    // should be fetched again after Reset or SetStateBlockBytes, as both put a new file in place
    // of the one it points into.
    return m_stateBlock.GetSize() >= StateBlock::SIZE ? static_cast<uint8_t*>(m_stateBlock.GetPointer()) : nullptr;
}

const uint8_t* WorldState::GetStateBlock() const
{
    return m_stateBlock.GetSize() >= StateBlock::SIZE ? static_cast<const uint8_t*>(m_stateBlock.GetPointerConst())
                                                      : nullptr;
}

uint8_t* WorldState::GetAudioBlock()
{
    // Independent of the state block: a state that was given its block through SetStateBlockBytes
    // without a Reset still answers null here.
    return m_audioBlock.GetSize() >= AUDIO_BLOCK_SIZE ? static_cast<uint8_t*>(m_audioBlock.GetPointer()) : nullptr;
}

const uint8_t* WorldState::GetAudioBlock() const
{
    return m_audioBlock.GetSize() >= AUDIO_BLOCK_SIZE ? static_cast<const uint8_t*>(m_audioBlock.GetPointerConst())
                                                      : nullptr;
}

int32_t WorldState::GetVersion() const
{
    const uint8_t* block = GetStateBlock();
    return block != nullptr ? BlockVersion(block) : 0;
}

void WorldState::SetSupplementalImage(const std::string& name, const SB::FileHandle& image)
{
    m_supplementalImageName = name;
    // The handle is stored, not the image's bytes, so the caller and this state refer to the same
    // file.
    m_supplementalImage = image;
}

// Writes the groups up to the block's own version, which need not be CURRENT_VERSION. A block at
// version 5, for example, gives 6821 bytes and ends with SURFACE_GLOBAL_OPACITY; the emotions of
// version 6 and everything later are left out.
bool WorldState::WriteStateBlock(SB::FileHandle file) const
{
    const uint8_t* block = GetStateBlock();
    if (block == nullptr)
        return false;
    const int32_t version = BlockVersion(block);
    // The fields are gathered and written in one piece: a write per value costs more than the
    // value.
    thread_local std::vector<uint8_t> bytes;
    // Clearing keeps the vector's capacity, so after the first call on a thread, further writes
    // need no new allocation for a block of the same version.
    bytes.clear();
    for (const Field& field : FieldSequence())
        if (field.version <= version)
            AppendValues(bytes, block + field.offset, field.kind, field.count);
    LVASSERT(file.Write(bytes.data(), bytes.size()), "IO Error");
    return true;
}

// The block must already hold a version of at least 1, as Reset gives it, for the first group to
// be read. If the stream says version 5, groups 6 to 27 keep their present values, and the block's
// version is 5 from then on, so a later WriteStateBlock also stops at group 5.
bool WorldState::ReadStateBlock(SB::FileHandle file)
{
    uint8_t* block = GetStateBlock();
    if (block == nullptr)
        return false;
    for (const Field& field : FieldSequence())
    {
        // The version field itself is part of the sequence, so later groups follow the
        // version just read.
        if (field.version > BlockVersion(block))
            continue;
        for (uint32_t i = 0; i < field.count; ++i)
            if (!ReadValue(file, block + field.offset + i * kFieldWidth[field.kind], field.kind))
                return false; // the stream is used up: every further read would fail as well
    }
    return true;
}

bool WorldState::GetUserGeometry(std::vector<std::string>& texts) const
{
    // GetSection leaves its argument untouched when the section is empty, so the caller's old
    // texts have to be removed here.
    texts.clear();
    return m_sections.GetSection(SECTION_USER_GEOMETRY, texts);
}

void WorldState::SetUserGeometry(const std::vector<std::string>& texts)
{
    m_sections.SetSection(SECTION_USER_GEOMETRY, texts);
}

// Changes one entry by reading the whole list, replacing the text and serialising the list again,
// so each call costs as much as writing all slots. To change several slots, set the whole list
// once.
void WorldState::SetUserGeometry(int slot, const std::string& text)
{
    if (slot < 0 || slot >= USER_SLOT_COUNT)
        return;
    std::vector<std::string> texts;
    GetUserGeometry(texts);
    // Covers an empty section as well as a list that was stored short or read only in part; a list
    // longer than 32 keeps its extra entries.
    if (texts.size() < size_t(USER_SLOT_COUNT))
        texts.resize(size_t(USER_SLOT_COUNT));
    texts[size_t(slot)] = text;
    SetUserGeometry(texts);
}

std::string WorldState::GetShaderUniforms() const
{
    std::string text;
    // The result can be ignored: when there is nothing to read, the text simply stays empty.
    m_sections.GetSection(SECTION_SHADER_UNIFORMS, text);
    return text;
}

void WorldState::SetShaderUniforms(const std::string& text)
{
    m_sections.SetSection(SECTION_SHADER_UNIFORMS, text);
}

std::string WorldState::GetAttachedShaderUniforms() const
{
    std::string text;
    m_sections.GetSection(SECTION_ATTACHED_SHADER_UNIFORMS, text);
    return text;
}

void WorldState::SetAttachedShaderUniforms(const std::string& text)
{
    m_sections.SetSection(SECTION_ATTACHED_SHADER_UNIFORMS, text);
}

namespace
{

int32_t BlockInt(const uint8_t* block, uint32_t offset)
{
    // Without a block the answer is -1, where GetBlockValue would give 0, which callers could take
    // for a real index.
    int32_t value = -1;
    if (block != nullptr)
        std::memcpy(&value, block + offset, 4);
    return value;
}

} // namespace

int32_t WorldState::GetShaderVariant() const
{
    return BlockInt(GetStateBlock(), StateBlock::SHADER_VARIANT);
}

void WorldState::SetShaderVariant(int32_t variant)
{
    if (uint8_t* block = GetStateBlock())
        PutInt(block, StateBlock::SHADER_VARIANT, variant);
}

int32_t WorldState::GetAttachedShaderVariant() const
{
    return BlockInt(GetStateBlock(), StateBlock::ATTACHED_SHADER_VARIANT);
}

void WorldState::SetAttachedShaderVariant(int32_t variant)
{
    if (uint8_t* block = GetStateBlock())
        PutInt(block, StateBlock::ATTACHED_SHADER_VARIANT, variant);
}

namespace
{

uint32_t Pick(bool attached, uint32_t main, uint32_t second)
{
    // The main project's offset comes first and the attached one's second; swapped arguments would
    // compile and quietly exchange the two projects.
    return attached ? second : main;
}

} // namespace

glm::mat4 WorldState::GetProjectTransform(bool attached) const
{
    return GetBlockValue<glm::mat4>(
        Pick(attached, StateBlock::PROJECT_TRANSFORMATION, StateBlock::ATTACHED_PROJECT_TRANSFORMATION));
}

void WorldState::SetProjectTransform(bool attached, const glm::mat4& transform)
{
    SetBlockValue(Pick(attached, StateBlock::PROJECT_TRANSFORMATION, StateBlock::ATTACHED_PROJECT_TRANSFORMATION),
                  transform);
}

int32_t WorldState::GetShaderRenderID(bool attached) const
{
    return BlockInt(GetStateBlock(), Pick(attached, StateBlock::SHADER_RENDER_ID, StateBlock::ATTACHED_SHADER_RENDER_ID));
}

void WorldState::SetShaderRenderID(bool attached, int32_t index)
{
    SetBlockValue(Pick(attached, StateBlock::SHADER_RENDER_ID, StateBlock::ATTACHED_SHADER_RENDER_ID), index);
}

glm::ivec4 WorldState::GetColorMatrix(bool attached) const
{
    const uint32_t offset = Pick(attached, StateBlock::COLOR_MATRIX, StateBlock::ATTACHED_COLOR_MATRIX);
    // The block is tested here because GetBlockValue would return four zeros without one, and
    // zeros would read as channel colours that had been shared.
    return GetStateBlock() != nullptr ? GetBlockValue<glm::ivec4>(offset) : glm::ivec4(-1);
}

void WorldState::SetColorMatrix(bool attached, const glm::ivec4& ids)
{
    SetBlockValue(Pick(attached, StateBlock::COLOR_MATRIX, StateBlock::ATTACHED_COLOR_MATRIX), ids);
}

int32_t WorldState::GetColorPalette(bool attached) const
{
    return BlockInt(GetStateBlock(), Pick(attached, StateBlock::COLOR_PALETTE, StateBlock::ATTACHED_COLOR_PALETTE));
}

void WorldState::SetColorPalette(bool attached, int32_t index)
{
    SetBlockValue(Pick(attached, StateBlock::COLOR_PALETTE, StateBlock::ATTACHED_COLOR_PALETTE), index);
}

int32_t WorldState::GetTimepointID(bool attached) const
{
    // The -1 stands for a missing block. Reset does not set these two fields to -1, so a fresh
    // block answers 0.
    return BlockInt(GetStateBlock(), Pick(attached, StateBlock::TIMEPOINT_ID, StateBlock::ATTACHED_TIMEPOINT_ID));
}

void WorldState::SetTimepointID(bool attached, int32_t frame)
{
    SetBlockValue(Pick(attached, StateBlock::TIMEPOINT_ID, StateBlock::ATTACHED_TIMEPOINT_ID), frame);
}

bool WorldState::GetIsMoviePlaying(bool attached) const
{
    // Read as a byte and compared with 0, since a block taken over as raw bytes may hold values
    // other than 0 and 1, which must not be copied into a bool.
    return GetBlockValue<uint8_t>(Pick(attached, StateBlock::IS_MOVIE_PLAYING, StateBlock::IS_ATTACHED_MOVIE_PLAYING)) != 0;
}

void WorldState::SetIsMoviePlaying(bool attached, bool playing)
{
    SetBlockValue(Pick(attached, StateBlock::IS_MOVIE_PLAYING, StateBlock::IS_ATTACHED_MOVIE_PLAYING),
                  uint8_t(playing ? 1 : 0));
}

uint8_t WorldState::GetFrameHz(bool attached) const
{
    return GetBlockValue<uint8_t>(Pick(attached, StateBlock::FRAME_HZ, StateBlock::ATTACHED_FRAME_HZ));
}

void WorldState::SetFrameHz(bool attached, uint8_t index)
{
    // SetBlockValue writes as many bytes as its argument's type has, so the index must stay a
    // uint8_t. An int written at 7620 would also overwrite ATTACHED_FRAME_HZ at 7621 and the first
    // two bytes of MULTI_TRACKING_HASH.
    SetBlockValue(Pick(attached, StateBlock::FRAME_HZ, StateBlock::ATTACHED_FRAME_HZ), index);
}

std::vector<glm::vec4> WorldState::GetCutPlanes() const
{
    std::vector<glm::vec4> planes(10, glm::vec4(0.0f));
    // Each plane takes 16 bytes: plane 9 lies at 136 + 144 = 280 and ends at 296, where
    // HEAD_TRANSFORMS begins. The result has ten entries even without a block, all zero in that
    // case.
    for (uint32_t i = 0; i < 10; ++i)
        planes[i] = GetBlockValue<glm::vec4>(StateBlock::CUT_PLANES + 16 * i);
    return planes;
}

void WorldState::SetCutPlanes(const std::vector<glm::vec4>& planes)
{
    // All ten planes are rewritten, so a shorter list clears the rest: with three planes given,
    // planes 3 to 9 become zero. Entries beyond the tenth are ignored.
    for (uint32_t i = 0; i < 10; ++i)
        SetBlockValue(StateBlock::CUT_PLANES + 16 * i, i < planes.size() ? planes[i] : glm::vec4(0.0f));
}

bool WorldState::GetIsMirrorModeEnabled() const
{
    return GetBlockValue<uint8_t>(StateBlock::IS_MIRROR_MODE_ENABLED) != 0;
}

bool WorldState::GetCutMeshes() const
{
    return GetBlockValue<uint8_t>(StateBlock::CUT_MESHES) != 0;
}

} // namespace StateSync

namespace StateSync
{

uint8_t WorldState::GetMVDSource() const
{
    return GetBlockValue<uint8_t>(StateBlock::MVD_SOURCE);
}

void WorldState::SetMVDSource(uint8_t source)
{
    // The field is one byte at 7511 with MVD_TRANSFORMATION right behind it at 7512, so a wider
    // argument type would damage the matrix.
    SetBlockValue(StateBlock::MVD_SOURCE, source);
}

glm::mat4 WorldState::GetMVDTransform() const
{
    return GetBlockValue<glm::mat4>(StateBlock::MVD_TRANSFORMATION);
}

void WorldState::SetMVDTransform(const glm::mat4& transform)
{
    SetBlockValue(StateBlock::MVD_TRANSFORMATION, transform);
}

glm::ivec4 WorldState::GetMVDAxisIndex() const
{
    // Unlike GetColorMatrix, this answers zeros when there is no block, and Reset leaves the field
    // at zero as well.
    return GetBlockValue<glm::ivec4>(StateBlock::MVD_AXIS_INDEX);
}

void WorldState::SetMVDAxisIndex(const glm::ivec4& axes)
{
    SetBlockValue(StateBlock::MVD_AXIS_INDEX, axes);
}

} // namespace StateSync
