#pragma once
// CountProofreader runs a proofreading session over a project's counting points (sample
// regions and their statistics). For now it holds the calls its project makes: the session
// is not read from the store and nothing is drawn yet.
//
// Thread safety: engine thread only.

class BaseProject;
class GeometryRenderer;
class RoomManager;
namespace ProjectIO
{
class DBAccessor;
}

class CountProofreader
{
public:
    // The project's store, whose saved session is read from here later.
    void LoadSession(const ProjectIO::DBAccessor&) { m_hasDB = true; }
    bool HasDB() const { return m_hasDB; }
    // Per-frame drawing of the regions and the statistics panel while proofreading.
    void UpdateStatistics(float, GeometryRenderer*, RoomManager*, BaseProject*) { ++m_updateCount; }
    int GetUpdateCount() const { return m_updateCount; }
    // Ends any pass and forgets its regions (the region box changed); nothing to forget yet.
    void Reset() { ++m_resetCount; }
    int GetResetCount() const { return m_resetCount; }

private:
    bool m_hasDB = false;
    int m_updateCount = 0;
    int m_resetCount = 0;
};
