#pragma once
// ObjectScene keeps interactive objects in named layers ("Default", "PDB", "MVD") and finds
// the one a controller tip points at. The Core owns the process-wide scene; an owner may keep
// a private one. The scene holds one shared reference per entry; an object may stand in
// several layers or twice in one. A layer exists from its first object on and is never
// removed (clearing leaves it empty).
//
// Once per frame RemoveOrphanedObjects drops every object that only the scene still refers
// to, however many entries the scene holds for it, so that its callbacks never outlive the
// owners that installed them.
//
// Thread safety: every operation may be called from any thread; one mutex serialises them.
// GetClosestObject calls InteractiveObject::Intersects under that lock, so Intersects must
// not call back into the scene.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

class InteractiveObject;
using InteractiveObjectPtr = std::shared_ptr<InteractiveObject>;

class ObjectScene
{
public:
    ObjectScene();
    ObjectScene(const ObjectScene&) = delete;
    ObjectScene& operator=(const ObjectScene&) = delete;

    // Appends to the layer, creating it when new.
    void AddObject(InteractiveObjectPtr object, const std::string& layer);
    void AddObjects(std::vector<InteractiveObjectPtr> objects, const std::string& layer);
    // Removes the layer's first entry of the object (the last entry takes its place). False
    // when none was found; a missing layer is not created.
    bool RemoveObject(InteractiveObjectPtr object, const std::string& layer);
    // Empties the layer; a missing layer is left alone.
    void ClearLayer(const std::string& layer);
    // Drops every entry whose object nobody but the scene refers to.
    void RemoveOrphanedObjects();
    // The enabled object hit by the sphere (position, radius) that is closest, where a later
    // one of strictly higher priority than the best so far displaces it; null when none.
    InteractiveObjectPtr GetClosestObject(const glm::vec3& position, float radius);
    // Whether GetClosestObject was ever called: some pointer looks for objects, so that owners
    // may hold back objects that only a pointer can reach until then.
    bool WasQueried() const { return m_queried.load(std::memory_order_relaxed); }

    // The number of entries of the layer (0 for a missing layer) and whether it exists.
    size_t GetLayerSize(const std::string& layer) const;
    bool HasLayer(const std::string& layer) const;

private:
    mutable std::mutex m_mutex;
    std::atomic<bool> m_queried{false};
    std::unordered_map<std::string, std::vector<InteractiveObjectPtr>> m_layers;
};
