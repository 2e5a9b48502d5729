#pragma once
// MeasuringToolManager keeps a project's distance measurements (polylines of anchors whose
// lengths accumulate anchor by anchor) and angle measurements (a vertex and two reference
// points), in project units. It stores them in the project's key/value store
// ("distanceMeasurements::<m>::<a>", "numberOfMeasurements", "angleMeasurements::<n>",
// "numberOfAngles", "measurementsLabelPos::<m>", positions divided by "voxelSize"), loads
// them with the migration of the older "measurements::" and "angles::" layout, publishes every
// edit whole to the room (a measurement added to a long list at the next Update, see
// Annotations::ShareList), takes the lists over from the world state while a room or a
// narration drives the scene and reloads from the store when either ends. One grabbable label
// handle per distance measurement (with a Core) lets users move its length label. It also
// writes and reads measurement CSV and JSON files, places and draws the scale bar, and draws
// everything each frame into the project's geometry renderer.
//
// Store writes follow the annotation store gate (Annotations::StoreWritable): while the
// client is active or "demoMode" is on, edits change and publish the lists only.
//
// Pending anchors (one per hand) hold indices into the lists; every rebuild of a list
// empties both.
//
// Thread safety: Anchor and AngleAnchor are plain values; the manager runs on the engine
// thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "sbframework/sbserialisefields.h"

class BaseProject;
class Core;
class GeometryRenderer;
class InteractivePointDualTransformation;
class LabelTextureFactory;
namespace ProjectIO
{
class CoordinateFrame;
class DBAccessor;
} // namespace ProjectIO

class MeasuringToolManager
{
public:
    // One point of a length measurement (a list of anchors), 20 bytes serialised.
    struct Anchor
    {
        glm::vec3 position = glm::vec3(0.0f);
        float segmentLength = 0.0f;
        float totalLength = 0.0f;
    };

    // One angle measurement, 40 bytes serialised: the vertex, the two reference points and
    // the angle in degrees.
    struct AngleAnchor
    {
        glm::vec3 position = glm::vec3(0.0f);
        glm::vec3 ref1 = glm::vec3(0.0f);
        glm::vec3 ref2 = glm::vec3(0.0f);
        float angle = 0.0f;
    };

    // What a hand points at: kind 0 nothing, 1 anchor `anchor` of distance measurement
    // `measurement`, 2 point `point` (1 vertex, 2 ref1, 3 ref2) of angle `measurement`.
    struct PendingAnchor
    {
        int32_t kind = 0;
        int32_t measurement = -1;
        int32_t anchor = -1;
        int32_t point = 0;
    };

    using Measurement = std::vector<Anchor>;
    // Anchors at the points with their segment and running lengths.
    static Measurement FromPoints(const std::vector<glm::vec3>& points);

    MeasuringToolManager();
    ~MeasuringToolManager();
    MeasuringToolManager(const MeasuringToolManager&) = delete;
    MeasuringToolManager& operator=(const MeasuringToolManager&) = delete;

    void InjectCore(Core* core) { m_core = core; }
    Core* GetCore() const { return m_core; }
    // Keeps the store and reloads both lists and the label handles from it.
    void InjectDB(const ProjectIO::DBAccessor& db);
    // Whether an opened store was given.
    bool HasDB() const;
    // The frames updated so far.
    int GetUpdateCount() const { return m_updateCount; }

    // --- Edits (the measuring tool) ------------------------------------------------------------
    // A new distance measurement of the points with their segment lengths (the first 0).
    void SaveDistanceMeasurement(const std::vector<glm::vec3>& points, const std::vector<float>& segmentLengths);
    // The label handle of the newest distance measurement, near the point (project units).
    void AddMeasurementLabel(const glm::vec3& point);
    // A new angle with its vertex b.
    void AddAngleMeasurement(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c);
    // Rewrites the store from both lists (renumbering them) and publishes them.
    void SaveAllMeasurements();
    // Deletes the measurement the hand's pending anchor names.
    void DeleteSelectedMeasurement(uint8_t hand);
    void ClearPendingAnchors(bool hand);
    void DeleteLastDistanceMeasurement();
    void DeleteLastAngleMeasurement();
    void ClearDistanceMeasurements();
    void ClearAngleMeasurements();
    // The anchor or angle point nearest to the scene point, strictly within 0.01 scene units,
    // as the hand's pending anchor.
    const PendingAnchor& GetNearestAnchor(const glm::vec3& scenePoint, BaseProject* project, uint8_t hand);
    const PendingAnchor& GetPendingAnchor(uint8_t hand) const { return m_pendingAnchors[hand != 0 ? 1 : 0]; }
    bool HasPendingAnchor() const { return m_hasPendingAnchor; }
    // The angle at v between the directions to a and c, in degrees; 0 when an arm has no
    // length.
    static float ComputeAngle(const glm::vec3& a, const glm::vec3& v, const glm::vec3& c);
    void RemoveLabelsFromScene();

    const std::vector<Measurement>& GetDistanceMeasurements() const { return m_distanceMeasurements; }
    const std::vector<AngleAnchor>& GetAngleMeasurements() const { return m_angleMeasurements; }
    // The tool moves a dragged point through these (it recomputes the lengths or the angle).
    std::vector<Measurement>& GetDistanceMeasurements() { return m_distanceMeasurements; }
    std::vector<AngleAnchor>& GetAngleMeasurements() { return m_angleMeasurements; }
    const std::vector<std::shared_ptr<InteractivePointDualTransformation>>& GetLabels() const { return m_labels; }

    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    bool IsAngleMode() const { return m_angleMode; }
    void SetAngleMode(bool angleMode) { m_angleMode = angleMode; }
    void SetApplyWorldState(bool apply) { m_applyWorldState = apply; }
    // Low byte: refresh the menu of hand 1; high byte: of hand 0.
    uint16_t GetMenuRefreshFlags() const;
    void SetMenuRefreshFlags(uint16_t flags);

    // --- Files and scale bar --------------------------------------------------------------------
    // "x1,y1,z1,...,xn,yn,zn", then one line per distance measurement in the frame. False
    // when the file cannot be written.
    bool DumpCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    // Replaces the stored distance measurements by the file's rows, read in the frame (as
    // DumpCSV writes them). False when the file cannot be opened.
    bool IngestCSV(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    bool DumpJSON(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    // Replaces the stored measurements by the file's; false (nothing changed) on a parse error.
    bool IngestJSON(const std::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
    // corner: the maximum corner of the project's bounding box (project units).
    void ResetScaleBar(const glm::vec3& corner);
    void DrawScaleBar(GeometryRenderer* renderer, BaseProject* project, LabelTextureFactory* labels);
    glm::vec3& GetScaleBarPosition() { return m_scaleBarPosition; }
    void SetScaleBarPosition(const glm::vec3& position) { m_scaleBarPosition = position; }
    float GetScaleBarLength() const { return m_scaleBarLength; }
    bool IsScaleBarSelected() const { return m_scaleBarSelected; }
    void SetScaleBarSelected(bool selected) { m_scaleBarSelected = selected; }

    // Per frame: world-state takeover and reload, scale bar, measurements and their labels.
    void Update(GeometryRenderer* renderer, BaseProject* project, LabelTextureFactory* labels);

private:
    bool Persist() const;
    glm::vec3 VoxelSize() const;
    // The current project's model matrix and its inverse (identity without one).
    glm::mat4 CurrentModelMatrix() const;
    void CreateLabel(int32_t index, const glm::vec3& scenePosition, const glm::vec3& projectPoint,
                     const glm::vec3& voxelSize);
    void AppendDistanceMeasurement(const std::vector<glm::vec3>& points, const std::vector<float>& segmentLengths);
    void AppendAngleMeasurement(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c);
    // Publishes both lists now.
    void Publish();
    // Publishes the lists an edit left marked.
    void PublishPendingLists();
    void ListsRebuilt();
    void TakeOverWorldState();
    void DrawMeasurements(GeometryRenderer* renderer, BaseProject* project, LabelTextureFactory* labels);
    void DrawDashes(GeometryRenderer& renderer, const glm::vec3& from, const glm::vec3& to, float dash, float width,
                    const glm::ivec4& colour);
    // An entry from a format of one or two numbers, and its key under the experiment.
    static std::string Entry(const char* format, int a, int b = 0);
    std::string Key(const char* format, int a, int b = 0) const;

    Core* m_core = nullptr;
    std::vector<Measurement> m_distanceMeasurements;
    std::vector<AngleAnchor> m_angleMeasurements;
    glm::vec3 m_scaleBarPosition{0.0f};
    float m_scaleBarLength = 0.0f;
    bool m_scaleBarSelected = false;
    bool m_visible = true;
    std::unique_ptr<ProjectIO::DBAccessor> m_db;
    bool m_angleMode = false;
    std::array<PendingAnchor, 2> m_pendingAnchors;
    bool m_hasPendingAnchor = false;
    bool m_wasInSession = false;
    bool m_wasPlayingNarration = false;
    bool m_applyWorldState = true;
    std::array<bool, 2> m_menuRefresh{false, false};
    std::vector<std::shared_ptr<InteractivePointDualTransformation>> m_labels;
    glm::mat4 m_lastModelMatrix{1.0f};
    int m_updateCount = 0;
};

namespace SB
{

namespace Detail
{
template <> struct EncodedMinBytes<MeasuringToolManager::Anchor> : std::integral_constant<uint64_t, 20>
{
};
template <> struct EncodedMinBytes<MeasuringToolManager::AngleAnchor> : std::integral_constant<uint64_t, 40>
{
};
} // namespace Detail

inline void Serialise(FileHandle file, const MeasuringToolManager::Anchor& a)
{
    SerialiseFields(file, a.position, a.segmentLength, a.totalLength);
}

inline void Deserialise(FileHandle file, MeasuringToolManager::Anchor& a)
{
    DeserialiseFields(file, a.position, a.segmentLength, a.totalLength);
}

inline void Serialise(FileHandle file, const MeasuringToolManager::AngleAnchor& a)
{
    SerialiseFields(file, a.position, a.ref1, a.ref2, a.angle);
}

inline void Deserialise(FileHandle file, MeasuringToolManager::AngleAnchor& a)
{
    DeserialiseFields(file, a.position, a.ref1, a.ref2, a.angle);
}

} // namespace SB
