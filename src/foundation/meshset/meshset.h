#pragma once
// MeshSet is the set of surface meshes shown with one volume project: the meshes in memory
// (in draw order after each update), a name index, the names and stored boxes of meshes
// announced but not yet in memory, the transformations that place the meshes in the project,
// the project's cut planes in the set's own coordinates, the mesh review mode and the tail of
// meshes appended by mesh creation that the user has not kept or discarded yet.
//
// Transformations compose as column-vector matrices: the alignment A (set by the project when
// it opens or re-reads its store) is applied first, in the meshes' own space, then a mesh's own
// transformation M, then the set transformation T, then the project's placement P. A point q
// of the project's volume space lies at (T A)^-1 q in set coordinates, where cut planes and
// the region box are tested; a mesh vertex v lies at A^-1 M A v there.
//
// Drawing ("Mesh.vs"/".fs", "HighlightedSurface.vs"/".fs"): opaque meshes first, farthest
// centre first, then the others farthest box first, then the appended tail in creation order;
// a mesh of opacity below 1 turns blending on and depth writes off for the rest of the pass.
// In review mode only the meshes carrying the tag record under review are drawn and picked.
//
// Neighbours: the owning project (the Core's main or attached project, by the attached flag)
// for the placement, its mesh manager for colours, opacities, tags and saving the
// transformations, its region manager for ApplyRoiVisibility; the multiplayer client, the
// narration player and the world state (section 20 and the shared cut offset) for sharing.
// Without a Core (or project) the set uses the manager that announced its meshes and shares
// nothing.
//
// Thread safety: AddPendingMesh and SetAppendedCount may be called from the manager's pool
// workers; AddMesh, RemovePendingName, GetPendingNames, GetMeshList and the pending boxes take
// the set's mutex. Everything else runs on the engine thread (GL calls with the context).

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "foundation/meshset/meshrecords.h"

class BaseProject;
class Core;
class GeometryRenderer;
class MeshManager;
class SurfaceMesh;

namespace SB
{
class Camera;
class Shader;
} // namespace SB

class MeshSet
{
public:
    static constexpr int CUT_PLANE_SLOTS = 10;
    static constexpr const char* MESH_VERTEX = "Mesh.vs";
    static constexpr const char* MESH_FRAGMENT = "Mesh.fs";
    static constexpr const char* HIGHLIGHT_VERTEX = "HighlightedSurface.vs";
    static constexpr const char* HIGHLIGHT_FRAGMENT = "HighlightedSurface.fs";

    // core may be null (nothing is shared then); attached: the set of the attached project.
    MeshSet(Core* core, bool attached);
    MeshSet(const MeshSet&) = delete;
    MeshSet& operator=(const MeshSet&) = delete;

    bool IsAttached() const { return m_attached; }
    // The manager that announced this set's meshes (its project's; the owning project's
    // manager stands in without one).
    void SetManager(MeshManager* manager) { m_manager = manager; }

    void SetAlignment(const glm::mat4& alignment) { m_alignment = alignment; }
    glm::mat4 GetAlignment() const { return m_alignment; }
    glm::mat4 GetTransformation() const { return m_transformation; }
    // Stores T only; a value taken from the room is set this way too. The mesh manager saves
    // T under "meshTransform" where it decides (loading, creation, SaveMeshSetTransformation).
    void SetTransformation(const glm::mat4& transformation) { m_transformation = transformation; }
    // Whether a local change of T waits to be shared with the room: marked by whoever moves
    // the set, cleared by the application's frame once it has published T.
    bool GetTransformDirty() const { return m_transformDirty; }
    void SetTransformDirty(bool dirty) { m_transformDirty = dirty; }
    // T A, P T A and P T M A.
    glm::mat4 GetAlignedTransformation() const { return m_transformation * m_alignment; }
    glm::mat4 GetWorldTransformation() const;
    glm::mat4 GetMeshWorldTransformation(const std::shared_ptr<SurfaceMesh>& mesh) const;
    // Forwards to the manager's SaveMeshTransformation.
    void SaveMeshTransformation(const glm::mat4& matrix, const std::string& name);

    // The plane (n, w) of the project's volume space (points p with n.p + w = 0, n a unit
    // normal) in set coordinates, stored at index (0..9; others are refused) as a point on it
    // and a unit normal. The normal is carried by the inverse transpose of (T A)^-1, so the
    // stored plane stays the image of the given one under any affine T and A.
    void SetCutPlane(const glm::vec4& plane, int index);
    // How many of the stored planes cut the meshes (0: none), clamped to 0..10.
    void SetCutPlaneCount(int count);
    int GetCutPlaneCount() const { return m_cutPlaneCount; }
    const std::array<glm::vec4, CUT_PLANE_SLOTS>& GetCutPlanePoints() const { return m_cutPlanePoints; }
    const std::array<glm::vec4, CUT_PLANE_SLOTS>& GetCutPlaneDirections() const { return m_cutPlaneDirections; }

    // --- Loading and adding -----------------------------------------------------------------
    // Appends the mesh (its colour, opacity and tag names taken from the manager) and points
    // the name index at it.
    void AddMesh(const std::shared_ptr<SurfaceMesh>& mesh);
    // Announces a stored mesh without a box.
    void AddPendingName(const std::string& name);
    // Announces each (name, stored box).
    void AddPendingBoxes(const std::vector<std::pair<std::string, MeshBoundingBox>>& boxes);
    // Announces one mesh with its box (pool workers).
    void AddPendingMesh(const std::string& name, const MeshBoundingBox& box);
    // The announced mesh has arrived: every pending entry of the name goes; appended counts
    // it in the appended tail. With the last pending name gone, opacities are refreshed and a
    // requested broadcast is sent.
    void RemovePendingName(const std::string& name, bool appended);
    // The names announced and not yet in memory.
    std::vector<std::string> GetPendingNames() const;
    std::map<std::string, MeshBoundingBox> GetMeshNameMap() const;
    // A copy of the meshes in memory, in draw order (the appended tail last).
    std::vector<std::shared_ptr<SurfaceMesh>> GetMeshList() const;
    std::vector<std::shared_ptr<SurfaceMesh>> GetNewMeshes() const { return GetMeshList(); }
    // The mesh of the name index, or null.
    std::shared_ptr<SurfaceMesh> FindMesh(const std::string& name) const;
    bool HasMeshes() const;
    std::shared_ptr<SurfaceMesh> GetFirstHighlightedMesh() const;
    void RefreshMeshOpacities();

    // --- Appended tail ----------------------------------------------------------------------
    uint64_t GetAppendedCount() const { return m_appendedCount; }
    // The manager's last save of kept meshes resets it (pool worker).
    void SetAppendedCount(uint64_t count) { m_appendedCount = count; }
    void DecrementAppendedCount();
    // Discards the appended tail: the last appended-count meshes leave the list and the name
    // index; the manager forgets their colours. Stops at an empty list.
    void PopAppendedMeshes();

    // --- Removing ---------------------------------------------------------------------------
    // Drops the first mesh of the name (publishing the identity under its name).
    void RemoveMesh(const std::string& name);

    // --- Frame ------------------------------------------------------------------------------
    // Per-frame step: review time, shared mesh transformations, viewer distances, wire boxes
    // of pending meshes (renderer may be null), draw order. viewer: in the project's volume
    // space.
    void Update(GeometryRenderer* renderer, const glm::vec3& viewer, float seconds);
    int GetUpdateCount() const { return m_updateCount; }
    // Draws the meshes for one view. REQUIRES: the GL context current.
    void Render(const SB::Camera& camera);
    // Draws the highlighted meshes' overlay. REQUIRES: the GL context current.
    void DrawHighlights(const SB::Camera& camera);
    void RequestShowAllMeshes() { m_showAll = true; }

    // --- Queries ----------------------------------------------------------------------------
    // The nearest hit along the ray (scene coordinates) over the visible, hittable meshes
    // not cut away: (distance in units of the direction, mesh), or (3.4028235e38, null).
    std::pair<float, std::shared_ptr<SurfaceMesh>> IntersectRay(const glm::vec3& origin, const glm::vec3& direction) const;
    // The box of all meshes in the project's volume space, always holding the origin.
    MeshBoundingBox ComputeBoundingBox() const;
    // Every mesh visible, then hides those that touch no part of the owning project's region
    // box (when that box is shown and set).
    void ApplyRoiVisibility();

    // --- Sharing ----------------------------------------------------------------------------
    // Every mesh's name and own transformation to the peers, one item per mesh in memory.
    void BroadcastMeshTransforms();

    // --- Review -----------------------------------------------------------------------------
    bool GetReviewMode() const { return m_reviewMode; }
    void SetReviewMode(bool on);
    std::shared_ptr<MeshTagRecord> GetCurrentReviewMesh() const { return m_currentReviewMesh; }
    void SetCurrentReviewMesh(std::shared_ptr<MeshTagRecord> record) { m_currentReviewMesh = std::move(record); }
    bool AdvanceToNextReviewMesh();
    void SetCurrentReviewFlag(int32_t grade);

private:
    BaseProject* GetOwningProject() const;
    MeshManager* GetManager() const;
    MeshManager* GetMainManager() const;
    void Sort();
    void FetchPrograms();
    bool SharingActive() const;

    Core* m_core;
    bool m_attached;
    MeshManager* m_manager = nullptr;
    SB::Shader* m_meshProgram = nullptr;
    SB::Shader* m_highlightProgram = nullptr;
    glm::mat4 m_alignment = glm::mat4(1.0f);
    glm::mat4 m_transformation = glm::mat4(1.0f);
    bool m_transformDirty = false;
    std::array<glm::vec4, CUT_PLANE_SLOTS> m_cutPlanePoints{};
    std::array<glm::vec4, CUT_PLANE_SLOTS> m_cutPlaneDirections{};
    int m_cutPlaneCount = 0;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<SurfaceMesh>> m_meshes;
    std::map<std::string, std::shared_ptr<SurfaceMesh>> m_nameIndex;
    std::atomic<uint64_t> m_appendedCount{0};
    std::vector<std::string> m_pendingNames;
    std::map<std::string, MeshBoundingBox> m_pendingBoxes;
    bool m_broadcastWhenLoaded = false;
    bool m_showAll = false;
    bool m_reviewMode = false;
    std::shared_ptr<MeshTagRecord> m_currentReviewMesh;
    int m_updateCount = 0;
};
