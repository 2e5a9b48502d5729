#pragma once
// ProofreadToolLogic is the logic of the proofread tool: the user walks the main project's
// neuron skeleton branch by branch. The pointer hovers the nearest walk node (a root, branch
// point or leaf of the SWCManager's proofreading walk) when the node's surface is less than
// 0.01 room units away and the manager reports the node ready; the hovered node is marked by a
// violet sphere 2.5 times its radius. A trigger click (held less than a second) on a hovered
// node marks it visited and writes the proofreading file; on a leaf the view then jumps to the
// next node of the walk. A quick touchpad click jumps to the next node; holding the touchpad
// undoes one visit every 0.75 seconds (a pulse for each visit undone), and its release then
// does not jump.
//
// The walk itself (which node comes next, the visits, the file "<project>_proofread.json" and
// the jump) belongs to the SWCManager; it builds its walk only in proofreading mode.
//
// Without a main project the update draws nothing, releases are not consumed and no visit is
// recorded.
//
// Thread safety: none; engine thread only.
#include <cstdint>

#include "toolchain/toolcomponent.h"

class BaseProject;
class SWCManager;

class ProofreadToolLogic : public ToolComponent
{
public:
    // Pointer-to-surface distance (room units) below which a node is hovered.
    static constexpr float HOVER_DISTANCE = 0.01f;
    // A trigger held this long (seconds) marks nothing on release.
    static constexpr float CLICK_LIMIT = 1.0f;
    // Touchpad: one undo per this hold time; a hold this long jumps nowhere on release.
    static constexpr float UNDO_HOLD = 0.75f;
    static constexpr float HOLD_LIMIT = 1.0f;
    static constexpr float UNDO_PULSE = 2.0f;

    explicit ProofreadToolLogic(ToolchainTool* tool);
    ~ProofreadToolLogic() override;

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }

    // -1 when no node is hovered.
    int64_t GetHoveredNode() const { return m_hoveredNode; }
    bool IsTriggerHeld() const { return m_triggerHeld; }
    bool IsTouchpadHeld() const { return m_touchpadHeld; }
    float GetTouchpadHoldTime() const { return m_touchpadHoldTime; }

private:
    BaseProject* MainProject() const;
    // Jumps the view to the next node of the walk.
    void TeleportToNextNode(BaseProject& project, SWCManager& skeleton);
    void DrawHoveredNode(BaseProject& project, SWCManager& skeleton);

    int64_t m_hoveredNode = -1;
    bool m_triggerHeld = false;
    float m_triggerHoldTime = 0.0f;
    bool m_touchpadHeld = false;
    float m_touchpadHoldTime = 0.0f;
    bool m_undoDone = false;
};
