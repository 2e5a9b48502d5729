#pragma once
// KeyFrameToolLogic is the key-frame tool's hand logic. The trigger adds a key frame of the
// shared world state at the current time to the world-state track (track 1) of the
// KeyFrameManager, with the projects' settings shared first and the rotation items cleared;
// the radial menu shows or hides the key-frame indicators (up), adds a key frame that keeps
// the previous key frame's viewpoint ("Copy Previous Keyframe", down) and steps the time
// forward (right) or backward (left) by 100 ms per 0.05 s while the section is current.
// While the panel's "move_keyframe" is ticked (the moving-key-frame flag), stepping carries
// the key frame under the cursor along with the time.
//
// Refused: without a main project, or while the key-frame manager captures a video, the
// trigger adds nothing and the press is left to the other components; Copy Previous Keyframe
// then does nothing either. Copy Previous Keyframe with no key frame before the current time
// adds nothing (the track has no viewpoint to copy). Times below 0 are refused by the
// manager: stepping back at 0 stays at 0.
//
// Neighbours, through the tool's Core, all optional: the KeyFrameManager (absent: nothing
// happens), the main and attached projects, the MultiplayerClient; the sibling
// RadialMenuComponent and KeyFrameToolMenuHandler (told to refresh the timeline after each
// change of time).
//
// Thread safety: none; engine thread only.

#include <memory>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class KeyFrameManager;

class KeyFrameToolLogic : public ToolComponent
{
public:
    explicit KeyFrameToolLogic(ToolchainTool* tool);
    ~KeyFrameToolLogic() override;

    // Trigger: adds a key frame (see the header comment); consumed when it did.
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Ignores the element; loads the icons and fills the radial menu.
    void Configure(const pugi::xml_node& element) override;
    // Stepping, and the time set again every frame (moving the key frame while the flag is set).
    void Update(float dt) override;
    bool IsInactive() override { return false; }
    bool IsUnavailable() override { return false; }

    // The radial sections' actions.
    void ToggleIndicators();
    void CopyPreviousKeyFrame();
    void StartStepping(bool forward);
    void StopStepping();

    bool GetMovingKeyFrame() const { return m_movingKeyFrame; }
    void SetMovingKeyFrame(bool moving) { m_movingKeyFrame = moving; }
    bool IsSteppingForward() const { return m_steppingForward; }
    bool IsSteppingBackward() const { return m_steppingBackward; }

private:
    KeyFrameManager* Manager() const;
    // Steps 1 to 3 of adding a key frame; false (nothing done) while capturing or without a
    // main project.
    bool PrepareKeyFrame();
    void RefreshTimeline();

    bool m_movingKeyFrame = false;
    bool m_steppingForward = false;
    bool m_steppingBackward = false;
    float m_accumulator = 0.0f;
    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    std::shared_ptr<SB::Texture> m_previousIcon;
    std::shared_ptr<SB::Texture> m_copyIcon;
};
