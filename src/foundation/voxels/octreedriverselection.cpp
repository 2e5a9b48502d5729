// The driver's per-frame selection: which nodes the viewer needs at which resolution, the
// requests for their blocks, uploads within the budget and the eviction of the least recently
// used blocks.

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/octreedrivershared.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "projects/itransformation.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/tablet.h"

namespace
{

// GLM stores a matrix by columns, so m[c][r] is column c, row r; a row has to be gathered from the
// four columns.
glm::vec4 Row(const glm::mat4& m, int r)
{
    return glm::vec4(m[0][r], m[1][r], m[2][r], m[3][r]);
}

// The point where three planes meet (Cramer's rule); (0, 0, 0) when they do not meet in one.
glm::vec3 Meet(const glm::vec4& a, const glm::vec4& b, const glm::vec4& c)
{
    // A point p on a plane satisfies normal · p = -w. The columns of m hold the x, y and z
    // coefficients, so each plane is one row of the system, and Cramer's rule swaps one column at
    // a time for the right-hand side.
    const glm::mat3 m(glm::vec3(a.x, b.x, c.x), glm::vec3(a.y, b.y, c.y), glm::vec3(a.z, b.z, c.z));
    const float det = glm::determinant(m);
    if (det == 0.0f || !std::isfinite(det))
        return glm::vec3(0.0f);
    const glm::vec3 rhs(-a.w, -b.w, -c.w);
    glm::mat3 mx = m, my = m, mz = m;
    mx[0] = rhs;
    my[1] = rhs;
    mz[2] = rhs;
    return glm::vec3(glm::determinant(mx), glm::determinant(my), glm::determinant(mz)) / det;
}

// Limits c to the range spanned by a and b: Median(5, 1, 3) takes max(1, min(5, 3)) = 3.
float Median(float a, float b, float c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Signed distance: positive outside the box, zero on its surface, negative inside. For a box from
// 0 to 2 on each axis, the point (5, 1, 1) gives q = (3, -1, -1) and a distance of 3, while the
// centre (1, 1, 1) gives -1.
float DistanceToBox(const glm::vec3& p, const OctreeDriver::NodeBox& box)
{
    const glm::vec3 c = (box.min + box.max) * 0.5f;
    const glm::vec3 e = box.max - box.min;
    const glm::vec3 q = glm::abs(p - c) - e * 0.5f;
    return glm::length(glm::max(q, glm::vec3(0.0f))) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
}

} // namespace

// --- Frustum -------------------------------------------------------------------------------------------

OctreeDriver::Frustum OctreeDriver::Frustum::FromMatrix(const glm::mat4& m)
{
    // A point passes the clip test when -w <= x, y, z <= w. Each bound is a sum or difference of
    // the fourth row and another one, so a point on the inner side of a plane has a non-negative
    // dot product with it. The planes lie in the space that m maps from.
    Frustum f;
    const glm::vec4 r1 = Row(m, 0), r2 = Row(m, 1), r3 = Row(m, 2), r4 = Row(m, 3);
    // Right, left, bottom, top, far, near.
    const glm::vec4 raw[6] = {r4 - r1, r4 + r1, r4 + r2, r4 - r2, r4 - r3, r4 + r3};
    bool finite = true;
    for (int i = 0; i < 6; ++i)
    {
        // A plane whose normal has no length stays undivided, since dividing by zero would turn it
        // into infinities or NaN.
        const float length = glm::length(glm::vec3(raw[i]));
        f.planes[i] = length > 0.0f ? raw[i] / length : raw[i];
        for (int c = 0; c < 4; ++c)
            finite = finite && std::isfinite(f.planes[i][c]);
    }
    // The bits of i choose the planes: bit 0 right or left, bit 1 top or bottom, bit 2 far or
    // near. Corner 5 (binary 101) is where right, bottom and far meet.
    for (int i = 0; i < 8; ++i)
        f.corners[i] = Meet(f.planes[(i & 1) ? 0 : 1], f.planes[(i & 2) ? 3 : 2], f.planes[(i & 4) ? 4 : 5]);
    f.valid = finite;
    return f;
}

// Conservative: false is returned only when one plane or one box face separates the two, so a box
// just beside the frustum may still count as visible. An invalid frustum culls nothing.
bool OctreeDriver::Frustum::Intersects(const NodeBox& box) const
{
    if (!valid)
        return true;
    for (const glm::vec4& plane : planes)
    {
        int outside = 0;
        for (int i = 0; i < 8; ++i)
        {
            const glm::vec3 corner((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                                   (i & 4) ? box.max.z : box.min.z);
            outside += glm::dot(plane, glm::vec4(corner, 1.0f)) < 0.0f ? 1 : 0;
        }
        if (outside == 8)
            return false;
    }
    // The reverse test: the box is rejected when all eight frustum corners lie beyond the same
    // face. This catches large boxes that straddle several planes without touching the frustum.
    for (int a = 0; a < 3; ++a)
    {
        int above = 0, below = 0;
        for (const glm::vec3& corner : corners)
        {
            above += corner[a] > box.max[a] ? 1 : 0;
            below += corner[a] < box.min[a] ? 1 : 0;
        }
        if (above == 8 || below == 8)
            return false;
    }
    return true;
}

// --- Wanted nodes --------------------------------------------------------------------------------------

bool OctreeDriver::IsCutAway(const std::vector<glm::vec4>& planes, int count, const NodeBox& box)
{
    // The count may exceed the list, so the smaller of the two bounds the loop.
    const int n = std::min<int>(count, static_cast<int>(planes.size()));
    for (int i = 0; i < n; ++i)
    {
        const glm::vec4& p = planes[static_cast<size_t>(i)];
        // An all-zero plane ends the list; planes after it are not looked at.
        if (p == glm::vec4(0.0f))
            break;
        // The largest value the plane takes anywhere in the box, found by picking the better end
        // on each axis. For plane (1, 0, 0, -2) and a box with x from 0 to 1 it is 1 - 2 = -1, so
        // the whole box lies on the cut side.
        const float reach = std::max(p.x * box.min.x, p.x * box.max.x) + std::max(p.y * box.min.y, p.y * box.max.y) +
                            std::max(p.z * box.min.z, p.z * box.max.z) + p.w;
        if (reach < 0.0f)
            return true;
    }
    return false;
}

// Voxels per radian that the block shows from the head, a value that grows with distance. With 64
// voxels along an edge of length 1, distance 1 gives 64 / atan(1), about 81, and distance 10 about
// 642.
float OctreeDriver::GetNodeVoxelDensity(const SelectionState& state, const NodeBox& box)
{
    const float t = DistanceToBox(state.localHeadPosition, box);
    // Written as a negated comparison so that NaN is caught together with a head inside the box.
    // Density 0 does not exceed a positive limit, so such a node is refined further.
    if (!(t >= 0.0f))
        return 0.0f;
    const glm::vec3 e = box.max - box.min;
    glm::vec3 v;
    for (int a = 0; a < 3; ++a)
        v[a] = float(state.blockSize[a]) / std::atan(e[a] / t);
    // The middle of the three axes, so that one very short or very long edge does not decide
    // alone.
    return Median(v.x, v.y, v.z);
}

// Decides from its arguments alone, which lets RequestNodeBlock's callback run it on a published
// snapshot without touching the driver. For the root and inner nodes of mode 0, "wanted" means
// that finer children are worth having.
bool OctreeDriver::IsNodeWanted(const SelectionState& state, const NodeBox& box)
{
    if (state.resolutionMode == 0)
    {
        // Forced high resolution skips the cut planes and the region as well as the view tests.
        if (state.forceHighRes)
            return true;
        if (!state.frustum.Intersects(box))
            return false;
        // The block is already finer than the limit, so its children would add no useful detail.
        if (GetNodeVoxelDensity(state, box) > state.blockStop * state.pixelsPerRadian)
            return false;
    }
    if (IsCutAway(state.cutPlanes, state.cutPlaneCount, box))
        return false;
    // The comparisons are strict: a box that merely shares a face with the region does not overlap
    // it.
    if (state.roiSet)
    {
        for (int a = 0; a < 3; ++a)
            if (!(box.min[a] < state.roiMax[a] && box.max[a] > state.roiMin[a]))
                return false;
    }
    return true;
}

// Gathers by value what IsNodeWanted reads, so that later changes to the driver's fields do not
// alter a selection in use.
OctreeDriver::SelectionState OctreeDriver::MakeSelectionState() const
{
    SelectionState s;
    s.frustum = m_frustum;
    s.localHeadPosition = m_localHeadPosition;
    s.pixelsPerRadian = m_pixelsPerRadian;
    s.blockStop = ConfigManager::m_variables.GetFloatVariable("blockStop");
    s.blockSize = m_blockSize;
    s.resolutionMode = m_resolutionMode;
    s.forceHighRes = m_forceHighRes;
    s.roiSet = m_roiSet;
    s.roiMin = m_roiMin;
    s.roiMax = m_roiMax;
    s.cutPlaneCount = m_cutPlaneCount;
    s.cutPlanes = GetCutPlaneList();
    return s;
}

void OctreeDriver::PublishSelectionState()
{
    // A fresh immutable copy is published each time; a reader that still holds the previous one
    // keeps it alive through its shared pointer.
    m_shared->Publish(std::make_shared<const SelectionState>(m_selection));
}

// --- Update --------------------------------------------------------------------------------------------

glm::vec3 OctreeDriver::GetHeadPosition() const
{
    if (m_useFakeHeadPosition || !m_core || !m_core->GetVRWorldTransform())
        return m_fakeHeadPosition;
    return m_core->GetVRWorldTransform()->GetWorldHeadPosition();
}

glm::vec3 OctreeDriver::GetEyePosition() const
{
    if (m_useFakeHeadPosition || !m_core || !m_core->GetVRWorldTransform())
        return m_fakeHeadPosition;
    return m_core->GetVRWorldTransform()->GetWorldEyePosition();
}

OctreeDriver::NodeBox OctreeDriver::GetVolumeBox() const
{
    // Without a transformation the volume is taken as the cube from -1 to 1.
    if (!m_transformation)
        return NodeBox{glm::vec3(-1.0f), glm::vec3(1.0f)};
    const ITransformation::Box box = m_transformation->GetBoundingBox();
    return NodeBox{box.min, box.max};
}

// The order matters: budget and counters first, then the view in volume space, the level and the
// root block, then the published selection, the traversal that collects candidates, their
// requests, and last the eviction that brings the cache back under its limit.
void OctreeDriver::Update(float dt)
{
    (void)dt;
    if (!m_bound)
        return;
    m_freeVideoMemoryKB = QueryFreeVideoMemoryKB();
    // Cached blocks count as available because evicting them would free their memory. With 100 MiB
    // cached and 400 MiB free the budget is 500 * 80 / 100 = 400 MiB. A negative free-memory
    // reading counts as zero.
    m_memoryBudget = (static_cast<uint64_t>(m_cachedBlockCount.load()) * static_cast<uint64_t>(m_blockBytes) +
                      static_cast<uint64_t>(std::max<int64_t>(m_freeVideoMemoryKB, 0)) * 1024) *
                     80 / 100;
    // This Update's requests start a new count; reads dropped later for older requests no
    // longer touch it.
    m_shared->generation.fetch_add(1);
    m_shared->missing.store(0);
    m_uploadsThisFrame.store(0);
    if (m_project.GetFrameCount() < 1)
        return;

    const NodeBox root = GetVolumeBox();
    m_headPosition = GetHeadPosition();
    if (m_core && m_core->GetVRWorldTransform() && !m_useFakeHeadPosition)
        m_viewDirection = glm::normalize(glm::vec3(m_core->GetVRWorldTransform()->GetWorldEyeMatrix() *
                                                   glm::vec4(0.0f, 0.0f, -1.0f, 0.0f)));
    else
        m_viewDirection = m_cullingCamera.GetDirection();

    const glm::mat4 model = m_transformation ? m_transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    const glm::mat4 inverseModel = glm::inverse(model);
    if (m_hasCullingCamera)
    {
        // Works on a copy, so m_cullingCamera keeps its own projection and position.
        SB::Camera culling = m_cullingCamera;
        culling.SetFOV(1.0f, 1.0f, 0.9f, 1.2f);
        culling.SetPosition(m_headPosition);
        culling.UpdateProjection();
        // With the model matrix included, the planes come out in volume space and node boxes can
        // be tested untransformed.
        m_frustum = Frustum::FromMatrix(culling.GetProjectionMatrix() * culling.GetViewMatrix() * model);
    }
    else
    {
        // Before the first draw there is no view to cull with: nothing is culled.
        m_frustum = Frustum{};
    }
    // The position uses w = 1 to take the translation along; the direction below uses w = 0 to
    // leave it out.
    m_localHeadPosition = glm::vec3(inverseModel * glm::vec4(m_headPosition, 1.0f));
    const glm::vec3 localDirection = glm::vec3(inverseModel * glm::vec4(m_viewDirection, 0.0f));
    m_localViewDirection = glm::length(localDirection) > 0.0f ? glm::normalize(localDirection) : localDirection;

    const int maxLevel = ConfigManager::m_variables.GetIntVariable("maxLevel");
    // maxLevel counts levels from 1, and 0 means no limit: 3 gives level 2, or m_height if the
    // tree is shallower. Mode 2 ignores the limit.
    m_level = (m_resolutionMode != 2 && maxLevel != 0) ? std::min(m_height, maxLevel - 1) : m_height;
    // A finer pinned level holds less of the region in the cache: a drawn box shrinks to what
    // fits; a stored region's box is dropped for the corner block of the new level.
    if (m_resolutionMode == 1 && m_level > m_previousLevel && m_roiManager != nullptr && m_roiManager->GetIsRoiDrawn())
    {
        if (m_roiManager->GetLocked())
        {
            m_roiManager->SelectRoiByID(0);
            m_roiManager->SetIsRoiDrawn(true);
            m_roiManager->SetRoiBB(root.min, root.min + (root.max - root.min) * std::pow(0.5f, float(m_level)), true);
        }
        else
            m_roiManager->LimitRoiForFixedResolutionLevel();
    }
    // Remembered so that the region is adjusted once, when the level rises, and not on each later
    // Update.
    m_previousLevel = m_level;

    // The root is fetched ahead of the traversal, without a callback and without the upload checks
    // of RequestNodeBlock, because it is what can be drawn until finer blocks arrive.
    if (m_resolutionMode == 0 && !IsLoaded(0))
    {
        const Raster raster = m_project.GetBlock(m_frame, 0, true);
        if (raster.Valid())
        {
            UploadNode(0, raster);
            // The tablet's histogram follows the data as soon as there is some.
            if (m_core && m_core->GetTablet() && m_core->GetTablet()->GetIsVisible())
                m_createHistogram = true;
        }
        else
            m_shared->missing.fetch_add(1);
    }
    m_stamps[0] = NextStamp();
    m_candidates.clear();

    // Taken once the frustum, head position and level are settled and before the first request, so
    // that readers judge against this Update. It also copies m_roiSet before that is cleared
    // below.
    m_selection = MakeSelectionState();
    PublishSelectionState();
    m_showSubBoundBoxes = ConfigManager::m_variables.GetBoolVariable("showSubBoundBoxs");
    if (m_resolutionMode == 0)
        TraverseNodes(0, root, maxLevel);
    else
    {
        TraverseFixedLevel(0, root);
        if (m_showSubBoundBoxes)
            DrawSubBoundingBoxes();
    }
    // The region flag holds for one Update and has to be set again for the next. It is cleared
    // after DrawSubBoundingBoxes, which still reads it.
    m_roiSet = false;

    // Nearest blocks are asked for first, and equal distances keep their traversal order. Forced
    // high resolution skips the sort because its traversal already visits children nearest first.
    if (!m_forceHighRes)
        std::stable_sort(m_candidates.begin(), m_candidates.end(),
                         [](const LoadCandidate& a, const LoadCandidate& b) { return a.distance < b.distance; });
    for (const LoadCandidate& candidate : m_candidates)
        RequestNodeBlock(candidate);

    // Outside mode 0 the fixed cache capacity replaces the budget derived from free memory, both
    // for the eviction below and for CanKeyFramingProceed.
    if (m_resolutionMode != 0)
        m_memoryBudget = m_cacheCapacity;
    // While the whole tree is kept, one painted mask block per frame goes to the region
    // manager's saving task.
    if (m_resolutionMode == 2 && m_roiManager != nullptr)
        if (const int node = GetNextMaskBlockToSave(false); node >= 0)
            m_roiManager->SaveMaskBlock(node, true);
    const uint64_t blockBytes = static_cast<uint64_t>(std::max<int64_t>(m_blockBytes, 0));
    // In this mode data and mask blocks together are held to the cache capacity, and the return
    // skips the eviction by m_memoryBudget.
    if (m_resolutionMode == 0 && m_renderer && m_renderer->IsMaskOctreeMode())
    {
        // Mask blocks share the cache with the data blocks they accompany.
        while (static_cast<uint64_t>(m_cachedBlockCount.load()) * blockBytes +
                   MaskBlockBytes() * static_cast<uint64_t>(m_maskBlockCount) >
               m_cacheCapacity)
            if (!EvictOne(true))
                break;
        return;
    }
    while (static_cast<uint64_t>(m_cachedBlockCount.load()) * blockBytes > m_memoryBudget)
        if (!EvictOne())
            break;
}

// Children of node a are numbered a * k + 1 to a * k + k: with k = 8, node 2 has children 17 to
// 24. The walk goes deeper once no child is still awaited; until then the children are requested
// and this node stands in for them.
void OctreeDriver::TraverseNodes(int a, const NodeBox& box, int budget)
{
    const int k = m_treeK;
    const int n = m_nodeCount;
    // The budget falls by one per level and stops the descent at 1. A maxLevel of 3 therefore ends
    // at depth 2, while 0 goes straight to negative values and never stops it.
    const bool leaf = !IsNodeWanted(m_selection, box) || (budget == 1 && !m_forceHighRes);
    m_leaf[static_cast<size_t>(a)] = leaf;

    bool childrenReady = true;
    bool allMissing = true;
    for (int i = 0; i < k; ++i)
    {
        const int c = a * k + i + 1;
        if (c >= n)
            break;
        // A child the project does not have counts as ready, otherwise it would hold back its
        // siblings for good. If all children are missing there is nothing to descend to.
        const bool missing = m_missing[static_cast<size_t>(c)];
        if (!IsLoaded(c) && !missing)
            childrenReady = false;
        if (!missing)
            allMissing = false;
    }
    // Here readiness depends on the node's number, not on loaded blocks, so the walk runs down to
    // the level above the finest and requests from there. With k = 8 and height 2, a full tree has
    // 73 nodes and 73 - 64 - 8 = 1: the root descends, nodes 1 to 8 request their children.
    if (m_forceHighRes && m_height > 0)
    {
        int finest = 1, above = 1;
        for (int i = 0; i < m_height; ++i)
            finest *= k;
        above = finest / k;
        childrenReady = a < n - finest - above;
    }

    if (a * k + 1 < n && !leaf && childrenReady && !allMissing)
    {
        std::vector<int> order;
        if (m_forceHighRes)
            order = ChildrenNearestFirst(a, box);
        else
            for (int i = 0; i < k && a * k + i + 1 < n; ++i)
                order.push_back(i);
        for (const int i : order)
            TraverseNodes(a * k + i + 1, ChildBox(box, i, k), budget - 1);
    }
    else if (!m_missing[static_cast<size_t>(a)])
    {
        if (!leaf && !childrenReady)
            RequestChildren(a, box);
        // Green where the tree goes deeper, yellow at the finest level.
        if (m_showSubBoundBoxes)
            DrawSubBoundingBox(box, a * k + 1 < n ? glm::ivec4(1, 10, 1, 255) : glm::ivec4(10, 10, 1, 255));
    }
    // Stamped after the recursion, so a parent takes its stamp later than its descendants.
    m_stamps[static_cast<size_t>(a)] = NextStamp();
}

void OctreeDriver::DrawSubBoundingBox(const NodeBox& box, const glm::ivec4& colour)
{
    if (m_core == nullptr)
        return;
    BaseProject* owner = m_isAttached ? static_cast<BaseProject*>(m_core->GetAttachedProject()) : m_core->GetProject();
    GeometryRenderer* renderer = owner != nullptr ? owner->GetGrFront() : nullptr;
    if (renderer != nullptr)
        renderer->DrawWireBox("octreeNode", box.min, box.max, glm::mat4(1.0f), 0.0f, 0.0005f, colour);
}

void OctreeDriver::DrawSubBoundingBoxes()
{
    for (const DrawListEntry& entry : m_drawList)
    {
        // The draw list comes from an earlier draw, so an entry's block may have been released
        // since.
        if (entry.node < 0 || entry.node >= m_nodeCount || !m_nodes[size_t(entry.node)].grid.IsValid())
            continue;
        bool overlaps = true;
        for (int a = 0; a < 3 && m_roiSet; ++a)
            overlaps = overlaps && entry.box.min[a] < m_roiMax[a] && entry.box.max[a] > m_roiMin[a];
        if (overlaps)
            DrawSubBoundingBox(entry.box, glm::ivec4(10, 10, 1, 255));
    }
}

// Adds candidates without reading anything; Update sorts and requests them later. The parent's box
// goes along because it is the parent's need for detail that makes the children wanted.
void OctreeDriver::RequestChildren(int a, const NodeBox& box)
{
    for (int i = 0; i < m_treeK; ++i)
    {
        const int c = a * m_treeK + i + 1;
        if (c >= m_nodeCount)
            break;
        // A block the project does not have is not asked for again.
        if (IsLoaded(c) || m_missing[static_cast<size_t>(c)])
            continue;
        if (m_forceHighRes && m_drawnNodes.count(c))
            continue;
        const NodeBox child = ChildBox(box, i, m_treeK);
        m_candidates.push_back({c, glm::distance(m_localEyePosition, (child.min + child.max) * 0.5f), box, child});
    }
}

// Walks every node above m_level and applies IsNodeWanted at that level alone, so a coarser block
// is not shown in place of an absent one. The candidate carries its own box as the parent box,
// since the node itself is what has to stay wanted.
void OctreeDriver::TraverseFixedLevel(int a, const NodeBox& box)
{
    const int depth = Depth(a, m_treeK);
    const bool shown = depth == m_level && IsNodeWanted(m_selection, box);
    m_leaf[static_cast<size_t>(a)] = shown;
    if (shown && !m_missing[static_cast<size_t>(a)] && a < m_nodeCount && !IsLoaded(a))
        m_candidates.push_back({a, glm::distance(m_localEyePosition, (box.min + box.max) * 0.5f), box, box});
    if (!shown && depth < m_level)
    {
        for (int i = 0; i < m_treeK; ++i)
        {
            const int c = a * m_treeK + i + 1;
            if (c >= m_nodeCount)
                break;
            TraverseFixedLevel(c, ChildBox(box, i, m_treeK));
        }
    }
    m_stamps[static_cast<size_t>(a)] = NextStamp();
}

void OctreeDriver::RequestNodeBlock(const LoadCandidate& candidate)
{
    // Runs on the project's reader before it reads: is the parent box still wanted by the
    // latest selection? A dropped read lowers the missing count only while that count is
    // still the one of the Update that asked.
    std::shared_ptr<Shared> shared = m_shared;
    const int64_t generation = shared->generation.load();
    const NodeBox parentBox = candidate.parentBox;
    // Captures the shared state and plain values, not the driver, so it can still run after the
    // driver is destroyed. Before any snapshot has been published the read counts as wanted.
    auto stillWanted = [shared, generation, parentBox]()
    {
        if (shared->driverGone.load())
            return false;
        const std::shared_ptr<const SelectionState> state = shared->Snapshot();
        const bool wanted = !state || IsNodeWanted(*state, parentBox);
        if (!wanted && shared->generation.load() == generation)
            shared->DropOneMissing();
        return wanted;
    };
    const int node = candidate.node;
    const Raster raster = m_project.GetBlock(m_frame, node, true, stillWanted);
    bool upload = raster.Valid();
    const uint64_t blockBytes = static_cast<uint64_t>(std::max<int64_t>(m_blockBytes, 0));
    const uint64_t cached = static_cast<uint64_t>(m_cachedBlockCount.load());
    if (upload)
    {
        // Three limits by mode: fixed levels check the cache capacity, mask mode reserves room for
        // one more data block and its mask block, and otherwise the budget applies and free video
        // memory must hold at least 8 blocks.
        if (m_resolutionMode != 0)
            upload = !(cached * blockBytes > m_cacheCapacity);
        else if (m_renderer && m_renderer->IsMaskOctreeMode())
            upload = !((cached + 1) * blockBytes +
                           (static_cast<uint64_t>(m_maskBlockCount) + 1) * MaskBlockBytes() >
                       m_cacheCapacity);
        else
            upload = !(cached * blockBytes > m_memoryBudget ||
                       static_cast<uint64_t>(std::max<int64_t>(m_freeVideoMemoryKB, 0)) * 1024 < 8 * blockBytes);
        // Compares what was uploaded before this block, so the one that crosses the limit still
        // goes through: a limit worth 4 blocks lets 5 pass.
        upload = upload && !(m_uploadsThisFrame.load() * blockBytes > UploadLimitBytes);
    }
    if (upload)
    {
        UploadNode(node, raster);
        return;
    }
    // Counts a block that was read but did not fit as well as one that is not there yet; either
    // way the picture is incomplete.
    m_shared->missing.fetch_add(1);
    // Marking an absent block keeps later traversals from requesting it again and from waiting for
    // it.
    if (!m_project.DoesBlockExist(m_frame, node))
        m_missing[static_cast<size_t>(node)] = true;
}

void OctreeDriver::UploadNode(int node, const Raster& raster)
{
    OctreeNode& entry = m_nodes[static_cast<size_t>(node)];
    entry.resident = true;
    // Only a node without a valid grid raises the count and enters the heap. Uploading again into
    // a valid grid, for instance for another frame, must not add a second entry, or eviction would
    // subtract the same block twice.
    if (!entry.grid.IsValid())
    {
        m_cachedBlockCount.fetch_add(1);
        m_loadHeap.Push(static_cast<uint64_t>(node));
        // Its stored mask block will be drawn beside it: counted against the cache too.
        if (node != 0 && m_resolutionMode == 0 && m_renderer && m_renderer->IsMaskOctreeMode() &&
            size_t(node) < m_maskCounted.size() && !m_maskCounted[size_t(node)] && HasStoredMaskBlock(node))
        {
            m_maskCounted[size_t(node)] = true;
            ++m_maskBlockCount;
        }
    }
    entry.grid.SetFrame(m_frame);
    m_stamps[static_cast<size_t>(node)] = NextStamp();
    entry.grid.Upload(raster);
    m_uploadsThisFrame.fetch_add(1);
}

// Frees the grid and clears the flag only. The block count, the heap and the mask bookkeeping are
// the caller's to update.
void OctreeDriver::ReleaseNode(int node)
{
    OctreeNode& entry = m_nodes[static_cast<size_t>(node)];
    entry.grid.Release();
    entry.resident = false;
}

// Releases one block other than the root and returns false when there is none, which is what ends
// the eviction loops in Update.
bool OctreeDriver::EvictOne(bool releaseMask)
{
    uint64_t top = 0;
    bool rootTaken = false;
    bool evicted = false;
    while (m_loadHeap.PopSmallest(top))
    {
        // The root stays: without it nothing at all could be drawn.
        if (top == 0)
        {
            // The root is put back after the loop; pushing it here could hand it straight back to
            // the next pop.
            rootTaken = true;
            continue;
        }
        const int node = static_cast<int>(top);
        ReleaseNode(node);
        m_cachedBlockCount.fetch_sub(1);
        if (releaseMask && size_t(node) < m_maskGrids.size())
        {
            if (m_maskGrids[size_t(node)].IsValid())
            {
                m_maskGrids[size_t(node)].Release();
                m_maskRasterUpdated[size_t(node)] = true;
            }
            // The flag and the counter change together, even if the mask block was counted but its
            // grid was not uploaded.
            if (m_maskCounted[size_t(node)])
            {
                m_maskCounted[size_t(node)] = false;
                --m_maskBlockCount;
            }
        }
        evicted = true;
        break;
    }
    if (rootTaken)
        m_loadHeap.Push(0);
    return evicted;
}

// --- Cache operations -----------------------------------------------------------------------------------

bool OctreeDriver::CanKeyFramingProceed() const
{
    if (m_shared->missing.load() == 0)
        return true;
    // If one more block would exceed the budget, the missing ones cannot all arrive, and waiting
    // for them would stall. With room for 100 blocks and 100 cached, the answer is true.
    const uint64_t next = static_cast<uint64_t>(m_cachedBlockCount.load() + 1) * static_cast<uint64_t>(m_blockBytes);
    return next > m_memoryBudget;
}

// Releases the root too, unlike EvictOne, and empties the heap so that no entry refers to a
// released block. Mask grids and their count stay as they are.
void OctreeDriver::ClearCache()
{
    for (int node = 0; node < m_nodeCount; ++node)
        if (m_nodes[static_cast<size_t>(node)].resident)
            ReleaseNode(node);
    m_cachedBlockCount.store(0);
    uint64_t top = 0;
    while (m_loadHeap.Pop(top))
    {
    }
}

void OctreeDriver::ReduceCacheByIDs(const std::set<uint64_t>& keep)
{
    for (int node = 0; node < m_nodeCount; ++node)
    {
        if (!m_nodes[static_cast<size_t>(node)].resident || keep.count(static_cast<uint64_t>(node)))
            continue;
        ReleaseNode(node);
        m_cachedBlockCount.fetch_sub(1);
    }
    // The heap is emptied and refilled from the kept ids that are in range and resident. An entry
    // left for a released node would let EvictOne lower the count for a block that is already
    // gone.
    uint64_t top = 0;
    while (m_loadHeap.Pop(top))
    {
    }
    for (const uint64_t id : keep)
        if (id < static_cast<uint64_t>(m_nodeCount) && m_nodes[static_cast<size_t>(id)].resident)
            m_loadHeap.Push(id);
}
