#pragma once
// SB::VR::FakeController stands in for another user's hand: a PoseController (poses stored
// unsmoothed, no buttons) with a name ("left", "right") and a hand index (0 left, 1 right).
// The menu machine moves two of them to other users' hands to draw their radial menus.
//
// Thread safety: none; render thread only.

#include <string>

#include "sbframework/sbvr/posecontroller.h"

namespace SB::VR
{

class FakeController : public PoseController
{
public:
    FakeController(const std::string& name, int handIndex) : PoseController(name, handIndex), m_handIndex(handIndex)
    {
        SetRightHand(handIndex == 1);
    }
    int GetHandIndex() const { return m_handIndex; }

private:
    int m_handIndex;
};

} // namespace SB::VR
