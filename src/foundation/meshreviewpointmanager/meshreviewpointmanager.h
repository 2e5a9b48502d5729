#pragma once
// MeshReviewPointManager keeps the review of a project's meshes: coloured point markers on
// each mesh (optionally with a direction), numbered, grouped per tool stroke for undo,
// counted per colour, drawn for the mesh under review while the mesh set is in review mode,
// toggled per colour by voice ("red" ... "violet", "eraser"), and the whole review table
// (each mesh's label, grade, review time and markers) stored as one JSON text under
// "meshReview" whenever it changed. Grades and review times live in the mesh manager's
// records (MeshTagRecord); markers are never shared with the room.
//
// A load starts from empty marker lists (a repeated load neither duplicates markers nor
// repeats ids), each marker is counted once, and meshes read from or graded in the table
// stay in it even without markers.
//
// Thread safety: engine thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "sbframework/eventmanager.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"

namespace Json
{
class Value;
}

class BaseProject;
class GeometryRenderer;
class RoomManager;
struct MeshTagRecord;
namespace ProjectIO
{
class DBAccessor;
}
namespace VoiceCmd
{
class RuleGroup;
}

class MeshReviewPointManager : public SB::EventReceiver<VoiceCmd::VoiceCommandEvent>
{
public:
    struct Marker
    {
        glm::vec3 position = glm::vec3(0.0f);
        glm::vec3 direction = glm::vec3(0.0f);
        int32_t colorId = 0;
        int32_t markerId = 0;
    };
    using MeshPtr = std::shared_ptr<MeshTagRecord>;
    // The voice-command kind that names a colour.
    static constexpr int32_t VOICE_COLOR_KIND = 4;

    MeshReviewPointManager();
    ~MeshReviewPointManager() override;

    void InjectDB(const ProjectIO::DBAccessor& db);
    bool HasDB() const;
    // Reads the stored table into empty lists; false when it is missing or has no
    // "meshReview" member.
    bool Load(BaseProject* project);
    bool ParseReviewJSON(const Json::Value& root, BaseProject* project);
    Json::Value BuildReviewJSON() const;
    // The JSON text as stored: compact, one "\n" at the end.
    std::string BuildReviewText() const;
    void ResetMarkerCounters();

    void AddPointMarker(const glm::vec3& position, const glm::vec3& direction, int32_t colorId, const MeshPtr& mesh);
    void AddPositionMarker(const glm::vec3& position, int32_t colorId, const MeshPtr& mesh);
    // The nearest marker of the mesh under review; colour 9 and id -1 when there is none.
    Marker GetNearestMarker(const glm::vec3& point, BaseProject* project);
    void RemoveMarkerById(const Marker& marker, BaseProject* project);
    void RemovePointMarker(const Marker& marker, const MeshPtr& mesh);
    void CloseMarkerGroup(const MeshPtr& mesh);
    void UndoMarkerGroup(const MeshPtr& mesh, BaseProject* project);
    // Also notes the mesh under review (a graded mesh stays in the table).
    void SetTableChanged(bool changed, BaseProject* project = nullptr);
    bool GetTableChanged() const { return m_tableChanged; }
    static glm::ivec3 GetColorByID(int32_t colorId);
    float GetMarkerRadius() const { return m_markerRadius; }
    void SetShowMarkers(bool show) { m_showMarkers = show; }
    const std::map<int32_t, int32_t>& GetColorCounts() const { return m_colorCounts; }
    bool IsColorVisible(int32_t colorId) const;
    std::vector<Marker> GetMarkers(const MeshPtr& mesh) const;

    void OnVoiceCommand(const VoiceCmd::VoiceCommandEvent& event);
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override { OnVoiceCommand(event); }

    // Draws the markers of the mesh under review and stores the table when it changed.
    void Update(GeometryRenderer* renderer, RoomManager* room, BaseProject* project);
    int GetUpdateCount() const { return m_updateCount; }

private:
    void Store();

    int32_t m_nextMarkerId = 0;
    std::map<int32_t, int32_t> m_colorCounts;
    std::map<int32_t, bool> m_colorVisible;
    bool m_showMarkers = true;
    bool m_tableChanged = false;
    std::map<int32_t, std::vector<Marker>> m_markerGroups;
    std::vector<Marker> m_openGroup;
    std::map<MeshPtr, std::vector<Marker>> m_markers;
    std::shared_ptr<VoiceCmd::RuleGroup> m_voiceRule;
    float m_markerRadius = 0.005f;
    std::unique_ptr<ProjectIO::DBAccessor> m_db;
    int m_updateCount = 0;
};
