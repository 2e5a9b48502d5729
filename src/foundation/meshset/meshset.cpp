#include "foundation/meshset/meshset.h"

#include <algorithm>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "core/core.h"
#include "foundation/meshset/surfacemesh.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sblog.h"

MeshSet::MeshSet(Core* core, bool attached) : m_core(core), m_attached(attached)
{
}

void MeshSet::SetCutPlane(const glm::vec4& plane, int index)
{
    if (index < 0 || index >= CUT_PLANE_SLOTS)
    {
        Print(LOG_WARNING, "Mesh cut plane %d refused: the set keeps planes 0 to %d", index, CUT_PLANE_SLOTS - 1);
        return;
    }
    const glm::mat4 toSet = glm::inverse(GetAlignedTransformation());
    const glm::vec3 normal(plane);
    // The point -w n lies on the plane; points map as points.
    m_cutPlanePoints[size_t(index)] = toSet * glm::vec4(-plane.w * normal, 1.0f);
    // Normals map by the inverse transpose of the point map: transpose(T A) here. Carrying
    // them like points' directions would tilt the plane under a non-uniform scale or shear.
    const glm::vec3 direction = glm::transpose(glm::mat3(GetAlignedTransformation())) * normal;
    const float length = glm::length(direction);
    m_cutPlaneDirections[size_t(index)] = length > 0.0f ? glm::vec4(direction / length, 0.0f) : glm::vec4(0.0f);
}

void MeshSet::SetCutPlaneCount(int count)
{
    m_cutPlaneCount = std::clamp(count, 0, CUT_PLANE_SLOTS);
}

void MeshSet::AddMesh(const std::shared_ptr<SurfaceMesh>& mesh, bool appended)
{
    if (mesh == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_meshes.push_back(mesh);
    if (appended)
        ++m_appendedCount;
}

void MeshSet::AddPendingMesh(const std::string& name, const glm::vec3& boundsMin, const glm::vec3& boundsMax)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto mesh = std::make_shared<SurfaceMesh>(name);
    mesh->boundsMin = boundsMin;
    mesh->boundsMax = boundsMax;
    if (m_pending.emplace(name, mesh).second)
        m_pendingOrder.push_back(name);
    else
        m_pending[name] = mesh;
}

std::vector<std::string> MeshSet::GetPendingNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pendingOrder;
}

std::pair<glm::vec3, glm::vec3> MeshSet::GetPendingBox(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_pending.find(name);
    if (found == m_pending.end())
        return {glm::vec3(0.0f), glm::vec3(0.0f)};
    return {found->second->boundsMin, found->second->boundsMax};
}

std::vector<std::shared_ptr<SurfaceMesh>> MeshSet::GetMeshList() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_meshes;
}

size_t MeshSet::GetAppendedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_appendedCount;
}

std::shared_ptr<SurfaceMesh> MeshSet::FindMesh(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A later mesh of the same name replaces an earlier one.
    for (auto mesh = m_meshes.rbegin(); mesh != m_meshes.rend(); ++mesh)
    {
        if ((*mesh)->GetName() == name)
            return *mesh;
    }
    const auto found = m_pending.find(name);
    return found != m_pending.end() ? found->second : nullptr;
}

void MeshSet::Update(GeometryRenderer* /*renderer*/, const glm::vec3& /*headInProject*/, float /*dt*/)
{
    ++m_updateCount;
}

void MeshSet::Render(const SB::Camera& /*camera*/)
{
}

void MeshSet::BroadcastMeshTransforms()
{
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    if (client == nullptr)
        return;
    for (const std::shared_ptr<SurfaceMesh>& mesh : GetMeshList())
        client->UpdateMeshTransforms(mesh->GetName(), mesh->transform);
}
