/*
 * Edits, stores, shares and draws a project's arrows and wire boxes, two kinds that run through
 * parallel code. An edit changes the list in memory, writes the record and the counters if the
 * store gate is open, then hands the list to the multiplayer client. InjectDB has to supply the
 * store before anything persists, and it replaces both lists. Update sends postponed edits, takes
 * over a differing list from the room, draws, and drops the selection, so selecting and deleting
 * have to happen between two updates.
 */
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"

#include <algorithm>
#include <string>

#include <glm/geometric.hpp>

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/dbaccessor.h"
#include "projects/annotationstore.h"
#include "projects/baseproject.h"
#include "statesync/worldstate.h"

namespace
{

const char* const ArrowPrefix = "arrowDecorations::";
const char* const BoxPrefix = "boxDecorations::";

// Dividing turns project units into the voxel units of the store and multiplying turns them back;
// w becomes 1 whatever came in.
glm::vec4 Scaled(const glm::vec4& p, const glm::vec3& factor, bool divide)
{
    const glm::vec3 xyz = divide ? glm::vec3(p) / factor : glm::vec3(p) * factor;
    return glm::vec4(xyz, 1.0f);
}

DecoratorToolManager::Arrow ScaledArrow(DecoratorToolManager::Arrow arrow, const glm::vec3& v, bool divide)
{
    arrow.a = Scaled(arrow.a, v, divide);
    arrow.b = Scaled(arrow.b, v, divide);
    // Voxels may differ per axis, so the length is measured again instead of scaled. With a voxel
    // size of (1, 1, 2), a stored shaft from (0, 0, 0) to (3, 0, 2) ends at (3, 0, 4) and is 5
    // long. The radii are left unscaled.
    arrow.length = glm::distance(glm::vec3(arrow.a), glm::vec3(arrow.b));
    arrow.isSelected = false;
    return arrow;
}

DecoratorToolManager::Box ScaledBox(DecoratorToolManager::Box box, const glm::vec3& v, bool divide)
{
    box.min = Scaled(box.min, v, divide);
    box.max = Scaled(box.max, v, divide);
    box.isSelected = false;
    return box;
}

std::string Entry(const char* prefix, int32_t id)
{
    return std::string(prefix) + std::to_string(id);
}

// The received list replaces the local one when the count or the last record differs.
template <typename T, typename Same> bool Differs(const std::vector<T>& local, const std::vector<T>& received, Same same)
{
    if (local.size() != received.size())
        return true;
    // The sizes are equal by now, so one emptiness test covers both back() calls, and two empty
    // lists count as the same.
    return !local.empty() && !same(local.back(), received.back());
}

} // namespace

// The accessor exists from construction on, so HasDB and StoreWritable can ask it before InjectDB
// has run.
DecoratorToolManager::DecoratorToolManager() : m_db(std::make_unique<ProjectIO::DBAccessor>()) {}

DecoratorToolManager::~DecoratorToolManager()
{
    // A postponed publish is identified by the address of its list, and both addresses end with
    // this object.
    Annotations::ForgetPendingPublish(&m_arrows);
    Annotations::ForgetPendingPublish(&m_boxes);
}

bool DecoratorToolManager::HasDB() const
{
    return m_db->IsOpen();
}

bool DecoratorToolManager::StoreWritable() const
{
    return m_db->IsOpen() && Annotations::StoreWritable(m_core);
}

void DecoratorToolManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    // The edits made before the reload are shared before their lists are replaced.
    Annotations::PublishIfPending(&m_arrows);
    Annotations::PublishIfPending(&m_boxes);
    *m_db = db;
    m_arrows.clear();
    m_boxes.clear();
    // The counters have their own keys and start at 0 when missing. They are not derived from the
    // records, because the next id has to stay above ids that were deleted.
    m_arrowCount = m_db->GetValue<int32_t>(m_db->ScopedKey("m_arrow_count"), 0);
    m_boxCount = m_db->GetValue<int32_t>(m_db->ScopedKey("m_box_count"), 0);
    m_nextArrowId = m_db->GetValue<int32_t>(m_db->ScopedKey("m_next_arrow_id"), 0);
    m_nextBoxId = m_db->GetValue<int32_t>(m_db->ScopedKey("m_next_box_id"), 0);
    const glm::vec3 v = Annotations::VoxelSize(*m_db);

    // Legacy records in project units move to the voxel-unit keys, whatever the gate.
    const auto legacyArrows = Annotations::ReadRecords<Arrow>(*m_db, m_db->ScopedKey("arrows::"));
    // The old keys are deleted only after all their records are copied, and the copies are written
    // before the lists are read below, so a migrated arrow is loaded in this same call.
    for (const auto& [key, arrow] : legacyArrows)
        m_db->SetValue(m_db->ScopedKey(Entry(ArrowPrefix, arrow.id)), ScaledArrow(arrow, v, true));
    if (!legacyArrows.empty())
        m_db->DeletePrefix("arrows::");
    const auto legacyBoxes = Annotations::ReadRecords<Box>(*m_db, m_db->ScopedKey("boxes::"));
    for (const auto& [key, box] : legacyBoxes)
        m_db->SetValue(m_db->ScopedKey(Entry(BoxPrefix, box.id)), ScaledBox(box, v, true));
    if (!legacyBoxes.empty())
        m_db->DeletePrefix("boxes::");

    for (const auto& [key, arrow] : Annotations::ReadRecords<Arrow>(*m_db, m_db->ScopedKey(ArrowPrefix)))
        m_arrows.push_back(ScaledArrow(arrow, v, false));
    for (const auto& [key, box] : Annotations::ReadRecords<Box>(*m_db, m_db->ScopedKey(BoxPrefix)))
        m_boxes.push_back(ScaledBox(box, v, false));
}

void DecoratorToolManager::PushArrow(const glm::vec4& a, const glm::vec4& b, float radius, const glm::ivec4& color)
{
    Arrow arrow;
    arrow.id = m_nextArrowId;
    ++m_arrowCount;
    ++m_nextArrowId;
    arrow.a = a;
    arrow.b = b;
    arrow.color = color;
    arrow.length = glm::distance(glm::vec3(a), glm::vec3(b));
    arrow.bRadius = radius;
    m_arrows.push_back(arrow);
    // Only the stored copy is in voxel units. With the gate closed the arrow is still kept in
    // memory and shared, but not written.
    if (StoreWritable())
        m_db->SetValue(m_db->ScopedKey(Entry(ArrowPrefix, arrow.id)),
                       ScaledArrow(arrow, Annotations::VoxelSize(*m_db), true));
    StoreArrowCounters();
    // The true lets a long list wait for the next Update; the save methods pass false to publish
    // at once.
    Annotations::ShareList(m_core, m_arrows, &MultiplayerClient::UpdateArrowDecorations, true);
}

void DecoratorToolManager::PushBox(const glm::vec4& a, const glm::vec4& b, float edgeRadius, const glm::ivec4& color)
{
    Box box;
    box.id = m_nextBoxId;
    ++m_boxCount;
    ++m_nextBoxId;
    // SelectBox relies on min <= max on every axis. Corners (4, 0, 2) and (1, 3, 5) become min (1,
    // 0, 2) and max (4, 3, 5).
    box.min = glm::vec4(glm::min(glm::vec3(a), glm::vec3(b)), 1.0f);
    box.max = glm::vec4(glm::max(glm::vec3(a), glm::vec3(b)), 1.0f);
    box.color = color;
    box.edgeRadius = edgeRadius;
    m_boxes.push_back(box);
    if (StoreWritable())
        m_db->SetValue(m_db->ScopedKey(Entry(BoxPrefix, box.id)), ScaledBox(box, Annotations::VoxelSize(*m_db), true));
    StoreBoxCounters();
    Annotations::ShareList(m_core, m_boxes, &MultiplayerClient::UpdateBoxDecorations, true);
}

void DecoratorToolManager::StoreArrowCounters()
{
    if (StoreWritable())
    {
        m_db->SetValue(m_db->ScopedKey("m_arrow_count"), m_arrowCount);
        m_db->SetValue(m_db->ScopedKey("m_next_arrow_id"), m_nextArrowId);
    }
}

void DecoratorToolManager::StoreBoxCounters()
{
    if (StoreWritable())
    {
        m_db->SetValue(m_db->ScopedKey("m_box_count"), m_boxCount);
        m_db->SetValue(m_db->ScopedKey("m_next_box_id"), m_nextBoxId);
    }
}

void DecoratorToolManager::SaveArrowCounters()
{
    StoreArrowCounters();
    Annotations::ShareList(m_core, m_arrows, &MultiplayerClient::UpdateArrowDecorations, false);
}

void DecoratorToolManager::SaveBoxCounters()
{
    StoreBoxCounters();
    Annotations::ShareList(m_core, m_boxes, &MultiplayerClient::UpdateBoxDecorations, false);
}

void DecoratorToolManager::SelectArrow(const glm::vec4& point)
{
    const glm::vec3 p(point);
    for (Arrow& arrow : m_arrows)
    {
        const glm::vec3 a(arrow.a);
        const glm::vec3 shaft = glm::vec3(arrow.b) - a;
        const float length = arrow.length;
        // Both formulas below divide by the length. The negated comparison skips a NaN length as
        // well as zero.
        if (!(length > 0.0f))
            continue;
        // Position of the point's projection along the shaft, 0 at the tip a and 1 at b. For a
        // shaft of (10, 0, 0) and a point at (5, 1, 0) from a, this is 50 / 100 = 0.5.
        const float t = glm::dot(shaft, p - a) / (length * length);
        if (t < arrow.threshold_along.x || t > arrow.threshold_along.y)
            continue;
        // The cross product's length over the shaft's length is the distance from the axis: 10 /
        // 10 = 1 in the same example, a hit once bRadius is at least 1.
        if (glm::length(glm::cross(shaft, p - a)) / length <= arrow.bRadius)
            arrow.isSelected = true;
    }
}

void DecoratorToolManager::SelectBox(const glm::vec4& point)
{
    for (Box& box : m_boxes)
        if (point.x >= box.min.x && point.y >= box.min.y && point.z >= box.min.z && point.x <= box.max.x &&
            point.y <= box.max.y && point.z <= box.max.z)
            box.isSelected = true;
}

void DecoratorToolManager::UnselectAll()
{
    for (Arrow& arrow : m_arrows)
        arrow.isSelected = false;
    for (Box& box : m_boxes)
        box.isSelected = false;
}

void DecoratorToolManager::DeleteSelectedArrows()
{
    const bool store = StoreWritable();
    for (const Arrow& arrow : m_arrows)
    {
        if (!arrow.isSelected)
            continue;
        // Only the count drops; the next id stays. After deleting id 1 of 0, 1 and 2 the count is
        // 2, yet a new arrow gets id 3 and cannot overwrite the record of 2.
        --m_arrowCount;
        if (store)
            m_db->Delete(Entry(ArrowPrefix, arrow.id));
    }
    // Erasing waits until the loop has used the ids of the selected arrows for their store keys.
    std::erase_if(m_arrows, [](const Arrow& arrow) { return arrow.isSelected; });
    SaveArrowCounters();
}

void DecoratorToolManager::DeleteSelectedBoxes()
{
    const bool store = StoreWritable();
    for (const Box& box : m_boxes)
    {
        if (!box.isSelected)
            continue;
        --m_boxCount;
        if (store)
            m_db->Delete(Entry(BoxPrefix, box.id));
    }
    std::erase_if(m_boxes, [](const Box& box) { return box.isSelected; });
    SaveBoxCounters();
}

void DecoratorToolManager::ClearArrows()
{
    m_arrows.clear();
    m_arrowCount = 0;
    m_nextArrowId = 0;
    SaveArrowCounters();
    if (StoreWritable())
        m_db->DeletePrefix(ArrowPrefix);
}

void DecoratorToolManager::ClearBoxes()
{
    m_boxes.clear();
    m_boxCount = 0;
    m_nextBoxId = 0;
    SaveBoxCounters();
    if (StoreWritable())
        m_db->DeletePrefix(BoxPrefix);
}

void DecoratorToolManager::AdoptSharedLists()
{
    const StateSync::WorldState* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    // Without an arrived state the section would say nothing about the room, so the local lists
    // stay.
    if (world == nullptr || !world->GetIsUpdated())
        return;
    std::vector<Arrow> arrows;
    world->GetSection(StateSync::WorldState::SECTION_ARROWS, arrows);
    std::vector<Box> boxes;
    world->GetSection(StateSync::WorldState::SECTION_BOXES, boxes);
    if (Differs(m_arrows, arrows, [](const Arrow& x, const Arrow& y)
                { return x.a == y.a && x.b == y.b && x.color == y.color; }))
        m_arrows = std::move(arrows);
    if (Differs(m_boxes, boxes, [](const Box& x, const Box& y)
                { return x.min == y.min && x.max == y.max && x.color == y.color; }))
        m_boxes = std::move(boxes);
}

void DecoratorToolManager::Update(GeometryRenderer* renderer, BaseProject* project, float)
{
    ++m_updateCount;
    // The long lists' edits since the last frame go out before a received list is compared.
    Annotations::PublishIfPending(&m_arrows);
    Annotations::PublishIfPending(&m_boxes);
    AdoptSharedLists();
    if (m_showDecorations && renderer != nullptr && project != nullptr)
    {
        // The drawn sizes are s x the radii in the scene; the project's renderer scales what it
        // is given by the placement (s), so the radii go in as they are.
        for (const Arrow& arrow : m_arrows)
        {
            const glm::vec3 a(arrow.a);
            const glm::vec3 b(arrow.b);
            // The head takes the first 33 % of the way from tip to tail: for a at 0 and b at 3 on
            // one axis it ends at 0.99.
            const glm::vec3 head = a + 0.33f * (b - a);
            const glm::ivec4 c = arrow.isSelected ? arrow.alternativeColor : arrow.color;
            // The radius widens from aRadius at the tip to 1.75 times the shaft's. The second
            // vertex at the same place drops it to bRadius, which gives the cone its flat base.
            renderer->AddVertex(a, arrow.aRadius, c.r, c.g, c.b, c.a);
            renderer->AddVertex(head, 1.75f * arrow.bRadius, c.r, c.g, c.b, c.a);
            renderer->AddVertex(head, arrow.bRadius, c.r, c.g, c.b, c.a);
            renderer->AddVertex(b, arrow.bRadius, c.r, c.g, c.b, c.a);
            renderer->EndCylinders();
        }
        // Boxes are not sent as user geometry: a detached recorder keeps them local.
        UserGeometrySync local;
        for (const Box& box : m_boxes)
            renderer->DrawWireBox(&local, glm::vec3(box.min), glm::vec3(box.max), glm::mat4(1.0f), -1.0f,
                                  box.edgeRadius * 0.5f, box.isSelected ? box.alternativeColor : box.color);
    }
    // This also runs when nothing was drawn, so a selection made while decorations are hidden does
    // not reach the next frame.
    UnselectAll();
}
