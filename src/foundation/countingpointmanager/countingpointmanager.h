#pragma once
// CountingPointManager keeps a project's counting points. For now it holds the record of one
// point as the shared world state and its items carry it; the manager's own operations join
// it here.
//
// Thread safety: ColorPoint is a plain value.

#include <cstdint>

#include <glm/vec3.hpp>

#include "sbframework/sbserialise.h"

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
template <> struct EncodedMinBytes<CountingPointManager::ColorPoint>
{
    static constexpr uint64_t value = 20;
};
} // namespace Detail

inline void Serialise(FileHandle file, const CountingPointManager::ColorPoint& point)
{
    Serialise(file, point.position);
    Serialise(file, point.color);
    Serialise(file, point.uniqueID);
}

// A value too short for the record is reported ("IO Error"); fields not read keep their values.
inline void Deserialise(FileHandle file, CountingPointManager::ColorPoint& point)
{
    Deserialise(file, point.position);
    Deserialise(file, point.color);
    Deserialise(file, point.uniqueID);
}

} // namespace SB
