#pragma once
// WhiteboardStroke is one segment drawn on the tablet's whiteboard; the shared world state
// carries the segments drawn since the room's last snapshot to every user.
//
// Thread safety: a plain value.

#include <cstdint>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbserialise.h"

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
template <> struct EncodedMinBytes<WhiteboardStroke>
{
    static constexpr uint64_t value = 36;
};
} // namespace Detail

inline void Serialise(FileHandle file, const WhiteboardStroke& stroke)
{
    for (int i = 0; i < 2; ++i)
        Serialise(file, int32_t(stroke.start[i]));
    for (int i = 0; i < 2; ++i)
        Serialise(file, int32_t(stroke.end[i]));
    Serialise(file, stroke.color);
    Serialise(file, stroke.radius);
}

// A value too short for the record is reported ("IO Error"); fields not read keep their values.
inline void Deserialise(FileHandle file, WhiteboardStroke& stroke)
{
    for (int i = 0; i < 2; ++i)
        Deserialise(file, stroke.start[i]);
    for (int i = 0; i < 2; ++i)
        Deserialise(file, stroke.end[i]);
    Deserialise(file, stroke.color);
    Deserialise(file, stroke.radius);
}

} // namespace SB
