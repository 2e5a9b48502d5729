#pragma once
// SB::VR::IDeviceListener receives a display device's input events: button changes of the
// hand controllers and changes of the set of tracked objects. The tool chain is the one
// listener; the application hands it to the current device's ProcessEvents once per frame.
//
// Thread safety: called on the render thread, from within ProcessEvents.

#include "sbframework/sbvr/controller.h"
#include "sbframework/sbvr/trackeddevice.h"

namespace SB::VR
{

class IDeviceListener
{
public:
    virtual ~IDeviceListener() = default;

    // A button of controller changed; other is the other hand's controller (may be empty);
    // button is an index 0 to 5 (see SB::VR::IController).
    virtual void OnButtonPress(IControllerPtr controller, IControllerPtr other, int button) = 0;
    virtual void OnButtonUnpress(IControllerPtr controller, IControllerPtr other, int button) = 0;
    virtual void OnButtonTouch(IControllerPtr controller, IControllerPtr other, int button) = 0;
    virtual void OnButtonUntouch(IControllerPtr controller, IControllerPtr other, int button) = 0;
    // The device's tracked objects changed: its list, and its left and right controllers
    // (either may be empty).
    virtual void OnDevicesChanged(TrackedDeviceList& devices, IControllerPtr left, IControllerPtr right) = 0;
};

} // namespace SB::VR
