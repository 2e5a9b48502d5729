#pragma once
// DrawingManager keeps the freehand strokes of the room: one slot of strokes per user slot
// of a session (outside a room the local user's strokes are in slot 0), an undo history of
// the local strokes, the drawing tool's per-hand settings (palette colour, brush type,
// counting colour) and, per frame, the vertex and index lists of every stroke in world
// coordinates, drawn with the lit brush program ("FlatLitBrush.vs/.gs/.fs") as line strips
// with adjacency. Strokes live in memory only; the peers' strokes arrive as single nodes in
// world-state section 27 (one latest node per user slot), which Update applies while the
// client is connected or a narration plays. It is the Core's, one for the whole run.
//
// Thread safety: none; engine thread. DrawingNode is a plain value.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "sbframework/sbserialisefields.h"

class Core;

namespace SB
{
class Camera;
class Shader;
class Texture;
} // namespace SB

class DrawingManager
{
public:
    // One event of a stroke, 50 bytes serialised (no padding): position, normal, colour
    // (0 to 255 per channel), width (float32 each), strokeId (uint16), action (1 add a point,
    // 2 erase, 3 clear the sender's strokes) and brushMode (int32 each).
    struct DrawingNode
    {
        glm::vec3 position = glm::vec3(0.0f);
        glm::vec3 normal = glm::vec3(0.0f);
        glm::vec3 color = glm::vec3(0.0f);
        float width = 0.0f;
        uint16_t strokeId = 0;
        int32_t action = 0;
        int32_t brushMode = 0;
    };
    // One vertex of the brush program, 32 bytes: world position, width, world normal, colour.
    struct StrokeVertex
    {
        glm::vec3 position;
        float width;
        glm::vec3 normal;
        uint8_t color[4];
    };
    using Stroke = std::vector<DrawingNode>;
    static constexpr int32_t ACTION_ADD = 1;
    static constexpr int32_t ACTION_ERASE = 2;
    static constexpr int32_t ACTION_CLEAR = 3;
    static constexpr int USER_SLOT_COUNT = 32;
    static constexpr int PALETTE_SIZE = 8;

    // core (may be null) reaches the client, the narration player, the world state and the
    // current project. With the GL entry points loaded it takes the brush program from the
    // shader cache and makes the eight 1 x 1 palette textures.
    explicit DrawingManager(Core* core = nullptr);
    ~DrawingManager();
    DrawingManager(const DrawingManager&) = delete;
    DrawingManager& operator=(const DrawingManager&) = delete;

    // Per frame, after the tools: applies the peers' nodes and rebuilds the frame buffers.
    void Update();
    // Draws the frame's strokes for one view (identity model matrix).
    void Draw(SB::Camera* camera);
    void DrawStrokes(SB::Camera* camera, const glm::mat4& model);
    // Empties the frame buffers (once per frame, after every view is drawn).
    void ResetFrame();

    // Appends a copy to the user's slot while connected, else to slot 0.
    void AppendStroke(const Stroke& stroke);
    // The local user's strokes: slot 0 without a user id, else the user's slot.
    std::vector<Stroke>& GetUserStrokes();
    // The strokes of a slot; null outside 0..31.
    std::vector<Stroke>* GetSlotStrokes(int slot);
    const std::vector<Stroke>& GetHistory() const { return m_history; }
    // Undo and redo work on the local user's slot (the slot AppendStroke fills).
    void Undo();
    void Redo();
    // Outside a room: the local strokes become the history and every slot is emptied; in a
    // room the user's slot is emptied and the peers are told to clear it.
    void ClearStrokes();

    // The local user's in-progress stroke (world coordinates, drawn width).
    void AddStrokePoint(const glm::vec3& position, float width, const glm::ivec3& colour, const glm::vec3& normal);
    void FinishStroke();
    void AddFrameStrokeMode(int mode);

    // Per-hand settings (true: the first hand).
    int GetPaletteIndex(bool hand) const { return m_paletteIndex[Hand(hand)]; }
    void SetPaletteIndex(int value, bool hand) { m_paletteIndex[Hand(hand)] = value; }
    // 0 past the end, 7 below 0.
    void StepPaletteIndex(int value, bool hand);
    glm::ivec3 GetHandColor(bool hand) const;
    std::shared_ptr<SB::Texture> GetHandTexture(bool hand) const;
    int GetBrushType(bool hand) const { return m_brushType[Hand(hand)]; }
    void SetBrushType(int value, bool hand) { m_brushType[Hand(hand)] = value; }
    int GetCountColor(bool hand) const { return m_countColor[Hand(hand)]; }
    void SetCountColor(int value, bool hand) { m_countColor[Hand(hand)] = value; }
    uint16_t GetFlags() const { return m_menuMarkers; }
    void SetFlags(uint16_t flags) { m_menuMarkers = flags; }
    static const std::array<glm::ivec3, PALETTE_SIZE>& GetPalette();

    // The frame buffers.
    const std::vector<std::vector<StrokeVertex>>& GetFrameVertices() const { return m_frameVertices; }
    const std::vector<std::vector<uint32_t>>& GetFrameIndices() const { return m_frameIndices; }
    const std::vector<int32_t>& GetFrameBrushModes() const { return m_frameBrushModes; }
    int32_t GetFrameStrokeCount() const { return m_frameStrokeCount; }
    SB::Shader* GetBrushProgram() const { return m_brushProgram; }

private:
    static size_t Hand(bool hand) { return hand ? 0 : 1; }
    int LocalSlot() const;
    void ApplySharedNodes();
    void RebuildFrame();

    Core* m_core;
    std::array<std::vector<Stroke>, USER_SLOT_COUNT> m_slots;
    std::vector<Stroke> m_history;
    std::array<DrawingNode, USER_SLOT_COUNT> m_lastNodes{};
    uint16_t m_menuMarkers = 0;
    std::array<int32_t, 2> m_paletteIndex{0, 0};
    std::vector<std::vector<StrokeVertex>> m_frameVertices;
    std::vector<std::vector<uint32_t>> m_frameIndices;
    std::vector<int32_t> m_frameBrushModes;
    int32_t m_frameStrokeCount = 0;
    SB::Shader* m_brushProgram = nullptr;
    std::array<std::shared_ptr<SB::Texture>, PALETTE_SIZE> m_paletteTextures;
    std::array<int32_t, 2> m_brushType{0, 0};
    std::array<int32_t, 2> m_countColor{0, 0};
};

namespace SB
{

namespace Detail
{
template <> struct EncodedMinBytes<DrawingManager::DrawingNode> : std::integral_constant<uint64_t, 50>
{
};
} // namespace Detail

inline void Serialise(FileHandle file, const DrawingManager::DrawingNode& n)
{
    SerialiseFields(file, n.position, n.normal, n.color, n.width, n.strokeId, n.action, n.brushMode);
}

inline void Deserialise(FileHandle file, DrawingManager::DrawingNode& n)
{
    DeserialiseFields(file, n.position, n.normal, n.color, n.width, n.strokeId, n.action, n.brushMode);
}

} // namespace SB
