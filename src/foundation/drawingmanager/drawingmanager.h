#pragma once
// DrawingManager keeps the freehand strokes drawn in the room: the local user's and, per user
// slot of the session, the strokes the peers drew. It is the Core's, shared by the projects.
// So far it holds the strokes and aligns them with the session when a project opens; drawing
// and editing strokes join it with the drawing tool.
//
// Thread safety: none; engine thread. DrawingNode is a plain value.

#include <array>
#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "sbframework/sbserialisefields.h"

class MultiplayerClient;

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
    static constexpr int32_t ACTION_ADD = 1;
    static constexpr int32_t ACTION_ERASE = 2;
    static constexpr int32_t ACTION_CLEAR = 3;
    static constexpr int USER_SLOT_COUNT = 32;

    // Aligns the strokes with the session. Without a user id (no client, or its id is -1) the
    // strokes of slot 0 become the local strokes and every slot is emptied; otherwise the
    // local user's slot is emptied and the peers are told to clear that user's strokes.
    void SyncLocalStrokes(MultiplayerClient* client);

    std::vector<DrawingNode>& GetLocalStrokes() { return m_localStrokes; }
    // The strokes of a user slot; slots outside 0..31 have none.
    std::vector<DrawingNode>* GetUserStrokes(int slot);

private:
    std::vector<DrawingNode> m_localStrokes;
    std::array<std::vector<DrawingNode>, USER_SLOT_COUNT> m_userStrokes;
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
