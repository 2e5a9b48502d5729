#pragma once
// DrawingManager keeps the freehand strokes drawn into a project. For now it holds the record
// of one stroke event as the shared world state and its items carry it; the manager's own
// operations join it here.
//
// Thread safety: DrawingNode is a plain value.

#include <cstdint>

#include <glm/vec3.hpp>

#include "sbframework/sbserialisefields.h"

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
