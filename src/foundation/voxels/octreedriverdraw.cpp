// The driver's volume drawing: the draw list (a cut through the octree, nearest first) and the
// ray-casting of every listed block through the DenseVoxelRenderer.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "core/core.h"
#include "foundation/roimanager/raycaster.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projects/itransformation.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/uniform.h"
#include "sbframework/vrworldtransform.h"

using SB::SetUniform;

namespace
{

// The forced finest-level draw gives up on nodes that have not arrived after this long.
constexpr auto FinestLevelTimeLimit = std::chrono::seconds(10);

} // namespace

// Maps a box corner into the volume's own 0 to 1 range per axis, so the whole volume's box gives 0
// here and 1 from NormalisedMax. DrawNode passes both results to the shader. The division needs a
// volume with a non-zero extent on each axis.
glm::vec3 OctreeDriver::NormalisedMin(const NodeBox& box) const
{
    const NodeBox volume = GetVolumeBox();
    return (box.min - volume.min) / (volume.max - volume.min);
}

glm::vec3 OctreeDriver::NormalisedMax(const NodeBox& box) const
{
    const NodeBox volume = GetVolumeBox();
    return (box.max - volume.min) / (volume.max - volume.min);
}

float OctreeDriver::GetFinestVoxelLength() const
{
    const NodeBox volume = GetVolumeBox();
    // Each level below the root doubles the blocks along an axis: with a block size of 32 and a
    // height of 3 that is 32 * 8 = 256 voxels. The later max with 1 keeps the division valid when
    // a block size is zero.
    const glm::vec3 voxels = glm::vec3(m_blockSize) * float(1 << m_height);
    glm::vec3 length = (volume.max - volume.min) / glm::max(voxels, glm::vec3(1.0f));
    // With four children per node, z is not multiplied by the height, so its voxel count is that
    // of a single block.
    if (m_treeK == 4)
        length.z = (volume.max.z - volume.min.z) / std::max(1.0f, float(m_blockSize.z));
    // The smallest axis wins, and the lower bound keeps the result above zero even for a volume
    // that is flat along one axis.
    return std::max(1e-6f, std::min(length.x, std::min(length.y, length.z)));
}

void OctreeDriver::Draw(uint32_t depthTexture, bool multisampledDepth, const SB::Camera& camera)
{
    if (m_orthogonalPatchesEnabled || !m_bound || !m_renderer)
        return;
    ApplyPalette();
    m_pixelsPerRadian = camera.GetPixelsPerRadian();
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(multisampledDepth ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D, depthTexture);

    const NodeBox volume = GetVolumeBox();
    m_renderer->SetVolumeExtent(volume.max - volume.min);
    m_renderer->SetVolumeBlendMode(0);
    m_renderer->SetBlitBlendMode(GetRenderBlitBlendMode());
    const glm::mat4 model = m_transformation ? m_transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    const glm::mat4 inverseModel = glm::inverse(model);
    // These transforms are for the volume as a whole. DrawNode replaces them with node-centred
    // ones for each block it draws.
    m_renderer->SetWorldTransforms(inverseModel, model);
    RunMaskSteps();

    m_renderer->BeginVolumePass(camera, multisampledDepth, glm::ivec2(0, 0));
    // The collectors only append, so the list has to be emptied before any of the three drawing
    // modes fills it.
    m_drawList.clear();
    // The eye is taken into the volume's local frame, where the node boxes live. It must be set
    // before collecting, because ChildrenNearestFirst sorts by it.
    m_localEyePosition = glm::vec3(inverseModel * glm::vec4(GetEyePosition(), 1.0f));

    // A fixed resolution mode takes precedence over the forced finest level; the adaptive cut is
    // used only when neither is set.
    if (m_resolutionMode != 0)
        DrawFixedLevel(camera);
    else if (m_forceHighRes)
        DrawFinestLevel(camera);
    else
    {
        CollectDrawNodes(0, volume);
        for (const DrawListEntry& entry : m_drawList)
            if (GetNodeDistance(entry) < Reach)
                DrawNode(camera, entry.node, entry, nullptr);
    }

    RunAnalysisPass();
    m_renderer->EndVolumePass();
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Returns child slots (0 to m_treeK - 1), not node indices, sorted by the distance from the local
// eye to each child's centre. Slots past the end of the node array are left out, so the result may
// be short or empty.
std::vector<int> OctreeDriver::ChildrenNearestFirst(int a, const NodeBox& box) const
{
    std::vector<std::pair<float, int>> keyed;
    for (int i = 0; i < m_treeK; ++i)
    {
        // Children of node a are stored consecutively from a * m_treeK + 1: with eight children,
        // node 2 owns 17 to 24. Indices rise with i, so the first one out of range ends the loop.
        if (a * m_treeK + i + 1 >= m_nodeCount)
            break;
        const NodeBox child = ChildBox(box, i, m_treeK);
        keyed.emplace_back(glm::distance(m_localEyePosition, (child.min + child.max) * 0.5f), i);
    }
    // Only the distance is compared, and the stable sort keeps children at equal distance in slot
    // order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const std::pair<float, int>& x, const std::pair<float, int>& y) { return x.first < y.first; });
    std::vector<int> order;
    for (const auto& entry : keyed)
        order.push_back(entry.second);
    return order;
}

void OctreeDriver::VisitChildrenNearestFirst(int a, const NodeBox& box,
                                             void (OctreeDriver::*visit)(int, const NodeBox&))
{
    const std::vector<int> order = ChildrenNearestFirst(a, box);
    for (const int i : order)
        (this->*visit)(a * m_treeK + i + 1, ChildBox(box, i, m_treeK));
}

// Lists either a node or what lies below it, never both, so no region is drawn twice at different
// resolutions. With eight children, seven loaded and one absent still descends; seven loaded and
// one pending keeps the parent until the last arrives; eight absent also keeps the parent.
void OctreeDriver::CollectDrawNodes(int a, const NodeBox& box)
{
    bool childrenReady = true;
    bool allChildrenMissing = true;
    for (int i = 0; i < m_treeK; ++i)
    {
        const int c = a * m_treeK + i + 1;
        if (c >= m_nodeCount)
            break;
        const bool missing = m_missing[static_cast<size_t>(c)];
        // A child counts only with a block of the current frame, as in the selection: a
        // child still holding another frame's block would mix time points in one picture.
        if (!IsLoaded(c) && !missing)
            childrenReady = false;
        if (!missing)
            allChildrenMissing = false;
    }
    if (a * m_treeK + 1 >= m_nodeCount || m_leaf[static_cast<size_t>(a)] || !childrenReady || allChildrenMissing)
    {
        // Being loaded is not checked here, so a node still on its way can be listed; DrawNode
        // skips it if it is not resident.
        if (!m_missing[static_cast<size_t>(a)])
            m_drawList.push_back({box, a});
        return;
    }
    VisitChildrenNearestFirst(a, box, &OctreeDriver::CollectDrawNodes);
}

// Signed distance from the tracked head, not the eye, to the box, scaled by the transformation.
// For a box of half size 1 centred at the origin, a head at x = 3 gives q = (2, -1, -1) and a
// distance of 2; a head at the centre gives -1.
float OctreeDriver::GetNodeDistance(const DrawListEntry& entry) const
{
    const glm::vec3 c = (entry.box.min + entry.box.max) * 0.5f;
    const glm::vec3 e = entry.box.max - entry.box.min;
    const glm::vec3 q = glm::abs(m_localHeadPosition - c) - e * 0.5f;
    const float d = glm::length(glm::max(q, glm::vec3(0.0f))) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
    return d * (m_transformation ? m_transformation->GetScale() : 1.0f);
}

void OctreeDriver::DrawNode(const SB::Camera& camera, int node, const DrawListEntry& entry, SB::Shader* program)
{
    m_cullingCamera = camera;
    m_hasCullingCamera = true;
    const glm::mat4 model = m_transformation ? m_transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    const glm::mat4 inverseModel = glm::inverse(model);
    // The model matrix is included so that the node's box can be tested in local coordinates,
    // without transforming it first.
    const Frustum frustum = Frustum::FromMatrix(camera.GetProjectionMatrix() * camera.GetViewMatrix() * model);
    if (!frustum.Intersects(entry.box))
        return;
    // A node that is not resident has nothing to draw (its placeholder would draw empty).
    const OctreeNode& data = m_nodes[static_cast<size_t>(node)];
    if (!data.resident)
        return;
    data.grid.Bind(0);

    const NodeBox volume = GetVolumeBox();
    const glm::vec3 m = (entry.box.min + entry.box.max) * 0.5f;
    const glm::vec3 b = (volume.min + volume.max) * 0.5f;
    // t1 shifts from the volume's centre to the node's and t2 undoes it, so the two matrices
    // handed to SetWorldTransforms below stay inverses of each other. For the root both are the
    // identity.
    const glm::mat4 t1 = glm::translate(glm::mat4(1.0f), m - b);
    const glm::mat4 t2 = glm::translate(glm::mat4(1.0f), b - m);

    // The planes move from the volume-centred frame into the node-centred one. A normal of any
    // length is made unit first, with the offset scaled alike, so the plane stays where it is.
    for (int i = 0; i < m_cutPlaneCount && i < MaxCutPlanes; ++i)
    {
        const glm::vec4 plane = m_cutPlanes[static_cast<size_t>(i)];
        const glm::vec3 n(plane);
        const float length = glm::length(n);
        // Written as a negated comparison so that a NaN length is caught as well as zero. The slot
        // is still overwritten, so it does not keep a plane from an earlier block.
        if (!(length > 0.0f))
        {
            m_renderer->SetCutPlane(i, glm::vec4(0.0f));
            continue;
        }
        const glm::vec3 unit = n / length;
        const float offset = plane.w / length;
        // p is a point on the plane, seen from the node's centre. Plane (2, 0, 0, -4) becomes unit
        // (1, 0, 0) with offset -2, so the point is x = 2; for a node centred 1 further along x it
        // moves to x = 1, and the plane sent is (1, 0, 0, -1).
        const glm::vec3 p = -offset * unit + (b - m);
        m_renderer->SetCutPlane(i, glm::vec4(unit, -glm::dot(unit, p)));
    }

    m_renderer->SetWorldTransforms(t2 * inverseModel, model * t1);
    m_renderer->SetBlockExtent(entry.box.max - entry.box.min);

    bool shows = true;
    // A null program means the current render supplies one and the block's uniforms are set here.
    // A caller's own program is only activated, and its block is always drawn.
    if (!program)
    {
        program = ApplyVolumeRender();
        if (!program)
        {
            // The grid is already bound at this point, so this exit has to release it.
            data.grid.Unbind();
            return;
        }
        SetUniform(program, "u_useHeadClipping", m_useHeadClipping ? 1 : 0);
        SetUniform(program, "u_bbMin", NormalisedMin(entry.box));
        SetUniform(program, "u_bbMax", NormalisedMax(entry.box));
        // The ray caster's map, uploaded in place of the palette, is laid over its box.
        const bool rayMap = m_rayCaster != nullptr && m_rayCaster->CanDrawPreview();
        SetUniform(program, "u_useRayColorMap", rayMap ? 1 : 0);
        SetUniform(program, "u_bbMinObj", entry.box.min);
        SetUniform(program, "u_bbMaxObj", entry.box.max);
        SetUniform(program, "u_rayTransform", rayMap ? m_rayCaster->GetTransform() : glm::mat4(1.0f));
        // Programs that march with the shaping table (they have u_useLut) have a twin holding
        // only that march.
        RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
        SB::Shader* march =
            render && program->GetParameter("u_useLut").location >= 0 ? render->GetMarchTwin() : nullptr;
        // A block whose values all map to nothing with this render is not ray-cast.
        shows = m_renderer->PrepareBlock(program, data.grid, march);
    }
    else
        program->Use();

    m_renderer->BindTargetTexture();
    // Head clipping follows the tracked head, never the fake one.
    const glm::vec3 head = (m_core && m_core->GetVRWorldTransform()) ? m_core->GetVRWorldTransform()->GetWorldHeadPosition()
                                                                      : m_fakeHeadPosition;
    const bool maskOctree = m_renderer->IsMaskOctreeMode();
    if (maskOctree)
        BindMaskBlock(node);
    if (shows)
        m_renderer->DrawVolume(camera, program, head);
    // Painting does not depend on shows: a block that was not ray-cast still gets its mask
    // painted. Unit 6 is cleared first, so no 3D texture stays bound there during the painting.
    if (maskOctree)
    {
        glActiveTexture(GL_TEXTURE6);
        glBindTexture(GL_TEXTURE_3D, 0);
        PaintMaskBlocks(node, entry.box);
    }
    // The mask branch switches to unit 6, so unit 0 is made active again before the grid is
    // released.
    glActiveTexture(GL_TEXTURE0);
    data.grid.Unbind();
}

// Descends to depth m_level and lists only resident leaves there; regions whose leaf lies at
// another depth stay empty. Every listed node also goes into ids.
void OctreeDriver::CollectFixedLevelNodes(int a, const NodeBox& box, std::set<uint64_t>& ids)
{
    if (a >= m_nodeCount)
        return;
    if (Depth(a, m_treeK) == m_level)
    {
        if (m_leaf[static_cast<size_t>(a)] && !m_missing[static_cast<size_t>(a)] && IsResident(a))
        {
            m_drawList.push_back({box, a});
            ids.insert(static_cast<uint64_t>(a));
        }
        return;
    }
    const std::vector<int> order = ChildrenNearestFirst(a, box);
    for (const int i : order)
        CollectFixedLevelNodes(a * m_treeK + i + 1, ChildBox(box, i, m_treeK), ids);
}

void OctreeDriver::DrawFixedLevel(const SB::Camera& camera)
{
    m_cullingCamera = camera;
    m_hasCullingCamera = true;
    std::set<uint64_t> ids;
    CollectFixedLevelNodes(0, GetVolumeBox(), ids);
    // The ids include nodes beyond Reach, as the distance is tested only when drawing.
    ReduceCacheByIDs(ids);
    for (const DrawListEntry& entry : m_drawList)
        if (GetNodeDistance(entry) < Reach)
            DrawNode(camera, entry.node, entry, nullptr);
}

void OctreeDriver::CollectFinestLevelNodes(int a, const NodeBox& box)
{
    if (a * m_treeK + 1 >= m_nodeCount || m_leaf[static_cast<size_t>(a)])
    {
        // The finest level fills the last m_treeK ^ m_height indices of the array. With eight
        // children and height 2 there are 1 + 8 + 64 = 73 nodes, so those from 9 on qualify. A
        // leaf on a coarser level is not listed; the walk goes on below it.
        int finest = 1;
        for (int i = 0; i < m_height; ++i)
            finest *= m_treeK;
        if (a >= m_nodeCount - finest)
        {
            // Skipping drawn nodes makes each later collection return only what is still
            // outstanding.
            if (!m_drawnNodes.count(a))
                m_drawList.push_back({box, a});
            return;
        }
    }
    VisitChildrenNearestFirst(a, box, &OctreeDriver::CollectFinestLevelNodes);
}

void OctreeDriver::DrawFinestLevel(const SB::Camera& camera)
{
    const NodeBox volume = GetVolumeBox();
    m_drawnNodes.clear();
    CollectFinestLevelNodes(0, volume);
    // Taken while m_drawnNodes is empty, so it counts every finest node; the later lists only hold
    // the remainder.
    const size_t target = m_drawList.size();
    // Blocks that never arrive (absent, or a project that stopped serving) must not hold the
    // frame for ever: absent nodes count as done and the wait has a time limit.
    const auto deadline = std::chrono::steady_clock::now() + FinestLevelTimeLimit;
    while (m_drawnNodes.size() < target)
    {
        for (const DrawListEntry& entry : m_drawList)
        {
            if (m_drawnNodes.count(entry.node))
                continue;
            if (GetNodeDistance(entry) >= Reach || m_missing[static_cast<size_t>(entry.node)])
            {
                m_drawnNodes.insert(entry.node);
                continue;
            }
            // Stops the sweep instead of skipping the node, so a farther block is not drawn before
            // a nearer one that is still to come.
            if (!IsResident(entry.node))
                break;
            DrawNode(camera, entry.node, entry, nullptr);
            m_drawnNodes.insert(entry.node);
        }
        // The deadline is tested after a sweep, so at least one sweep runs and blocks already
        // resident get their chance.
        if (m_drawnNodes.size() >= target || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The frame is held inside this loop, so the driver has to be updated from here while
        // blocks are awaited.
        Update(0.0f);
        m_drawList.clear();
        CollectFinestLevelNodes(0, volume);
        if (m_drawList.empty())
            break;
    }
}
