#pragma once
// MeshReviewPointManager keeps a project's mesh review grades and markers. For now it holds
// the calls its project makes: the review table is not read and no marker is drawn yet.
//
// Thread safety: engine thread only.

class BaseProject;
class GeometryRenderer;
class RoomManager;
namespace ProjectIO
{
class DBAccessor;
}

class MeshReviewPointManager
{
public:
    // The project's store, whose review table the update reads later.
    void InjectDB(const ProjectIO::DBAccessor&) { m_hasDB = true; }
    bool HasDB() const { return m_hasDB; }
    // Per-frame drawing of the current mesh's review markers.
    void Update(GeometryRenderer*, RoomManager*, BaseProject*) { ++m_updateCount; }
    int GetUpdateCount() const { return m_updateCount; }

private:
    bool m_hasDB = false;
    int m_updateCount = 0;
};
