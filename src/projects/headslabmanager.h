#pragma once
// HeadSlabManager keeps the head slab of one project: two parallel cut planes that follow the
// viewer's eyes, so that only a slab of the volume in front of them stays visible. The slab
// starts 0.4 m in front of the eye and is "slabWidthR" or "slabWidthL" metres deep (the hand
// that switched it on). The cut-plane tool reads and writes the two flags as a pair.
//
// Thread safety: none; engine thread only.

namespace SB
{
class VRWorldTransform;
}
class BaseProject;

class HeadSlabManager
{
public:
    // Distance in metres from the eye to the slab's near plane.
    static constexpr float NEAR_DISTANCE = 0.4f;

    bool GetEnabled() const { return m_enabled != 0; }
    void SetEnabled(bool enabled) { m_enabled = enabled ? 1 : 0; }
    bool GetRightSide() const { return m_rightSide != 0; }
    void SetRightSide(bool rightSide) { m_rightSide = rightSide ? 1 : 0; }

    // While enabled: places the slab's two planes in front of the eye on the project
    // (BaseProject::SetSlab, shared).
    void Update(const SB::VRWorldTransform& worldTransform, BaseProject& project);

private:
    unsigned char m_enabled = 0;
    unsigned char m_rightSide = 0;
};
