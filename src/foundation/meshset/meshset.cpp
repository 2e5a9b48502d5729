#include "foundation/meshset/meshset.h"

#include <algorithm>

#include <glm/common.hpp>
#include <glm/exponential.hpp>
#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include "core/core.h"
#include "foundation/meshset/surfacemesh.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"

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

void MeshSet::RemovePendingName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingOrder.erase(std::remove(m_pendingOrder.begin(), m_pendingOrder.end(), name), m_pendingOrder.end());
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

BaseProject* MeshSet::GetOwningProject() const
{
    if (m_core == nullptr)
        return nullptr;
    return m_attached ? static_cast<BaseProject*>(m_core->GetAttachedProject()) : m_core->GetProject();
}

void MeshSet::Render(const SB::Camera& camera)
{
    BaseProject* project = GetOwningProject();
    if (project == nullptr)
        return;
    std::vector<std::shared_ptr<SurfaceMesh>> meshes = GetMeshList();
    meshes.erase(std::remove_if(meshes.begin(), meshes.end(),
                                [](const std::shared_ptr<SurfaceMesh>& m) {
                                    return m->indices.empty() || m->normals.size() != m->vertices.size();
                                }),
                 meshes.end());
    if (meshes.empty())
        return;
    SB::Shader* program = SB::ShaderManager::GetInstance().GetShader(MESH_FRAGMENT, MESH_VERTEX);
    if (program == nullptr || program->GetProgram() == SB::Shader::NO_PROGRAM || program->a_pos.location < 0)
        return;

    program->Use();
    const auto location = [program](const char* name) { return program->GetParameter(name).location; };
    SB::SetUniform(location("u_planeCount"), m_cutPlaneCount);
    SB::SetUniformArray(location("u_planePoints[0]"), m_cutPlanePoints.data(), CUT_PLANE_SLOTS);
    SB::SetUniformArray(location("u_planeDirections[0]"), m_cutPlaneDirections.data(), CUT_PLANE_SLOTS);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    const GLuint positions = GLuint(program->a_pos.location);
    const GLint normals = program->a_normal.location;
    glEnableVertexAttribArray(positions);
    if (normals >= 0)
        glEnableVertexAttribArray(GLuint(normals));

    const glm::mat4 placement = project->GetTransformation()->GetCorrectedTransform();
    const glm::mat4 toSetFromAligned = glm::inverse(m_alignment);
    for (const std::shared_ptr<SurfaceMesh>& mesh : meshes)
    {
        const glm::mat4 world = placement * m_transformation * mesh->transform * m_alignment;
        const glm::mat4 view = camera.GetViewMatrix() * world;
        SB::SetUniform(location("u_WVP"), camera.GetProjectionMatrix() * view);
        SB::SetUniform(location("u_setMatrix"), toSetFromAligned * mesh->transform * m_alignment);
        SB::SetUniform(location("u_normalView"), glm::mat4(glm::transpose(glm::inverse(glm::mat3(view)))));
        // Colours are sRGB bytes; the shader works in linear light.
        const glm::vec3 srgb = glm::clamp(mesh->color / 255.0f, 0.0f, 1.0f);
        const glm::vec3 linear = glm::pow(srgb, glm::vec3(2.2f));
        SB::SetUniform(location("u_color"), glm::vec4(linear, 1.0f));
        glVertexAttribPointer(positions, 3, GL_FLOAT, GL_FALSE, 0, mesh->vertices.data());
        if (normals >= 0)
            glVertexAttribPointer(GLuint(normals), 3, GL_FLOAT, GL_FALSE, 0, mesh->normals.data());
        glDrawElements(GL_TRIANGLES, GLsizei(mesh->indices.size()), GL_UNSIGNED_INT, mesh->indices.data());
    }
    glDisableVertexAttribArray(positions);
    if (normals >= 0)
        glDisableVertexAttribArray(GLuint(normals));
}

void MeshSet::BroadcastMeshTransforms()
{
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    if (client == nullptr)
        return;
    for (const std::shared_ptr<SurfaceMesh>& mesh : GetMeshList())
        client->UpdateMeshTransforms(mesh->GetName(), mesh->transform);
}
