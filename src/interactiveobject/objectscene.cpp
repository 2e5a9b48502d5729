/*
 * Stores shared pointers to interactive objects in named layers and picks the one a sphere
 * touches. Adding, removing, orphan clean-up and the search take the same mutex, so each sees
 * whole layers. Entry order within a layer is not kept, because removals fill the gap with the
 * last entry.
 */
#include "interactiveobject/objectscene.h"

#include <glm/geometric.hpp>

#include "interactiveobject/interactiveobject.h"

ObjectScene::ObjectScene()
{
    m_layers.max_load_factor(1.0f);
    // Makes room for eight layers before the table has to rehash.
    m_layers.reserve(8);
}

void ObjectScene::AddObject(InteractiveObjectPtr object, const std::string& layer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_layers[layer].push_back(std::move(object));
}

void ObjectScene::AddObjects(std::vector<InteractiveObjectPtr> objects, const std::string& layer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The lookup creates a missing layer, even when the list of objects is empty.
    std::vector<InteractiveObjectPtr>& entries = m_layers[layer];
    entries.insert(entries.end(), std::make_move_iterator(objects.begin()), std::make_move_iterator(objects.end()));
}

bool ObjectScene::RemoveObject(InteractiveObjectPtr object, const std::string& layer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_layers.find(layer);
    if (found == m_layers.end())
        return false;
    std::vector<InteractiveObjectPtr>& entries = found->second;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i] == object)
        {
            // Removing B from A, B, C, D leaves A, D, C. The by-value parameter still holds a
            // reference, so the object is not destroyed while the mutex is locked.
            entries[i] = std::move(entries.back());
            entries.pop_back();
            return true;
        }
    }
    return false;
}

void ObjectScene::ClearLayer(const std::string& layer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_layers.find(layer);
    // Objects whose last reference goes here are destroyed under the lock, so their destructors
    // must not call the scene.
    if (found != m_layers.end())
        found->second.clear();
}

void ObjectScene::RemoveOrphanedObjects()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An object may stand in several entries; each holds a reference. An object is orphaned
    // when every reference it has is one of the scene's own.
    std::unordered_map<const InteractiveObject*, long> sceneReferences;
    for (const auto& [name, entries] : m_layers)
        for (const InteractiveObjectPtr& entry : entries)
            ++sceneReferences[entry.get()];
    for (auto& [name, entries] : m_layers)
    {
        size_t i = 0;
        while (i < entries.size())
        {
            const InteractiveObjectPtr& entry = entries[i];
            // An unowned object with two entries has use count 2 against 2 and is dropped; its
            // other entry then has 1 against 2 and goes too. One outside owner makes it 3 against
            // 2, and both stay.
            if (entry == nullptr || entry.use_count() <= sceneReferences[entry.get()])
            {
                entries[i] = std::move(entries.back());
                entries.pop_back();
                // i stays put because the entry just moved into this slot has not been checked
                // yet.
                continue;
            }
            ++i;
        }
    }
}

InteractiveObjectPtr ObjectScene::GetClosestObject(const glm::vec3& position, float radius)
{
    // Relaxed order is enough: the flag stands alone and publishes no other data.
    m_queried.store(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(m_mutex);
    InteractiveObjectPtr result;
    float bestDistance = 1000000.0f;
    int32_t bestPriority = 0;
    for (const auto& [name, entries] : m_layers)
    {
        for (const InteractiveObjectPtr& object : entries)
        {
            if (object == nullptr || !object->m_isEnabled || !object->Intersects(position, radius))
                continue;
            const float distance = glm::distance(position, object->m_position);
            // With the best at distance 0.2 and priority 0, a later hit at 0.5 with priority 1
            // replaces it. Both best values then come from the new winner.
            if (distance < bestDistance || object->m_priority > bestPriority)
            {
                result = object;
                bestDistance = distance;
                bestPriority = object->m_priority;
            }
        }
    }
    return result;
}

size_t ObjectScene::GetLayerSize(const std::string& layer) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_layers.find(layer);
    return found == m_layers.end() ? 0 : found->second.size();
}

bool ObjectScene::HasLayer(const std::string& layer) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_layers.count(layer) != 0;
}
