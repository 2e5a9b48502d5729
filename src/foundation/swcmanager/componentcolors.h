#pragma once
// The component palette: 231 clearly distinct colours for things told apart by an index (the
// components of a skeleton, meshes, the masks of the mask statistics, measurements). Entry 0
// is white. Every accessor wraps the index by the palette's length, the index read as its
// 64-bit two's-complement value taken unsigned, so a negative index never fails (-1 gives
// entry 15).
//
// Thread safety: a constant table; any thread.

#include <cstdint>
#include <string>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

// Channels as floats 0..255.
glm::vec3 GetComponentColor(int index);
// Channels as floats 0..255 and alpha 255.
glm::vec4 GetComponentColorRGBA(int index);
glm::ivec3 GetComponentColorRGB8(int index);
glm::ivec4 GetComponentColorRGBA8(int index);
// "rrggbbff" in lower-case hexadecimal (wrapping like the others).
std::string GetComponentColorHex(int index);
