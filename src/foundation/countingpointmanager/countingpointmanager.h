#pragma once
// CountingPointManager keeps a project's counting points. For now it holds the record of one
// point as the shared world state and its items carry it; the manager's own operations join
// it here.
//
// Thread safety: ColorPoint is a plain value.

#include <cstdint>

#include <glm/vec3.hpp>

#include "sbframework/sbserialisefields.h"

class CountingPointManager
{
public:
    // One counting point, 20 bytes serialised: x, y, z (float32), color, uniqueID (int32).
    struct ColorPoint
    {
        glm::vec3 position = glm::vec3(0.0f);
        int32_t color = 0;
        int32_t uniqueID = 0;
    };
};

namespace SB
{

namespace Detail
{
template <> struct EncodedMinBytes<CountingPointManager::ColorPoint> : std::integral_constant<uint64_t, 20>
{
};
} // namespace Detail

inline void Serialise(FileHandle file, const CountingPointManager::ColorPoint& p)
{
    SerialiseFields(file, p.position, p.color, p.uniqueID);
}

inline void Deserialise(FileHandle file, CountingPointManager::ColorPoint& p)
{
    DeserialiseFields(file, p.position, p.color, p.uniqueID);
}

} // namespace SB
