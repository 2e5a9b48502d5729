#pragma once
// SWCToolLogic turns one hand's controller input into edits of the current project's neuron
// skeleton (SWCManager): the trigger places nodes linked into a chain, picks a node to continue
// from, moves, deletes (grip held) and re-types nodes, chooses the origin and radius of a Sholl
// analysis; assisted placement snaps the next node to the centre and radius of the bright
// structure in a patch rendered in front of the pointer; linking mode traces paths through the
// project's counting points (the helper graph) with shortest-path searches.
//
// Modes (Mode below): 0 place, 1 select, 2 delete (grip held), 3 extend, 4 move, 5 hidden,
// 6 retype, 7 Sholl, 8 linking (pick a start among the helper nodes), 9 linking trace. Every
// change goes through SetMode, which lays out the radial menu for the mode and ticks the
// panel's check boxes; it is refused while the helper graph is computed.
//
// Units: S is the project's uniform scale, w the skeleton transform's scale along the unit
// diagonal; a scene radius r is r / (S w) in skeleton units, a node radius rho is S rho w in the
// scene. The radius of the next node comes from the scene's wheel (GetRadiusStep x 0.003) or,
// with assisted placement on, from the estimate; a saturated structure that gives no estimate
// keeps the wheel's radius, so placing never stops on bright 8-bit data.
//
// Threads. The helper graph is computed by a worker the component owns: the counting points
// are copied on the engine thread, the worker holds the project's SWCManager through a shared
// handle (a project closed meanwhile leaves it alive until the worker ends) and touches only
// atomics of the component; the destructor joins it. Panel changes around the computation are
// made by Update on the engine thread. Path-search previews run as std::async tasks that hold
// the manager the same way; the destructor waits for them. Everything else: engine thread.
//
// Neighbours (looked up when used; a missing one is skipped): the Core's current and main
// projects, their SWCManager and CountingPointManager, the tool's SWCToolScene (radius wheel),
// RadialMenuComponent and SWCToolMenuHandler, the Core's geometry renderer, user-geometry sync,
// key-frame manager, HUD, capture manager, label textures.
// Settings (per hand R/L): "assistedTracingCh.", "patchSize", "lockRadius", "swcCut"; and
// "swcTypes", "shollRadiusInterval", "cylinderPreviewSWC".

#include <atomic>
#include <cstdint>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
class FBO;
} // namespace SB
class SWCManager;
class VoxelProject;
class GeometryRenderer;
class RadialMenuComponent;

class SWCToolLogic : public ToolComponent
{
public:
    enum Mode : int32_t
    {
        MODE_PLACE = 0,
        MODE_SELECT = 1,
        MODE_DELETE = 2,
        MODE_EXTEND = 3,
        MODE_MOVE = 4,
        MODE_HIDDEN = 5,
        MODE_RETYPE = 6,
        MODE_SHOLL = 7,
        MODE_LINKING = 8,
        MODE_LINKING_TRACE = 9,
    };
    // Scene units per step of the scene's radius wheel.
    static constexpr float RADIUS_STEP = 0.003f;
    // A node is hovered when the tip is closer than this to its surface (scene units).
    static constexpr float HOVER_DISTANCE = 0.01f;
    // Seconds the trigger is held before a pick ends the segment or starts a move.
    static constexpr float HOLD_SECONDS = 1.0f;
    static constexpr int PATCH_SIZE = 512;

    explicit SWCToolLogic(ToolchainTool* tool);
    // Waits for the path searches and joins the helper-graph worker.
    ~SWCToolLogic() override;

    // Trigger: by mode (see the header comment). Not consumed, except without a project.
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Trigger release: ends a move, runs the Sholl analysis, extends or commits a linking
    // trace; consumed. Other buttons: not consumed.
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // The touchpad's touch suppresses hovering. Never consumed.
    bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Loads the icons, labels the radial centre "Cancel" and enters mode 0.
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }
    bool IsUnavailable() override { return false; }

    int32_t GetMode() const { return m_mode; }
    int32_t GetPreviousMode() const { return m_previousMode; }
    // Lays out the radial menu for the mode, runs the mode's step and syncs the panel; does
    // nothing while the helper graph is computed.
    void SetMode(int32_t mode);
    // SetMode now, or, while the helper graph is computed, in the first frame after it.
    void SetModeWhenReady(int32_t mode);
    int32_t GetType() const { return m_type; }
    void SetType(int32_t type) { m_type = type; }
    bool IsComputing() const { return m_computing; }

    // Radial actions.
    void ToggleShowSWCs();
    void ToggleLinkingMode();
    void FinishSegment();
    void ToggleGraph();
    void ToggleDirectLinking();
    void DeleteTrace();
    void AcceptTrace();
    void UndoTraceStep();

    // Linking: forgets the helper graph and returns to mode 0 (refused while computing).
    void ResetLinking();
    // Starts the helper-graph computation once per linking period (nothing while one runs).
    void StartHelperGraph();
    // Blocks until the helper-graph worker has ended (engine thread; for callers that must
    // see its result now).
    void WaitForHelperGraph();

    int64_t GetCurrentNode() const { return m_currentNode; }
    int64_t GetHoveredNode() const { return m_hoveredNode; }
    int64_t GetStartNode() const { return m_startNode; }
    float GetRadius() const { return m_radius; }
    const std::vector<int64_t>& GetLinkingSelection() const { return m_linkingSelection; }
    bool GetPathNotFound() const { return m_pathNotFound; }
    bool IsLinking() const { return m_linking; }
    bool IsHelperGraphStarted() const { return m_helperGraphStarted; }
    glm::vec3 GetAssistedPosition() const { return m_assistedPosition; }
    // Waits for every pending path search (tests and the commit of a trace use it).
    void WaitForSearches();

    // The type of the first "swcTypes" entry, 0 when it has no integer id.
    static int32_t FirstType();
    // The entries of "swcTypes" whose id is an integer: (id, name).
    static std::vector<std::pair<int32_t, std::string>> ParseTypes(const std::string& text);
    // The skeleton's scale along the unit diagonal.
    static float SkeletonScale(const SWCManager& manager);
    // The OpenGL format of a channel setting: 2 green, 3 blue, 4 alpha, anything else red.
    static uint32_t ChannelFormat(int32_t channel);
    // The Sholl radius for a distance and interval: the nearest multiple; 0 for an interval
    // that is not positive.
    static int32_t ShollRadius(float distance, int32_t interval);

private:
    VoxelProject* CurrentProject() const;
    SWCManager* Manager() const;
    bool RightHand() const;
    std::string HandKey(const char* base) const;
    float ProjectScale() const;
    void LayOutRadialMenu(int32_t mode);
    void SetSection(RadialMenuComponent& radial, int32_t section, const std::shared_ptr<SB::Texture>& icon,
                    const std::string& label, void (SWCToolLogic::*action)());
    void Pulse();
    void AdoptRadius();
    void Hover(SWCManager& manager, const glm::vec3& tip);
    void ShollStep(SWCManager& manager, const glm::vec3& tip);
    void TraceCut();
    void LaunchPreviewSearch(SWCManager& manager);
    void ReleaseInTrace(SWCManager& manager);
    void DrawPreview(const glm::vec3& tip);
    void DrawSphere(GeometryRenderer& renderer, const glm::vec3& projectPosition, float size, const glm::ivec4& colour);
    // Assisted placement: renders the patch, estimates, sets the assisted position and
    // (when finite) the radius, draws the red sphere.
    void AssistedPlacement(const glm::vec3& tip, int32_t channel);
    void ShowHelperGraphProgress();
    void SyncPanelControls();
    // Commits the temporary trace (after the pending previews).
    void CommitTrace(SWCManager& manager);
    std::shared_ptr<SWCManager> SharedManager() const;

    int64_t m_currentNode = -1;
    int64_t m_hoveredNode = -1;
    float m_radius = 0.01f;
    std::vector<int64_t> m_linkingSelection;
    int32_t m_mode = MODE_PLACE;
    int32_t m_previousMode = MODE_PLACE;
    glm::vec3 m_assistedPosition{0.0f};
    bool m_triggerHeld = false;
    float m_holdTime = 0.0f;
    bool m_touchpadTouched = false;
    bool m_helperGraphStarted = false;
    int64_t m_previouslyHovered = -1;
    int64_t m_startNode = -1;
    std::unique_ptr<SB::FBO> m_patch;
    int32_t m_type = 0;
    std::shared_ptr<SB::Texture> m_showIcon, m_hideIcon, m_checkIcon, m_nextIcon, m_previousIcon, m_xIcon, m_spinIcon,
        m_blankIcon, m_arrowIcon, m_arrowXIcon;
    std::atomic<bool> m_pathNotFound{false};
    bool m_linking = false;
    std::atomic<bool> m_computing{false};
    std::mutex m_toolMutex;
    std::atomic<int64_t> m_connectionsFound{0};
    // The helper nodes handed to the worker (the progress bar's denominator).
    std::atomic<int64_t> m_helperNodeCount{0};
    std::list<std::future<void>> m_pathSearchFutures;
    std::thread m_helperWorker;
    // The manager the worker computes on (for its progress).
    std::shared_ptr<SWCManager> m_workerManager;
    // What the panel's controls last showed (enabled unless computing).
    bool m_controlsShownEnabled = true;
    // A mode asked for during the computation (-1 none).
    int32_t m_pendingMode = -1;
};
