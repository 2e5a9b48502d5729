#pragma once
// MeshSet is the set of surface meshes shown with one volume project: the meshes in memory,
// the boxes of meshes announced by the store but not in memory, the transformations that place
// the meshes in the project and the project's cut planes in the set's own coordinates.
//
// Transformations compose as column-vector matrices: the alignment A (set by the project when
// it opens or re-reads its store) is applied first, in the meshes' own space, then a mesh's own
// transformation M, then the set transformation T. A point q of the project's volume space
// lies at (T A)^-1 q in set coordinates, where cut planes are tested.
//
// The volume project creates the set when it opens its project file or re-reads its store,
// hands it the cut planes, updates and renders it every frame; the mesh manager fills it.
// Render draws the meshes whose geometry is in memory ("Mesh.vs", "Mesh.fs"), one colour
// each, cut by the planes in use, placed by the owning project (the Core's main or attached
// project, by the set's attached flag).
//
// Thread safety: AddMesh and the mesh list are guarded by the set's mutex (mesh creation
// delivers from the manager's completions on the engine thread); everything else runs on the
// engine thread.

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

class BaseProject;
class Core;
class GeometryRenderer;
class SurfaceMesh;
struct MeshRecord;

namespace SB
{
class Camera;
}

class MeshSet
{
public:
    static constexpr int CUT_PLANE_SLOTS = 10;

    // core may be null (nothing is shared then); attached: the set of the attached project.
    MeshSet(Core* core, bool attached);
    MeshSet(const MeshSet&) = delete;
    MeshSet& operator=(const MeshSet&) = delete;

    bool IsAttached() const { return m_attached; }

    void SetAlignment(const glm::mat4& alignment) { m_alignment = alignment; }
    glm::mat4 GetAlignment() const { return m_alignment; }
    glm::mat4 GetTransformation() const { return m_transformation; }
    // Stores T only; the mesh manager stores it under "meshTransform". A value taken from the
    // room is set this way too, so setting does not mark the transform for sharing.
    void SetTransformation(const glm::mat4& transformation) { m_transformation = transformation; }
    // Whether a local change of T waits to be shared with the room: marked by whoever moves
    // the set, cleared by the application's frame once it has published T.
    bool GetTransformDirty() const { return m_transformDirty; }
    void SetTransformDirty(bool dirty) { m_transformDirty = dirty; }
    // T A.
    glm::mat4 GetAlignedTransformation() const { return m_transformation * m_alignment; }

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

    // Adds a mesh in memory; appended: made by mesh creation since the last save.
    void AddMesh(const std::shared_ptr<SurfaceMesh>& mesh, bool appended);
    // Announces stored meshes not in memory yet, by name with their stored box.
    void AddPendingMesh(const std::string& name, const glm::vec3& boundsMin, const glm::vec3& boundsMax);
    std::vector<std::string> GetPendingNames() const;
    // The announced mesh has arrived (its box stays known).
    void RemovePendingName(const std::string& name);
    std::pair<glm::vec3, glm::vec3> GetPendingBox(const std::string& name) const;
    // The meshes in memory, in the order they came.
    std::vector<std::shared_ptr<SurfaceMesh>> GetMeshList() const;
    // A copy of the mesh list (the appended meshes are its last GetAppendedCount entries).
    std::vector<std::shared_ptr<SurfaceMesh>> GetNewMeshes() const { return GetMeshList(); }
    size_t GetAppendedCount() const;
    // The mesh of that name, in memory or announced; null when there is none.
    std::shared_ptr<SurfaceMesh> FindMesh(const std::string& name) const;

    // Per-frame step; headInProject is the viewer's head in the project's volume space.
    void Update(GeometryRenderer* renderer, const glm::vec3& headInProject, float dt);
    int GetUpdateCount() const { return m_updateCount; }
    // Draws the meshes for one view (see above). REQUIRES: the GL context current.
    void Render(const SB::Camera& camera);
    static constexpr const char* MESH_VERTEX = "Mesh.vs";
    static constexpr const char* MESH_FRAGMENT = "Mesh.fs";

    // Every mesh's name and own transformation to the peers (MultiplayerClient::
    // UpdateMeshTransforms), one item per mesh in memory, in list order.
    void BroadcastMeshTransforms();
    // Shows the meshes the owning project's region box keeps and hides the others; meshes
    // carry no visibility of their own yet, so it only counts the requests.
    void UpdateRoiVisibility() { ++m_roiVisibilityUpdates; }
    int GetRoiVisibilityUpdateCount() const { return m_roiVisibilityUpdates; }

private:
    BaseProject* GetOwningProject() const;

    Core* m_core;
    bool m_attached;
    glm::mat4 m_alignment = glm::mat4(1.0f);
    glm::mat4 m_transformation = glm::mat4(1.0f);
    bool m_transformDirty = false;
    std::array<glm::vec4, CUT_PLANE_SLOTS> m_cutPlanePoints{};
    std::array<glm::vec4, CUT_PLANE_SLOTS> m_cutPlaneDirections{};
    int m_cutPlaneCount = 0;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<SurfaceMesh>> m_meshes;
    size_t m_appendedCount = 0;
    // Announced meshes (stored box and sizes, no geometry), by name.
    std::map<std::string, std::shared_ptr<SurfaceMesh>> m_pending;
    std::vector<std::string> m_pendingOrder;
    int m_updateCount = 0;
    int m_roiVisibilityUpdates = 0;

public:
    // Mesh review: whether review mode is on and the record of the mesh under review (none
    // when empty).
    bool GetReviewMode() const { return m_reviewMode; }
    void SetReviewMode(bool on) { m_reviewMode = on; }
    std::shared_ptr<MeshRecord> GetCurrentReviewMesh() const { return m_currentReviewMesh; }
    void SetCurrentReviewMesh(std::shared_ptr<MeshRecord> record) { m_currentReviewMesh = std::move(record); }

private:
    bool m_reviewMode = false;
    std::shared_ptr<MeshRecord> m_currentReviewMesh;
};
