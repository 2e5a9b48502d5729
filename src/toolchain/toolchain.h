#pragma once
// Toolchain is the listener of the display device's input: the application hands it to the
// current device's ProcessEvents once per frame. It learns the hand controllers from
// OnDevicesChanged (marking the right one as right-handed, which the runtimes' button
// mappings read) and receives their button events. Routing the events to per-hand tools is
// built with the tool framework; until then button events change nothing.
//
// Thread safety: none; render thread only, within the device's ProcessEvents.

#include <memory>
#include <string>

#include <glm/mat4x4.hpp>

#include "sbframework/sbvr/devicelistener.h"
#include "virtualdisplay/menuviewintersection.h"

class Core;
class InteractiveObject;

class Core;

class Toolchain : public SB::VR::IDeviceListener
{
public:
    Toolchain() = default;
    ~Toolchain() override = default;

    // The trigger presses and releases what the controller points at (toolchainpointer.cpp).
    void OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button) override;
    void OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button) override;
    void OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button) override {}
    void OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button) override {}
    // Sets the right-hand flag of right to true and of left to false, then keeps both
    // (either may be empty).
    void OnDevicesChanged(SB::VR::TrackedDeviceList& devices, SB::VR::IControllerPtr left,
                          SB::VR::IControllerPtr right) override;

    // The controllers of the last device change (empty when the device has none).
    const SB::VR::IControllerPtr& GetLeftController() const { return m_left; }
    const SB::VR::IControllerPtr& GetRightController() const { return m_right; }
    // Makes every tool available again (after a change of headset); the tools join with the
    // tool framework. Counted.
    void EnableAllTools() { ++m_enableAllTools; }
    int GetEnableAllToolsCount() const { return m_enableAllTools; }
    // Device changes received so far.
    int GetDeviceChangeCount() const { return m_deviceChanges; }

    // --- The wrist anchor and the default tools (least forms until the tool framework) ---
    // Every frame: the scene pose of the wrist controller (the left one when
    // "isPrimaryWristHand", else the right one) to the wristwatch, and the watch's transform
    // back to the flip menu. Nothing without that controller or the Core's watch.
    void UpdateWristAnchor(Core* core);
    // On each present controller selects "CutplaneTool" and then "transformTool"; the tools
    // join with the tool framework, so far the selection is only recorded.
    void ResetToDefaultTools();
    // The tool last selected on that hand ("" before any).
    const std::string& GetSelectedTool(bool rightHand) const { return m_selectedTool[rightHand ? 1 : 0]; }

private:
    std::string m_selectedTool[2];

public:
    // Controller pointers (toolchainpointer.cpp), the least of the tool framework's object mover
    // and menu action: every frame each controller's ray is cast at the main virtual display
    // (all its views while it is enabled, else the wrist menu) and moves that pointer's cursor;
    // the trigger (button 4) then presses the display's control under the cursor, or else the
    // enabled interactive object of the Core's scene at the pointer's tip: its grab action
    // runs, it stays grabbed (a movable one follows the controller) until the trigger is
    // released, when its release action runs. The right controller is pointer 0.
    // core may be null (no pointers).
    void SetCore(Core* core) { m_core = core; }
    void UpdatePointers();
    // The pointer's last display hit and the object it holds (null: none). Pointer 0 or 1.
    const MenuViewIntersection& GetPointerHit(int pointer) const { return m_pointers[pointer != 0 ? 1 : 0].hit; }
    const std::shared_ptr<InteractiveObject>& GetHeldObject(int pointer) const
    {
        return m_pointers[pointer != 0 ? 1 : 0].held;
    }
    static constexpr int TRIGGER_BUTTON = 4;
    // The reach of a pointer's tip, scene units.
    static constexpr float POINTER_REACH = 0.03f;

private:
    struct Pointer
    {
        MenuViewIntersection hit;
        // The display view the trigger went down on (-1: none).
        int pressedView = -1;
        std::shared_ptr<InteractiveObject> held;
        glm::mat4 grabOffset{1.0f};
    };
    int PointerOf(const SB::VR::IControllerPtr& controller) const;
    glm::mat4 ControllerPose(const SB::VR::IControllerPtr& controller) const;
    Core* m_core = nullptr;
    Pointer m_pointers[2];

    SB::VR::IControllerPtr m_left;
    SB::VR::IControllerPtr m_right;
    int m_deviceChanges = 0;
    int m_enableAllTools = 0;
};
