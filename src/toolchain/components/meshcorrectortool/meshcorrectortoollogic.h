#pragma once
// MeshCorrectorToolLogic edits the surface meshes of the current project's MeshSet in three
// modes: Split (click a mesh, hold the controller so that the plane through it cuts the mesh,
// click again), Merge (click two meshes of different names) and Delete (click a mesh). Every
// edit is a preview first: new meshes are appended to the set and drawn, a split mesh is
// hidden, merged and deleted ones are highlighted, and the Core's confirmation prompt offers
// "Accept" and "Discard". Only an accepted edit reaches the project's store: the new meshes
// are saved, a split mesh's material record is copied to its halves and the removed meshes'
// records are deleted.
//
// States (MeshCorrectorState): 0-2 Split, 4-6 Merge, 7-8 Delete, 3 busy while a split or merge
// is computed or an accepted edit is stored. The radial menu's sections 2 and 3 switch to the
// other two modes; section 4 reads "Cancel"; the wrist menu's cancel (through the menu
// handler) steps back.
//
// Work and its outcome: the cutting and joining run on the project mesh manager's pool
// (MeshManager::PostTask). The work only reads its source meshes and returns the new ones;
// everything the tool owns (state, selection, halves, planes, colour counter) is changed on
// the engine thread, in the work's completion, and only when the tool was not reset since the
// work started and the project's mesh set is still the one it started with; otherwise the new
// meshes are dropped. Every piece of outstanding work is counted in the manager's pending
// counter, and the tool refuses new mesh work, accepting and discarding while it is not zero.
// A wrist cancel while busy is dropped ("wait for the task"), never waited for.
//
// Names: a new mesh is named after its source ("_p" positive half, "_n" negative half, "_m"
// merge); a name the set already holds or waits for gets a number before its extension.
//
// Neighbours, each looked up when used and skipped when absent: the Core's current project,
// its MeshSet and MeshManager, the tool's MeshCorrectorToolScene (cut marker radius, the
// controller model's indicator), RadialMenuComponent and LinePointerComponent, the Core's
// geometry renderer, confirmation prompt, virtual display and menu state machine. Without a
// current project every handler does nothing.
//
// Thread safety: engine thread only (the work posted to the pool touches none of its fields).

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolchain/components/meshcorrectortool/meshsplitmerge.h"
#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class MeshManager;
class MeshSet;
class SurfaceMesh;
class VoxelProject;

enum MeshCorrectorState : int32_t
{
    MC_SPLIT_IDLE = 0,
    MC_SPLIT_SELECTED = 1,
    MC_SPLIT_PREVIEW = 2,
    MC_BUSY = 3,
    MC_MERGE_IDLE = 4,
    MC_MERGE_SELECTED = 5,
    MC_MERGE_PREVIEW = 6,
    MC_DELETE_IDLE = 7,
    MC_DELETE_SELECTED = 8,
};

class MeshCorrectorToolLogic : public ToolComponent
{
public:
    // Laser width and length limit of the pointer ray.
    static constexpr float LASER_WIDTH = 0.002f;
    static constexpr float LASER_REACH = 100.0f;

    explicit MeshCorrectorToolLogic(ToolchainTool* tool);
    ~MeshCorrectorToolLogic() override;

    // Any button's release: a haptic pulse (1.0 on axis 0). The trigger's: the next step of
    // the edit (consumed). Nothing, false, without a current project.
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Loads the mode icons and fills the radial menu for Split mode.
    void Configure(const pugi::xml_node& element) override;
    // Pointer and laser in the idle states, highlights, the cut marker, the busy indicator.
    void Update(float dt) override;
    bool IsInactive() override { return true; }
    // True for a current project without any mesh, pending mesh or pending mesh work.
    bool IsUnavailable() override;

    // Radial callbacks: refused while busy, without a project, and out of a preview while mesh
    // work is pending.
    void EnterSplitMode();
    void EnterMergeMode();
    void EnterDeleteMode();
    // Unhighlights and shows every chosen mesh, then forgets them.
    void ClearSelection();
    // Back to Split mode's start: no planes, no selection, colour counter 0 (the radial labels
    // are left alone). A preview is discarded first (its new meshes removed, the source shown);
    // the chosen meshes are shown and unhighlighted. Work still running is dropped when it
    // completes.
    void Reset();
    // The wrist menu's cancel.
    void Cancel();
    // Opens the prompt with "Accept" and "Discard".
    void ShowConfirmation();
    void OnAccept();
    void OnDiscard();

    // --- Read-outs --------------------------------------------------------------------------
    int32_t GetState() const { return m_state; }
    int32_t GetNewMeshCounter() const { return m_newMeshCounter; }
    const std::vector<MeshCutPlane>& GetPlanes() const { return m_planes; }
    const std::vector<std::shared_ptr<SurfaceMesh>>& GetSelection() const { return m_selection; }
    std::shared_ptr<SurfaceMesh> GetSplitHalf(bool positive) const { return m_splitHalves[positive ? 0 : 1]; }

private:
    // What a piece of work needs to find its tool and project again on completion.
    struct Ticket
    {
        std::weak_ptr<bool> tool;
        uint64_t generation = 0;
        std::weak_ptr<MeshSet> set;
    };

    VoxelProject* CurrentProject() const;
    bool RightHand() const;
    Ticket MakeTicket(const std::shared_ptr<MeshSet>& set) const;
    // Whether the ticket's tool still lives, was not reset and works on that project's set.
    static bool IsCurrent(const Ticket& ticket, MeshCorrectorToolLogic* self);
    bool NameTaken(const MeshSet& set, const std::string& name) const;
    void StartSplit(VoxelProject& project);
    void StartMerge(VoxelProject& project, const std::shared_ptr<SurfaceMesh>& second);
    void ApplySplit(const std::shared_ptr<SurfaceMesh>& positive, const std::shared_ptr<SurfaceMesh>& negative);
    void ApplyMerge(const std::shared_ptr<SurfaceMesh>& merged);
    // Posts the store work of an accepted edit; its completion returns to idle.
    void FinishAccept(VoxelProject& project, std::function<void()> work, MeshCorrectorState idle);
    // Leaves a preview for another mode's idle state; false when refused.
    bool LeavePreview(MeshCorrectorState target);
    // The prompt's Discard (discard) or the wrist cancel: back one step of the edit.
    void StepBack(bool discard);
    // The radial switch to a mode's idle state (see EnterSplitMode).
    void SwitchMode(MeshCorrectorState target);
    void SetModeButtons(MeshCorrectorState mode);
    void UpdatePointer(VoxelProject& project);
    void DrawCutMarker(VoxelProject& project);
    void Highlight();
    // Busy work that lost its project (closed or replaced): back to the mode's idle state.
    void AbandonLostWork(VoxelProject* project);

    std::vector<MeshCutPlane> m_planes;
    std::vector<std::shared_ptr<SurfaceMesh>> m_selection;
    std::shared_ptr<SurfaceMesh> m_splitHalves[2];
    std::shared_ptr<SB::Texture> m_backgroundTexture;
    std::atomic<int32_t> m_newMeshCounter{0};
    std::atomic<int32_t> m_state{MC_SPLIT_IDLE};
    std::shared_ptr<SB::Texture> m_splitIcon;
    std::shared_ptr<SB::Texture> m_mergeIcon;
    std::shared_ptr<SB::Texture> m_eraseIcon;
    // Work outcomes are applied only for the generation they started in (Reset moves on), by
    // a tool that still lives (the token), on the set they started on (m_busySet).
    uint64_t m_generation = 0;
    std::shared_ptr<bool> m_token = std::make_shared<bool>(true);
    std::weak_ptr<MeshSet> m_busySet;
    // The idle state the running work returns to when its project goes away.
    MeshCorrectorState m_busyIdle = MC_SPLIT_IDLE;
};
