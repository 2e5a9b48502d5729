#pragma once
// OnionTrackingManager follows objects through the frames of a time series as point series:
// one position per frame and a colour per series, numbered from 1. While the volume plays,
// each series shows the point of the current frame (dimmed where the frame has none), a faint
// line from its previous point, optionally a trail through all earlier points and its number.
// Each series has a grab handle (an InteractivePoint in the manager's own ObjectScene, layer
// "Default") through which the onion tool moves the point of the current frame.
//
// Life cycle. The project builds one, gives it the Core (InjectCore, before any edit or
// Update), the project's store when it opens (InjectDB) and calls Update every frame. The
// project-metadata layer builds private ones without a Core for one DumpCSV or IngestCSV.
//
// Units. Memory, drawing, the shared world state and peers use working positions (project
// voxels times the stored "voxelSize", default (1, 1, 1)); the store keeps stored units
// (working divided by the voxel size) under "<experiment>::multiTracking::<id>"; the older
// "onion_series::" family (working units) is migrated by InjectDB. docs/annotation-series.md
// gives the record, the shared map and the CSV file.
//
// Sharing. Every edit is written to the store unless "demoMode" is on or the multiplayer
// client is connected or recording, and the whole series map is published with its SHA-256
// hash (UpdateWorldState); while the world state holds applied shared state and no hand is
// dragging a handle, Update takes the shared series over. Series without points (a peer may
// send them) are kept but neither placed nor drawn; stored keys that do not end in a decimal
// id are passed over.
//
// Thread safety: none; every call comes from the engine thread. The ObjectScene guards its
// own layers.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <glm/vec3.hpp>

#include "projectfileio/dbaccessor.h"
#include "sbframework/sbserialisefields.h"

class BaseProject;
class Core;
class GeometryRenderer;
class InteractiveObject;
class LabelTextureFactory;
class ObjectScene;
namespace ProjectIO
{
class CoordinateFrame;
}
namespace SB
{
class Texture;
}

using InteractiveObjectPtr = std::shared_ptr<InteractiveObject>;

// The onion colour tables: ids 0 to 6 are colours, 7 "Eraser", 8 "Unknown" (the answer for
// anything not in a table).
int GetOnionColorByName(const std::string& name);
int GetOnionColorByValue(const glm::ivec3& rgb);
// "" for ids outside 0 to 8.
std::string GetOnionColorName(int id);
// (0, 0, 0) for ids outside 0 to 6.
glm::ivec3 GetOnionColorValue(int id);
float GetOnionPointRadius();

class OnionTrackingManager
{
public:
    // One series: its colour (red, green, blue, 0 to 255) and its position per frame index,
    // ascending by frame. Serialised as the three colour values (int32 each), an int32 count
    // and per frame the int32 frame index and the position (three float32); the handle and
    // the dirty flag are not serialised, and a read series is dirty (its handle is placed by
    // the next Update).
    struct OnionPointSeries
    {
        std::map<int32_t, glm::vec3> m_framePositions;
        InteractiveObjectPtr m_grabHandle;
        glm::ivec3 m_color = glm::ivec3(0);
        bool m_isGrabHandleDirty = true;
    };
    using MultiTrackingPoints = std::map<int32_t, OnionPointSeries>;

    OnionTrackingManager();
    ~OnionTrackingManager();
    OnionTrackingManager(const OnionTrackingManager&) = delete;
    OnionTrackingManager& operator=(const OnionTrackingManager&) = delete;

    void InjectCore(Core* core) { m_core = core; }
    Core* GetCore() const { return m_core; }
    // Migrates "onion_series::" records, then loads every series (a fresh handle each).
    void InjectDB(const ProjectIO::DBAccessor& db);
    bool HasDB() const { return m_hasDB; }

    // A new series with one point, the next id (largest plus one, 1 when none).
    void CreatePointSeries(int frame, const glm::vec3& position, const glm::ivec3& color);
    // The edits find the series by its handle; an unknown handle changes nothing.
    void ChangeSeriesColor(const glm::ivec3& color, const InteractiveObjectPtr& handle);
    // Removing the last point deletes the series.
    void RemovePointFromSeries(int frame, const InteractiveObjectPtr& handle);
    void DeleteSeries(const InteractiveObjectPtr& handle);
    // Publishes the series map and its hash through the multiplayer client (no Core: nothing).
    void UpdateWorldState();

    // Once per frame: takes shared series over, follows grabbed handles, draws.
    void Update(BaseProject* project, GeometryRenderer* renderer, LabelTextureFactory* labels);
    int GetUpdateCount() const { return m_updateCount; }

    // The series as CSV in the coordinate frame; false when the file could not be written.
    bool DumpCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame) const;
    // Replaces the stored series by the file's (store only; inject again to see them). False,
    // the store unchanged, when the file cannot be read or a line is malformed.
    bool IngestCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);

    std::shared_ptr<ObjectScene> GetObjectScene() const { return m_objectScene; }
    const MultiTrackingPoints& GetSeries() const { return m_series; }
    void SetHighlightedPoint(const InteractiveObjectPtr& point) { m_highlightedPoint = point; }
    // first: the first hand's flag, else the second's.
    void SetIsDragging(bool dragging, bool first)
    {
        (first ? m_isDragging.first : m_isDragging.second) = dragging;
    }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(const std::pair<bool, bool>& dirty) { m_areMenusDirty = dirty; }
    bool GetShowPoints() const { return m_showPoints; }
    void SetShowPoints(bool show) { m_showPoints = show; }

    // The SHA-256 of the shared map's bytes, 64 lower-case hexadecimal characters.
    static std::string HashSeries(const MultiTrackingPoints& series);

private:
    bool CanWrite() const;
    glm::vec3 VoxelSize() const;
    void Store(int32_t id, const OnionPointSeries& series);
    MultiTrackingPoints::iterator FindByHandle(const InteractiveObjectPtr& handle);
    InteractiveObjectPtr NewHandle(const glm::vec3& position, bool zeroRadius);

    ProjectIO::DBAccessor m_db;
    std::shared_ptr<ObjectScene> m_objectScene;
    MultiTrackingPoints m_series;
    std::map<int32_t, std::shared_ptr<SB::Texture>> m_labelTextures;
    InteractiveObjectPtr m_highlightedPoint;
    bool m_showPoints = true;
    int32_t m_lastFrame = -1;
    std::pair<bool, bool> m_areMenusDirty{false, false};
    std::pair<bool, bool> m_isDragging{false, false};
    Core* m_core = nullptr;
    bool m_hasDB = false;
    int m_updateCount = 0;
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
    s.m_isGrabHandleDirty = true;
}

} // namespace SB
