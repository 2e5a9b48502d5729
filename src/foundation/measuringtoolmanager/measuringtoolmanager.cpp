/*
 * Keeps two measurement lists in memory in step with numbered records in a key/value store, with
 * the room and with the label handles in the scene. Loading fills the lists from the store, while
 * edits change the lists first or alongside the store and then share them. Positions in memory are
 * in project units and are divided by the voxel size on the way to the store, so both directions
 * must use the same factor. List indices start at 0, but record numbers and label indices start at
 * 1. Code that removes or replaces list entries has to reset the pending anchors, since those
 * refer to entries by index.
 */
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "core/core.h"
#include "interactiveobject/interactivepointdual.h"
#include "interactiveobject/objectscene.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projectfileio/dbaccessor.h"
#include "projects/annotationstore.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "statesync/worldstate.h"

namespace
{

// Adding and removing a handle must name the same layer, so both go through this constant.
const char* const LabelLayer = "Default";
// The label floats this far from its point along the scene's negative z axis.
constexpr float LabelOffset = 0.012f;

} // namespace

// Each length is measured from the previous anchor, so (0,0,0), (3,0,0), (3,4,0) give segments 0,
// 3, 4 and totals 0, 3, 7. An empty input gives an empty measurement.
MeasuringToolManager::Measurement MeasuringToolManager::FromPoints(const std::vector<glm::vec3>& points)
{
    Measurement measurement;
    for (size_t i = 0; i < points.size(); ++i)
    {
        Anchor anchor{points[i], 0.0f, 0.0f};
        if (i > 0)
        {
            anchor.segmentLength = glm::distance(points[i], points[i - 1]);
            // back() is still the previous anchor here, because the new one is pushed only after
            // its lengths are set.
            anchor.totalLength = measurement.back().totalLength + anchor.segmentLength;
        }
        measurement.push_back(anchor);
    }
    return measurement;
}

MeasuringToolManager::MeasuringToolManager() : m_db(std::make_unique<ProjectIO::DBAccessor>()) {}

MeasuringToolManager::~MeasuringToolManager()
{
    // Pending publishes are looked up by the address of the list, so they have to be dropped
    // before these members are destroyed.
    Annotations::ForgetPendingPublish(&m_distanceMeasurements);
    Annotations::ForgetPendingPublish(&m_angleMeasurements);
    // The handles' callbacks capture this manager, so the handles are taken out of the scene while
    // it still exists.
    RemoveLabelsFromScene();
}

bool MeasuringToolManager::HasDB() const
{
    return m_db->IsOpen();
}

// Gate for the store writes of the edits. When it is false, the edits still change the lists in
// memory.
bool MeasuringToolManager::Persist() const
{
    return m_db->IsOpen() && Annotations::StoreWritable(m_core);
}

glm::vec3 MeasuringToolManager::VoxelSize() const
{
    return Annotations::VoxelSize(*m_db);
}

// Formats with a single number simply ignore b. The result is cut at 255 characters, which the
// short formats used here stay well below.
std::string MeasuringToolManager::Entry(const char* format, int a, int b)
{
    char entry[256];
    std::snprintf(entry, sizeof(entry), format, a, b);
    return entry;
}

// SetValue and GetValue are given this scoped form, while Delete and DeletePrefix are given the
// bare entry name.
std::string MeasuringToolManager::Key(const char* format, int a, int b) const
{
    return m_db->ScopedKey(Entry(format, a, b));
}

// Maps project units to scene units. It is fetched anew on each call, so a project moved in the
// meantime is taken into account.
glm::mat4 MeasuringToolManager::CurrentModelMatrix() const
{
    VoxelProject* project = m_core != nullptr ? m_core->GetCurrentProject() : nullptr;
    return project != nullptr ? project->GetTransformation()->GetCorrectedTransform() : glm::mat4(1.0f);
}

// Both hands are reset, because an index kept from before the change could name a different
// measurement or lie past the end of the list.
void MeasuringToolManager::ListsRebuilt()
{
    m_pendingAnchors = {};
    m_hasPendingAnchor = false;
}

void MeasuringToolManager::Publish()
{
    Annotations::ShareList(m_core, m_angleMeasurements, &MultiplayerClient::UpdateAngleMeasurements, false);
    Annotations::ShareList(m_core, m_distanceMeasurements, &MultiplayerClient::UpdateLengthMeasurements, false);
}

void MeasuringToolManager::PublishPendingLists()
{
    Annotations::PublishIfPending(&m_angleMeasurements);
    Annotations::PublishIfPending(&m_distanceMeasurements);
}

// Normalises both arms and takes the arc cosine of their dot product. Perpendicular arms give a
// dot product of 0, so acos yields about 1.5708 and the result is about 90 degrees.
float MeasuringToolManager::ComputeAngle(const glm::vec3& a, const glm::vec3& v, const glm::vec3& c)
{
    const float armA = glm::length(a - v);
    const float armC = glm::length(c - v);
    // Written as a negated comparison so that a NaN length also returns 0 instead of reaching the
    // divisions.
    if (!(armA > 0.0f) || !(armC > 0.0f))
        return 0.0f;
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos would
    // return NaN.
    const float dot = std::clamp(glm::dot((c - v) / armC, (a - v) / armA), -1.0f, 1.0f);
    return std::acos(dot) * 57.295784f;
}

// Reloads in a fixed order: share pending edits, switch the store, empty the lists and labels,
// then read the records by number. Lengths and angles are computed again from the positions, so
// the stored figures are not relied on.
void MeasuringToolManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    // The edits made before the reload are shared before their lists are replaced.
    PublishPendingLists();
    *m_db = db;
    m_distanceMeasurements.clear();
    RemoveLabelsFromScene();
    ListsRebuilt();
    const int32_t count = m_db->GetValue<int32_t>(m_db->ScopedKey("numberOfMeasurements"), 0);
    // Read after the store was assigned, since the factor belongs to the new store.
    const glm::vec3 v = VoxelSize();
    const glm::mat4 model = CurrentModelMatrix();
    // The w component of 0 makes this a direction, so only the rotation and scale of the model are
    // undone, not its translation.
    const glm::vec3 offset = glm::vec3(glm::inverse(model) * glm::vec4(0.0f, 0.0f, -LabelOffset, 0.0f));
    for (int m = 1; m <= count; ++m)
    {
        // The older layout (project units) moves to the voxel-unit keys of the same numbers.
        const std::string legacyPrefix = m_db->ScopedKey("measurements::");
        for (auto [key, anchor] : Annotations::ReadRecords<Anchor>(*m_db, Key("measurements::%d::", m)))
        {
            anchor.position /= v;
            // Only the part after the old prefix is carried over, so a record ending in
            // "measurements::2::1" becomes "distanceMeasurements::2::1".
            m_db->SetValue(m_db->ScopedKey("distanceMeasurements::" + key.substr(legacyPrefix.size())), anchor);
        }
        // Anchors are fetched by number below rather than in key order, because as text "10" sorts
        // before "2".
        std::map<std::string, Anchor> stored;
        for (const auto& [key, anchor] : Annotations::ReadRecords<Anchor>(*m_db, Key("distanceMeasurements::%d::", m)))
            stored.emplace(key, anchor);
        std::vector<glm::vec3> points;
        for (int a = 1; a <= int(stored.size()); ++a)
        {
            const auto found = stored.find(Key("distanceMeasurements::%d::%d", m, a));
            points.push_back((found != stored.end() ? found->second.position : glm::vec3(0.0f)) * v);
        }
        const Measurement measurement = FromPoints(points);
        // A single point has no length to show, so such a record gets neither a list entry nor a
        // label.
        if (measurement.size() < 2)
            continue;
        m_distanceMeasurements.push_back(measurement);
        if (m_core == nullptr)
            continue;
        glm::vec3 p = m_db->GetValue(Key("measurementsLabelPos::%d", m), glm::vec3(0.0f)) * v;
        // The default of zero doubles as "no label position stored", in which case the label goes
        // next to the last anchor.
        if (p == glm::vec3(0.0f))
            p = measurement.back().position + offset;
        CreateLabel(m, glm::vec3(model * glm::vec4(p, 1.0f)), p, v);
    }
    // The old records go once they are converted. Left in place, they would be converted again at
    // the next load and overwrite later edits.
    m_db->DeletePrefix("measurements::");

    m_angleMeasurements.clear();
    const int32_t angles = m_db->GetValue<int32_t>(m_db->ScopedKey("numberOfAngles"), 0);
    const std::string legacyAngles = m_db->ScopedKey("angles::");
    for (auto [key, angle] : Annotations::ReadRecords<AngleAnchor>(*m_db, legacyAngles))
    {
        angle.position /= v;
        angle.ref1 /= v;
        angle.ref2 /= v;
        m_db->SetValue(m_db->ScopedKey("angleMeasurements::" + key.substr(legacyAngles.size())), angle);
    }
    m_db->DeletePrefix("angles::");
    std::map<std::string, AngleAnchor> stored;
    for (const auto& [key, angle] : Annotations::ReadRecords<AngleAnchor>(*m_db, m_db->ScopedKey("angleMeasurements::")))
        stored.emplace(key, angle);
    for (int n = 1; n <= angles; ++n)
    {
        const auto found = stored.find(Key("angleMeasurements::%d", n));
        // A missing record still takes its place in the list, so the angles after it keep their
        // numbers. With all points at the origin its angle is computed as 0.
        AngleAnchor angle = found != stored.end() ? found->second : AngleAnchor();
        angle.position *= v;
        angle.ref1 *= v;
        angle.ref2 *= v;
        angle.angle = ComputeAngle(angle.ref1, angle.position, angle.ref2);
        m_angleMeasurements.push_back(angle);
    }
}

// The handle carries two positions: its place in the scene, and the same point in project units,
// which is the one that gets stored. The index is the 1-based measurement number used in the
// label's key.
void MeasuringToolManager::CreateLabel(int32_t index, const glm::vec3& scenePosition, const glm::vec3& projectPoint,
                                       const glm::vec3& voxelSize)
{
    auto handle = std::make_shared<InteractivePointDualTransformation>(index);
    handle->SetTransform(scenePosition, glm::mat4(1.0f));
    handle->SetSecondRotation(projectPoint, glm::mat4(1.0f));
    handle->SetRadius(0.01f);
    handle->m_isEnabled = true;
    // The callbacks are stored in the handle itself, so capturing the shared pointer would make it
    // own itself and never be freed.
    std::weak_ptr<InteractivePointDualTransformation> weak = handle;
    // While the handle is moved, its project position is derived again from the scene position
    // with the model matrix of that moment.
    handle->SetOnTransformationChanged(
        [this, weak]
        {
            if (auto self = weak.lock())
                self->SetSecondRotation(
                    glm::vec3(glm::inverse(CurrentModelMatrix()) * glm::vec4(self->m_position, 1.0f)), glm::mat4(1.0f));
        });
    // The index is read at release time, so a handle renumbered after a deletion writes to its new
    // key. The voxel size is the one captured at creation.
    handle->SetOnRelease(
        [this, weak, voxelSize]
        {
            if (auto self = weak.lock())
                m_db->SetValue(Key("measurementsLabelPos::%d", self->GetIndex()), self->GetSecondPosition() / voxelSize);
        });
    if (ObjectScene* scene = m_core != nullptr ? m_core->GetObjectScene() : nullptr)
        scene->AddObject(handle, LabelLayer);
    m_labels.push_back(handle);
}

// Clears the manager's own list even when there is no scene to remove the handles from.
void MeasuringToolManager::RemoveLabelsFromScene()
{
    ObjectScene* scene = m_core != nullptr ? m_core->GetObjectScene() : nullptr;
    if (scene != nullptr)
        for (const auto& label : m_labels)
            scene->RemoveObject(label, LabelLayer);
    m_labels.clear();
}

// Adds to the list and, if allowed, to the store, without publishing, so SaveAllMeasurements can
// call it repeatedly and share once at the end. The record number follows from the current list
// size.
void MeasuringToolManager::AppendDistanceMeasurement(const std::vector<glm::vec3>& points,
                                                     const std::vector<float>& segmentLengths)
{
    const bool persist = Persist();
    const int m = int(m_distanceMeasurements.size()) + 1;
    const glm::vec3 v = VoxelSize();
    Measurement measurement;
    float total = 0.0f;
    for (size_t i = 0; i < points.size(); ++i)
    {
        // Missing lengths count as 0. Lengths of 0, 2, 3 give running totals of 0, 2, 5.
        const float segment = i < segmentLengths.size() ? segmentLengths[i] : 0.0f;
        total += segment;
        measurement.push_back({points[i], segment, total});
        if (persist)
            m_db->SetValue(Key("distanceMeasurements::%d::%d", m, int(i) + 1), Anchor{points[i] / v, segment, total});
    }
    m_distanceMeasurements.push_back(measurement);
    // Loading reads only as many records as this count says, so it is raised after the anchors are
    // written.
    if (persist)
        m_db->SetValue(m_db->ScopedKey("numberOfMeasurements"), int32_t(m));
}

void MeasuringToolManager::SaveDistanceMeasurement(const std::vector<glm::vec3>& points,
                                                   const std::vector<float>& segmentLengths)
{
    AppendDistanceMeasurement(points, segmentLengths);
    Annotations::ShareList(m_core, m_distanceMeasurements, &MultiplayerClient::UpdateLengthMeasurements, true);
}

void MeasuringToolManager::AppendAngleMeasurement(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c)
{
    // The vertex is the middle argument but the first field, hence the order b, a, c.
    m_angleMeasurements.push_back({b, a, c, ComputeAngle(a, b, c)});
    if (!Persist())
        return;
    const glm::vec3 v = VoxelSize();
    // The stored angle is computed from the voxel-unit points and can differ from the one in
    // memory when voxels are not cubes. Loading computes it anew in project units.
    const AngleAnchor stored{b / v, a / v, c / v, ComputeAngle(a / v, b / v, c / v)};
    const int n = int(m_angleMeasurements.size());
    m_db->SetValue(Key("angleMeasurements::%d", n), stored);
    m_db->SetValue(m_db->ScopedKey("numberOfAngles"), int32_t(n));
}

void MeasuringToolManager::AddAngleMeasurement(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c)
{
    AppendAngleMeasurement(a, b, c);
    Annotations::ShareList(m_core, m_angleMeasurements, &MultiplayerClient::UpdateAngleMeasurements, true);
}

void MeasuringToolManager::AddMeasurementLabel(const glm::vec3& point)
{
    // Expects exactly one measurement without a label, so this must follow
    // SaveDistanceMeasurement. With 2 labels and 3 measurements it creates label 3; with equal
    // counts it does nothing.
    if (Annotations::ClientActive(m_core) || m_labels.size() + 1 != m_distanceMeasurements.size())
        return;
    const glm::mat4 model = CurrentModelMatrix();
    // The offset is applied in scene units, after the model matrix, so the gap does not depend on
    // the project's scale. The point is then mapped back to project units for storing.
    const glm::vec3 scene = glm::vec3(model * glm::vec4(point, 1.0f)) + glm::vec3(0.0f, 0.0f, -LabelOffset);
    const int32_t index = int32_t(m_distanceMeasurements.size());
    const glm::vec3 p = glm::vec3(glm::inverse(model) * glm::vec4(scene, 1.0f));
    const glm::vec3 v = VoxelSize();
    CreateLabel(index, scene, p, v);
    if (Persist())
        m_db->SetValue(Key("measurementsLabelPos::%d", index), p / v);
}

void MeasuringToolManager::SaveAllMeasurements()
{
    if (Persist())
    {
        m_db->DeletePrefix("distanceMeasurements::");
        // Reset first, so that an empty list leaves a count of 0. Otherwise each append below
        // raises it again.
        m_db->SetValue(m_db->ScopedKey("numberOfMeasurements"), int32_t(0));
        std::vector<Measurement> distances;
        // Appending numbers records by the list size, so the list has to be empty for numbering to
        // restart at 1. The swap also keeps the loop from growing the vector it walks.
        distances.swap(m_distanceMeasurements);
        for (const Measurement& measurement : distances)
        {
            std::vector<glm::vec3> points;
            std::vector<float> segments;
            for (const Anchor& anchor : measurement)
            {
                points.push_back(anchor.position);
                segments.push_back(anchor.segmentLength);
            }
            AppendDistanceMeasurement(points, segments);
        }
        m_db->DeletePrefix("angleMeasurements::");
        m_db->SetValue(m_db->ScopedKey("numberOfAngles"), int32_t(0));
        std::vector<AngleAnchor> angles;
        angles.swap(m_angleMeasurements);
        // The vertex goes in the middle, matching the a, b, c order of AppendAngleMeasurement.
        for (const AngleAnchor& angle : angles)
            AppendAngleMeasurement(angle.ref1, angle.position, angle.ref2);
        ListsRebuilt();
    }
    Publish();
}

void MeasuringToolManager::DeleteSelectedMeasurement(uint8_t hand)
{
    const PendingAnchor slot = m_pendingAnchors[hand != 0 ? 1 : 0];
    // The index is checked against the current list, so an outdated or empty pending anchor
    // deletes nothing.
    if (slot.kind == 1 && slot.measurement >= 0 && slot.measurement < int(m_distanceMeasurements.size()))
    {
        // The 1-based number shared by the record and the label.
        const int k = slot.measurement + 1;
        m_distanceMeasurements.erase(m_distanceMeasurements.begin() + slot.measurement);
        if (k <= int(m_labels.size()))
        {
            if (ObjectScene* scene = m_core != nullptr ? m_core->GetObjectScene() : nullptr)
                scene->RemoveObject(m_labels[size_t(k - 1)], LabelLayer);
            m_labels.erase(m_labels.begin() + (k - 1));
            // Labels after the removed one move down by one, so their indices have to follow for
            // later releases to write to the right key.
            for (size_t j = size_t(k - 1); j < m_labels.size(); ++j)
                m_labels[j]->SetIndex(int32_t(j) + 1);
            const glm::vec3 v = VoxelSize();
            if (Persist())
            {
                // The range reaches one past the remaining labels to cover the old last number.
                // Deleting number 2 of 4 removes entries 2 to 4, and the loop after it writes 2
                // and 3 back from the moved labels.
                for (int i = k; i <= int(m_labels.size()) + 1; ++i)
                    m_db->Delete(Entry("measurementsLabelPos::%d", i));
                for (size_t j = size_t(k - 1); j < m_labels.size(); ++j)
                    m_db->SetValue(Key("measurementsLabelPos::%d", int(j) + 1), m_labels[j]->GetSecondPosition() / v);
            }
        }
        // Rewrites the records so their numbers close the gap, and publishes both lists.
        SaveAllMeasurements();
    }
    else if (slot.kind == 2 && slot.measurement >= 0 && slot.measurement < int(m_angleMeasurements.size()))
    {
        m_angleMeasurements.erase(m_angleMeasurements.begin() + slot.measurement);
        SaveAllMeasurements();
    }
    // Needed here as well, because SaveAllMeasurements resets the pending anchors only when it may
    // write to the store.
    ListsRebuilt();
}

void MeasuringToolManager::ClearPendingAnchors(bool hand)
{
    m_pendingAnchors[hand ? 1 : 0] = PendingAnchor();
    // The flag covers both hands, so it stays set while the other hand still points at something.
    m_hasPendingAnchor = m_pendingAnchors[0].kind != 0 || m_pendingAnchors[1].kind != 0;
}

// On an empty list n is 0, which matches no record since numbering starts at 1, and the count
// stays at 0.
void MeasuringToolManager::DeleteLastDistanceMeasurement()
{
    const int n = int(m_distanceMeasurements.size());
    if (Persist())
    {
        // The closing "::" keeps the prefix for measurement 1 from also matching the anchors of
        // measurement 10.
        m_db->DeletePrefix(Entry("distanceMeasurements::%d::", n));
        m_db->SetValue(m_db->ScopedKey("numberOfMeasurements"), int32_t(std::max(n - 1, 0)));
        m_db->Delete(Entry("measurementsLabelPos::%d", n));
    }
    if (!m_distanceMeasurements.empty())
        m_distanceMeasurements.pop_back();
    if (!m_labels.empty())
    {
        if (ObjectScene* scene = m_core != nullptr ? m_core->GetObjectScene() : nullptr)
            scene->RemoveObject(m_labels.back(), LabelLayer);
        m_labels.pop_back();
    }
    ListsRebuilt();
    Publish();
}

void MeasuringToolManager::DeleteLastAngleMeasurement()
{
    const int n = int(m_angleMeasurements.size());
    if (Persist())
    {
        // The exact key: a prefix "angleMeasurements::1" would also take record 10.
        m_db->Delete("angleMeasurements::" + std::to_string(n));
        m_db->SetValue(m_db->ScopedKey("numberOfAngles"), int32_t(std::max(n - 1, 0)));
    }
    if (!m_angleMeasurements.empty())
        m_angleMeasurements.pop_back();
    ListsRebuilt();
    Publish();
}

// The label positions are deleted along with the records; otherwise a new measurement with the
// same number would pick up an old label position at the next load.
void MeasuringToolManager::ClearDistanceMeasurements()
{
    m_distanceMeasurements.clear();
    RemoveLabelsFromScene();
    if (Persist())
    {
        m_db->DeletePrefix("distanceMeasurements::");
        m_db->SetValue(m_db->ScopedKey("numberOfMeasurements"), int32_t(0));
        m_db->DeletePrefix("measurementsLabelPos::");
    }
    ListsRebuilt();
    Publish();
}

void MeasuringToolManager::ClearAngleMeasurements()
{
    m_angleMeasurements.clear();
    if (Persist())
    {
        m_db->DeletePrefix("angleMeasurements::");
        m_db->SetValue(m_db->ScopedKey("numberOfAngles"), int32_t(0));
    }
    ListsRebuilt();
    Publish();
}

// Compares all anchors and angle points in scene units and keeps the closest. The returned
// reference is the hand's own slot, so a later search or reset for that hand changes what it
// shows.
const MeasuringToolManager::PendingAnchor& MeasuringToolManager::GetNearestAnchor(const glm::vec3& scenePoint,
                                                                                  BaseProject* project, uint8_t hand)
{
    PendingAnchor result;
    float best = 0.01f;
    ITransformation* transformation = project != nullptr ? project->GetTransformation() : nullptr;
    auto consider = [&](const glm::vec3& point, const PendingAnchor& candidate)
    {
        const glm::vec3 scene = transformation != nullptr ? transformation->LocalToWorld(point) : point;
        const float d = glm::distance(scenePoint, scene);
        // The strict comparison lets the first candidate win a tie, so distance anchors come
        // before angle points.
        if (d < best)
        {
            best = d;
            result = candidate;
        }
    };
    for (size_t m = 0; m < m_distanceMeasurements.size(); ++m)
        for (size_t a = 0; a < m_distanceMeasurements[m].size(); ++a)
            consider(m_distanceMeasurements[m][a].position, {1, int32_t(m), int32_t(a), 0});
    for (size_t n = 0; n < m_angleMeasurements.size(); ++n)
    {
        const AngleAnchor& angle = m_angleMeasurements[n];
        consider(angle.position, {2, int32_t(n), -1, 1});
        consider(angle.ref1, {2, int32_t(n), -1, 2});
        consider(angle.ref2, {2, int32_t(n), -1, 3});
    }
    PendingAnchor& slot = m_pendingAnchors[hand != 0 ? 1 : 0];
    // With nothing in range the result still has kind 0, which clears the hand's earlier pending
    // anchor.
    slot = result;
    m_hasPendingAnchor = m_pendingAnchors[0].kind != 0 || m_pendingAnchors[1].kind != 0;
    return slot;
}

// Each flag takes its own byte, so both set give 0x101.
uint16_t MeasuringToolManager::GetMenuRefreshFlags() const
{
    return uint16_t((m_menuRefresh[0] ? 1 : 0) | (m_menuRefresh[1] ? 0x100 : 0));
}

void MeasuringToolManager::SetMenuRefreshFlags(uint16_t flags)
{
    // Any bit within a byte counts as set, so 0x0200 turns on the second flag and reads back as
    // 0x100.
    m_menuRefresh[0] = (flags & 0xFF) != 0;
    m_menuRefresh[1] = (flags & 0xFF00) != 0;
}

void MeasuringToolManager::TakeOverWorldState()
{
    // The long lists' edits since the last frame go out before a received list replaces them.
    PublishPendingLists();
    const StateSync::WorldState* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    if (m_applyWorldState && world != nullptr && world->GetIsUpdated())
    {
        m_angleMeasurements.clear();
        world->GetSection(StateSync::WorldState::SECTION_ANGLE_MEASUREMENTS, m_angleMeasurements);
        m_distanceMeasurements.clear();
        world->GetSection(StateSync::WorldState::SECTION_LENGTH_MEASUREMENTS, m_distanceMeasurements);
        // The labels belong to the replaced lists. None are made for received lists; they come
        // back with the reload from the store.
        RemoveLabelsFromScene();
        ListsRebuilt();
    }
    const MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    const NarrationPlayer* narration = m_core != nullptr ? m_core->GetNarrationPlayer() : nullptr;
    const bool connected = client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    const bool playback = narration != nullptr && (narration->GetState() == 2 || narration->GetState() == 3);
    // Reacts only to the change from connected to not connected, or from playing to not playing,
    // so the reload runs once and not on each call.
    if ((m_wasInSession && !connected) || (m_wasPlayingNarration && !playback))
    {
        // InjectDB assigns its argument to *m_db, so it gets a separate copy instead of a
        // reference to its own target.
        const ProjectIO::DBAccessor db = *m_db;
        InjectDB(db);
    }
    // Stored after the comparison above, which needs the values from the previous call.
    m_wasInSession = connected;
    m_wasPlayingNarration = playback;
}
