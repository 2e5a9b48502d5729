#pragma once
// RoiToolMenuHandler runs the region-of-interest tool's panel ("RoiToolMenu.xml") on one hand.
// Three tabs: General (the stored regions, one "RoiItemTemplate.xml" row each; the masks of a
// region of overlapping masks, one "MaskItemTemplate.xml" row each; the mask edit mode, the
// dilation channel and direction, the brush shape, trimming, the reset and four check boxes),
// Meshes (the marching-cubes settings and the mesh launch) and Segmentation (the supervoxel
// segment count and compactness and their launch).
//
// Destructive or expensive actions are held: the press of the control starts a hold on the
// pointing controller (the tool's own or the other one); while that controller's trigger
// stays down the hold time grows by the frame time (twice the frame time for the two
// deletions) and the control's bar shows the fraction; past the duration (mesh launch 1 s,
// trim 0.5 s, region deletion 5, mask deletion 3, supervoxel launch 2) the action runs.
// Releasing the trigger, or the release of the same control by the same pointer, cancels.
// A change of the current project cancels every hold (a hold names an id of its project).
//
// Every setting changed on one hand's panel asks the other hand's panel to rebuild, through
// the ROIManager's two menus-dirty flags (first the right hand's, second the left hand's).
//
// The supervoxel launch (LaunchSupervoxels) reads the region's box of the volume at the finest
// level, resampled to the project's block size, marks the voxels strictly inside the current
// render's "Threshold" range, and hands copies of both to SLIC on a TaskManager worker. The
// completion (main thread) installs the result as the renderer's mask only when the same
// project (by serial) and renderer are still there and the result has the mask's size, and
// always clears the running flag. The mesh launch hands the marching-cubes settings to the
// project's MeshManager and tells the tool's logic to ask about the new surfaces once made.
//
// Neighbours (looked up when used; a missing one is skipped): the Core's current project with
// its ROIManager, OctreeDriver, DenseVoxelRenderer (weak), MeshManager, render schemes and
// multivariate plots; the Core's multiplayer client, menu state machine and event manager;
// the tool's RoiToolLogic, RoiToolScene and DefaultToolDevices.
//
// Thread safety: engine thread only, except the supervoxel work (copies only).

#include <cstdint>
#include <string>

#include "foundation/voxels/raster.h"
#include "toolchain/toolmenuhandler.h"

class ROIManager;
class VoxelProject;

class RoiToolMenuHandler : public ToolMenuHandler
{
public:
    // Hold durations in seconds.
    static constexpr float MESH_HOLD = 1.0f;
    static constexpr float TRIM_HOLD = 0.5f;
    static constexpr float ROI_DELETE_HOLD = 5.0f;
    static constexpr float MASK_DELETE_HOLD = 3.0f;
    static constexpr float SUPERVOXEL_HOLD = 2.0f;
    // Height of one list row (points).
    static constexpr float ITEM_HEIGHT = 90.0f;

    explicit RoiToolMenuHandler(ToolchainTool* tool);
    ~RoiToolMenuHandler() override;

    // Trigger released: cancels the mesh countdown (Meshes tab) or the deletions (General).
    // Never consumed.
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Update(float dt) override;
    // Builds the panel on the General tab.
    SB::GUIElement* CreateMenu() override;
    // The tool menu refreshed: the tool's logic lets go of its interaction.
    void RefreshMenu() override;
    bool ReceivesWristActions() override { return true; }
    bool ReceivesApplicationActions() override { return true; }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIPress& event) override;

    void ResetTabs();
    void RefreshContents();
    void MarkOtherHandDirty();
    void CancelMeshCountdown();
    void CancelTrim();
    void CancelRoiDeletion(int32_t id);
    void CancelMaskDeletion(int32_t id);
    void CancelSupervoxelLaunch();
    void LaunchMeshCreation();
    void LaunchSupervoxels();

    int32_t GetCurrentTab() const { return m_currentTab; }
    int32_t GetDeletingRoi() const { return m_deletingRoi; }
    int32_t GetDeletingMask() const { return m_deletingMask; }
    bool IsMeshCountdownActive() const { return m_meshCountdownActive; }
    bool IsSupervoxelRequested() const { return m_supervoxelRequested; }
    static bool IsSupervoxelRunning() { return s_supervoxelRunning; }

    // The 0/1 mask (R8, rows padded to 4 bytes) of the voxels of data (channels interleaved,
    // unsigned samples of 1, 2 or 4 bytes) with a channel strictly between low and high; any
    // other sample width marks nothing. marked: whether any voxel was marked.
    static Raster ThresholdMask(const Raster& data, int channels, float low, float high, bool& marked);
    // The "Threshold" range of the project's current render in sample units of bytes per
    // channel (0 to 2^(8 bytes) - 1); false when the render or its slider is missing.
    static bool ThresholdRange(VoxelProject& project, int bytesPerChannel, float& low, float& high);

private:
    VoxelProject* CurrentProject() const;
    void SelectTab(int32_t tab);
    void SetBar(SB::GUIElement* root, const std::string& bar, float fraction);
    // The controller whose trigger holds the current press.
    SB::VR::IControllerPtr HoldController() const;
    void FollowProject(VoxelProject* project);
    void UpdateHolds(VoxelProject& project, float dt);
    void FillRegionList(VoxelProject* project);
    void FillMaskList(VoxelProject& project);
    void FillMeshesTab(VoxelProject* project, bool suspendedAny);
    void OnProjectAction(VoxelProject& project, const SB::BasicEvents::GUIAction& event, int32_t argument,
                         bool hasArgument);
    void RequestMaskCount(bool bothHands, bool skipCount);

    SB::GUIElement* m_roiItemTemplate = nullptr;
    SB::GUIElement* m_maskItemTemplate = nullptr;
    bool m_refreshRequested = false;
    bool m_shownWithoutProject = false;
    bool m_meshCountdownActive = false;
    bool m_trimRequested = false;
    bool m_saveMaskPending = false;
    int32_t m_deletingRoi = 0;
    int32_t m_deletingMask = -1;
    bool m_supervoxelRequested = false;
    bool m_segCountShown = false;
    float m_meshCountdown = 0.0f;
    float m_trimHoldTime = 0.0f;
    float m_roiDeleteHoldTime = 0.0f;
    float m_maskDeleteHoldTime = 0.0f;
    float m_supervoxelHoldTime = 0.0f;
    int32_t m_holdPointer = 0;
    int32_t m_currentTab = 0;
    uint64_t m_projectSerial = 0;

    static bool s_supervoxelRunning;
};
