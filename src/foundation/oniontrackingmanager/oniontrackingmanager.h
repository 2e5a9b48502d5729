#pragma once
// OnionTrackingManager follows structures over time as point series: one position per frame
// of a time series. For now it holds the shared part of a series as the world state and its
// items carry it; the grab handle and the manager's own operations join it here.
//
// Thread safety: OnionPointSeries is a plain value.

#include <cstdint>
#include <map>

#include <glm/vec3.hpp>

#include "sbframework/sbserialise.h"

class OnionTrackingManager
{
public:
    // One series: its colour (red, green, blue, 0 to 255) and its position per frame index,
    // ascending by frame. Serialised as the three colour values (int32 each), an int32 count
    // and per frame the int32 frame index and the position (three float32).
    struct OnionPointSeries
    {
        std::map<int32_t, glm::vec3> m_framePositions;
        glm::ivec3 m_color = glm::ivec3(0);
    };
};

namespace SB
{

namespace Detail
{
template <> struct EncodedMinBytes<OnionTrackingManager::OnionPointSeries>
{
    static constexpr uint64_t value = 16;
};
} // namespace Detail

inline void Serialise(FileHandle file, const OnionTrackingManager::OnionPointSeries& series)
{
    for (int i = 0; i < 3; ++i)
        Serialise(file, int32_t(series.m_color[i]));
    Serialise(file, series.m_framePositions);
}

// A value too short for the record is reported ("IO Error"); a frame count that the bytes
// left cannot hold is refused and leaves the positions unchanged.
inline void Deserialise(FileHandle file, OnionTrackingManager::OnionPointSeries& series)
{
    for (int i = 0; i < 3; ++i)
        Deserialise(file, series.m_color[i]);
    Deserialise(file, series.m_framePositions);
}

} // namespace SB
