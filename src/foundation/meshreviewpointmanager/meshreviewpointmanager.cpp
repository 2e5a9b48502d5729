/*
 * Keeps review markers in a map from mesh record to marker list and converts that map to and from
 * the stored JSON text. Loading runs from Load through ParseReviewJSON into the same add methods
 * that number and count new markers. Changes set a flag, and Update, called repeatedly, draws the
 * current mesh's markers and writes the table when the flag is set. Undo relies on marker ids: a
 * closed stroke is filed under the id of the mesh's last marker, so CloseMarkerGroup has to run
 * after the stroke's markers are added.
 */
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"

#include <memory>

#include <glm/geometric.hpp>
#include <json/json.h>

#include "configsettings/configmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/meshset.h"
#include "geometryrenderer/geometryrenderer.h"
#include "misc/jsontext.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sphinxvoicecontroller/rulegroup.h"

namespace
{

const char* const GradeNames[3] = {"Unreviewed", "Good", "Bad"};

const std::map<std::string, int32_t>& VoiceColorNames()
{
    static const std::map<std::string, int32_t> names = {{"red", 0},  {"orange", 1}, {"yellow", 2}, {"green", 3},
                                                          {"cyan", 4}, {"blue", 5},   {"violet", 6}, {"eraser", 7}};
    return names;
}

// Returns a borrowed pointer, null when the project is not a voxel project or has no mesh set.
// Callers treat null as nothing being under review.
MeshSet* ReviewSet(BaseProject* project)
{
    VoxelProject* volume = BaseProject::ToVoxelProject(project);
    return volume != nullptr ? volume->GetMeshSetPtr().get() : nullptr;
}

// Reads leniently: a missing key, a non-numeric member or a value that is not an object gives 0,
// so a damaged entry does not stop the load.
float Number(const Json::Value& object, const char* key)
{
    const Json::Value& member = object.isObject() && object.isMember(key) ? object[key] : Json::Value::nullSingleton();
    return member.isNumeric() ? member.asFloat() : 0.0f;
}

} // namespace

MeshReviewPointManager::MeshReviewPointManager()
    : m_voiceRule(std::make_shared<VoiceCmd::RuleGroup>(VoiceCmd::RuleGroup::KIND_ALTERNATIVES, false)), m_db(std::make_unique<ProjectIO::DBAccessor>())
{
    // Id 7, the eraser, gets no entry here, so IsColorVisible reports it hidden until a voice
    // command toggles it.
    for (int32_t id = 0; id <= 6; ++id)
    {
        m_colorCounts[id] = 0;
        m_colorVisible[id] = true;
    }
}

MeshReviewPointManager::~MeshReviewPointManager() = default;

void MeshReviewPointManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    *m_db = db;
}

bool MeshReviewPointManager::HasDB() const
{
    return m_db->IsOpen();
}

glm::ivec3 MeshReviewPointManager::GetColorByID(int32_t colorId)
{
    // The order must match VoiceColorNames, since both are indexed by the same colour id: 2 is
    // yellow here and "yellow" there.
    static const glm::ivec3 colours[8] = {{240, 0, 15},  {255, 127, 0}, {255, 240, 15}, {0, 240, 15},
                                          {0, 255, 255}, {0, 0, 255},   {139, 0, 139},  {250, 250, 250}};
    return colorId >= 0 && colorId < 8 ? colours[colorId] : glm::ivec3(0);
}

bool MeshReviewPointManager::IsColorVisible(int32_t colorId) const
{
    const auto found = m_colorVisible.find(colorId);
    return found != m_colorVisible.end() && found->second;
}

std::vector<MeshReviewPointManager::Marker> MeshReviewPointManager::GetMarkers(const MeshPtr& mesh) const
{
    const auto found = m_markers.find(mesh);
    return found != m_markers.end() ? found->second : std::vector<Marker>();
}

// Ids restart at 0, so lists that still hold markers could end up with duplicate ids, and removal
// and undo find markers by id alone. Load empties the lists before this runs.
void MeshReviewPointManager::ResetMarkerCounters()
{
    m_nextMarkerId = 0;
    for (int32_t id = 0; id <= 8; ++id)
        m_colorCounts[id] = 0;
}

bool MeshReviewPointManager::Load(BaseProject* project)
{
    const std::string text = m_db->GetValue<std::string>(m_db->ScopedKey("meshReview"), std::string());
    Json::Value root;
    if (!text.empty())
    {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        std::string errors;
        if (!ParseJsonText(builder, text.data(), text.data() + text.size(), root, &errors))
            return false;
    }
    // Empty stored text leaves root null and fails here. The checks come before the clearing
    // below, so a failed load keeps the markers already held.
    if (!root.isObject() || !root.isMember("meshReview"))
        return false;
    // A load starts from empty lists: markers are neither duplicated nor renumbered twice.
    m_markers.clear();
    // Groups are keyed by marker id, and ids restart with the load; an old group left here would
    // name unrelated new markers on undo.
    m_markerGroups.clear();
    m_openGroup.clear();
    return ParseReviewJSON(root, project);
}

bool MeshReviewPointManager::ParseReviewJSON(const Json::Value& root, BaseProject* project)
{
    ResetMarkerCounters();
    const Json::Value& meshes = root.isObject() && root.isMember("meshReview") ? root["meshReview"] : Json::Value();
    // BuildReviewJSON writes null instead of an array when there are no meshes, so a non-array
    // counts as an empty table and not as a failure.
    if (!meshes.isArray())
        return true;
    MeshManager* manager = project != nullptr ? project->GetMeshManager() : nullptr;
    for (const Json::Value& entry : meshes)
    {
        if (manager == nullptr || !entry.isObject())
            continue;
        const Json::Value& label = entry["label"];
        const std::map<std::string, std::shared_ptr<MeshTagRecord>> map = manager->GetMeshMap();
        const auto found = label.isString() ? map.find(label.asString()) : map.end();
        // An entry whose label matches no mesh record is skipped. It does not enter m_markers,
        // from which the next stored text is built.
        if (found == map.end() || found->second == nullptr)
            continue;
        const MeshPtr& record = found->second;
        const Json::Value& grade = entry["grade"];
        // Reverses GradeNames: "Good" gives 1, "Bad" gives 2, and anything else, including a
        // missing grade, gives 0.
        record->grade = grade.isString() && grade.asString() == "Good" ? 1 : grade.isString() && grade.asString() == "Bad" ? 2 : 0;
        // A mesh read from the table stays in it, markers or not.
        m_markers[record];
        const Json::Value& markers = entry["pointMarkers"];
        if (markers.isArray())
        {
            for (const Json::Value& marker : markers)
            {
                const Json::Value& colour = marker.isObject() ? marker["color"] : Json::Value::nullSingleton();
                const int32_t colorId = colour.isIntegral() ? colour.asInt() : 0;
                const glm::vec3 position(Number(marker, "x"), Number(marker, "y"), Number(marker, "z"));
                // The presence of direction_x alone decides, because BuildReviewJSON writes the
                // three direction members together or not at all.
                if (marker.isObject() && marker.isMember("direction_x"))
                    AddPointMarker(position,
                                   glm::vec3(Number(marker, "direction_x"), Number(marker, "direction_y"),
                                             Number(marker, "direction_z")),
                                   colorId, record);
                else
                    AddPositionMarker(position, colorId, record);
            }
        }
        record->reviewTime = Number(entry, "reviewTime");
    }
    // Markers read from the table close no tool stroke.
    m_openGroup.clear();
    return true;
}

Json::Value MeshReviewPointManager::BuildReviewJSON() const
{
    Json::Value root(Json::objectValue);
    // Appending turns a null value into an array, so the member stays null when no mesh is
    // written. The marker list below works the same way.
    root["meshReview"] = Json::Value(Json::nullValue);
    for (const auto& [record, markers] : m_markers)
    {
        // Looking up the mesh under review with operator[] can add a null key when no mesh is
        // selected; such an entry has no label to store.
        if (record == nullptr)
            continue;
        Json::Value mesh(Json::objectValue);
        mesh["label"] = record->name;
        mesh["reviewTime"] = record->reviewTime;
        mesh["grade"] = GradeNames[record->grade >= 0 && record->grade <= 2 ? record->grade : 0];
        Json::Value points(Json::nullValue);
        for (const Marker& marker : markers)
        {
            Json::Value point(Json::objectValue);
            point["color"] = marker.colorId;
            point["x"] = marker.position.x;
            point["y"] = marker.position.y;
            point["z"] = marker.position.z;
            // A zero vector stands for "no direction", which is how AddPositionMarker records its
            // markers.
            if (marker.direction != glm::vec3(0.0f))
            {
                point["direction_x"] = marker.direction.x;
                point["direction_y"] = marker.direction.y;
                point["direction_z"] = marker.direction.z;
            }
            points.append(point);
        }
        mesh["pointMarkers"] = points;
        root["meshReview"].append(mesh);
    }
    return root;
}

std::string MeshReviewPointManager::BuildReviewText() const
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, BuildReviewJSON()) + "\n";
}

void MeshReviewPointManager::AddPointMarker(const glm::vec3& position, const glm::vec3& direction, int32_t colorId,
                                            const MeshPtr& mesh)
{
    // New markers go to the back with rising ids, so the last marker in a list is its newest.
    // Closing and undoing strokes both depend on this.
    const Marker marker{position, direction, colorId, m_nextMarkerId};
    m_markers[mesh].push_back(marker);
    ++m_nextMarkerId;
    ++m_colorCounts[colorId];
    m_tableChanged = true;
    m_openGroup.push_back(marker);
}

void MeshReviewPointManager::AddPositionMarker(const glm::vec3& position, int32_t colorId, const MeshPtr& mesh)
{
    AddPointMarker(position, glm::vec3(0.0f), colorId, mesh);
}

MeshReviewPointManager::Marker MeshReviewPointManager::GetNearestMarker(const glm::vec3& point, BaseProject* project)
{
    // Colour 9 lies outside the range RemoveMarkerById accepts, so passing this result on to it
    // removes nothing.
    const Marker none{glm::vec3(0.0f), glm::vec3(0.0f), 9, -1};
    MeshSet* set = ReviewSet(project);
    if (project == nullptr || set == nullptr)
        return none;
    const std::vector<Marker> markers = m_markers[set->GetCurrentReviewMesh()];
    float best = 1e12f;
    Marker result = none;
    for (const Marker& marker : markers)
    {
        const float d = glm::distance(marker.position, point);
        // The strict comparison lets the earlier marker win a tie. With distances 0.3, 0.1 and
        // 0.1, the second marker is returned.
        if (d < best)
        {
            best = d;
            // The direction is left zero in the result. Removal still works with it, because
            // markers are matched by id.
            result = {marker.position, glm::vec3(0.0f), marker.colorId, marker.markerId};
        }
    }
    return result;
}

void MeshReviewPointManager::RemoveMarkerById(const Marker& marker, BaseProject* project)
{
    MeshSet* set = ReviewSet(project);
    // The unsigned cast turns negative ids into very large numbers, so one comparison rejects both
    // -1 and 9.
    if (uint32_t(marker.colorId) > 8u || set == nullptr)
        return;
    std::vector<Marker>& markers = m_markers[set->GetCurrentReviewMesh()];
    for (auto it = markers.begin(); it != markers.end(); ++it)
    {
        if (it->markerId == marker.markerId)
        {
            markers.erase(it);
            m_tableChanged = true;
            return;
        }
    }
}

// Unlike RemoveMarkerById, this works on the given mesh and leaves the changed flag alone, so the
// caller has to set it.
void MeshReviewPointManager::RemovePointMarker(const Marker& marker, const MeshPtr& mesh)
{
    std::vector<Marker>& markers = m_markers[mesh];
    for (auto it = markers.begin(); it != markers.end(); ++it)
    {
        if (it->markerId == marker.markerId)
        {
            markers.erase(it);
            return;
        }
    }
}

// Files the stroke under the id of the mesh's last marker: a stroke that added 4, 5 and 6 is
// stored under 6. Without this call between strokes, the next stroke's markers would join the same
// group. If the mesh has no markers left, the stroke is dropped.
void MeshReviewPointManager::CloseMarkerGroup(const MeshPtr& mesh)
{
    if (m_openGroup.empty())
        return;
    const std::vector<Marker>& markers = m_markers[mesh];
    if (!markers.empty())
        m_markerGroups[markers.back().markerId] = m_openGroup;
    m_openGroup.clear();
}

// Looks up the group by the last marker's id. Undoing the stroke 4, 5, 6 leaves 3 as the last
// marker, so the next undo finds the stroke filed under 3.
void MeshReviewPointManager::UndoMarkerGroup(const MeshPtr& mesh, BaseProject* project)
{
    const std::vector<Marker> markers = m_markers[mesh];
    if (markers.empty())
        return;
    m_tableChanged = true;
    const int32_t key = markers.back().markerId;
    const auto found = m_markerGroups.find(key);
    if (found != m_markerGroups.end())
    {
        const std::vector<Marker> group = found->second;
        for (const Marker& marker : group)
        {
            // The first call removes from the mesh under review, the second from the given mesh.
            // When they are the same mesh, the second finds no match and does nothing.
            RemoveMarkerById(marker, project);
            RemovePointMarker(marker, mesh);
        }
    }
    m_markerGroups[key].clear();
}

void MeshReviewPointManager::SetTableChanged(bool changed, BaseProject* project)
{
    m_tableChanged = changed;
    // A graded mesh without markers stays in the table.
    if (MeshSet* set = ReviewSet(project); changed && set != nullptr && set->GetCurrentReviewMesh() != nullptr)
        m_markers[set->GetCurrentReviewMesh()];
}

void MeshReviewPointManager::OnVoiceCommand(const VoiceCmd::VoiceCommandEvent& event)
{
    // The colour name is the second word, so shorter commands are ignored.
    if (event.ruleId != VOICE_COLOR_KIND || event.words.size() < 2)
        return;
    const auto found = VoiceColorNames().find(event.words[1]);
    if (found == VoiceColorNames().end())
        return;
    // A colour without an entry counts as hidden, so its first toggle makes it visible.
    m_colorVisible[found->second] = !IsColorVisible(found->second);
}

void MeshReviewPointManager::Store()
{
    if (m_db->IsOpen())
        m_db->SetValue(m_db->ScopedKey("meshReview"), BuildReviewText());
}

void MeshReviewPointManager::Update(GeometryRenderer* renderer, RoomManager*, BaseProject* project)
{
    ++m_updateCount;
    MeshSet* set = ReviewSet(project);
    // Returning here also postpones storing: while markers are hidden or review mode is off, the
    // changed flag stays set, and a later Update writes the table.
    if (!m_showMarkers || set == nullptr || !set->GetReviewMode())
        return;
    const glm::mat4 m = set->GetAlignedTransformation();
    if (const MeshPtr mesh = set->GetCurrentReviewMesh(); mesh != nullptr && renderer != nullptr)
    {
        const std::vector<Marker> markers = m_markers[mesh];
        if (!markers.empty())
        {
            // The configured multiplier scales the base radius: 2 with the default 0.005 gives
            // 0.01.
            const float size = ConfigManager::GetFloatVariable("radiusMultiplier") * m_markerRadius;
            for (const Marker& marker : markers)
            {
                if (!IsColorVisible(marker.colorId))
                    continue;
                const glm::ivec3 c = GetColorByID(marker.colorId);
                // Positions are stored before alignment, so the set's transformation is applied at
                // drawing time; w = 1 makes its translation count.
                renderer->AddVertex(glm::vec3(m * glm::vec4(marker.position, 1.0f)), size, c.r, c.g, c.b, 255);
            }
            renderer->EndPoints();
        }
    }
    if (m_tableChanged)
    {
        Store();
        m_tableChanged = false;
    }
}
