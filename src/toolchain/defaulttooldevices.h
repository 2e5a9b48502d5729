#pragma once
// DefaultToolDevices holds the two hand controllers of the VR device for the components of
// its tool. The toolchain gives them (SetDevices) to the tool active on each hand whenever the
// controllers change; a component tells its own hand's controller from the other one with
// GetOwnController and GetOtherController (or by comparing its tool's controller with the
// primary one, as the rule below reads).
//
// Primary is the right controller and secondary the left one; a hand whose controller is
// missing takes a substitute from the device's list (its hand controllers in list order),
// and the same controller never becomes both. Getters return shared copies, null when
// nothing has been given.
//
// Thread safety: none; engine thread only.

#include "toolchain/toolcomponent.h"

class DefaultToolDevices : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
    ~DefaultToolDevices() override;
    // Answers false.
    bool IsInactive() override;

    // m_left when set, else the secondary controller.
    SB::VR::IControllerPtr GetLeftDevice() const;
    // m_right when set, else the primary controller.
    SB::VR::IControllerPtr GetRightDevice() const;
    SB::VR::IControllerPtr GetPrimaryDevice() const { return m_primary; }
    SB::VR::IControllerPtr GetSecondaryDevice() const { return m_secondary; }
    // Copies the list (unless it is the own one), keeps left and right, and chooses the
    // primary and secondary controllers.
    void SetDevices(SB::VR::TrackedDeviceList& devices, SB::VR::IControllerPtr left, SB::VR::IControllerPtr right);
    bool HasSecondaryDevice() const { return m_secondary != nullptr; }
    // Always true for this class.
    bool IsRightPrimary() const { return true; }

    // The controller of the tool's own hand: the tool's controller when it is set, else the
    // controller given for the tool's hand (null when none).
    SB::VR::IControllerPtr GetOwnController() const;
    // The other hand's controller: the secondary one when the own controller is the primary
    // one, else the primary one.
    SB::VR::IControllerPtr GetOtherController() const;

    const SB::VR::TrackedDeviceList& GetDevices() const { return m_devices; }

private:
    SB::VR::IControllerPtr m_left;
    SB::VR::IControllerPtr m_right;
    SB::VR::IControllerPtr m_primary;
    SB::VR::IControllerPtr m_secondary;
    SB::VR::TrackedDeviceList m_devices;
};
