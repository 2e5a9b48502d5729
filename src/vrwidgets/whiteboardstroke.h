#pragma once
// WhiteboardStroke is one segment drawn on the tablet's whiteboard; the shared world state
// carries the segments drawn since the room's last snapshot to every user.
//
// Thread safety: a plain value.

#include <cstdint>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbserialisefields.h"

// 36 bytes serialised: start and end pixel (two int32 each), colour (four int32, 0 to 255)
// and radius (float32).
struct WhiteboardStroke
{
    glm::ivec2 start = glm::ivec2(0);
    glm::ivec2 end = glm::ivec2(0);
    glm::ivec4 color = glm::ivec4(0);
    float radius = 0.0f;
};

namespace SB
{

namespace Detail
{
template <> struct EncodedMinBytes<WhiteboardStroke> : std::integral_constant<uint64_t, 36>
{
};
} // namespace Detail

inline void Serialise(FileHandle file, const WhiteboardStroke& s)
{
    SerialiseFields(file, s.start.x, s.start.y, s.end.x, s.end.y, s.color, s.radius);
}

inline void Deserialise(FileHandle file, WhiteboardStroke& s)
{
    DeserialiseFields(file, s.start.x, s.start.y, s.end.x, s.end.y, s.color, s.radius);
}

} // namespace SB
