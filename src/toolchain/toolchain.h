#pragma once
// Toolchain is the heart of the VR tool framework, one per application. It owns the tool
// factory (every tool of "Toolchain.xml" twice, one ToolchainTool per hand) and keeps, for
// each hand controller of the VR device, the tool active on it and the one active before.
//
// It is the listener of the display device's input: the application hands it to the current
// device's ProcessEvents once per frame. OnDevicesChanged learns the hand controllers (a
// controller without a tool gets "transformTool" active and "CutplaneTool" previous) and
// sets their right-hand flags (the runtimes' button mappings read them); each button event is
// handed to the tool active on its controller (ToolchainTool::DispatchInput), which keeps
// that tool alive for the event even when a component changes the hand's tool meanwhile. A
// grip click (released within 0.25 s, unless "demoMode") swaps the hand's two most recent
// tools through the menus (MenuStateMachine::SelectTool) with a 0.2 ms haptic pulse.
//
// Per frame the application calls UpdateWristAnchor, Update (components of both active
// tools, the button labels, the usage key, the shared hands and tool names), the device's
// ProcessEvents, and NonGUIDraw for each drawn view (the own tools' scenes and the other
// users' hands from the shared world state). The menus select tools with SetLeftHandTool and
// SetRightHandTool; components reach the toolchain through their tool (GetDeviceTool).
//
// Absent neighbours (no Core, menus, multiplayer client, world state, usage reporter, tool,
// scene, DefaultToolDevices) are skipped; so are peers' names without a remote tool and
// non-finite shared matrices. The only error raised is Init's std::bad_weak_ptr when the
// toolchain is not held by a shared pointer.
//
// Hands are 0 left and 1 right where a number is passed; hand flags are true for the right.
//
// Thread safety: none; render thread only, within the frame and the device's ProcessEvents.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "sbframework/sbvr/devicelistener.h"
#include "toolchain/toolfactory/toolfactory.h"

class Core;
class ControllerConstants;
class ToolComponent;
class ToolchainTool;
class UsageReporter;

namespace SB
{
class Camera;
class SceneRenderer;
} // namespace SB

class Toolchain : public SB::VR::IDeviceListener, public std::enable_shared_from_this<Toolchain>
{
public:
    // Tool maps keyed by controller (ordered by the controller object's address). An entry
    // with a null tool means no tool.
    using ControllerToolMap = std::map<SB::VR::IControllerPtr, std::shared_ptr<ToolchainTool>>;

    // The two tools every controller starts with, and the key-frame tool's display name.
    static constexpr const char* DEFAULT_TOOL = "transformTool";
    static constexpr const char* DEFAULT_PREVIOUS_TOOL = "CutplaneTool";
    static constexpr const char* KEY_FRAME_TOOL_DISPLAY_NAME = "KeyFrame Tool";
    // A grip released within this many seconds of its press swaps to the previous tool.
    static constexpr float QUICK_SWITCH_SECONDS = 0.25f;
    static constexpr float QUICK_SWITCH_PULSE = 0.2f;
    static constexpr int GRIP_BUTTON = 2;

    // core may be null (nothing of the Core is used then).
    explicit Toolchain(Core* core = nullptr);
    ~Toolchain() override;
    Toolchain(const Toolchain&) = delete;
    Toolchain& operator=(const Toolchain&) = delete;

    // Loads the tools (remote set, then local set) and the controller constants, creates the
    // fake controller that other users' hands are drawn through and binds it to both remote
    // "transformTool"s (skipped when the list has none). Once, right after construction.
    // Throws std::bad_weak_ptr, loading nothing, when not held by a shared pointer.
    void Init();
    // The usage log (not owned; null: none).
    void SetUsageReporter(UsageReporter* reporter) { m_usageReporter = reporter; }

    // --- Device events -----------------------------------------------------------------
    // Hands the event to the controller's active tool; a null controller is ignored. The
    // grip times the quick switch.
    void OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button) override;
    void OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button) override;
    void OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button) override;
    void OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button) override;
    // Sets the right-hand flag of right to true and of left to false first, keeps both
    // (either may be empty), gives the default tools to a controller without one, hands the
    // controllers to both active tools' DefaultToolDevices and drops entries of controllers
    // that are gone.
    void OnDevicesChanged(SB::VR::TrackedDeviceList& devices, SB::VR::IControllerPtr left,
                          SB::VR::IControllerPtr right) override;

    // --- Per frame -----------------------------------------------------------------------
    // Every component of both active tools gets Update(dt); then the button labels, the
    // usage key (e.g. "transformToolR_NoToolL"), the shared hands and names, the grip timers.
    void Update(float dt);
    // The own tools' scenes, then the other users' hands from the shared world state.
    void NonGUIDraw(SB::Camera* camera);
    // The scene pose of the wrist controller (the left one when "isPrimaryWristHand", else
    // the right one), turned to the wrist, to the wristwatch, and the watch's transform back
    // to the flip menu. Nothing without that controller or the Core's watch.
    void UpdateWristAnchor(Core* core);
    void UpdateWristAnchor() { UpdateWristAnchor(m_core); }

    // --- Tool selection (the menus) ------------------------------------------------------
    // Makes the tool active on that hand's controller; the tool that was active becomes the
    // previous one. Nothing without the hand's controller or when the tool is already
    // active there.
    void SetLeftHandTool(std::shared_ptr<ToolchainTool> tool);
    void SetRightHandTool(std::shared_ptr<ToolchainTool> tool);
    // The name of the tool active on that hand, or "" without controller or tool.
    const std::string& GetLeftHandToolName();
    const std::string& GetRightHandToolName();
    // The name of the hand's previous tool, or "".
    const std::string& GetPreviousToolName(bool rightHand);
    // Rebuilds the list of display names of tools that cannot be used now.
    void RefreshToolNames();
    std::vector<std::string> GetToolNames() const { return m_unavailableToolNames; }
    // The active tool of a controller, or null.
    std::shared_ptr<ToolchainTool> GetDeviceTool(SB::VR::IControllerPtr controller);
    // Drops the entries of controllers that are neither hand's and rebinds tools to their
    // controllers.
    void SyncToolDevices();

    // --- Other subsystems ----------------------------------------------------------------
    // After a change of headset: every tool's scene loads its controller model anew at its
    // next use. Counted.
    void EnableAllTools();
    int GetEnableAllToolsCount() const { return m_enableAllTools; }
    // On each present controller selects "CutplaneTool" and then "transformTool".
    void ResetToDefaultTools();

    // The controllers of the last device change (empty when the device has none).
    const SB::VR::IControllerPtr& GetLeftController() const { return m_leftController; }
    const SB::VR::IControllerPtr& GetRightController() const { return m_rightController; }
    SB::VR::IControllerPtr GetLeftDevice() const { return m_leftController; }
    // Device changes received so far.
    int GetDeviceChangeCount() const { return m_deviceChanges; }
    // The name of the tool active on that hand ("" before any).
    const std::string& GetSelectedTool(bool rightHand) { return rightHand ? GetRightHandToolName() : GetLeftHandToolName(); }

    ToolFactory& GetToolFactory() { return m_toolFactory; }
    ControllerConstants* GetControllerConstants() const { return m_controllerConstants; }
    const SB::VR::IControllerPtr& GetFakeController() const { return m_fakeController; }
    Core* GetCore() const { return m_core; }
    // Other users' hands drawn by the last NonGUIDraw: {slot, hand 0 left / 1 right}.
    const std::vector<std::pair<int, int>>& GetDrawnRemoteHands() const { return m_drawnRemoteHands; }

private:
    // Hands the event (see ToolchainTool::DispatchInput) to the tool active on the controller.
    template <class Event> void DispatchToTool(const SB::VR::IControllerPtr& controller, Event&& event);
    void QuickSwitch(const SB::VR::IControllerPtr& controller);
    void SetHandTool(bool rightHand, std::shared_ptr<ToolchainTool> tool);
    void SelectTool(int hand, const std::string& name);
    const std::string& ActiveToolName(const SB::VR::IControllerPtr& controller, const std::string& none);
    void UpdateHand(const SB::VR::IControllerPtr& controller, glm::mat4& handMatrix, float dt);
    void DrawRemoteHands(SB::Camera* camera);

    ControllerToolMap m_activeTools;
    ControllerToolMap m_previousTools;
    SB::VR::IControllerPtr m_leftController;
    SB::VR::IControllerPtr m_rightController;
    SB::VR::IControllerPtr m_fakeController;
    std::vector<std::string> m_unavailableToolNames;
    SB::VR::TrackedDeviceList m_controllers;
    std::unique_ptr<SB::SceneRenderer> m_sceneRenderer;
    ToolFactory m_toolFactory;
    Core* m_core = nullptr;
    ControllerConstants* m_controllerConstants = nullptr;
    UsageReporter* m_usageReporter = nullptr;
    bool m_rightGripHeld = false;
    bool m_leftGripHeld = false;
    float m_rightGripTime = 0.0f;
    float m_leftGripTime = 0.0f;
    int m_deviceChanges = 0;
    int m_enableAllTools = 0;
    std::vector<std::pair<int, int>> m_drawnRemoteHands;
};
