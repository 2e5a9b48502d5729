#pragma once
// VRSelector chooses the display device that every frame is drawn through and, with the VR
// start screen, lets the user switch between the desktop and a headset. It owns the active
// device (SB::VR::IDevice) by shared pointer.
//
// So far it hands out the desktop device (NullVR), created with the selector, and reports
// the desktop display state, which does not use the virtual display; the start screen,
// headset detection and the window modes are built with the VR widgets.
//
// Thread safety: none; engine thread only (the device holds GL objects).

#include <memory>

class Core;
class MenuStateMachine;
class Toolchain;

namespace SB
{
class EventManager;
namespace VR
{
class IDevice;
}
} // namespace SB

class VRSelector
{
public:
    // The display states; the virtual display is used in the two desktop-mirror states.
    enum DisplayState
    {
        DISPLAY_DESKTOP = 0,
        DISPLAY_HEADSET = 1,
        DISPLAY_VIRTUAL = 2,
        DISPLAY_VIRTUAL_FULLSCREEN = 3,
    };

    // core is not owned and may be null. Creates the desktop device; builds no GL object.
    VRSelector(Core* core, int flag);
    ~VRSelector();
    VRSelector(const VRSelector&) = delete;
    VRSelector& operator=(const VRSelector&) = delete;

    // Connects the selector to the engine's event manager, menus and tool chain (any may be
    // null while its subsystem is absent); the tool chain is kept.
    void Init(SB::EventManager* eventManager, MenuStateMachine* menus, std::shared_ptr<Toolchain> toolchain);

    // The active device; never null.
    std::shared_ptr<SB::VR::IDevice> GetVR() const { return m_device; }
    // True in the display states that show the virtual display (2 and 3).
    bool ShouldUseVirtualDisplay() const;
    int GetDisplayState() const { return m_displayState; }

private:
    Core* m_core;
    std::shared_ptr<SB::VR::IDevice> m_device;
    std::shared_ptr<Toolchain> m_toolchain;
    SB::EventManager* m_eventManager = nullptr;
    MenuStateMachine* m_menus = nullptr;
    int m_displayState = DISPLAY_DESKTOP;
};
