#pragma once
// OnionTrackingManager follows structures over time as point series: one position per frame
// of a time series. For now it holds the shared part of a series as the world state and its
// items carry it, and the calls its project makes (engine, store, per-frame update), which
// neither load nor draw anything yet; the grab handle and the manager's own operations join
// it here.
//
// Thread safety: OnionPointSeries is a plain value; the manager runs on the engine thread.

#include <cstdint>
#include <map>

#include <glm/vec3.hpp>

#include "sbframework/sbserialisefields.h"

class BaseProject;
class Core;
class GeometryRenderer;
class LabelTextureFactory;
namespace ProjectIO
{
class DBAccessor;
}

class OnionTrackingManager
{
public:
    void InjectCore(Core* core) { m_core = core; }
    Core* GetCore() const { return m_core; }
    // The project's store; the stored series are not read yet.
    void InjectDB(const ProjectIO::DBAccessor&) { m_hasDB = true; }
    bool HasDB() const { return m_hasDB; }
    // Per-frame drawing of the series and their trails; nothing is drawn yet.
    void Update(BaseProject*, GeometryRenderer*, LabelTextureFactory*) { ++m_updateCount; }
    int GetUpdateCount() const { return m_updateCount; }

    // One series: its colour (red, green, blue, 0 to 255) and its position per frame index,
    // ascending by frame. Serialised as the three colour values (int32 each), an int32 count
    // and per frame the int32 frame index and the position (three float32).
    struct OnionPointSeries
    {
        std::map<int32_t, glm::vec3> m_framePositions;
        glm::ivec3 m_color = glm::ivec3(0);
    };

private:
    Core* m_core = nullptr;
    bool m_hasDB = false;
    int m_updateCount = 0;

public:
    // --- Least form until the tracking series are kept: publishes the series and their hash
    // to the peers (none are kept yet, so nothing goes out). Narration recording calls it.
    void UpdateWorldState() {}
};

namespace SB
{

namespace Detail
{
template <> struct EncodedMinBytes<OnionTrackingManager::OnionPointSeries> : std::integral_constant<uint64_t, 16>
{
};
} // namespace Detail

inline void Serialise(FileHandle file, const OnionTrackingManager::OnionPointSeries& s)
{
    SerialiseFields(file, s.m_color.x, s.m_color.y, s.m_color.z, s.m_framePositions);
}

// A frame count that the bytes left cannot hold is refused and leaves the positions unchanged.
inline void Deserialise(FileHandle file, OnionTrackingManager::OnionPointSeries& s)
{
    DeserialiseFields(file, s.m_color.x, s.m_color.y, s.m_color.z, s.m_framePositions);
}

} // namespace SB
