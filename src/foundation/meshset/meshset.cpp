/*
 * Keeps the surface meshes of one project together with the names still being loaded, and places,
 * sorts, draws and picks them. Names enter as pending, the finished mesh goes in through AddMesh,
 * and RemovePendingName runs the closing work once the last name is gone. Update refreshes the
 * viewer distances and then sorts, and Render draws in that order, which blending depends on.
 * m_mutex guards the mesh list, the name index and the pending data; drawing and picking walk a
 * copy from GetMeshList so that they do not hold it. Cut planes are kept in set coordinates, so
 * picking and drawing first bring mesh positions there.
 */
#include "foundation/meshset/meshset.h"

#include <algorithm>
#include <limits>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/componentcolors.h"
#include "geometryrenderer/geometryrenderer.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"
#include "statesync/worldstate.h"

namespace
{

// The distance that means no hit. IntersectRay compares against it exactly, both for one mesh and
// for the whole set.
constexpr float LARGEST = std::numeric_limits<float>::max();

// Palette index of a name under review: the low 32 bits, signed, of the name's 64-bit FNV-1a.
int ReviewColorIndex(const std::string& name)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : name)
    {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    // The low half is read as signed, so the index can be negative: low bits of 0xffffffff give
    // -1. The cast goes through uint32_t to drop the high half first.
    return int(int32_t(uint32_t(hash)));
}

} // namespace

// The core may be null; the methods here that reach through it check first.
MeshSet::MeshSet(Core* core, bool attached) : m_core(core), m_attached(attached)
{
}

// An attached set answers with the attached project, others with the core's main project. Null
// without a core or without such a project, so callers test the result.
BaseProject* MeshSet::GetOwningProject() const
{
    if (m_core == nullptr)
        return nullptr;
    return m_attached ? static_cast<BaseProject*>(m_core->GetAttachedProject()) : m_core->GetProject();
}

MeshManager* MeshSet::GetManager() const
{
    // The manager that filled the set is its project's; without one, the owning project's.
    if (m_manager != nullptr)
        return m_manager;
    BaseProject* project = GetOwningProject();
    return project != nullptr ? project->GetMeshManager() : nullptr;
}

// Even for an attached set this is the manager of the core's main project, unlike GetManager. The
// set's own m_manager is used only when there is no core at all; a core without a project or
// manager gives null.
MeshManager* MeshSet::GetMainManager() const
{
    BaseProject* project = m_core != nullptr ? m_core->GetProject() : nullptr;
    MeshManager* manager = project != nullptr ? project->GetMeshManager() : nullptr;
    return manager != nullptr ? manager : (m_core == nullptr ? m_manager : nullptr);
}

glm::mat4 MeshSet::GetWorldTransformation() const
{
    BaseProject* project = GetOwningProject();
    const glm::mat4 placement = project != nullptr && project->GetTransformation() != nullptr
                                    ? project->GetTransformation()->GetCorrectedTransform()
                                    : glm::mat4(1.0f);
    // Read from right to left: a point is aligned, then moved by the set's transformation, then
    // placed by the project. The order matters because matrix products do not commute.
    return placement * m_transformation * m_alignment;
}

// The mesh's own transformation goes between the alignment and the set's transformation, so it
// acts on aligned positions. With an identity there the result equals GetWorldTransformation. The
// mesh must not be null.
glm::mat4 MeshSet::GetMeshWorldTransformation(const std::shared_ptr<SurfaceMesh>& mesh) const
{
    BaseProject* project = GetOwningProject();
    const glm::mat4 placement = project != nullptr && project->GetTransformation() != nullptr
                                    ? project->GetTransformation()->GetCorrectedTransform()
                                    : glm::mat4(1.0f);
    return placement * m_transformation * mesh->GetTransformation() * m_alignment;
}

// Passes the matrix to the manager and leaves the mesh held by this set as it is. Without a
// manager nothing is saved.
void MeshSet::SaveMeshTransformation(const glm::mat4& matrix, const std::string& name)
{
    if (MeshManager* manager = GetManager())
        manager->SaveMeshTransformation(matrix, name);
}

// Takes a plane as normal and offset, dot(n, p) + w = 0, and stores it as a point and a direction
// in set coordinates. The normal must have unit length for the point to lie on the plane: (0, 0,
// 1, -5) gives the point (0, 0, 5). The conversion uses the transformation at the time of the
// call, so when the set moves later the plane moves with it.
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
    // A direction of zero length would divide by zero. The zero vector stored instead makes the
    // distance test in IntersectRay come out as 0, which cuts nothing.
    m_cutPlaneDirections[size_t(index)] = length > 0.0f ? glm::vec4(direction / length, 0.0f) : glm::vec4(0.0f);
}

void MeshSet::SetCutPlaneCount(int count)
{
    // The count covers the leading slots, so using planes 0 and 2 needs a count of 3. Clamping
    // keeps the loop in IntersectRay inside the arrays.
    m_cutPlaneCount = std::clamp(count, 0, CUT_PLANE_SLOTS);
}

// Colour, tags and opacity are settled before the mesh enters the list, so other threads do not
// find it there without them, and the manager is called without the lock held. If a name is added
// twice, the list keeps both meshes and the index points to the later one.
void MeshSet::AddMesh(const std::shared_ptr<SurfaceMesh>& mesh)
{
    if (mesh == nullptr)
        return;
    if (MeshManager* manager = GetManager())
    {
        // The tags first: the opacity follows them.
        mesh->SetColor(manager->GetMeshColor(mesh));
        mesh->SetTagNames(manager->GetMeshTags(mesh));
        mesh->SetOpacity(manager->GetMeshOpacity(mesh));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_meshes.push_back(mesh);
    m_nameIndex[mesh->GetName()] = mesh;
}

// A name added this way brings no box, so Update draws no placeholder for it unless one is already
// stored. Repeated names are kept; RemovePendingName removes all copies together.
void MeshSet::AddPendingName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingNames.push_back(name);
}

// One lock covers the whole batch, so a reader sees none of it or all of it. A repeated name
// replaces the earlier box.
void MeshSet::AddPendingBoxes(const std::vector<std::pair<std::string, MeshBoundingBox>>& boxes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [name, box] : boxes)
    {
        m_pendingBoxes[name] = box;
        m_pendingNames.push_back(name);
    }
}

void MeshSet::AddPendingMesh(const std::string& name, const MeshBoundingBox& box)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingBoxes[name] = box;
    m_pendingNames.push_back(name);
}

// Drops a finished name and, when none is left, refreshes the opacities and sends any postponed
// transforms. The box in m_pendingBoxes stays, so GetMeshNameMap still reports it after the mesh
// has loaded.
void MeshSet::RemovePendingName(const std::string& name, bool appended)
{
    MeshManager* manager = GetManager();
    // The mutex is not recursive: the loops below walk m_meshes directly because GetMeshList would
    // lock it again. For the same reason the calls made from here must not come back into a method
    // of the set that locks.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingNames.erase(std::remove(m_pendingNames.begin(), m_pendingNames.end(), name), m_pendingNames.end());
    if (appended)
        ++m_appendedCount;
    if (!m_pendingNames.empty())
        return;
    if (manager != nullptr)
        for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes)
            mesh->SetOpacity(manager->GetMeshOpacity(mesh));
    // Set by BroadcastMeshTransforms when names were still pending. The whole list is sent once
    // and the flag cleared, so later loads do not send it again.
    if (m_broadcastWhenLoaded)
    {
        if (MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr)
            for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes)
                client->UpdateMeshTransforms(mesh->GetName(), mesh->GetTransformation());
        m_broadcastWhenLoaded = false;
    }
}

std::vector<std::string> MeshSet::GetPendingNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pendingNames;
}

std::map<std::string, MeshBoundingBox> MeshSet::GetMeshNameMap() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pendingBoxes;
}

// Returns a copy of shared pointers: the caller can loop without the lock, and a mesh removed
// meanwhile stays alive until the copy goes. Changes to the list after the call do not show in it.
std::vector<std::shared_ptr<SurfaceMesh>> MeshSet::GetMeshList() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_meshes;
}

std::shared_ptr<SurfaceMesh> MeshSet::FindMesh(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_nameIndex.find(name);
    return found != m_nameIndex.end() ? found->second : nullptr;
}

bool MeshSet::HasMeshes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Pending names count too, so a set whose meshes are still loading does not report itself
    // empty.
    return !m_meshes.empty() || !m_pendingNames.empty();
}

// First means first in the current list order, so with several highlighted meshes the answer can
// change after Sort.
std::shared_ptr<SurfaceMesh> MeshSet::GetFirstHighlightedMesh() const
{
    for (const std::shared_ptr<SurfaceMesh>& mesh : GetMeshList())
        if (mesh->IsHighlighted())
            return mesh;
    return nullptr;
}

void MeshSet::RefreshMeshOpacities()
{
    MeshManager* manager = GetManager();
    if (manager == nullptr)
        return;
    for (const std::shared_ptr<SurfaceMesh>& mesh : GetMeshList())
        mesh->SetOpacity(manager->GetMeshOpacity(mesh));
}

// Lowers the count by one without going below zero, where an unsigned value would wrap. A failed
// exchange reloads count, so the loop retries with the fresh value: if two threads meet at 1, one
// stores 0 and the other then reads 0 and stops.
void MeshSet::DecrementAppendedCount()
{
    uint64_t count = m_appendedCount;
    while (count != 0 && !m_appendedCount.compare_exchange_weak(count, count - 1))
    {
    }
}

// Removes the appended meshes, which sit at the back of the list because Sort leaves that tail
// alone. With five meshes and a count of 2, the last two go. The inner block releases the mutex
// before the manager is called again, and the pending task added first is taken back afterwards.
void MeshSet::PopAppendedMeshes()
{
    MeshManager* manager = GetMainManager();
    if (manager != nullptr)
        manager->AddPendingTasks(1);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A count above the list (a save reset racing the tail) stops at the list's start.
        while (m_appendedCount != 0 && !m_meshes.empty())
        {
            const std::shared_ptr<SurfaceMesh> last = m_meshes.back();
            last->SetAppended(false);
            m_nameIndex.erase(last->GetName());
            m_meshes.pop_back();
            --m_appendedCount;
        }
        // Needed when the list ran out before the count did; a leftover count would make Sort
        // treat later meshes as appended.
        m_appendedCount = 0;
    }
    if (manager != nullptr)
    {
        manager->AddPendingTasks(-1);
        manager->ClearNewMeshColors();
    }
}

// An empty or unknown name does nothing. For a mesh that is found, the multiplayer client is given
// an identity transform under its name before it is dropped. The appended count is left as it is.
void MeshSet::RemoveMesh(const std::string& name)
{
    if (name.empty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = std::find_if(m_meshes.begin(), m_meshes.end(),
                                    [&name](const std::shared_ptr<SurfaceMesh>& m) { return m->GetName() == name; });
    if (found == m_meshes.end())
        return;
    if (MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateMeshTransforms(name, glm::mat4(1.0f));
    m_nameIndex.erase(name);
    m_meshes.erase(found);
}

// True when the multiplayer client or the narration player reports state 2. Update then takes mesh
// transforms from the shared world state, and Render takes the cut distance from there.
bool MeshSet::SharingActive() const
{
    if (m_core == nullptr)
        return false;
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    return (client != nullptr && client->GetState() == 2) || (narration != nullptr && narration->GetState() == 2);
}

void MeshSet::Sort()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The appended tail is left out of the sort so that PopAppendedMeshes still finds it at the
    // back. The minimum guards against a count larger than the list, which would put the end
    // iterator before the beginning.
    const size_t appended = size_t(std::min<uint64_t>(m_appendedCount, m_meshes.size()));
    // Opaque meshes first, farthest centre first; then every other mesh (fully transparent
    // ones included, so the rule stays a strict weak order), farthest box first.
    std::sort(m_meshes.begin(), m_meshes.end() - std::ptrdiff_t(appended),
              [](const std::shared_ptr<SurfaceMesh>& a, const std::shared_ptr<SurfaceMesh>& b)
              {
                  // Opaque meshes at squared distances 4 and 9 and a half-transparent one at 100
                  // come out as 9, 4, 100. Blended meshes thus follow the opaque ones and run back
                  // to front. The distances are those from the last Update.
                  const bool opaqueA = a->GetOpacity() == 1.0f, opaqueB = b->GetOpacity() == 1.0f;
                  if (opaqueA != opaqueB)
                      return opaqueA;
                  if (opaqueA)
                      return a->GetSquaredCenterDistance() > b->GetSquaredCenterDistance();
                  return a->GetSquaredBoxDistance() > b->GetSquaredBoxDistance();
              });
}

// Runs the per-frame work in a fixed order: review time, viewer distances and shared transforms,
// boxes of pending meshes, then the sort that reads the new distances. Without a renderer the
// boxes are skipped and the rest still happens.
void MeshSet::Update(GeometryRenderer* renderer, const glm::vec3& viewer, float seconds)
{
    ++m_updateCount;
    if (m_reviewMode && m_currentReviewMesh != nullptr)
        m_currentReviewMesh->reviewTime += seconds;

    std::map<std::string, glm::mat4> shared;
    const StateSync::WorldState* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    if (world != nullptr)
        world->GetSection(StateSync::WorldState::SECTION_INDEPENDENT_MESH_TRANSFORMS, shared);
    const bool follow = SharingActive();
    // The viewer in set coordinates; each mesh's box lives in its own (A^-1 M A) frame.
    const glm::vec3 inSet = glm::vec3(glm::inverse(GetAlignedTransformation()) * glm::vec4(viewer, 1.0f));
    for (const std::shared_ptr<SurfaceMesh>& mesh : GetMeshList())
    {
        // The world matrix P T M A equals P T A times (A^-1 M A), so undoing this factor takes the
        // viewer from set coordinates to the mesh's own.
        const glm::mat4 own = glm::inverse(m_alignment) * mesh->GetTransformation() * m_alignment;
        mesh->UpdateViewerDistances(glm::vec3(glm::inverse(own) * glm::vec4(inSet, 1.0f)));
        const auto found = shared.find(mesh->GetName());
        // While following, a mesh missing from the shared section goes back to identity. Comparing
        // first avoids setting an unchanged transform in each frame. The distances above used the
        // old transform, so a move reaches the sort order one update later.
        const glm::mat4 wanted = found != shared.end() ? found->second : glm::mat4(1.0f);
        if (follow && wanted != mesh->GetTransformation())
            mesh->SetTransformation(wanted);
    }

    if (renderer != nullptr)
    {
        // The lock is held while the boxes are drawn and ends with this block; it must be released
        // before Sort, which takes the same mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& name : m_pendingNames)
        {
            const auto box = m_pendingBoxes.find(name);
            if (box != m_pendingBoxes.end())
                renderer->DrawWireBox(std::string(), box->second.boundsMin, box->second.boundsMax,
                                      GetAlignedTransformation(), -1.0f, 0.002f, glm::ivec4(158, 43, 17, 255));
        }
    }
    Sort();
}

// Looks both programs up and sets the uniforms that stay constant. Render and DrawHighlights both
// call it, and it returns at once when the mesh program is already held. Needs a current GL
// context.
void MeshSet::FetchPrograms()
{
    if (m_meshProgram != nullptr)
        return;
    SB::ShaderManager& shaders = SB::ShaderManager::GetInstance();
    m_meshProgram = shaders.GetShader(MESH_FRAGMENT, MESH_VERTEX);
    m_highlightProgram = shaders.GetShader(HIGHLIGHT_FRAGMENT, HIGHLIGHT_VERTEX);
    if (m_meshProgram == nullptr || m_meshProgram->GetProgram() == SB::Shader::NO_PROGRAM)
        return;
    // Uniforms go to the program in use, so it must be bound first. Their values stay with the
    // program object, which is why Render does not set them again.
    m_meshProgram->Use();
    const SB::Shader* p = m_meshProgram;
    SB::SetUniform(p->GetParameter("u_texture").location, 10);
    // 0.7071068 is 1/sqrt(2), which gives the direction unit length.
    SB::SetUniform(p->GetParameter("u_sunDirection").location, glm::vec3(0.7071068f, 0.0f, 0.7071068f));
    SB::SetUniform(p->GetParameter("u_sunLuminance").location, glm::vec3(0.7f));
    SB::SetUniform(p->GetParameter("u_skyLuminance").location, glm::vec3(0.3f));
    SB::SetUniform(p->GetParameter("u_rimlight").location, 0.0f);
}

void MeshSet::Render(const SB::Camera& camera)
{
    const std::vector<std::shared_ptr<SurfaceMesh>> meshes = GetMeshList();
    FetchPrograms();
    SB::Shader* program = m_meshProgram;
    if (meshes.empty() || program == nullptr || program->GetProgram() == SB::Shader::NO_PROGRAM)
    {
        // The request to show everything lasts for one call, so it is dropped here too when
        // nothing can be drawn.
        m_showAll = false;
        return;
    }
    // The eye is the origin of view space, carried into world space by the inverse view matrix.
    const glm::vec3 eye = glm::vec3(camera.GetInverseViewMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    glDisable(GL_BLEND);
    if (ConfigManager::GetBoolVariable("renderMeshBackFaces"))
        glDisable(GL_CULL_FACE);
    else
        glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    program->Use();
    auto location = [program](const char* name) { return program->GetParameter(name).location; };
    SB::SetUniform(location("u_meshSetTransform"), GetWorldTransformation());
    float offset = ConfigManager::GetFloatVariable("surfaceCutOffset");
    const StateSync::WorldState* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    // While sharing, the offset from the world state replaces the local setting, so participants
    // cut at the same distance.
    if (SharingActive() && world != nullptr)
        offset = world->GetBlockValue<float>(StateSync::WorldState::StateBlock::MESH_CUT_DISTANCE);
    BaseProject* project = GetOwningProject();
    const float scale =
        project != nullptr && project->GetTransformation() != nullptr ? project->GetTransformation()->GetScale() : 1.0f;
    // The setting is multiplied by the project's scale to follow the size at which it is shown:
    // 0.5 at scale 2 becomes 1.
    SB::SetUniform(location("u_cutOffset"), scale * offset);
    SB::SetUniformArray(location("u_planeDirections[0]"), m_cutPlaneDirections.data(), CUT_PLANE_SLOTS);
    SB::SetUniformArray(location("u_planePoints[0]"), m_cutPlanePoints.data(), CUT_PLANE_SLOTS);
    SB::SetUniform(location("u_planeCount"), m_cutPlaneCount);
    SB::SetUniform(program->u_eyePosition.location, eye);
    const bool byLabel = ConfigManager::GetBoolVariable("colorMeshesByLabel");
    const float luminanceOff = ConfigManager::GetBoolVariable("meshTexLuminanceOn") ? 0.0f : 1.0f;
    const glm::mat4 inverseAlignment = glm::inverse(m_alignment);
    for (const std::shared_ptr<SurfaceMesh>& mesh : meshes)
    {
        glm::vec4 colour;
        if (m_reviewMode)
        {
            // In review mode meshes without the tag under review are skipped, and so is the whole
            // list when no tag is chosen. The visibility flag plays no part in this branch.
            if (!mesh->HasTagRecord(m_currentReviewMesh) || m_currentReviewMesh == nullptr)
                continue;
            // The factor is 1/255 and brings palette channels from 0 to 255 into 0 to 1.
            colour = byLabel ? glm::vec4(0.0f, 0.0f, 0.7f, 1.0f)
                             : glm::vec4(GetComponentColor(ReviewColorIndex(mesh->GetName())) * 0.003921569f,
                                         mesh->GetOpacity());
        }
        else
        {
            // This changes the mesh itself, so it stays visible in later frames although m_showAll
            // is cleared after the loop.
            if (m_showAll)
                mesh->SetVisible(true);
            if (!mesh->IsVisible())
                continue;
            colour = glm::vec4(mesh->GetColor(), mesh->GetOpacity());
        }
        const glm::mat4 world = GetMeshWorldTransformation(mesh);
        const glm::mat4 wvp = camera.GetProjectionMatrix() * camera.GetViewMatrix() * world;
        SB::SetUniform(program->u_WVP.location, wvp);
        // The inverse is computed just for shaders that have the uniform; an absent one has a
        // negative location.
        if (program->u_IWVP.location >= 0)
            SB::SetUniform(program->u_IWVP.location, glm::inverse(wvp));
        SB::SetUniform(program->u_W.location, world);
        // The mesh's positions into set coordinates, where the cut planes are tested.
        SB::SetUniform(location("u_setMatrix"), inverseAlignment * mesh->GetTransformation() * m_alignment);
        SB::SetUniform(program->u_color.location, colour);
        SB::SetUniform(location("u_hasColor"), mesh->HasColors() ? 1.0f : 0.0f);
        SB::SetUniform(location("u_hasTexture"), mesh->HasTexture() && mesh->GetMaterialTexture() != nullptr ? 1.0f : 0.0f);
        SB::SetUniform(location("u_texLuminanceOff"), luminanceOff);
        // With depth writes off, a translucent mesh is still hidden by nearer opaque ones but does
        // not block what is drawn after it. Nothing in the loop undoes this; the lines after it
        // do. Sort's order matters here: an opaque mesh drawn later would leave no depth.
        if (mesh->GetOpacity() != 1.0f)
        {
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glDepthMask(GL_FALSE);
        }
        mesh->Render(program);
    }
    m_showAll = false;
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
}

void MeshSet::DrawHighlights(const SB::Camera& camera)
{
    const std::vector<std::shared_ptr<SurfaceMesh>> meshes = GetMeshList();
    FetchPrograms();
    SB::Shader* program = m_highlightProgram;
    if (meshes.empty() || program == nullptr || program->GetProgram() == SB::Shader::NO_PROGRAM)
        return;
    // The caller's depth function is saved and put back at the end, since GL_ALWAYS below makes
    // highlights show through whatever is in front of them.
    GLint depthFunction = GL_LESS;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_ALWAYS);
    program->Use();
    auto location = [program](const char* name) { return program->GetParameter(name).location; };
    SB::SetUniform(location("u_instanced"), 0.0f);
    MeshManager* manager = GetManager();
    for (const std::shared_ptr<SurfaceMesh>& mesh : meshes)
    {
        SB::SetUniform(program->u_WVP.location,
                       camera.GetProjectionMatrix() * camera.GetViewMatrix() * GetMeshWorldTransformation(mesh));
        if (!mesh->IsHighlighted())
            continue;
        SB::SetUniform(location("u_highlightColor"), glm::vec4(1.0f, 0.6f, 0.02f, 1.0f));
        SB::SetUniform(location("u_mode"), 1.0f);
        mesh->Render(program);
        // A mesh with zero opacity gets the first pass alone. The second pass overwrites the depth
        // of the first with 1.0, so that surfaces drawn afterwards with a normal depth test can
        // cover the overlay.
        if (manager != nullptr && manager->GetMeshOpacity(mesh) > 0.0f)
        {
            // Again at the far plane, so the mesh itself hides the overlay where it is drawn.
            glDepthRange(1.0, 1.0);
            SB::SetUniform(location("u_mode"), 0.0f);
            mesh->Render(program);
            // The depth range is context state; left at the far plane it would flatten whatever is
            // drawn next.
            glDepthRange(0.0, 1.0);
        }
    }
    glDepthFunc(GLenum(depthFunction));
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
}

// Returns the nearest hit as a multiple of direction, with its mesh, or LARGEST and null. Hidden
// and fully transparent meshes are passed over.
std::pair<float, std::shared_ptr<SurfaceMesh>> MeshSet::IntersectRay(const glm::vec3& origin,
                                                                       const glm::vec3& direction) const
{
    float best = LARGEST;
    std::shared_ptr<SurfaceMesh> hit;
    for (const std::shared_ptr<SurfaceMesh>& mesh : GetMeshList())
    {
        if (m_reviewMode && !mesh->HasTagRecord(m_currentReviewMesh))
            continue;
        if (mesh->GetOpacity() == 0.0f || !mesh->IsVisible())
            continue;
        const glm::mat4 inverse = glm::inverse(GetMeshWorldTransformation(mesh));
        const glm::vec3 o = glm::vec3(inverse * glm::vec4(origin, 1.0f));
        // The direction uses w = 0 to ignore translation and is not normalised, so t means the
        // same in world and mesh space and can be compared between meshes. For a mesh scaled by 2,
        // direction (0, 0, 1) becomes (0, 0, 0.5); a hit 5 mesh units away has t = 10, the world
        // distance.
        const glm::vec3 d = glm::vec3(inverse * glm::vec4(direction, 0.0f));
        const float t = mesh->IntersectRay(o, d);
        // Must come before the hit point is computed, since the marker value would give a
        // meaningless position.
        if (t == LARGEST)
            continue;
        const glm::vec3 h = o + t * d;
        const glm::vec3 inSet =
            glm::vec3(glm::inverse(m_alignment) * mesh->GetTransformation() * m_alignment * glm::vec4(h, 1.0f));
        bool cut = false;
        // A hit on the negative side of one active plane is enough to discard it; a point exactly
        // on a plane counts as kept. The planes are in set coordinates, hence inSet.
        for (int i = 0; i < m_cutPlaneCount && !cut; ++i)
            cut = glm::dot(inSet - glm::vec3(m_cutPlanePoints[size_t(i)]), glm::vec3(m_cutPlaneDirections[size_t(i)])) < 0.0f;
        // The comparison is strict, so of two meshes at the same distance the earlier one in the
        // list wins.
        if (!cut && t < best)
        {
            best = t;
            hit = mesh;
        }
    }
    return {best, hit};
}

// Gives a box around the meshes before the project's placement is applied. The origin is folded
// into the starting values, so the result contains it, and an empty set gives a zero box there.
MeshBoundingBox MeshSet::ComputeBoundingBox() const
{
    MeshBoundingBox box{glm::vec3(1e12f), glm::vec3(-1e24f)};
    box.boundsMin = glm::min(box.boundsMin, glm::vec3(0.0f));
    box.boundsMax = glm::max(box.boundsMax, glm::vec3(0.0f));
    for (const std::shared_ptr<SurfaceMesh>& mesh : GetMeshList())
    {
        const glm::mat4 n = m_transformation * mesh->GetTransformation() * m_alignment;
        const glm::vec3 centre = glm::vec3(n * glm::vec4(mesh->GetBoundsCenter(), 1.0f));
        const glm::vec3 half = mesh->GetHalfExtent();
        float radius = 0.0f;
        // The columns of the matrix times the half extents are the box's half axes after the
        // transform. The longest, times 1.733 (just above sqrt(3)), reaches past the corners when
        // those axes are perpendicular. Half extents 1, 2, 3 without a transform give 5.199, while
        // the corner lies at 3.742.
        for (int c = 0; c < 3; ++c)
            radius = std::max(radius, glm::length(glm::vec3(n[c]) * half[c]));
        radius *= 1.733f;
        box.boundsMin = glm::min(box.boundsMin, centre - radius);
        box.boundsMax = glm::max(box.boundsMax, centre + radius);
    }
    return box;
}

// Recomputes visibility from scratch, so a mesh hidden by other means is shown again. Without a
// project or ROI manager, every mesh ends visible.
void MeshSet::ApplyRoiVisibility()
{
    BaseProject* project = GetOwningProject();
    const ROIManager* roi = project != nullptr ? project->GetROIManager() : nullptr;
    glm::vec3 low(0.0f), high(0.0f);
    const bool shown = roi != nullptr && roi->GetShowRoi();
    if (shown)
    {
        const glm::mat4 toSet = glm::inverse(GetAlignedTransformation());
        low = glm::vec3(toSet * glm::vec4(roi->GetMin(), 1.0f));
        high = glm::vec3(toSet * glm::vec4(roi->GetMax(), 1.0f));
    }
    const bool set = roi != nullptr && (roi->GetMin() != glm::vec3(0.0f) || roi->GetMax() != glm::vec3(0.0f));
    for (const std::shared_ptr<SurfaceMesh>& mesh : GetMeshList())
    {
        mesh->SetVisible(true);
        if (set && mesh->IsOutsideBox(low, high))
            mesh->SetVisible(false);
    }
}

// Sends the transforms of the loaded meshes now. If names are still pending, the flag makes
// RemovePendingName send the full list once more when the last one is done.
void MeshSet::BroadcastMeshTransforms()
{
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    if (client == nullptr)
        return;
    for (const std::shared_ptr<SurfaceMesh>& mesh : GetMeshList())
        client->UpdateMeshTransforms(mesh->GetName(), mesh->GetTransformation());
    if (!GetPendingNames().empty())
        m_broadcastWhenLoaded = true;
}

void MeshSet::SetReviewMode(bool on)
{
    MeshManager* manager = GetMainManager();
    // Without a main manager the request is dropped and the mode stays as it was.
    if (manager == nullptr)
        return;
    m_reviewMode = on;
    for (const auto& [name, record] : manager->GetMeshMap())
        if (record->grade == 0 && record != m_currentReviewMesh)
            m_currentReviewMesh = record;
}

// Takes the first ungraded record in the map's order other than the current one. The current tag
// should be graded first: with a and b both ungraded, two calls go from a to b and back to a.
// False leaves the current record in place, even if it is itself ungraded.
bool MeshSet::AdvanceToNextReviewMesh()
{
    MeshManager* manager = GetMainManager();
    if (manager == nullptr)
        return false;
    for (const auto& [name, record] : manager->GetMeshMap())
        if (record->grade == 0 && record != m_currentReviewMesh)
        {
            m_currentReviewMesh = record;
            return true;
        }
    return false;
}

// The record is reached through a shared pointer, so the manager's map and the meshes that hold it
// see the new grade at once. A missing or nameless record is ignored.
void MeshSet::SetCurrentReviewFlag(int32_t grade)
{
    if (m_currentReviewMesh != nullptr && !m_currentReviewMesh->name.empty())
        m_currentReviewMesh->grade = grade;
}
