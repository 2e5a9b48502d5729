#pragma once
// CountingPointManager keeps a project's counting points. For now it holds the record of one
// point as the shared world state and its items carry it, and the calls its project makes
// (engine, store, per-frame update, visibility), which neither load nor draw anything yet.
//
// Thread safety: ColorPoint is a plain value; the manager runs on the engine thread.

#include <cstdint>

#include <glm/vec3.hpp>

#include "sbframework/sbserialisefields.h"

class BaseProject;
class Core;
class GeometryRenderer;
class RoomManager;
namespace ProjectIO
{
class DBAccessor;
}

class CountingPointManager
{
public:
    // Attaches the manager to the engine; until then it draws and shares nothing.
    void InjectCore(Core* core) { m_core = core; }
    Core* GetCore() const { return m_core; }
    // The project's store; the stored points are not read yet.
    void InjectDB(const ProjectIO::DBAccessor&) { m_hasDB = true; }
    bool HasDB() const { return m_hasDB; }
    // Per-frame drawing of the points into the renderer; nothing is drawn yet.
    void Update(float, GeometryRenderer*, RoomManager*, BaseProject*) { ++m_updateCount; }
    int GetUpdateCount() const { return m_updateCount; }
    // 1 while proofreading; there is no proofreading yet.
    int GetState() const { return 0; }
    bool GetShowCount() const { return m_showCount; }
    void SetShowCount(bool show, bool, bool) { m_showCount = show; }
    bool GetDrawTempPoints() const { return false; }
    // The two menus that show the points rebuild when their flag is set.
    void SetAreMenusDirty(bool first, bool second)
    {
        m_menusDirty[0] = first;
        m_menusDirty[1] = second;
    }
    bool GetAreMenusDirty(int i) const { return m_menusDirty[i & 1]; }

    // One counting point, 20 bytes serialised: x, y, z (float32), color, uniqueID (int32).
    struct ColorPoint
    {
        glm::vec3 position = glm::vec3(0.0f);
        int32_t color = 0;
        int32_t uniqueID = 0;
    };

private:
    Core* m_core = nullptr;
    bool m_hasDB = false;
    bool m_showCount = true;
    int m_updateCount = 0;
    bool m_menusDirty[2] = {false, false};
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
