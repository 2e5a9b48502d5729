// The transformation tool's point pairs: placement, markers with hover and dragging, confirm
// (the similarity fit), reset and saving the surface alignment.
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "core/core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbgui/guievents.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "toolchain/components/drawcrosshair.h"
#include "toolchain/components/transformationtool/similaritytransform.h"
#include "toolchain/components/transformationtool/transformationtoolstate.h"
#include "toolchain/toolchaintool.h"

namespace
{

// The zero vector marks a point not yet placed. The comparison is exact, so any other position
// counts as placed, however close to the origin.
bool IsPlaced(const glm::vec3& p)
{
    return p != glm::vec3(0.0f);
}

// The menus answer this by selecting both projects.
constexpr uint8_t WRIST_CHANNEL = 32;

} // namespace

// Leaves one open pair instead of an empty list, because PlacePoint writes through back(). The
// flag is reset with it so that the next press fills a first point.
void TransformationTool::ClearPointPairs()
{
    TransformationToolState& s = SharedTransformationState();
    s.pointPairs.assign(1, PointPair{});
    s.awaitingSecondPoint = false;
}

bool TransformationTool::HasEnoughPointPairs()
{
    // The last entry is the open pair, so five entries mean four complete pairs.
    return SharedTransformationState().pointPairs.size() > 4;
}

bool TransformationTool::IsAwaitingSecondPoint()
{
    return SharedTransformationState().awaitingSecondPoint;
}

// The reference is to the live shared list, including the open pair at its end, and its contents
// change as points are placed or dragged.
const std::vector<TransformationTool::PointPair>& TransformationTool::GetPointPairs()
{
    return SharedTransformationState().pointPairs;
}

// Fills the open pair in two presses: the first press sets first, the second sets second and
// appends a new open pair. Starting from one entry, two presses leave two entries, with the flag
// back at false. Returns false when nothing was placed, which includes MODE_TRANSFORM because no
// project is chosen there.
bool TransformationTool::PlacePoint(const SB::VR::IControllerPtr& controller)
{
    TransformationToolState& s = SharedTransformationState();
    // A press on a hovered point is meant for dragging it, so it adds nothing. m_pointHovered
    // comes from the last completed DrawPointPairs.
    if (m_pointHovered || s.pointPairs.size() >= MAX_POINT_ENTRIES)
        return false;
    Core* core = GetCore();
    BaseProject* project = nullptr;
    if (m_mode == MODE_SURFACE_PAIRS)
        project = core != nullptr ? core->GetCurrentProject() : nullptr;
    else if (m_mode == MODE_PROJECT_PAIRS)
        // Without an attached project (closed after the mode was chosen) nothing is placed.
        project = AttachedProject() == nullptr ? nullptr
                  : s.awaitingSecondPoint     ? MainProject()
                                              : static_cast<BaseProject*>(AttachedProject());
    if (project == nullptr)
        return false;
    // Points are kept in the project's local coordinates, so they stay attached to it when it is
    // moved, turned or scaled.
    const glm::vec3 p = project->GetTransformation()->WorldToLocal(GetPointerPosition(controller));
    if (!s.awaitingSecondPoint)
        s.pointPairs.back().first = p;
    else
    {
        s.pointPairs.back().second = p;
        s.pointPairs.emplace_back();
    }
    s.awaitingSecondPoint = !s.awaitingSecondPoint;
    return true;
}

// Besides drawing the markers, this finds the hovered point and moves it while the button is held,
// so dragging depends on this method being called repeatedly.
void TransformationTool::DrawPointPairs()
{
    Core* core = GetCore();
    if (core == nullptr)
        return;
    // First points belong to a and second points to b. With surface pairs both are the current
    // project; with project pairs a is the attached project and b the main volume.
    VoxelProject* a = m_mode == MODE_SURFACE_PAIRS ? core->GetCurrentProject() : AttachedProject();
    VoxelProject* b = m_mode == MODE_SURFACE_PAIRS ? core->GetCurrentProject() : MainVolume();
    if (a == nullptr || b == nullptr || a->GetGrFront() == nullptr || b->GetGrFront() == nullptr)
        return;
    if (m_mode == MODE_PROJECT_PAIRS)
    {
        const auto box = [](VoxelProject& project, const glm::ivec4& colour) {
            ITransformation& t = *project.GetTransformation();
            const ITransformation::Box extent = t.GetBoundingBox();
            project.GetGrFront()->DrawWireBox("TransformationTool", extent.min, extent.max, glm::mat4(1.0f),
                                              t.WorldLengthToLocal(0.1f), 0.005f, colour);
        };
        box(*a, glm::ivec4(127, 0, 0, 255));
        // The main volume's box is drawn faintly, alpha 25 instead of 255, while it is not the
        // current project.
        box(*b, glm::ivec4(0, 0, 127, b->GetIsCurrent() ? 255 : 25));
    }
    GeometryRenderer* scene = core->GetGeometryRenderer();
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    const SB::VR::IControllerPtr controller = OwnController();
    const glm::vec3 f = GetPointerPosition(controller);
    // Touched and pressed.
    const bool dragging = controller != nullptr && controller->GetButtonStates().size() > 4 &&
                          controller->GetButtonStates()[4] > 2;
    bool hovered = false;
    std::vector<PointPair>& pairs = SharedTransformationState().pointPairs;
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        char text[32];
        std::snprintf(text, sizeof(text), " %d ", int(i + 1));
        for (int which = 0; which < 2; ++which)
        {
            // A reference into the shared list, so the drag below changes the stored pair
            // directly.
            glm::vec3& point = which == 0 ? pairs[i].first : pairs[i].second;
            if (!IsPlaced(point))
                continue;
            VoxelProject& project = which == 0 ? *a : *b;
            ITransformation& t = *project.GetTransformation();
            GeometryRenderer& renderer = *project.GetGrFront();
            const glm::ivec3 colour = which == 0 ? glm::ivec3(255, 0, 0) : glm::ivec3(0, 0, 255);
            // The hover test compares world positions, because the pointer is in world space and
            // the stored point is local.
            const glm::vec3 s = t.LocalToWorld(point);
            if (labels != nullptr)
            {
                const glm::ivec2 size(48, 32);
                const SB::TexturePtr label =
                    labels->GetLabel(text, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f),
                                     TextEngine::GetInstance().GetFontStyle("ScaleBar"), size, false);
                // Converting to a 3x3 matrix drops the translation: the lift is an offset to add
                // to the point, not a position.
                const glm::vec3 lift = glm::mat3(t.GetInverseCorrectedTransform()) * glm::vec3(0.0f, 0.0f, 0.015f);
                renderer.AddVertex(point + lift, 0.0012f, 0, 0, 0, 255);
                renderer.SetTexture(label, size, size / 2);
                renderer.EndBillboards();
            }
            // The first point in list order within HOVER_DISTANCE wins, not the nearest. Testing
            // hovered first keeps overlapping points from being dragged together.
            if (!hovered && glm::distance(f, s) < HOVER_DISTANCE)
            {
                hovered = true;
                if (scene != nullptr)
                    DrawCrosshair(*scene, core->GetUserGeometrySync(), s, 0.01f, 0.001f, glm::ivec3(255, 0, 0));
                // The new position is stored after this point's label and crosshair were drawn, so
                // they follow on the next call. The drag holds while the pointer stays within
                // HOVER_DISTANCE of the position stored last.
                if (dragging)
                    point = t.WorldToLocal(f);
            }
            else
            {
                renderer.AddVertex(point, 0.0035f, colour.r, colour.g, colour.b);
                renderer.EndSWCSpheres();
            }
        }
    }
    // Written once after the loop, so PlacePoint sees the result for the whole list.
    m_pointHovered = hovered;
}

namespace
{

// The complete pairs (the open pair left out), converted as the fit takes them.
std::vector<PointPair> ConvertedPairs(const std::vector<PointPair>& list, bool surfaces, const glm::mat4& meshSetMatrix,
                                      ITransformation* attached, ITransformation* main)
{
    // Copies everything but the last entry, so a half-placed pair never reaches the fit. The test
    // for an empty list avoids stepping back from end() when there is no entry.
    std::vector<PointPair> pairs(list.begin(), list.end() - (list.empty() ? 0 : 1));
    // Undoes the mesh set's present matrix on the first points, so the surface fit yields a
    // complete new matrix and not a correction to the old one.
    const glm::mat4 inverse = glm::inverse(meshSetMatrix);
    for (PointPair& pair : pairs)
        if (surfaces)
            pair.first = glm::vec3(inverse * glm::vec4(pair.first, 1.0f));
        else if (attached != nullptr && main != nullptr)
        {
            // The two projects have separate local spaces, so both points go to world space before
            // they can be compared.
            pair.first = attached->LocalToWorld(pair.first);
            pair.second = main->LocalToWorld(pair.second);
        }
    return pairs;
}

} // namespace

// Runs the same conversion and test as ComputePointPairAlignment without touching the shared list.
// ConfirmPointPairs relies on a true result to use the mesh set or the attached project without
// further null checks.
bool TransformationTool::CanConfirmPointPairs() const
{
    Core* core = GetCore();
    VoxelProject* current = core != nullptr ? core->GetCurrentProject() : nullptr;
    if (current == nullptr || m_mode == MODE_TRANSFORM || !HasEnoughPointPairs())
        return false;
    const std::vector<PointPair>& list = SharedTransformationState().pointPairs;
    if (m_mode == MODE_SURFACE_PAIRS)
    {
        const std::shared_ptr<MeshSet> set = current->GetMeshSetPtr();
        return set != nullptr && IsSimilarityFitPossible(ConvertedPairs(list, true, set->GetTransformation(), nullptr, nullptr));
    }
    VoxelProject* attached = AttachedProject();
    BaseProject* main = MainProject();
    return attached != nullptr && main != nullptr &&
           IsSimilarityFitPossible(
               ConvertedPairs(list, false, glm::mat4(1.0f), attached->GetTransformation(), main->GetTransformation()));
}

// Returns the matrix that fits the first points to the second, or the identity when no fit is
// possible.
glm::mat4 TransformationTool::ComputePointPairAlignment(const glm::mat4& meshSetMatrix, bool surfaces)
{
    TransformationToolState& s = SharedTransformationState();
    VoxelProject* attached = AttachedProject();
    BaseProject* main = MainProject();
    std::vector<PointPair> pairs =
        ConvertedPairs(s.pointPairs, surfaces, meshSetMatrix, attached != nullptr ? attached->GetTransformation() : nullptr,
                       main != nullptr ? main->GetTransformation() : nullptr);
    // The shared list changes only when the fit is made: refused input leaves it as it was.
    if (!IsSimilarityFitPossible(pairs))
        return glm::mat4(1.0f);
    // The stored list now holds converted points and has no open pair at its end, so it must go
    // through ClearPointPairs before more points are placed.
    s.pointPairs = pairs;
    return ComputeSimilarityTransform(pairs, surfaces);
}

bool TransformationTool::ConfirmPointPairs()
{
    Core* core = GetCore();
    VoxelProject* current = core != nullptr ? core->GetCurrentProject() : nullptr;
    if (current == nullptr)
        return false;
    if (!CanConfirmPointPairs())
    {
        // A refused confirm is answered with a pulse on the controller. Mode and points stay, so
        // the user can add or move points and try again.
        Pulse(OwnController(), 2.0f);
        return false;
    }
    if (m_mode == MODE_SURFACE_PAIRS)
    {
        const std::shared_ptr<MeshSet> set = current->GetMeshSetPtr();
        const glm::mat4 x = ComputePointPairAlignment(set->GetTransformation(), true);
        // The fit already accounts for the old matrix, so x replaces it and is not multiplied onto
        // it.
        set->SetTransformation(x);
        set->SetTransformDirty(true);
        if (MeshManager* manager = current->GetMeshManager())
            manager->SaveMeshSetTransformation(x);
    }
    else
    {
        SB::PublishGUIEvent(core->GetEventManager(), SB::MakeGUIAction("ToggleSelection", "2", false, 0, 0, false, 0),
                            WRIST_CHANNEL);
        VoxelProject* attached = AttachedProject();
        const glm::mat4 x = ComputePointPairAlignment(glm::mat4(1.0f), false);
        ITransformation& t = *attached->GetTransformation();
        // Here x is a movement in world space, so it goes to the left of the project's own matrix.
        // If x shifts by (1,0,0) and the project sits at (2,0,0), it ends at (3,0,0).
        t.SetTransform(x * t.GetTransform());
        attached->SetTransformationChanged(true);
    }
    // Comes last because the branches above depend on m_mode.
    SetMode(MODE_TRANSFORM);
    return true;
}

// Fails only without a main project. In MODE_TRANSFORM nothing is moved, yet the result is true.
bool TransformationTool::ResetPlacement()
{
    BaseProject* main = MainProject();
    if (main == nullptr)
        return false;
    VoxelProject* attached = AttachedProject();
    if (m_mode == MODE_SURFACE_PAIRS)
    {
        // Resets the mesh sets of both projects, whereas a confirm changes only the current
        // project's set. Either project may be absent and is then skipped.
        for (VoxelProject* project : {MainVolume(), attached})
            if (const std::shared_ptr<MeshSet> set = project != nullptr ? project->GetMeshSetPtr() : nullptr)
            {
                set->SetTransformation(glm::mat4(1.0f));
                set->SetTransformDirty(true);
                if (MeshManager* manager = project->GetMeshManager())
                    manager->SaveMeshSetTransformation(glm::mat4(1.0f));
            }
    }
    else if (m_mode == MODE_PROJECT_PAIRS)
        for (BaseProject* project : {main, static_cast<BaseProject*>(attached)})
            if (project != nullptr)
            {
                project->ResetPositionInRoom();
                project->SetTransformationChanged(true);
            }
    SetMode(MODE_TRANSFORM);
    return true;
}

// Moves the set's and the meshes' matrices into the stored geometry, mesh by mesh, and then resets
// those matrices.
void TransformationTool::SaveSurfaceAlignment()
{
    Core* core = GetCore();
    VoxelProject* current = core != nullptr ? core->GetCurrentProject() : nullptr;
    const std::shared_ptr<MeshSet> set = current != nullptr ? current->GetMeshSetPtr() : nullptr;
    if (set == nullptr)
        return;
    MeshManager* manager = current->GetMeshManager();
    ProjectIO::DBAccessor db = current->GetProjectFile().GetDBAccessor();
    const glm::mat4 alignment = set->GetAlignment();
    for (const std::shared_ptr<SurfaceMesh>& mesh : set->GetMeshList())
    {
        // Read from right to left: into the alignment's space, through the mesh's and the set's
        // matrices, and back. With an alignment that scales by 2, a set shift of 4 and an identity
        // mesh matrix, a vertex p becomes (2p + 4) / 2, a shift of 2.
        const glm::mat4 t = glm::inverse(alignment) * set->GetTransformation() * mesh->GetTransformation() * alignment;
        // A singular alignment has no finite inverse, and such a matrix must not be written into
        // the vertices.
        if (t == glm::mat4(1.0f) || !IsFiniteMatrix(t))
            continue;
        mesh->ReadBackGeometry(false);
        // The conversion to integers truncates: a channel of 0.5 becomes 127.5 and then 127.
        // Without a manager the colour is a light grey.
        const glm::vec3 colour =
            glm::vec3(glm::ivec3((manager != nullptr ? manager->GetMeshColor(mesh) : glm::vec3(0.8f)) * 255.0f));
        // Writes the geometry with t applied (the CPU copy too), so the mesh stays in place
        // once its own and the set's matrices are the identity.
        mesh->SaveToDB(db, colour, t);
        // The vertices have just changed, so the triangle query and the uploaded geometry are
        // renewed from them.
        mesh->RebuildTriangleQuery(false);
        mesh->Upload(true);
        // Reset only after the geometry carries t; otherwise the mesh's matrix would be applied a
        // second time.
        mesh->SetTransformation(glm::mat4(1.0f));
        set->SaveMeshTransformation(glm::mat4(1.0f), mesh->GetName());
    }
    // Has to wait until the loop is done, because t is computed from the set's matrix for each
    // mesh.
    set->SetTransformation(glm::mat4(1.0f));
    set->SetTransformDirty(true);
    if (manager != nullptr)
        manager->SaveMeshSetTransformation(glm::mat4(1.0f));
}
