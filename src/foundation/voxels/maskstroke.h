#pragma once
// MaskStroke is one mask painting operation: the painting tool makes it, the shared world
// state carries the pending ones to every user, and the volume renderer queues it.
//
// Thread safety: a plain value.

#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbserialisefields.h"

// 84 bytes serialised: the brush position x, y, z and size (float32 each), the flags word
// (the mask id in its low 16 bits, the rest the tool's), and the brush matrix (16 float32,
// column by column).
struct MaskStroke
{
    glm::vec4 positionAndSize = glm::vec4(0.0f);
    uint32_t flags = 0;
    glm::mat4 matrix = glm::mat4(0.0f);
};

namespace SB
{

namespace Detail
{
template <> struct EncodedMinBytes<MaskStroke> : std::integral_constant<uint64_t, 84>
{
};
} // namespace Detail

inline void Serialise(FileHandle file, const MaskStroke& s)
{
    SerialiseFields(file, s.positionAndSize, s.flags, s.matrix);
}

inline void Deserialise(FileHandle file, MaskStroke& s)
{
    DeserialiseFields(file, s.positionAndSize, s.flags, s.matrix);
}

} // namespace SB
