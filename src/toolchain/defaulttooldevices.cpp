/*
 * Keeps the tracked devices and sorts the hand controllers into a primary and a secondary role.
 * SetDevices must run first; the getters only read what it stored.
 */
#include "toolchain/defaulttooldevices.h"

#include "toolchain/toolchaintool.h"

DefaultToolDevices::~DefaultToolDevices() = default;

bool DefaultToolDevices::IsInactive()
{
    return false;
}

SB::VR::IControllerPtr DefaultToolDevices::GetLeftDevice() const
{
    return m_left != nullptr ? m_left : m_secondary;
}

SB::VR::IControllerPtr DefaultToolDevices::GetRightDevice() const
{
    return m_right != nullptr ? m_right : m_primary;
}

void DefaultToolDevices::SetDevices(SB::VR::TrackedDeviceList& devices, SB::VR::IControllerPtr left,
                                    SB::VR::IControllerPtr right)
{
    // A caller may pass this object's own list, which then needs no copy.
    if (&devices != &m_devices)
        m_devices = devices;
    m_left = std::move(left);
    m_right = std::move(right);
    if (IsRightPrimary())
    {
        m_primary = m_right;
        m_secondary = m_left;
    }
    else
    {
        m_primary = m_left;
        m_secondary = m_right;
    }
    // A missing hand takes a hand controller of the list, never one already chosen.
    for (const SB::VR::ITrackedDevicePtr& device : m_devices)
    {
        if (device == nullptr || device->GetType() != SB::VR::ITrackedDevice::TYPE_CONTROLLER)
            continue;
        SB::VR::IControllerPtr controller = std::dynamic_pointer_cast<SB::VR::IController>(device);
        if (controller == nullptr)
            continue;
        // Primary is filled before secondary, and comparing with the other role keeps one
        // controller from taking both. With only a left controller given and the right hand
        // primary, the left one is secondary; the loop passes over it and makes the next
        // controller primary. m_left and m_right stay as given.
        if (m_primary == nullptr && controller != m_secondary)
            m_primary = controller;
        else if (m_secondary == nullptr && controller != m_primary)
            m_secondary = controller;
    }
}

SB::VR::IControllerPtr DefaultToolDevices::GetOwnController() const
{
    if (m_tool != nullptr && m_tool->m_controller != nullptr)
        return m_tool->m_controller;
    const bool right = m_tool != nullptr && m_tool->m_isRightHand;
    return right ? GetRightDevice() : GetLeftDevice();
}

SB::VR::IControllerPtr DefaultToolDevices::GetOtherController() const
{
    // An own controller that has neither role gets the primary as its counterpart.
    return GetOwnController() == m_primary ? m_secondary : m_primary;
}
