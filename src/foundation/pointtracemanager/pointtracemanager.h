#pragma once
// PointTraceManager keeps a project's point traces: exactly seven, one per colour "Red" to
// "Violet" (colour ids 0 to 6), each a map from frame index to a key position. Between key
// frames a trace's position is interpolated. The point tracer tool and the front end insert
// and erase key points and ask for positions; the project draws the traces every frame
// (Update); the project-metadata layer builds a private manager (InjectDB, one export or
// import, destruction) for the trace files.
//
// Units. Memory holds working positions (project voxels times the stored "voxelSize", default
// (1, 1, 1)); the store holds stored units (working divided by the voxel size).
// Store: "<experiment>::tracking::<name>" per trace (docs/annotation-series.md); the older
// "traces::" family (working units) is migrated by InjectDB.
// Edits are written at once unless "demoMode" is on or no store was given; traces are not
// shared with other users. Colour ids outside 0 to 6 (negative ones too) are ignored by the
// edits and answered with (false, 0) by the queries.
//
// Files. DumpCSV/DumpJSON write the seven traces in a coordinate frame and report whether the
// whole file was written. IngestCSV/IngestJSON read the whole file first and replace every
// stored trace in one batch only when it all parsed; a refused file leaves the store as it
// was. Imports change the store only: the caller injects it again to see them.
//
// Thread safety: none; every call comes from the engine thread (or the metadata layer's).

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include <glm/vec3.hpp>

#include "projectfileio/dbaccessor.h"
#include "sbframework/sbserialisefields.h"

class BaseProject;
class GeometryRenderer;
namespace ProjectIO
{
class CoordinateFrame;
}

class PointTraceManager
{
public:
    struct Trace
    {
        using PointMap = std::map<uint32_t, glm::vec3>;
        std::string name;
        PointMap pointMap;
    };
    // What GetNearestPoint answers: frame -1 and colour 7 when there are no points.
    struct NearestPoint
    {
        int32_t frame = -1;
        int32_t color = 7;
        glm::vec3 position{0.0f};
    };
    using PositionAnswer = std::pair<bool, glm::vec3>;
    static constexpr int TRACE_COUNT = 7;

    PointTraceManager();

    // Migrates "traces::" records, then loads every "tracking::" record whose name is a trace
    // colour; traces without a record keep their points.
    void InjectDB(const ProjectIO::DBAccessor& db);
    bool HasDB() const { return m_hasDB; }

    // Sets (or replaces) the key point of the frame and stores the trace.
    void InsertPoint(int color, uint32_t frame, const glm::vec3& position);
    // Removes the key point of the frame, if any, and stores the trace either way.
    void ErasePoint(int color, uint32_t frame);
    // Empties every trace in memory; the store is not touched.
    void ClearAllTrace();

    // The key point of the frame, else the one of the nearest key below or above when the frame
    // lies outside the keys (true), else the linear interpolation between its neighbours (false).
    PositionAnswer GetPositionAtFrame(int color, uint32_t frame) const;
    // The key before the frame (see the tests for the exact rule at a key).
    PositionAnswer GetPositionLowerBoundAtFrame(int color, uint32_t frame) const;
    // The first key after the frame.
    PositionAnswer GetPositionUpperBoundAtFrame(int color, uint32_t frame) const;
    // The nearest key point of any trace and frame; the lower colour, then frame, wins a tie.
    NearestPoint GetNearestPoint(const glm::vec3& position) const;

    float GetDefaultPointRadius() const { return m_defaultPointRadius; }
    const std::array<Trace, TRACE_COUNT>& GetTraces() const { return m_traces; }
    bool GetShowPoints() const { return m_showPoints; }
    void SetShowPoints(bool show) { m_showPoints = show; }

    // Draws every trace: its key points, and with more than one frame the line through them and
    // a marker at the current frame's position.
    void Update(GeometryRenderer* renderer, BaseProject* project);
    int GetUpdateCount() const { return m_updateCount; }

    bool DumpCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame) const;
    bool DumpJSON(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame) const;
    bool IngestCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    bool IngestJSON(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);

    // RGB of a colour id: the seven trace colours, (0, 0, 0) for "Eraser" and any other id.
    glm::ivec3 GetColorByID(int id) const;
    // "Red" ... "Violet", "Eraser" for 7, "Error" otherwise.
    static std::string GetColorNameByID(int id);
    // The id of a colour name ("Red" 0 ... "Violet" 6, "Eraser" 7; exact case); -1 otherwise.
    static int GetIDNameByColor(const std::string& name);

private:
    bool CanWrite() const;
    glm::vec3 VoxelSize() const;
    void Store(const Trace& trace);
    // Replaces every stored trace by these (already in stored units), in one batch.
    bool ReplaceStored(const std::map<std::string, Trace::PointMap>& traces);

    bool m_showPoints = true;
    std::array<Trace, TRACE_COUNT> m_traces;
    float m_defaultPointRadius = 0.001f;
    ProjectIO::DBAccessor m_db;
    bool m_hasDB = false;
    int m_updateCount = 0;
};

namespace SB
{

namespace Detail
{
template <> struct EncodedMinBytes<PointTraceManager::Trace> : std::integral_constant<uint64_t, 8>
{
};
} // namespace Detail

// The name (int32 length and bytes), an int32 count, per point the uint32 frame and x, y, z.
inline void Serialise(FileHandle file, const PointTraceManager::Trace& t)
{
    SerialiseFields(file, t.name, t.pointMap);
}

// A count that the bytes left cannot hold is refused and leaves the points unchanged.
inline void Deserialise(FileHandle file, PointTraceManager::Trace& t)
{
    DeserialiseFields(file, t.name, t.pointMap);
}

} // namespace SB
