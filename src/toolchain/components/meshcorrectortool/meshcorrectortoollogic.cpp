/*
 * Runs mesh splitting, merging and deleting as a state machine: a trigger release chooses meshes,
 * a posted task computes the new geometry, its completion shows a preview, and the prompt's answer
 * keeps or drops it. m_state decides what a click, a cancel or a frame does, and MC_BUSY blocks
 * mode changes while a task is out. The manager's pending-task count holds back new work,
 * accepting and leaving a preview. Each completion carries a ticket and touches the tool only if
 * the tool, its generation and the mesh set are still the ones it started with.
 */
#include "toolchain/components/meshcorrectortool/meshcorrectortoollogic.h"

#include <algorithm>

#include <glm/matrix.hpp>

#include "core/core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "geometryrenderer/geometryrenderer.h"
#include "menustates/menustatemachine.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoolscene.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/linepointercomponent.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/confirmationprompt.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

// Radial sections: left, right and centre.
constexpr int32_t CORRECTOR_SECTION_LEFT = 2;
constexpr int32_t CORRECTOR_SECTION_RIGHT = 3;
constexpr int32_t CORRECTOR_SECTION_CENTRE = 4;
// Radial callbacks of kind 2 run on the release over the section.
constexpr int32_t RELEASE_CALLBACK = 2;

// The idle state of a state's mode (Split 0-2, Merge 4-6, Delete 7-8; busy has none).
MeshCorrectorState ModeOf(int32_t state)
{
    if (state >= MC_MERGE_IDLE && state <= MC_MERGE_PREVIEW)
        return MC_MERGE_IDLE;
    if (state >= MC_DELETE_IDLE)
        return MC_DELETE_IDLE;
    // Busy has no mode of its own, so callers have to rule it out before they ask; SwitchMode
    // returns on MC_BUSY first.
    return MC_SPLIT_IDLE;
}

// Either a material texture or at least one material layer counts. OnAccept uses the answer to
// decide whether the halves of a split inherit and save materials.
bool HasMaterials(const SurfaceMesh& mesh)
{
    return mesh.GetMaterialTexture() != nullptr || mesh.GetMaterialLayerCount() > 0.0f;
}

// Unsaved meshes (appended, not yet stored) keep their CPU arrays; saved ones read theirs back
// from video memory, in their own layout, for the work and release them afterwards.
void ReadBackIfSaved(SurfaceMesh& mesh)
{
    if (!mesh.IsAppended())
        mesh.ReadBackGeometry(false);
}

// The counterpart of ReadBackIfSaved, called in the completion once the task no longer reads the
// arrays. An unsaved mesh is skipped, since its CPU arrays were not read back and have to stay.
void FreeIfSaved(SurfaceMesh& mesh)
{
    if (!mesh.IsAppended())
        mesh.FreeCpuGeometry();
}

// An unsaved mesh leaves the appended ones: it is kept, removed or replaced now.
void Keep(MeshSet& set, SurfaceMesh& mesh)
{
    // Returning here keeps the set's appended count right: a saved mesh was not counted, so it
    // must not lower the count.
    if (!mesh.IsAppended())
        return;
    mesh.SetAppended(false);
    set.DecrementAppendedCount();
}

} // namespace

MeshCorrectorToolLogic::MeshCorrectorToolLogic(ToolchainTool* tool) : ToolComponent(tool)
{
    m_backgroundTexture = SB::TextureManager::GetInstance().GetTexture("citationBackground.pvr", false);
    if (m_tool != nullptr)
        m_tool->m_labelState = 0;
}

MeshCorrectorToolLogic::~MeshCorrectorToolLogic() = default;

VoxelProject* MeshCorrectorToolLogic::CurrentProject() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    return core != nullptr ? core->GetCurrentProject() : nullptr;
}

bool MeshCorrectorToolLogic::RightHand() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

// A ticket records what a task was started for. Raising m_generation, as Reset and AbandonLostWork
// do, makes every ticket handed out before stale.
MeshCorrectorToolLogic::Ticket MeshCorrectorToolLogic::MakeTicket(const std::shared_ptr<MeshSet>& set) const
{
    return Ticket{m_token, m_generation, set};
}

// Static, with the tool passed as a pointer, because the tool may be gone when a completion runs.
// The token is tested first, and self is read only if it has not expired. A true result also
// guarantees a current project with this mesh set and a manager, which ApplySplit and ApplyMerge
// use without checking again.
bool MeshCorrectorToolLogic::IsCurrent(const Ticket& ticket, MeshCorrectorToolLogic* self)
{
    if (ticket.tool.expired() || self->m_generation != ticket.generation)
        return false;
    VoxelProject* project = self->CurrentProject();
    // The ticket holds the set weakly, so a waiting completion does not keep a closed project's
    // meshes alive through it.
    const std::shared_ptr<MeshSet> set = ticket.set.lock();
    return project != nullptr && set != nullptr && project->GetMeshSetPtr() == set &&
           project->GetMeshManager() != nullptr;
}

bool MeshCorrectorToolLogic::NameTaken(const MeshSet& set, const std::string& name) const
{
    if (set.FindMesh(name) != nullptr)
        return true;
    // Names still pending in the set count as taken too; otherwise two new meshes could be given
    // the same name.
    const std::vector<std::string> pending = set.GetPendingNames();
    return std::find(pending.begin(), pending.end(), name) != pending.end();
}

void MeshCorrectorToolLogic::Configure(const pugi::xml_node&)
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_splitIcon = textures.GetTexture("splitMesh.pvr", true);
    m_mergeIcon = textures.GetTexture("mergeMesh.pvr", true);
    m_eraseIcon = textures.GetTexture("erase.pvr", true);
    if (RadialMenuComponent* radial = m_tool != nullptr ? m_tool->GetComponent<RadialMenuComponent>() : nullptr)
        radial->SetButtonLabel(CORRECTOR_SECTION_CENTRE, "Cancel");
    // Comes after the icons are loaded, because SetModeButtons copies the icon pointers into the
    // radial menu.
    SetModeButtons(MC_SPLIT_IDLE);
}

void MeshCorrectorToolLogic::SetModeButtons(MeshCorrectorState mode)
{
    RadialMenuComponent* radial = m_tool != nullptr ? m_tool->GetComponent<RadialMenuComponent>() : nullptr;
    if (radial == nullptr)
        return;
    struct Button
    {
        const char* label;
        std::shared_ptr<SB::Texture> icon;
        void (MeshCorrectorToolLogic::*enter)();
    };
    const Button split{"Split Mode", m_splitIcon, &MeshCorrectorToolLogic::EnterSplitMode};
    const Button merge{"Merge Mode", m_mergeIcon, &MeshCorrectorToolLogic::EnterMergeMode};
    const Button erase{"Delete Mode", m_eraseIcon, &MeshCorrectorToolLogic::EnterDeleteMode};
    // The two sides offer the modes that are not active. Split mode shows Delete on the left and
    // Merge on the right, Merge mode shows Split and Delete, and Delete mode shows Merge and
    // Split.
    const Button* sides[2] = {&erase, &merge};
    if (mode == MC_MERGE_IDLE)
        sides[0] = &split, sides[1] = &erase;
    else if (mode == MC_DELETE_IDLE)
        sides[0] = &merge, sides[1] = &split;
    // The radial menu keeps the callbacks, so they carry the token and do nothing once this logic
    // has been destroyed.
    const std::weak_ptr<bool> token = m_token;
    for (int k = 0; k < 2; ++k)
    {
        const int32_t section = k == 0 ? CORRECTOR_SECTION_LEFT : CORRECTOR_SECTION_RIGHT;
        radial->SetButtonLabel(section, sides[k]->label);
        radial->SetButtonIcon(section, sides[k]->icon);
        // Copied out of the Button, because the callback outlives these local structs.
        const auto enter = sides[k]->enter;
        radial->SetButtonCallback(section, RELEASE_CALLBACK, [this, token, enter] {
            if (!token.expired())
                (this->*enter)();
        });
    }
}

// --- Input ----------------------------------------------------------------------------------

bool MeshCorrectorToolLogic::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    VoxelProject* project = CurrentProject();
    if (project == nullptr)
        return false;
    // Any button release pulses while a project is open, although only the trigger does more.
    if (controller != nullptr)
        controller->Vibrate(1.0f, 0);
    if (button != TRIGGER)
        return false;
    MeshManager* manager = project->GetMeshManager();
    // The trigger counts as consumed even when there is no manager or mesh set to work on.
    if (manager == nullptr || project->GetMeshSetPtr() == nullptr)
        return true;
    // The mesh this hand's laser last hit, as stored by UpdatePointer; null when the ray met none.
    // The selection is kept per hand, so the other controller does not change it.
    const std::shared_ptr<SurfaceMesh> pointed = manager->GetSelectedMesh(RightHand());
    switch (m_state.load())
    {
    case MC_SPLIT_IDLE:
    case MC_MERGE_IDLE:
        if (pointed != nullptr)
        {
            // The first click only chooses. Split then waits for a second click to cut at the
            // controller's position, and merge for a click on another mesh.
            m_selection.push_back(pointed);
            m_state = m_state == MC_SPLIT_IDLE ? MC_SPLIT_SELECTED : MC_MERGE_SELECTED;
        }
        break;
    case MC_SPLIT_SELECTED:
        // No mesh needs to be under the pointer here: the cut goes through the mesh already
        // chosen, wherever the controller is held.
        if (!manager->HasPendingTasks())
            StartSplit(*project);
        break;
    case MC_MERGE_SELECTED:
        // A second click on a mesh of the first one's name is no second mesh.
        if (!manager->HasPendingTasks() && pointed != nullptr && !m_selection.empty() &&
            pointed->GetName() != m_selection.front()->GetName())
            StartMerge(*project, pointed);
        break;
    case MC_DELETE_IDLE:
        if (pointed != nullptr)
        {
            // Deleting needs no computed preview, so the prompt appears at once and nothing is
            // removed before OnAccept.
            m_selection.push_back(pointed);
            m_state = MC_DELETE_SELECTED;
            ShowConfirmation();
        }
        break;
    default:
        break;
    }
    return true;
}

// --- Work -----------------------------------------------------------------------------------

void MeshCorrectorToolLogic::StartSplit(VoxelProject& project)
{
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    MeshManager* manager = project.GetMeshManager();
    const SB::VR::IControllerPtr controller = m_tool->m_controller;
    if (m_selection.empty() || controller == nullptr)
        return;
    // Set before the task is posted, so further clicks and mode changes find the tool busy.
    // m_busyIdle and m_busySet tell AbandonLostWork where to return and which set the work belongs
    // to.
    m_state = MC_BUSY;
    m_busyIdle = MC_SPLIT_IDLE;
    m_busySet = set;
    // The plane through the controller whose normal is the controller's y axis: the plane of
    // the cut marker, which holds the pointer tip. Carried into the set's own coordinates.
    const glm::mat4 pose = ControllerDisplay::ScenePose(m_tool->GetCore(), controller);
    const glm::mat4 toSet = glm::inverse(set->GetWorldTransformation());
    MeshCutPlane plane;
    // The point is transformed with w = 1 and the normal with w = 0, so the set's translation
    // moves only the point. For a set shifted by (5, 0, 0), a controller at (7, 0, 0) gives the
    // point (2, 0, 0), while the normal (0, 1, 0) stays as it is.
    plane.point = glm::vec3(toSet * glm::vec4(glm::vec3(pose[3]), 1.0f));
    plane.normal = glm::vec3(toSet * glm::vec4(glm::vec3(pose[1]), 0.0f));
    m_planes.push_back(plane);

    const std::shared_ptr<SurfaceMesh> source = m_selection.back();
    // Read back before the task is posted, because SplitMesh works on the CPU arrays inside it.
    ReadBackIfSaved(*source);
    const std::string positiveName =
        MakeFreeMeshName(source->GetName(), "_p", [&](const std::string& name) { return NameTaken(*set, name); });
    // The positive half's name is refused explicitly, since neither half is in the set yet and
    // NameTaken could not see it.
    const std::string negativeName = MakeFreeMeshName(source->GetName(), "_n", [&](const std::string& name)
                                                      { return name == positiveName || NameTaken(*set, name); });
    // Counted before posting and taken back in the completion. Until then HasPendingTasks keeps
    // new splits and merges from starting.
    manager->AddPendingTasks(1);
    const Ticket ticket = MakeTicket(set);
    manager->PostTask(
        [this, ticket, manager, source, plane, positiveName, negativeName](std::function<void()>& completion)
        {
            // The halves are new objects that only this task holds, so they can be filled without
            // touching the set. They join it through ApplySplit.
            auto positive = std::make_shared<SurfaceMesh>(positiveName);
            auto negative = std::make_shared<SurfaceMesh>(negativeName);
            SplitMesh(*source, plane, *positive, *negative);
            // A plane that misses leaves a half without a triangle.
            const bool cut = positive->GetIndexCount() >= 3 && negative->GetIndexCount() >= 3;
            if (cut)
            {
                // Built only for a real cut; a plane that misses the mesh yields halves that are
                // thrown away.
                positive->RebuildTriangleQuery(false);
                negative->RebuildTriangleQuery(false);
            }
            completion = [this, ticket, manager, source, positive, negative, cut]
            {
                // The count is lowered and the source's arrays are released before the ticket is
                // checked. A stale result needs both as well, or the manager would look busy from
                // then on.
                manager->AddPendingTasks(-1);
                FreeIfSaved(*source);
                // A miss passes two null pointers, which ApplySplit treats as a request to aim
                // again.
                if (IsCurrent(ticket, this))
                    ApplySplit(cut ? positive : nullptr, cut ? negative : nullptr);
                Print(LOG_INFO, "mesh splitting tasks done.");
            };
        });
    Print(LOG_INFO, "2 mesh splitting tasks have been pushed to queue.");
}

void MeshCorrectorToolLogic::ApplySplit(const std::shared_ptr<SurfaceMesh>& positive,
                                        const std::shared_ptr<SurfaceMesh>& negative)
{
    m_planes.clear();
    if (positive == nullptr || m_selection.empty())
    {
        // The source stays chosen, so the user can move the controller and cut again without
        // picking the mesh a second time.
        m_state = MC_SPLIT_SELECTED;
        return;
    }
    VoxelProject* project = CurrentProject();
    MeshManager* manager = project->GetMeshManager();
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    // Hidden so that the preview shows the halves in its place. ClearSelection makes it visible
    // again when the preview is discarded.
    m_selection.back()->SetVisible(false);
    m_splitHalves[0] = positive;
    m_splitHalves[1] = negative;
    // One pending task for each half, counted before either is queued. OnAccept and LeavePreview
    // do nothing while the count is above zero.
    manager->AddPendingTasks(2);
    for (const std::shared_ptr<SurfaceMesh>& half : m_splitHalves)
        manager->QueueNewMesh(set, half->GetName(), half, m_newMeshCounter++);
    m_state = MC_SPLIT_PREVIEW;
    ShowConfirmation();
}

void MeshCorrectorToolLogic::StartMerge(VoxelProject& project, const std::shared_ptr<SurfaceMesh>& second)
{
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    MeshManager* manager = project.GetMeshManager();
    // The selection held only the first mesh, so the two are now entries 0 and 1. OnAccept and
    // Highlight rely on this order of the pair.
    m_selection.push_back(second);
    m_state = MC_BUSY;
    m_busyIdle = MC_MERGE_IDLE;
    m_busySet = set;
    const std::shared_ptr<SurfaceMesh> a = m_selection[0];
    const std::shared_ptr<SurfaceMesh> b = m_selection[1];
    const std::string name =
        MakeFreeMeshName(a->GetName(), "_m", [&](const std::string& taken) { return NameTaken(*set, taken); });
    ReadBackIfSaved(*a);
    ReadBackIfSaved(*b);
    // The mesh with more indices goes first (on a tie the one clicked second).
    const bool aFirst = b->GetIndexCount() < a->GetIndexCount();
    // With 300 indices in a and 900 in b, aFirst is false, so b is merged first and a last.
    const std::shared_ptr<SurfaceMesh> first = aFirst ? a : b;
    const std::shared_ptr<SurfaceMesh> last = aFirst ? b : a;
    manager->AddPendingTasks(1);
    const Ticket ticket = MakeTicket(set);
    manager->PostTask(
        [this, ticket, manager, first, last, name](std::function<void()>& completion)
        {
            auto merged = std::make_shared<SurfaceMesh>(name);
            // MergeMeshes reports whether it could join the two; on false the completion passes
            // null and ApplyMerge steps back to one chosen mesh.
            const bool joined = MergeMeshes(*merged, *first, *last);
            if (joined)
                merged->RebuildTriangleQuery(false);
            completion = [this, ticket, manager, first, last, merged, joined]
            {
                // As in a split, the count and both sources' arrays are settled even when the
                // ticket is stale.
                manager->AddPendingTasks(-1);
                FreeIfSaved(*first);
                FreeIfSaved(*last);
                if (IsCurrent(ticket, this))
                    ApplyMerge(joined ? merged : nullptr);
            };
        });
    Print(LOG_INFO, "1 mesh merging task has been pushed to queue.");
}

void MeshCorrectorToolLogic::ApplyMerge(const std::shared_ptr<SurfaceMesh>& merged)
{
    if (merged == nullptr)
    {
        // The sources' geometry could not be read: the second click is undone.
        Print(LOG_ERROR, "The meshes could not be merged: their geometry is not available.");
        if (m_selection.size() > 1)
            m_selection.resize(1);
        m_state = MC_MERGE_SELECTED;
        return;
    }
    VoxelProject* project = CurrentProject();
    MeshManager* manager = project->GetMeshManager();
    // The merged mesh adds one pending task, so the preview can be neither accepted nor left until
    // it is done.
    manager->AddPendingTasks(1);
    manager->QueueNewMesh(project->GetMeshSetPtr(), merged->GetName(), merged, m_newMeshCounter++);
    m_state = MC_MERGE_PREVIEW;
    ShowConfirmation();
}

void MeshCorrectorToolLogic::AbandonLostWork(VoxelProject* project)
{
    // Only a busy state waits for a completion; the other states are left as they are.
    if (m_state != MC_BUSY)
        return;
    const std::shared_ptr<MeshSet> set = m_busySet.lock();
    // The work still belongs here as long as the current project holds the very set it began with.
    // A set that has been destroyed locks to null and counts as lost.
    if (project != nullptr && set != nullptr && project->GetMeshSetPtr() == set)
        return;
    // The project the work ran for is closed or replaced: its completion will not come here.
    ++m_generation;
    // Without this the tool would stay busy for good, because the raised generation makes
    // IsCurrent refuse the late completion.
    m_state = m_busyIdle;
    m_selection.clear();
    m_planes.clear();
    m_splitHalves[0].reset();
    m_splitHalves[1].reset();
}

// --- Prompt ---------------------------------------------------------------------------------

void MeshCorrectorToolLogic::ShowConfirmation()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    ConfirmationPrompt* prompt = core != nullptr ? core->GetConfirmationPrompt() : nullptr;
    if (CurrentProject() == nullptr || prompt == nullptr)
        return;
    // The prompt belongs to the Core and may outlive this tool, so both buttons test the token
    // before they call back.
    const std::weak_ptr<bool> token = m_token;
    prompt->BindFirstButton([this, token] {
        if (!token.expired())
            OnAccept();
    });
    prompt->BindSecondButton([this, token] {
        if (!token.expired())
            OnDiscard();
    });
    prompt->SetFirstText("Accept");
    prompt->SetSecondText("Discard");
    prompt->Show(false);
}

// Runs the slow part of an accepted change in a task and returns the tool to idle afterwards. The
// caller must already have set MC_BUSY and raised the pending count by one; the completion lowers
// that count even if the ticket has gone stale.
void MeshCorrectorToolLogic::FinishAccept(VoxelProject& project, std::function<void()> work, MeshCorrectorState idle)
{
    MeshManager* manager = project.GetMeshManager();
    m_busyIdle = idle;
    m_busySet = project.GetMeshSetPtr();
    const Ticket ticket = MakeTicket(project.GetMeshSetPtr());
    manager->PostTask(
        [this, ticket, manager, work, idle](std::function<void()>& completion)
        {
            work();
            completion = [this, ticket, manager, idle]
            {
                if (IsCurrent(ticket, this))
                {
                    ClearSelection();
                    // The state has to leave MC_BUSY before SwitchMode below, which returns at
                    // once while busy. As the mode then already equals idle, that call only renews
                    // the radial buttons.
                    m_state = idle;
                }
                manager->AddPendingTasks(-1);
                if (IsCurrent(ticket, this))
                    SwitchMode(idle);
            };
        });
}

void MeshCorrectorToolLogic::OnAccept()
{
    VoxelProject* project = CurrentProject();
    MeshManager* manager = project != nullptr ? project->GetMeshManager() : nullptr;
    const std::shared_ptr<MeshSet> set = project != nullptr ? project->GetMeshSetPtr() : nullptr;
    // An answer is ignored while new meshes are still pending or once the selection has gone. The
    // test for an empty selection also keeps back() and size() - 1 below valid.
    if (manager == nullptr || set == nullptr || manager->HasPendingTasks() || m_selection.empty())
        return;
    const int32_t state = m_state;
    if (state == MC_SPLIT_PREVIEW)
    {
        m_state = MC_BUSY;
        manager->AddPendingTasks(1);
        const std::shared_ptr<SurfaceMesh> source = m_selection.back();
        // An unsaved source leaves the appended count here, before it is removed, so the count
        // does not go on including a mesh that is no longer in the set.
        Keep(*set, *source);
        const bool materials = HasMaterials(*source);
        std::vector<std::string> halves;
        for (std::shared_ptr<SurfaceMesh>& half : m_splitHalves)
        {
            if (half == nullptr)
                continue;
            // Copied while the source is still at hand. The names gathered next let the task save
            // the same materials for each half.
            if (materials)
                half->CopyMaterial(source);
            halves.push_back(half->GetName());
            half.reset();
        }
        const std::string name = source->GetName();
        // m_selection still holds the source, so it lives on until the completion clears the
        // selection. The name was copied first because the task needs it.
        set->RemoveMesh(name);
        FinishAccept(
            *project,
            [manager, set, name, halves, materials]
            {
                // The task queues the halves for saving, then saves their materials with the
                // source's name as reference, and deletes the source's records last.
                manager->QueueSaveNewMeshes(set);
                if (materials)
                {
                    manager->SaveMeshMaterials(name, halves);
                    Print(LOG_INFO, "New materials saved.");
                }
                manager->DeleteMeshRecords(name);
            },
            MC_SPLIT_IDLE);
    }
    else if (state == MC_MERGE_PREVIEW || state == MC_DELETE_SELECTED)
    {
        m_state = MC_BUSY;
        manager->AddPendingTasks(1);
        // A merge removes entries 0 and 1, its two sources. A delete removes only the last entry,
        // so with one chosen mesh from is 0 and removed is 1.
        const size_t removed = state == MC_MERGE_PREVIEW ? std::min<size_t>(2, m_selection.size()) : 1;
        const size_t from = state == MC_MERGE_PREVIEW ? 0 : m_selection.size() - 1;
        for (size_t k = from; k < from + removed; ++k)
        {
            // The reference stays valid after RemoveMesh, because m_selection keeps its own shared
            // pointer to the mesh.
            SurfaceMesh& mesh = *m_selection[k];
            Keep(*set, mesh);
            set->RemoveMesh(mesh.GetName());
            manager->DeleteMeshRecords(mesh.GetName());
        }
        if (state == MC_MERGE_PREVIEW)
            FinishAccept(*project, [manager, set] { manager->QueueSaveNewMeshes(set); }, MC_MERGE_IDLE);
        else
            FinishAccept(*project, [] {}, MC_DELETE_IDLE);
    }
}

void MeshCorrectorToolLogic::OnDiscard()
{
    StepBack(true);
}

// Drops a preview and moves to the target state. It returns false and changes nothing while tasks
// are pending, so a mesh still being queued is not taken out from under the manager.
bool MeshCorrectorToolLogic::LeavePreview(MeshCorrectorState target)
{
    VoxelProject* project = CurrentProject();
    MeshManager* manager = project != nullptr ? project->GetMeshManager() : nullptr;
    if (manager == nullptr || manager->HasPendingTasks())
        return false;
    m_state = target;
    m_splitHalves[0].reset();
    m_splitHalves[1].reset();
    // Takes the previewed meshes back out of the set; ClearSelection then shows the hidden source
    // again.
    if (project->GetMeshSetPtr() != nullptr)
        project->GetMeshSetPtr()->PopAppendedMeshes();
    ClearSelection();
    return true;
}

void MeshCorrectorToolLogic::Cancel()
{
    // While busy, a cancel only logs and pulses; StepBack has no case for that state and leaves
    // the work running.
    if (m_state == MC_BUSY)
        Print(LOG_INFO, "wait for the task");
    if (m_tool != nullptr && m_tool->m_controller != nullptr)
        m_tool->m_controller->Vibrate(1.0f, 0);
    StepBack(false);
}

// Shared by the prompt's Discard and the wrist cancel. A chosen mesh is released, a preview is
// dropped, and idle or busy states are left alone.
void MeshCorrectorToolLogic::StepBack(bool discard)
{
    if (CurrentProject() == nullptr)
        return;
    const int32_t state = m_state;
    switch (state)
    {
    case MC_SPLIT_SELECTED:
    case MC_MERGE_SELECTED:
        ClearSelection();
        m_state = ModeOf(state);
        break;
    case MC_SPLIT_PREVIEW:
    case MC_MERGE_PREVIEW:
        // A discard also puts the mode's radial labels back.
        if (LeavePreview(ModeOf(state)) && discard)
            SetModeButtons(ModeOf(state));
        break;
    case MC_DELETE_SELECTED:
        // The wrist cancel leaves the question to the prompt.
        if (discard)
        {
            ClearSelection();
            m_state = MC_DELETE_IDLE;
            SetModeButtons(MC_DELETE_IDLE);
        }
        break;
    default:
        break;
    }
}

// --- Modes ----------------------------------------------------------------------------------

void MeshCorrectorToolLogic::EnterSplitMode()
{
    SwitchMode(MC_SPLIT_IDLE);
}

void MeshCorrectorToolLogic::EnterMergeMode()
{
    SwitchMode(MC_MERGE_IDLE);
}

void MeshCorrectorToolLogic::EnterDeleteMode()
{
    SwitchMode(MC_DELETE_IDLE);
}

void MeshCorrectorToolLogic::SwitchMode(MeshCorrectorState target)
{
    // The state is read once, so the tests below all judge the same value even though LeavePreview
    // and ClearSelection change the tool in between.
    const int32_t state = m_state;
    if (CurrentProject() == nullptr || state == MC_BUSY)
        return;
    // Choosing the mode already active keeps the current selection or preview and only renews the
    // buttons.
    if (ModeOf(state) != target)
    {
        if (state == MC_SPLIT_PREVIEW || state == MC_MERGE_PREVIEW)
        {
            // LeavePreview sets the new state itself. If it refuses because tasks are pending, the
            // old mode and its buttons stay.
            if (!LeavePreview(target))
                return;
        }
        else
        {
            if (state == MC_SPLIT_SELECTED || state == MC_MERGE_SELECTED || state == MC_DELETE_SELECTED)
                ClearSelection();
            m_state = target;
        }
    }
    SetModeButtons(target);
}

void MeshCorrectorToolLogic::ClearSelection()
{
    // Undoes what choosing and previewing did to the meshes: the highlight goes and a hidden split
    // source reappears. Emptying the list without this loop would leave them marked or hidden.
    for (const std::shared_ptr<SurfaceMesh>& mesh : m_selection)
    {
        mesh->SetHighlighted(false);
        mesh->SetVisible(true);
    }
    m_selection.clear();
}

void MeshCorrectorToolLogic::Reset()
{
    // A preview is discarded as the prompt's Discard does; left alone, its halves (or merged
    // mesh) would stay on show beside a hidden source that nothing could accept any more.
    const int32_t state = m_state;
    if (state == MC_SPLIT_PREVIEW || state == MC_MERGE_PREVIEW)
        LeavePreview(MC_SPLIT_IDLE);
    // Results of tasks still running are dropped when they arrive, because their tickets carry the
    // old generation.
    ++m_generation;
    m_state = MC_SPLIT_IDLE;
    if (m_tool != nullptr)
        m_tool->m_labelState = 0;
    m_newMeshCounter = 0;
    m_planes.clear();
    // The chosen meshes are shown and no longer highlighted once nothing holds them chosen.
    ClearSelection();
}

// With a project open, the tool is unavailable only if the set has neither meshes nor pending
// names and the manager has no tasks. Running tasks keep it available, for example after the only
// mesh was removed and its replacement is still being worked on. Without a project the answer is
// false.
bool MeshCorrectorToolLogic::IsUnavailable()
{
    VoxelProject* project = CurrentProject();
    if (project == nullptr)
        return false;
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    MeshManager* manager = project->GetMeshManager();
    return (set == nullptr || (set->GetPendingNames().empty() && !set->HasMeshes())) &&
           (manager == nullptr || !manager->HasPendingTasks());
}

// --- Frame ----------------------------------------------------------------------------------

void MeshCorrectorToolLogic::Update(float)
{
    VoxelProject* project = CurrentProject();
    // Runs before the test for a project, so that closing the project during a task also ends the
    // busy state.
    AbandonLostWork(project);
    if (project == nullptr)
    {
        m_splitHalves[0].reset();
        m_splitHalves[1].reset();
        return;
    }
    const int32_t state = m_state;
    // The laser is left out in MC_SPLIT_SELECTED, where the cut marker takes its place, and in the
    // previews, where the prompt decides.
    if (state == MC_SPLIT_IDLE || state == MC_MERGE_IDLE || state == MC_MERGE_SELECTED || state == MC_DELETE_IDLE)
        UpdatePointer(*project);
    Highlight();
    if (state == MC_SPLIT_SELECTED)
        DrawCutMarker(*project);
    MeshManager* manager = project->GetMeshManager();
    // The indicator follows the manager's pending count, so it also shows for tasks that this tool
    // did not start.
    if (DefaultToolScene* scene = GetSibling<DefaultToolScene>())
        scene->SetIndicatorVisible(manager != nullptr && manager->HasPendingTasks());
}

void MeshCorrectorToolLogic::Highlight()
{
    const int32_t state = m_state;
    if (m_selection.empty())
        return;
    if (state == MC_SPLIT_SELECTED || state == MC_SPLIT_PREVIEW || state == MC_MERGE_SELECTED ||
        state == MC_DELETE_SELECTED)
        m_selection.front()->SetHighlighted(true);
    else if (state == MC_MERGE_PREVIEW)
        for (size_t k = std::min<size_t>(2, m_selection.size()); k-- > 0;)
            m_selection[k]->SetHighlighted(true);
}

void MeshCorrectorToolLogic::UpdatePointer(VoxelProject& project)
{
    Core* core = m_tool->GetCore();
    const SB::VR::IControllerPtr controller = m_tool->m_controller;
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    MeshManager* manager = project.GetMeshManager();
    if (controller == nullptr || set == nullptr || manager == nullptr)
        return;
    MenuStateMachine* menus = core->GetMenuStateMachine();
    VirtualDisplay* display = core->GetVirtualDisplay();
    // While an open menu's display is under the pointer, no laser is drawn and the last selected
    // mesh stays as it was.
    if (menus != nullptr && menus->IsMenuOpen() && display != nullptr &&
        display->GetIntersection(controller).distance > 0.0f)
        return;
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::mat4 pose =
        world != nullptr ? world->TransformPose(controller->GetCorrectedPose(), controller->GetCorrectedPosition())
                         : ControllerDisplay::ScenePose(core, controller);
    // The ray starts at the controller's position, the pose's fourth column, and runs along its
    // negative z axis.
    const std::pair<float, std::shared_ptr<SurfaceMesh>> hit =
        set->IntersectRay(glm::vec3(pose[3]), -glm::vec3(pose[2]));
    glm::ivec3 colour(120, 10, 10);
    if (m_state == MC_MERGE_IDLE || m_state == MC_MERGE_SELECTED)
        colour = glm::ivec3(10, 10, 120);
    else if (m_state == MC_DELETE_IDLE)
        colour = glm::ivec3(120, 120, 10);
    // The laser ends at the mesh it hits, but is never drawn longer than LASER_REACH.
    if (LinePointerComponent* laser = m_tool->GetComponent<LinePointerComponent>())
        laser->DrawLaser(controller, std::min(hit.first, LASER_REACH), LASER_WIDTH, colour, false);
    // Stored on every pass, including null for a miss, so a click cannot choose a mesh the laser
    // has already left.
    manager->SetSelectedMesh(hit.second, RightHand());
}

void MeshCorrectorToolLogic::DrawCutMarker(VoxelProject& project)
{
    Core* core = m_tool->GetCore();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    const SB::VR::IControllerPtr controller = m_tool->m_controller;
    if (renderer == nullptr || controller == nullptr || project.GetTransformation() == nullptr)
        return;
    // The pointer position is in project coordinates, and the project's transformation carries it
    // into the scene, where the marker is drawn.
    const glm::vec3 tip(project.GetTransformation()->GetTransform() *
                        glm::vec4(GetPointerPositionInProject(controller), 1.0f));
    const glm::vec3 y(ControllerDisplay::ScenePose(core, controller)[1]);
    const MeshCorrectorToolScene* scene = GetSibling<MeshCorrectorToolScene>();
    const float radius = scene != nullptr ? scene->GetCutMarkerRadius() : MeshCorrectorToolScene::RADIUS_STEP;
    renderer->AddVertex(tip, radius, 50, 0, 0, 255);
    // The second end lies 0.001 along the controller's y axis and has a radius of 0.001, so the
    // marker is an almost flat cone. Its face lies across that axis, the same one StartSplit takes
    // as the plane's normal.
    renderer->AddVertex(tip + 0.001f * y, 0.001f, 50, 0, 0, 255);
    renderer->EndCylinders();
}
