#include "toolchain/toolchain.h"

void Toolchain::OnDevicesChanged(SB::VR::TrackedDeviceList& devices, SB::VR::IControllerPtr left,
                                 SB::VR::IControllerPtr right)
{
    // Flags first: the runtimes map buttons by hand as soon as the controllers are in use.
    if (right)
        right->SetRightHand(true);
    if (left)
        left->SetRightHand(false);
    m_left = std::move(left);
    m_right = std::move(right);
    ++m_deviceChanges;
}
