// The region box: clamping, dragging, the fixed-level limit, data sizes, drawing and sharing
// (see roimanager.h).

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "foundation/meshset/meshset.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/maskstroke.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/project.h"
#include "projectfileio/projectiotypes.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/roomsizes.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{

const glm::ivec4 kWireBox(158, 43, 17, 255);
const glm::ivec4 kWireBoxLocked(10, 160, 10, 255);
const glm::ivec4 kMarker(158, 43, 17, 255);
const glm::ivec4 kMarkerLocked(25, 200, 25, 255);
const glm::ivec4 kHighlighted(25, 235, 15, 255);
// The leaders reuse the RGB values of the two wire colours with alpha 100 instead of 255, so a
// label's line shows the same locked or unlocked state as the box but fainter.
const glm::ivec4 kLeader(158, 43, 17, 100);
const glm::ivec4 kLeaderLocked(10, 160, 10, 100);

// Bit 4 of i picks the x side, bit 2 the y side and bit 1 the z side, with a set bit meaning max.
// Corner 5 (4 + 1) is therefore (max.x, min.y, max.z). DragCorner rebuilds an index with the same
// weights, so the two must change together.
glm::vec3 Corner(const glm::vec3& min, const glm::vec3& max, int i)
{
    return glm::vec3((i & 4) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 1) ? max.z : min.z);
}

} // namespace

// Returns null without a core, and can also return null when no project is attached, so callers
// check the result.
VoxelProject* ROIManager::OwningProject() const
{
    if (m_core == nullptr)
        return nullptr;
    if (m_attached)
        return m_core->GetAttachedProject();
    return BaseProject::ToVoxelProject(m_core->GetProject());
}

// The pair is the project's own box, or a default-constructed Box when there is no project. The
// code using it does not rely on low being below high on each axis.
ROIManager::aabbf ROIManager::ProjectBounds() const
{
    VoxelProject* project = OwningProject();
    const ITransformation::Box box =
        project != nullptr ? project->GetTransformation()->GetBoundingBox() : ITransformation::Box();
    return {box.min, box.max};
}

// Maps a point to fractions of the project box: with bounds 10 to 30, a coordinate of 15 gives 5 /
// 20 = 0.25. An axis with no extent gives 0 instead of dividing by zero.
glm::vec3 ROIManager::Normalise(glm::vec3 point) const
{
    const auto [low, high] = ProjectBounds();
    const glm::vec3 extent = high - low;
    for (int i = 0; i < 3; ++i)
        point[i] = extent[i] != 0.0f ? (point[i] - low[i]) / extent[i] : 0.0f;
    return point;
}

// A coordinate is changed only when it lies beyond both bounds, which works even if low and high
// are swapped on an axis. With bounds 30 and 10, a value of 35 becomes 30, 5 becomes 10 and 20
// stays.
glm::vec3 ROIManager::ClampToProjectBounds(glm::vec3 point) const
{
    const auto [low, high] = ProjectBounds();
    for (int i = 0; i < 3; ++i)
    {
        if (point[i] > low[i] && point[i] > high[i])
            point[i] = std::max(low[i], high[i]);
        if (point[i] < low[i] && point[i] < high[i])
            point[i] = std::min(low[i], high[i]);
    }
    return point;
}

// Discards proofreading results after the region has changed, but only while the counting
// manager's state is 0; in other states nothing is touched. It works on the main project even when
// this manager serves the attached one.
void ROIManager::ResetProofreadingIfIdle()
{
    BaseProject* main = m_core != nullptr ? m_core->GetProject() : nullptr;
    CountingPointManager* points = main != nullptr ? main->GetCountingPointManager() : nullptr;
    if (points == nullptr || points->GetState() != 0)
        return;
    if (CountProofreader* proofreader = main->GetCountProofreader())
        proofreader->Reset();
    points->SetAreMenusDirty(true, true);
}

// Accepts two opposite corners in any order: they are sorted per axis, then clamped. The corners
// must be stored before SetShowRoi runs, because that call hands m_min and m_max to the octree and
// the renderer.
void ROIManager::SetRoiBB(glm::vec3 a, glm::vec3 b, bool show)
{
    m_min = ClampToProjectBounds(glm::min(a, b));
    m_max = ClampToProjectBounds(glm::max(a, b));
    m_size = glm::abs(m_max - m_min);
    SetShowRoi(show);
    ResetProofreadingIfIdle();
}

// Besides setting the flag, this passes the stored box on to the octree and the dense renderer.
// Without a project only the flag changes.
void ROIManager::SetShowRoi(bool show)
{
    m_show = show;
    VoxelProject* project = m_core == nullptr ? nullptr
                            : m_attached      ? m_core->GetAttachedProject()
                                              : m_core->GetCurrentProject();
    if (project == nullptr)
        return;
    std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    RenderSchemes::Render* render =
        project->GetRenderSchemes() != nullptr ? project->GetRenderSchemes()->GetCurrentRender() : nullptr;
    if (show)
    {
        if (render != nullptr)
            render->EnableOption("ROI", true, false);
        project->GetOctree()->SetRoi(m_min, m_max);
        // The renderer takes the box as fractions of the project bounds, while the octree above
        // takes it in project coordinates.
        if (dvr != nullptr)
            dvr->SetMaskRoiTransform(Normalise(m_min), Normalise(m_max), false);
        return;
    }
    // The "ROI" shader option has to stay on while a mask is enabled, even though the box itself
    // is hidden.
    if (render != nullptr)
        render->EnableOption("ROI", dvr != nullptr && dvr->IsMaskEnabled(), false);
    if (dvr != nullptr)
        dvr->SetMaskRoiTransform(glm::vec3(0.0f), glm::vec3(0.0f), true);
}

// Clears the box, the mask and the peers' copy. Setting m_perform makes the next Update publish
// the state and refresh the mesh visibility and the key frame. The zero box sent here is what
// ApplyReceivedState reads as "no region".
void ROIManager::ResetROI()
{
    SetRoiBB(glm::vec3(0.0f), glm::vec3(0.0f), false);
    m_perform = true;
    ResetCurrentMask();
    if (MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateROI({glm::vec3(0.0f), glm::vec3(0.0f)}, false, false);
}

// The mask has two sides, one in the dense renderer and one in the octree's masked volume, and
// both are reset so that they agree. The renderer may already be gone, hence the lock on its weak
// pointer.
void ROIManager::ResetCurrentMask()
{
    VoxelProject* project = OwningProject();
    if (project == nullptr)
        return;
    if (std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock())
    {
        dvr->ResetMask(false);
        dvr->SetMaskEnabled(false);
    }
    project->GetOctree()->ResetMaskedVolume();
}

// Moves the highlighted corner while the opposite one stays put. The position is passed back
// clamped, so the caller sees where the corner really went. Dragging past the opposite corner is
// allowed: the box flips and the highlight follows the dragged corner.
void ROIManager::DragCorner(glm::vec3& position)
{
    position = ClampToProjectBounds(position);
    const int h = m_highlightedCorner;
    if (h >= 0 && h < int(m_corners.size()))
    {
        const glm::vec3 c = m_corners[size_t(h)];
        int n = 0;
        const int bits[3] = {4, 2, 1};
        for (int i = 0; i < 3; ++i)
        {
            // An exact comparison decides which side this corner owns. It works because Update
            // copies the corners straight from m_min and m_max, so m_corners must still match them
            // when a drag step arrives.
            if (c[i] == m_min[i])
            {
                m_min[i] = position[i];
                if (position[i] > m_max[i])
                    n += bits[i];
            }
            else
            {
                m_max[i] = position[i];
                if (position[i] > m_min[i])
                    n += bits[i];
            }
        }
        // n is the index of the corner at its new place. Example: corner 4 of a box with x from 2
        // to 8 is dragged to x = 1. m_max.x becomes 1, which is not above 2, so bit 4 is missing
        // and n is 0. The sort then gives x from 1 to 2 with corner 0 highlighted.
        if (n != h)
        {
            m_highlightedCorner = n;
            const glm::vec3 low = glm::min(m_min, m_max), high = glm::max(m_min, m_max);
            m_min = low;
            m_max = high;
        }
        ResetProofreadingIfIdle();
    }
    // The limit can shrink the box again, so it runs before the size is taken from the final
    // corners.
    VoxelProject* current = m_core != nullptr ? m_core->GetCurrentProject() : nullptr;
    if (current != nullptr && current->GetOctree()->GetIsLevelFixed())
        LimitRoiForFixedResolutionLevel();
    m_size = glm::abs(m_min - m_max);
}

// Takes the wanted midpoint of the highlighted edge and returns it adjusted so that the whole box,
// not just the edge, stays within the project bounds. m_highlightedEdge must be a valid index;
// DragEdge checks that first.
glm::vec3 ROIManager::MoveEdge(glm::vec3 position) const
{
    const glm::vec3 a = m_edges[size_t(m_highlightedEdge)].first;
    const glm::vec3 b = m_edges[size_t(m_highlightedEdge)].second;
    const auto [low, high] = ProjectBounds();
    for (int i = 0; i < 3; ++i)
    {
        const float lo = std::min(m_min[i], m_max[i]);
        const float width = std::abs(m_max[i] - m_min[i]);
        // up and down are the distances from the edge's midpoint to the upper and lower faces of
        // the box on this axis. An edge on the low face has the full width above it, one on the
        // high face has it below, and an edge running along the axis has half on either side.
        float up = 0.0f, down = 0.0f;
        if (a[i] == lo && b[i] == lo)
            up = width;
        else if (a[i] != lo && b[i] != lo)
            down = -width;
        else
        {
            up = std::abs(a[i] - b[i]) / 2.0f;
            down = -up;
        }
        // Example: a box with x from 2 to 6 is held by an edge at x = 2 in a volume from 0 to 10.
        // Asking for x = 8 would put the far face at 12, so the position becomes 10 - 4 = 6 and
        // the box ends at 6 to 10.
        if (position[i] + up > low[i] && position[i] + up > high[i])
            position[i] = std::max(low[i], high[i]) - up;
        if (position[i] + down < low[i] && position[i] + down < high[i])
            position[i] = std::min(low[i], high[i]) - down;
    }
    return position;
}

void ROIManager::DragEdge(glm::vec3& position)
{
    if (m_highlightedEdge < 0 || m_highlightedEdge >= int(m_edges.size()))
        return;
    position = MoveEdge(position);
    const auto& edge = m_edges[size_t(m_highlightedEdge)];
    // Both corners shift by the same offset from the old edge midpoint, so the box keeps its
    // dimensions and m_size needs no update.
    const glm::vec3 d = position - (edge.first + edge.second) * 0.5f;
    m_min += d;
    m_max += d;
    ResetProofreadingIfIdle();
}

// Shrinks the box until the blocks it may touch at the fixed level fit in the driver's cache. It
// does nothing without a driver, below level 1, or when the box already fits.
void ROIManager::LimitRoiForFixedResolutionLevel()
{
    if (m_driver == nullptr)
        return;
    const int level = m_driver->GetFixedLevel();
    if (level < 1)
        return;
    const auto [low, high] = ProjectBounds();
    // Each level halves the block side, so level 3 gives blocks one eighth of the volume's side. A
    // flat axis would give a zero block and a division by zero below, hence the early return.
    const float f = level == 2 ? 0.25f : std::pow(0.5f, float(level));
    const glm::vec3 block = (high - low) * f;
    if (block.x == 0.0f || block.y == 0.0f || block.z == 0.0f)
        return;
    glm::vec3 n = glm::ceil((m_max - m_min) / block);
    const double capacity = double(m_driver->GetMaxCachedBlockCount());
    // A span of n blocks that is not aligned to the block grid can touch n + 1 of them, so one is
    // added per axis. The product is taken in double to keep large counts accurate.
    const auto needed = [&n]() { return std::floor(double(n.x + 1) * double(n.y + 1) * double(n.z + 1)); };
    if (capacity >= needed())
        return;
    bool reduced = false;
    do
    {
        // One block comes off the longest axis per round, x before y before z on a tie, and no
        // axis is cut below one block. With n = (4, 4, 4) and a capacity of 100, 125 blocks are
        // needed; x drops to 3, which needs 4 * 5 * 5 = 100, and the loop ends.
        const float m = std::max(n.y, std::max(n.x, n.z));
        if (m <= 1.0f)
            break;
        for (int i = 0; i < 3; ++i)
            if (n[i] == m)
            {
                n[i] -= 1.0f;
                break;
            }
        reduced = true;
    } while (capacity < needed());
    if (!reduced)
        return;
    // The new box keeps the old centre and spans whole blocks on every axis, so an axis that was
    // not cut takes its rounded-up length. Clamping then trims whatever passes the project bounds.
    const glm::vec3 centre = (m_min + m_max) * 0.5f;
    const glm::vec3 half = n * block * 0.5f;
    m_min = ClampToProjectBounds(centre - half);
    m_max = ClampToProjectBounds(centre + half);
    // The size, the validity and the labels follow the corners at once, not only after a drag.
    m_size = glm::abs(m_max - m_min);
}

// A hidden region counts as valid whatever its size. A shown one needs at least 2 units on each
// axis, and exactly 2 is enough.
bool ROIManager::IsRoiValid() const
{
    return !(m_show && (m_size.x < 2.0f || m_size.y < 2.0f || m_size.z < 2.0f));
}

// A hidden region means the whole volume, given as 0 to 1. The corners are sorted first, so the
// result does not depend on m_min being the lower one.
ROIManager::aabbf ROIManager::GetNormalizedRoiForMarchingCubes() const
{
    if (!m_show)
        return {glm::vec3(0.0f), glm::vec3(1.0f)};
    return {Normalise(glm::min(m_min, m_max)), Normalise(glm::max(m_min, m_max))};
}

// Gives the uncompressed size over all frames for the given channel count. Region 0 is the current
// box and other ids are looked up in m_roiList; an unknown id leaves the dimensions at zero and so
// yields 0. A box of side 10 with voxels of 0.5 has 20 voxels per axis, so 8000 voxels; 3 frames
// at 2 bytes per voxel make 48000 bytes.
uint64_t ROIManager::GetROIDataSize(int regionId, int channels) const
{
    VoxelProject* project = m_core != nullptr ? m_core->GetCurrentProject() : nullptr;
    if (project == nullptr || channels <= 0)
        return 0;
    ProjectIO::Project file = project->GetProjectFile();
    const glm::vec3 voxel = file.GetVoxelSize();
    glm::vec3 dims(0.0f);
    if (regionId == 0)
        dims = m_size;
    else
        for (const RoiMeta& meta : m_roiList)
            if (meta.id == regionId)
            {
                dims = glm::abs(meta.bb.first - meta.bb.second);
                break;
            }
    const uint64_t bytesPerVoxel = Raster::GetBytesPerVoxel(
        ProjectIO::DataTypeAndChannelToRasterType(file.GetDataType(), ProjectIO::Channels(channels)));
    const uint64_t frames = uint64_t(std::max(0, file.GetFrameCount()));
    // Voxels are counted per axis before multiplying: the product of physical sides under one
    // cubic unit would otherwise truncate to nothing.
    uint64_t voxels = 1;
    for (int i = 0; i < 3; ++i)
    {
        // Written as a negated comparison so that a NaN voxel size is turned away along with zero
        // and negative ones.
        if (!(voxel[i] > 0.0f))
            return 0;
        voxels *= uint64_t(std::llround(double(dims[i]) / double(voxel[i])));
    }
    return voxels * frames * bytesPerVoxel;
}

// Units step by 1000, not 1024, and the comparisons are strict: 1000 is still shown in bytes,
// while 1500 is shown as 1.50 in KB. TB is the largest unit, so bigger values just get more
// digits.
std::string ROIManager::ConvertROIDataSizeToString(uint64_t bytes)
{
    double x = double(bytes);
    const char* unit = " B";
    if (x > 1e12)
        unit = " TB", x *= 1e-12;
    else if (x > 1e9)
        unit = " GB", x *= 1e-9;
    else if (x > 1e6)
        unit = " MB", x *= 1e-6;
    else if (x > 1000.0)
        unit = " KB", x *= 0.001;
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f %s", x, unit);
    return text;
}

void ROIManager::DrawDimensionBillboard(LabelTextureFactory* labels, GeometryRenderer* renderer, VoxelProject* project)
{
    if (labels == nullptr || renderer == nullptr || project == nullptr)
        return;
    // The labels show 1.2 mm of the room per pixel of their text, the leaders are 0.8 mm.
    const float k = RoomSizeFactor(project->GetTransformation());
    TextEngine& text = TextEngine::GetInstance();
    const int32_t style = text.GetFontStyle("ScaleBar");
    const std::string unit = project->GetProjectUnit();
    const glm::ivec4 leader = m_locked ? kLeaderLocked : kLeader;
    for (int i = 0; i < 3; ++i)
    {
        // The anchor is the middle of the box edge that starts at m_min and runs along axis i. The
        // label sits 5 % of the diagonal further out, away from m_max: for a box from 0 to 100 the
        // x anchor is (50, 0, 0) and its label (45, -5, -5).
        glm::vec3 anchor = m_min;
        anchor[i] = (m_max[i] + m_min[i]) / 2.0f;
        const glm::vec3 label = anchor + (m_min - m_max) * 0.05f;
        char caption[128];
        std::snprintf(caption, sizeof(caption), "%.2f %s", double(m_size[i]), unit.c_str());
        const glm::ivec2 measured = text.MeasureText(caption, glm::ivec4(255), style);
        const glm::ivec2 size(measured.x + 16, measured.y);
        SB::TexturePtr texture =
            labels->GetLabel(caption, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), style, size, false);
        renderer->AddVertex(label, LabelBillboardSize(project->GetTransformation(), 0.0012f, size), 0, 0, 0, 255);
        renderer->SetTexture(texture, size, size / 2);
        renderer->EndBillboards();
        renderer->AddVertex(label, 0.0008f * k, leader.r, leader.g, leader.b, leader.a);
        renderer->AddVertex(anchor, 0.0008f * k, leader.r, leader.g, leader.b, leader.a);
        renderer->EndLines();
    }
}

void ROIManager::Publish(bool locked, bool overlapping)
{
    if (MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateROI({m_min, m_max}, locked, overlapping);
}

void ROIManager::UpdateKeyFrame()
{
    KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;
    if (keyFrames == nullptr)
        return;
    // A start and length that are both -1 mean there is no time to record at, so no key frame is
    // added.
    const auto [start, length] = keyFrames->GetKeyFrameTime(1);
    if (start == -1 && length == -1)
        return;
    if (std::shared_ptr<ITrack> track = keyFrames->GetKeyFrameTrack(1))
        track->AddKeyFrame(start, length, false);
}

// Rebuilds the drag handles and draws them, then either publishes a local change or takes in the
// peers' state, and finally passes the box to the octree and renderer. That last step comes after
// the exchange so that it uses a box just received.
void ROIManager::Update(GeometryRenderer* renderer, BaseProject* project)
{
    ++m_updateCount;
    if (m_pool != nullptr)
        m_pool->Update();
    VoxelProject* volume = BaseProject::ToVoxelProject(project);
    KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;

    if (!m_show || (keyFrames != nullptr && keyFrames->GetIsCapturing()))
    {
        // Without handles and with both highlights at -1, DragCorner and DragEdge find nothing to
        // move while the region is hidden or a capture is running.
        m_corners.clear();
        m_edges.clear();
        m_highlightedCorner = m_highlightedEdge = -1;
    }
    else
    {
        // The handles are rebuilt from the current box on each call, in Corner's index order.
        // kEdges refers to corners by that index, and the marker loop below needs it to supply at
        // least 12 edges.
        m_corners.clear();
        for (int i = 0; i < 8; ++i)
            m_corners.push_back(Corner(m_min, m_max, i));
        m_edges.clear();
        for (const auto& [a, b] : kEdges)
            m_edges.emplace_back(m_corners[size_t(a)], m_corners[size_t(b)]);
        if (renderer != nullptr)
        {
            // A 2 mm wire and 5 mm markers in the room.
            const float k = RoomSizeFactor(project != nullptr ? project->GetTransformation() : nullptr);
            renderer->DrawWireBox("ROI", m_min, m_max, glm::mat4(1.0f), -1.0f, 0.002f * k,
                                  m_locked ? kWireBoxLocked : kWireBox);
            // A locked box is drawn without corner and edge markers, which leaves only the wire
            // box and, if enabled, the dimension labels.
            if (!m_locked)
            {
                const glm::ivec4 marker = kMarker;
                for (int i = 0; i < 8; ++i)
                {
                    const bool lit = i == m_highlightedCorner;
                    const glm::ivec4 c = lit ? kHighlighted : marker;
                    renderer->AddVertex(m_corners[size_t(i)], (lit ? 0.0075f : 0.005f) * k, c.r, c.g, c.b, c.a);
                }
                for (int i = 0; i < 12; ++i)
                {
                    const bool lit = i == m_highlightedEdge;
                    const glm::ivec4 c = lit ? kHighlighted : marker;
                    renderer->AddVertex((m_edges[size_t(i)].first + m_edges[size_t(i)].second) * 0.5f,
                                        (lit ? 0.0075f : 0.005f) * k, c.r, c.g, c.b, c.a);
                }
            }
            renderer->EndSWCSpheres();
            if (ConfigManager::m_variables.GetBoolVariable("roiShowDimensions"))
                DrawDimensionBillboard(m_core != nullptr ? m_core->GetLabelTextureFactory() : nullptr, renderer,
                                       volume);
        }
    }

    // A pending local change goes first, and received state is then not applied in the same call,
    // so a peer's older box cannot overwrite the change before it is sent.
    if (m_perform)
    {
        Publish(false, false);
        MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
        RenderSchemes::Render* render = volume != nullptr && volume->GetRenderSchemes() != nullptr
                                            ? volume->GetRenderSchemes()->GetCurrentRender()
                                            : nullptr;
        if (client != nullptr && render != nullptr)
        {
            // The attached project's shader variant travels through its own call, so that it does
            // not replace the main project's variant on the peers.
            if (m_core->GetAttachedProject() != nullptr && project == m_core->GetAttachedProject())
                client->UpdateAttachedShaderVariant(render->GetActiveVariant());
            else
                client->UpdateShaderVariant(render->GetActiveVariant());
        }
        if (volume != nullptr && volume->GetMeshSetPtr() != nullptr)
            volume->GetMeshSetPtr()->ApplyRoiVisibility();
        m_perform = false;
        UpdateKeyFrame();
    }
    else if (m_core != nullptr && m_core->GetWorldState() != nullptr && m_core->GetWorldState()->GetIsUpdated())
        ApplyReceivedState(project);

    if (m_show && volume != nullptr)
    {
        volume->GetOctree()->SetRoi(m_min, m_max);
        if (std::shared_ptr<DenseVoxelRenderer> dvr = volume->GetDVR().lock())
        {
            // The fractions are computed from the box of the project passed in, not through
            // Normalise, which uses the bounds of the project OwningProject picks.
            const ITransformation::Box box = volume->GetTransformation()->GetBoundingBox();
            const glm::vec3 extent = box.max - box.min;
            glm::vec3 low(0.0f), high(0.0f);
            for (int i = 0; i < 3; ++i)
                if (extent[i] != 0.0f)
                {
                    low[i] = (m_min[i] - box.min[i]) / extent[i];
                    high[i] = (m_max[i] - box.min[i]) / extent[i];
                }
            dvr->SetMaskRoiTransform(low, high, false);
        }
    }
}

// Takes over the box, lock and mask strokes from the shared world state. The core and its world
// state must exist; Update checks both before calling.
void ROIManager::ApplyReceivedState(BaseProject* project)
{
    StateSync::WorldState* world = m_core->GetWorldState();
    using Block = StateSync::WorldState::StateBlock;
    const glm::vec3 min = world->GetBlockValue<glm::vec3>(Block::ROI);
    // The second corner follows the first directly, 12 bytes being the size of three floats.
    const glm::vec3 max = world->GetBlockValue<glm::vec3>(Block::ROI + 12);
    const bool locked = world->GetBlockValue<uint8_t>(Block::ROI_LOCKED) != 0;
    const bool overlapping = world->GetBlockValue<uint8_t>(Block::OVERLAP_MASKS) != 0;
    const bool fillCarved = world->GetBlockValue<uint8_t>(Block::IS_SHOWING_MASKS) != 0;
    VoxelProject* volume = BaseProject::ToVoxelProject(project);
    std::shared_ptr<DenseVoxelRenderer> dvr = volume != nullptr ? volume->GetDVR().lock() : nullptr;
    if (dvr != nullptr)
    {
        // Overlapping masks take effect only together with the lock, whatever the overlap flag
        // says on its own.
        dvr->SetOverlappingMasks(locked && overlapping);
        dvr->SetFillCarved(fillCarved ? 1 : 0);
        std::vector<MaskStroke> strokes;
        world->GetSection(StateSync::WorldState::SECTION_MASK_STROKES, strokes);
        if (!strokes.empty())
        {
            for (const MaskStroke& stroke : strokes)
            {
                MaskOperation operation;
                for (int i = 0; i < 3; ++i)
                    operation.position[i] = stroke.positionAndSize[i];
                operation.radius = stroke.positionAndSize.w;
                operation.flags = int32_t(stroke.flags);
                for (int c = 0; c < 4; ++c)
                    for (int r = 0; r < 4; ++r)
                        operation.rotation[c * 4 + r] = stroke.matrix[c][r];
                dvr->QueueMaskOperation(operation);
            }
            // The section is emptied once its strokes are queued; otherwise the next update would
            // queue the same strokes again. Without a renderer this is not reached and the strokes
            // stay in the section.
            world->SetSection(StateSync::WorldState::SECTION_MASK_STROKES, std::vector<MaskStroke>());
        }
    }
    // Both corners at the origin stand for "no region", which is also what ResetROI sends.
    const bool zero = min == glm::vec3(0.0f) && max == glm::vec3(0.0f);
    if (min == m_min && max == m_max)
        m_locked = locked;
    else
    {
        bool show = !zero;
        if (m_locked && !locked)
        {
            // A peer unlocked the box: the region is deselected before its box is applied.
            SelectRoiByID(0);
            if (dvr != nullptr)
                dvr->ClearMaskOperations();
            show = false;
        }
        SetRoiBB(min, max, show);
        if (volume != nullptr && volume->GetMeshSetPtr() != nullptr)
            volume->GetMeshSetPtr()->ApplyRoiVisibility();
    }
    m_drawn = !zero;
    if (m_selectedRoiID != 0 && zero)
        SelectRoiByID(0);
    // The flag finally depends only on whether the received corners differ, whichever branch ran
    // above. The end of Update then passes the box on if it is shown.
    m_show = max != min;
}

// Makes the given region the shown and locked box. The volume argument supplies the bounds against
// which the region is turned into fractions for the renderer, so region and volume must be in the
// same coordinates.
void ROIManager::ApplyRoiBox(aabbf region, aabbf volume)
{
    SetRoiBB(region.first, region.second, true);
    m_needRunCountShader = true;
    VoxelProject* current = m_core != nullptr ? m_core->GetCurrentProject() : nullptr;
    if (current != nullptr)
    {
        current->GetOctree()->SetRoi(region.first, region.second);
        if (std::shared_ptr<DenseVoxelRenderer> dvr = current->GetDVR().lock())
        {
            const glm::vec3 extent = volume.second - volume.first;
            glm::vec3 low(0.0f), high(0.0f);
            for (int i = 0; i < 3; ++i)
                if (extent[i] != 0.0f)
                {
                    low[i] = (region.first[i] - volume.first[i]) / extent[i];
                    high[i] = (region.second[i] - volume.first[i]) / extent[i];
                }
            dvr->SetMaskRoiTransform(low, high, false);
            // The mask is reset after the new box has been set on the renderer, and overlapping is
            // switched off.
            dvr->ResetMask(true);
            dvr->SetOverlappingMasks(false);
        }
    }
    SaveRoiMeta(false);
    SetAreMenusDirty(true, true);
    AddRunningTask(-1);
    // The lock is set last, so SaveRoiMeta and AddRunningTask are called before this function
    // turns it on.
    m_locked = true;
}
