#pragma once
// StateSync::WorldState is the scene state shared by the users of a room: every user's head
// and hand poses, the opened projects and their transformations, rendering choices,
// annotations, room settings, narration state, per-user names and colours, voice audio and
// one supplemental image. The session client applies received state items to it, the
// publishing operations write local changes into it, the room server keeps its own instances
// and the application's per-frame step reads it when GetChanged is set.
//
// It holds four parts:
// - the state block: 8044 bytes of fixed layout (offsets in StateBlock), written in place;
// - the audio block: 32 voice records of 2720 bytes (samples, padding, time) and 8 zero bytes;
// - the supplemental image: a name and an in-memory file, or an empty handle;
// - the section table: 28 variable-length sections of serialised values (Section).
// Two stored forms: WriteStateBlock/ReadStateBlock (the versioned field sequence of the
// block) and Write/Read (the section table); docs/world-state.md gives both byte by byte.
//
// A constructed state has the section defaults but no state block or audio block: the owner
// calls Reset before use. Copies share the state block, the audio block and the image with
// their source (a field written through one is seen by the other) but own their sections;
// Clone makes a fully independent copy of block and sections.
//
// Reading sections, items and stored forms never trusts a count or length: each is checked
// against the bytes present; a section is read within its own bytes.
//
// Thread safety: none. An instance belongs to one thread at a time (the Core's to the engine
// thread, the room server's to its room thread).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbserialise.h"

namespace StateSync
{

class WorldState
{
public:
    static constexpr int USER_SLOT_COUNT = 32;
    static constexpr int SECTION_COUNT = 28;
    // The block version this engine writes and the highest it reads field by field.
    static constexpr int32_t CURRENT_VERSION = 27;

    // Byte offsets of the state block's fields (little-endian, packed).
    struct StateBlock
    {
        static constexpr uint32_t SIZE = 8044;
        static constexpr uint32_t ROOM_TICK = 0;
        static constexpr uint32_t PROJECT_TRANSFORMATION = 4;
        static constexpr uint32_t ATTACHED_PROJECT_TRANSFORMATION = 68;
        static constexpr uint32_t USER_COUNT = 132;
        static constexpr uint32_t CUT_PLANES = 136;
        static constexpr uint32_t HEAD_TRANSFORMS = 296;
        static constexpr uint32_t FIRST_HAND_TRANSFORMS = 2344;
        static constexpr uint32_t SECOND_HAND_TRANSFORMS = 4392;
        static constexpr uint32_t SHADER_VARIANT = 6440;
        static constexpr uint32_t SHADER_RENDER_ID = 6444;
        static constexpr uint32_t COLOR_MATRIX = 6448;
        static constexpr uint32_t COLOR_PALETTE = 6464;
        static constexpr uint32_t ATTACHED_SHADER_VARIANT = 6468;
        static constexpr uint32_t ATTACHED_SHADER_RENDER_ID = 6472;
        static constexpr uint32_t ATTACHED_COLOR_MATRIX = 6476;
        static constexpr uint32_t ATTACHED_COLOR_PALETTE = 6492;
        static constexpr uint32_t COUNTING_POINT_UNIQUE_ID = 6496;
        static constexpr uint32_t ROI = 6500;
        static constexpr uint32_t ROTATION_COUNT = 6524;
        static constexpr uint32_t ROTATION_DIRECTION = 6528;
        static constexpr uint32_t ROTATION_POINT = 6540;
        static constexpr uint32_t VERSION = 6552;
        static constexpr uint32_t MESH_TRANSFORMATION = 6556;
        static constexpr uint32_t ATTACHED_MESH_TRANSFORMATION = 6620;
        static constexpr uint32_t USER_COLORS = 6684;
        static constexpr uint32_t SHOULD_CLEAR_WHITEBOARD = 6812;
        static constexpr uint32_t ARE_MENUS_OPEN = 6813;
        static constexpr uint32_t SURFACE_GLOBAL_OPACITY = 6817;
        static constexpr uint32_t USER_EMOTIONS = 6821;
        static constexpr uint32_t CONFETTI = 6853; // 32 x {f64 time, bool, 7 padding bytes}
        static constexpr uint32_t IS_ROOM_ON = 7365;
        static constexpr uint32_t SKYBOX_ID = 7366;
        static constexpr uint32_t NARRATION_STATE = 7370;
        static constexpr uint32_t INACTIVE_USERS = 7371;
        static constexpr uint32_t MUTED_USERS = 7403;
        static constexpr uint32_t PARTY_MODE = 7407;
        static constexpr uint32_t ROI_LOCKED = 7415;
        static constexpr uint32_t NARRATION_MENU_STATE = 7416;
        static constexpr uint32_t NARRATION_MENU_TRANSFORM = 7418;
        static constexpr uint32_t NARRATION_VIEWER_POSITION = 7482;
        static constexpr uint32_t NARRATION_VIEWER_LOOK_DIRECTION = 7494;
        static constexpr uint32_t ROOM_BRIGHTNESS = 7506;
        static constexpr uint32_t USE_AUTO_BRIGHTNESS = 7510;
        static constexpr uint32_t MVD_SOURCE = 7511;
        static constexpr uint32_t MVD_TRANSFORMATION = 7512;
        static constexpr uint32_t MVD_AXIS_INDEX = 7576;
        static constexpr uint32_t ARE_LEFT_RADIAL_MENUS_OPEN = 7592;
        static constexpr uint32_t ARE_RIGHT_RADIAL_MENUS_OPEN = 7596;
        static constexpr uint32_t OVERLAP_MASKS = 7600;
        static constexpr uint32_t IS_SHOWING_MASKS = 7601;
        static constexpr uint32_t CUT_MESHES = 7605;
        static constexpr uint32_t MESH_CUT_DISTANCE = 7606;
        static constexpr uint32_t TIMEPOINT_ID = 7610;
        static constexpr uint32_t ATTACHED_TIMEPOINT_ID = 7614;
        static constexpr uint32_t IS_MOVIE_PLAYING = 7618;
        static constexpr uint32_t IS_ATTACHED_MOVIE_PLAYING = 7619;
        static constexpr uint32_t FRAME_HZ = 7620;
        static constexpr uint32_t ATTACHED_FRAME_HZ = 7621;
        static constexpr uint32_t MULTI_TRACKING_HASH = 7622; // 64 hexadecimal characters and a 0
        static constexpr uint32_t FURNITURE_SETTING_ID = 7687;
        static constexpr uint32_t CHAIR_COUNT = 7688;
        static constexpr uint32_t USER_AVATAR_VERSIONS = 7689;
        static constexpr uint32_t IS_MIRROR_MODE_ENABLED = 7721;
        static constexpr uint32_t USER_AUDIO_BUFFER_MEANS = 7722;
        static constexpr uint32_t RAY_CASTER_TRANSFORM = 7850;
        static constexpr uint32_t IS_RAY_CASTER_SAVED = 7914;
        static constexpr uint32_t DRONE_CAMERA_TRANSFORM = 7915;
        static constexpr uint32_t LEFT_RADIAL_MENU_SELECTION = 7979;
        static constexpr uint32_t RIGHT_RADIAL_MENU_SELECTION = 8011;
        static constexpr uint32_t SPIN_DATA = 8043;
    };

    // The voice record of one user slot: 1354 int16 samples as received, 4 padding bytes, the
    // f64 capture time.
    static constexpr uint32_t AUDIO_SAMPLE_BYTES = 2708;
    static constexpr uint32_t AUDIO_TIME_OFFSET = 2712;
    static constexpr uint32_t AUDIO_RECORD_SIZE = 2720;
    static constexpr uint32_t AUDIO_BLOCK_SIZE = 32 * AUDIO_RECORD_SIZE + 8;

    // The sections and their value types.
    enum Section
    {
        SECTION_OPENED_PROJECT = 0,           // string
        SECTION_ATTACHED_PROJECT = 1,         // string
        SECTION_SHADER_UNIFORMS = 2,          // string
        SECTION_ATTACHED_SHADER_UNIFORMS = 3, // string
        SECTION_FIRST_TOOL_NAMES = 4,         // list of 32 strings
        SECTION_SECOND_TOOL_NAMES = 5,        // list of 32 strings
        SECTION_USER_GEOMETRY = 6,            // list of 32 strings
        SECTION_COUNTING_POINTS = 7,          // list of CountingPointManager::ColorPoint
        SECTION_COUNTING_POINT_COLOR_MAP = 8, // map int32 to int32
        SECTION_ARROWS = 9,                   // list of DecoratorToolManager::Arrow
        SECTION_BOXES = 10,                   // list of DecoratorToolManager::Box
        SECTION_USER_NAMES = 11,              // list of 32 strings
        SECTION_USER_AFFILIATIONS = 12,       // list of 32 strings
        SECTION_WHITEBOARD_STROKES = 13,      // list of WhiteboardStroke
        SECTION_ANGLE_MEASUREMENTS = 14,      // list of MeasuringToolManager::AngleAnchor
        SECTION_LENGTH_MEASUREMENTS = 15,     // list of lists of MeasuringToolManager::Anchor
        SECTION_SURFACE_TAG_OPACITIES = 16,   // map string to float
        SECTION_MASK_STROKES = 17,            // list of MaskStroke
        SECTION_TRANSFER_FUNCTION_COLORS = 18,  // list of TransferFunctionColor
        SECTION_TRANSFER_FUNCTION_OPACITY = 19, // list of TransferFunctionOpacity
        SECTION_INDEPENDENT_MESH_TRANSFORMS = 20, // map string to mat4
        SECTION_PALETTE_HASH = 21,                // string
        SECTION_PALETTE_RASTER = 22,              // Raster
        SECTION_ATTACHED_PALETTE_RASTER = 23,     // Raster
        SECTION_ATTACHED_PALETTE_HASH = 24,       // string
        SECTION_MULTI_TRACKING_SERIES = 25,       // map int32 to OnionTrackingManager::OnionPointSeries
        SECTION_USER_AVATAR_URLS = 26,            // list of 32 strings
        SECTION_DRAWING_POINTS = 27,              // list of 32 DrawingManager::DrawingNode
    };

    // The 28 sections, back to back in one growable in-memory buffer. Section i (i < 27)
    // occupies [offset i, offset i + 1); section 27 runs to the end of the buffer. The buffer
    // never shrinks, so bytes after section 27's value may be stale; every value is
    // self-delimiting. Copies (construction and assignment alike) own their bytes.
    class SectionTable
    {
    public:
        // Every section at its default (see Section; lists of 32 hold empty strings or
        // all-zero nodes, other lists and maps are empty, rasters the empty raster).
        SectionTable();
        SectionTable(const SectionTable& other);
        SectionTable(SectionTable&& other);
        SectionTable& operator=(const SectionTable& other);
        SectionTable& operator=(SectionTable&& other);

        // Replaces section index (0..27) with the bytes: the later sections move by the
        // change in size (section 27 is written in place; a shorter value leaves stale bytes
        // after it). Other indices are ignored.
        void SetSectionBytes(int index, const void* bytes, uint64_t size);
        // The section's bytes (for section 27 up to the end of the buffer); empty for an
        // index outside 0..27.
        std::string GetSectionBytes(int index) const;
        uint64_t GetSectionSize(int index) const;
        uint64_t GetOffset(int index) const;
        uint64_t GetBufferSize() const;

        // Serialises the value into section index.
        template <typename T> void SetSection(int index, const T& value);
        // Reads one value from section index, within the section's bytes. False, leaving the
        // value untouched, when the section is empty or the index out of range; a damaged
        // value is reported by the serialisation and read as far as it goes.
        template <typename T> bool GetSection(int index, T& value) const;

        // u64 28, the 28 u64 offsets, u64 buffer length L, the L buffer bytes.
        void Write(SB::FileHandle file) const;
        // Reads the form of Write at the stream's position. Refused, the table unchanged:
        // more than 28 sections (logs "Cannot read this WorldState, which is from a newer
        // version of Lumivox"; only the count is consumed), offsets that decrease or pass L,
        // an L beyond the bytes present, or a short stream. A stored table of fewer sections
        // gets the missing sections' defaults. Returns whether the table was read.
        bool Read(SB::FileHandle file);

    private:
        // A view of the section's bytes, positioned at its start; an empty handle when the
        // section is empty.
        SB::FileHandle View(int index) const;
        void CopyFrom(const SectionTable& other);

        uint64_t m_offsets[SECTION_COUNT];
        SB::FileHandle m_buffer;
    };

    // Section defaults, a constructed section table, no state block, audio block or image.
    WorldState();

    // Fresh content: the default state block, a zeroed audio block, default sections, no
    // supplemental image, not changed. Earlier copies keep the old block and audio.
    void Reset();
    // Raised when an item received from the room (or a key frame's or narration's state) was
    // applied, so that the managers take their shared lists over; Reset lowers it.
    bool GetIsUpdated() const { return m_isUpdated; }
    void SetIsUpdated(bool updated) { m_isUpdated = updated; }
    // An independent copy: a new block with the source's bytes and a copy of its sections;
    // audio block and image as after Reset; not changed.
    WorldState Clone() const;

    // Replaces the state block with a new file holding StateBlock::SIZE bytes from bytes;
    // copies made earlier keep the previous block. Nothing else changes (a state received from
    // a room needs no audio block of its own).
    void SetStateBlockBytes(const uint8_t* bytes);
    // The state block's bytes (StateBlock::SIZE of them), or null before Reset.
    uint8_t* GetStateBlock();
    const uint8_t* GetStateBlock() const;
    // The audio block's bytes (AUDIO_BLOCK_SIZE of them), or null before Reset.
    uint8_t* GetAudioBlock();
    const uint8_t* GetAudioBlock() const;
    // The block's version field.
    int32_t GetVersion() const;

    const std::string& GetSupplementalImageName() const { return m_supplementalImageName; }
    // The image's file, an empty handle when there is none.
    const SB::FileHandle& GetSupplementalImage() const { return m_supplementalImage; }
    // Replaces name and image; holders of the previous handle keep the previous file.
    void SetSupplementalImage(const std::string& name, const SB::FileHandle& image);

    SectionTable& GetSections() { return m_sections; }
    const SectionTable& GetSections() const { return m_sections; }
    template <typename T> void SetSection(int index, const T& value) { m_sections.SetSection(index, value); }
    template <typename T> bool GetSection(int index, T& value) const { return m_sections.GetSection(index, value); }

    bool GetChanged() const { return m_changed; }
    void SetChanged(bool changed) { m_changed = changed; }

    // While set, the projects take their transforms and project settings from this state (a
    // key frame applied, a narration's playback handed back); the application clears it after
    // the projects' update of a frame in which nothing captures or restores.
    // Not part of either stored form.
    bool m_isPlayingBack = false;

    // The versioned field sequence of the state block (7820 bytes at version 27), at the
    // stream's position; the version written is the block's own. False, writing nothing,
    // before Reset.
    bool WriteStateBlock(SB::FileHandle file) const;
    // Reads that sequence into the block, taking the version from the stream; groups newer
    // than that version keep their values; a version above 27 is read as far as 27 goes.
    // Stops at the first failed read (reported as "IO Error"), keeping what was read. False
    // before Reset or on a short stream.
    bool ReadStateBlock(SB::FileHandle file);
    // The section table's form (SectionTable::Write and Read).
    void Write(SB::FileHandle file) const { m_sections.Write(file); }
    bool Read(SB::FileHandle file) { return m_sections.Read(file); }

    // The user-geometry list (section 6). False, leaving texts empty, when the section is
    // empty; a damaged section yields what could be read (possibly fewer than 32 texts).
    bool GetUserGeometry(std::vector<std::string>& texts) const;
    // Replaces the whole section with the list (any length).
    void SetUserGeometry(const std::vector<std::string>& texts);
    // Stores the text of one slot 0 to 31, extending the list to 32 entries as needed.
    // Other slots are ignored.
    void SetUserGeometry(int slot, const std::string& text);
    // The section's serialised bytes (what is sent and recorded), and their replacement.
    std::string GetUserGeometrySection() const { return m_sections.GetSectionBytes(SECTION_USER_GEOMETRY); }
    void SetUserGeometrySection(const std::string& bytes)
    {
        m_sections.SetSectionBytes(SECTION_USER_GEOMETRY, bytes.data(), bytes.size());
    }

    // A growable unnamed in-memory file.
    static SB::FileHandle NewMemoryFile();
    // A read-only view of the bytes (which must outlive it).
    static SB::FileHandle ViewOf(const void* bytes, uint64_t size);

    // The render values (JSON text) of the opened and of the attached project, kept in their
    // sections; empty until written.
    std::string GetShaderUniforms() const;
    void SetShaderUniforms(const std::string& text);
    std::string GetAttachedShaderUniforms() const;
    void SetAttachedShaderUniforms(const std::string& text);
    // The active render variant of the main and of the attached project (state block fields);
    // -1 until shared.
    int32_t GetShaderVariant() const;
    void SetShaderVariant(int32_t variant);
    int32_t GetAttachedShaderVariant() const;
    void SetAttachedShaderVariant(int32_t variant);

    // A plain value of the state block at a StateBlock offset (a mat4, int, u16, byte...):
    // zero before Reset, and writing then does nothing. REQUIRES: offset + sizeof(T) <= SIZE.
    template <typename T> T GetBlockValue(uint32_t offset) const
    {
        T value{};
        if (const uint8_t* block = GetStateBlock())
            std::memcpy(&value, block + offset, sizeof(T));
        return value;
    }
    template <typename T> void SetBlockValue(uint32_t offset, const T& value)
    {
        if (uint8_t* block = GetStateBlock())
            std::memcpy(block + offset, &value, sizeof(T));
    }

    // The project items of the main project (attached false) or of the attached one (state
    // block fields). Before Reset the getters answer the "nothing shared" value (-1, the
    // all -1 vector, false, the zero matrix) and the setters do nothing.
    glm::mat4 GetProjectTransform(bool attached) const;
    void SetProjectTransform(bool attached, const glm::mat4& transform);
    int32_t GetShaderRenderID(bool attached) const;
    void SetShaderRenderID(bool attached, int32_t index);
    // Channel colour ids, channel 0 first (all -1: none shared).
    glm::ivec4 GetColorMatrix(bool attached) const;
    void SetColorMatrix(bool attached, const glm::ivec4& ids);
    // Built-in palette index (-1: none shared).
    int32_t GetColorPalette(bool attached) const;
    void SetColorPalette(bool attached, int32_t index);
    int32_t GetTimepointID(bool attached) const;
    void SetTimepointID(bool attached, int32_t frame);
    bool GetIsMoviePlaying(bool attached) const;
    void SetIsMoviePlaying(bool attached, bool playing);
    // Playback-rate index (one byte).
    uint8_t GetFrameHz(bool attached) const;
    void SetFrameHz(bool attached, uint8_t index);
    // The ten cut planes of the main project.
    std::vector<glm::vec4> GetCutPlanes() const;
    void SetCutPlanes(const std::vector<glm::vec4>& planes);
    bool GetIsMirrorModeEnabled() const;
    bool GetCutMeshes() const;
    // The shown multivariate plot (an MVD::DataSource: 0 none), its placement and its axis
    // mapping (the columns of x, y, z and colour).
    uint8_t GetMVDSource() const;
    void SetMVDSource(uint8_t source);
    glm::mat4 GetMVDTransform() const;
    void SetMVDTransform(const glm::mat4& transform);
    glm::ivec4 GetMVDAxisIndex() const;
    void SetMVDAxisIndex(const glm::ivec4& axes);

private:
    SB::FileHandle m_stateBlock;
    SB::FileHandle m_audioBlock;
    std::string m_supplementalImageName;
    SB::FileHandle m_supplementalImage;
    SectionTable m_sections;
    bool m_isUpdated = false;
    bool m_changed = false;
};

template <typename T> void WorldState::SectionTable::SetSection(int index, const T& value)
{
    SB::FileHandle scratch = NewMemoryFile();
    Serialise(scratch, value); // found by argument-dependent lookup in SB at instantiation
    SetSectionBytes(index, scratch.GetPointerConst(), scratch.GetSize());
}

template <typename T> bool WorldState::SectionTable::GetSection(int index, T& value) const
{
    SB::FileHandle view = View(index);
    if (!view.Valid())
        return false;
    Deserialise(view, value);
    return true;
}

} // namespace StateSync
