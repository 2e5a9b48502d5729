#pragma once
// PointTraceManager keeps a project's point traces: one per colour, each following a point
// across the frames of a time series. For now it holds the calls its project makes (store,
// per-frame update, visibility), which neither load nor draw anything yet.
//
// Thread safety: none; engine thread.

class BaseProject;
class GeometryRenderer;
namespace ProjectIO
{
class DBAccessor;
}

class PointTraceManager
{
public:
    // The project's store; the stored traces are not read yet.
    void InjectDB(const ProjectIO::DBAccessor&) { m_hasDB = true; }
    bool HasDB() const { return m_hasDB; }
    // Per-frame drawing of the traces up to the current frame; nothing is drawn yet.
    void Update(GeometryRenderer*, BaseProject*) { ++m_updateCount; }
    int GetUpdateCount() const { return m_updateCount; }
    bool GetShowPoints() const { return m_showPoints; }
    void SetShowPoints(bool show) { m_showPoints = show; }

private:
    bool m_hasDB = false;
    bool m_showPoints = true;
    int m_updateCount = 0;
};
