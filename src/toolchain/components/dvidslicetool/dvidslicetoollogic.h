#pragma once
// DVIDSliceToolLogic is the logic of the DVID slice tool: it lays a square oblique slice of
// the main project's remote DVID volume at the hand's controller and cuts the volume open just
// beside it. The slice's corner is the controller point; it spans the controller's -x and -z
// axes and faces along its +y axis, all carried into the project's coordinates. The main
// project's DVIDGrabber fetches and draws the slice; the volume gets a cut plane facing the
// other way, "sliceDist" hundredths of a room unit along the slice's normal.
//
// Input: while the trigger is held the slice follows the controller every frame, and its
// release places it once more, visible and locked. A touchpad click toggles the lock; holding
// the touchpad for more than a second hides the slice (the release then toggles the lock as
// well). While unlocked, the slice follows the pointer's motion along its normal in whole
// steps per frame (less than one step in a frame does not move it). A locked slice steps with
// the scene's touchpad wheel (DVIDSliceToolScene).
//
// Settings, by the controller's hand: "sliceSizeR/L" (the side of the square, project units;
// clamped to the panel's range SLICE_SIZE_MIN..SLICE_SIZE_MAX, so a hand-edited value cannot
// ask the server for a slice of gigapixels) and "sliceDistR/L".
//
// Without a DVID source the tool is unavailable, its update only draws "Set DVID address to
// use this tool" above the pointer and the trigger lays no slice (nor cuts the volume). Without a main project every handler does nothing and the
// trigger release is not consumed.
//
// Neighbours, each skipped when absent: the Core's main project, its DVIDGrabber and volume,
// the world transform, the VR selector, the label factory and the geometry renderer.
//
// Thread safety: none; engine thread only (the grabber fetches on its own worker).
#include <cstdint>
#include <string>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "toolchain/toolcomponent.h"

class DVIDGrabber;
struct DVIDSliceParams;
class VoxelProject;

class DVIDSliceToolLogic : public ToolComponent
{
public:
    // The panel slider's range of the slice side.
    static constexpr int32_t SLICE_SIZE_MIN = 16;
    static constexpr int32_t SLICE_SIZE_MAX = 1024;
    // The panel slider's range of the cut distance (hundredths of a room unit).
    static constexpr int32_t SLICE_DIST_MIN = 0;
    static constexpr int32_t SLICE_DIST_MAX = 20;
    // Holding the touchpad longer than this (seconds) hides the slice.
    static constexpr float HIDE_HOLD = 1.0f;
    static constexpr float HIDE_PULSE = 0.5f;
    static constexpr const char* NO_SOURCE_TEXT = "Set DVID address to use this tool";

    explicit DVIDSliceToolLogic(ToolchainTool* tool);
    ~DVIDSliceToolLogic() override;

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }
    // True while a main project is open whose grabber has no DVID source.
    bool IsUnavailable() override;

    // Places the slice at the tool's controller (see the header comment); nothing without a
    // main volume project, its grabber, a DVID source or a controller.
    void RequestSliceFromController();

    // "NAME" + "R" or "L" for the controller's hand (the tool's hand without a controller).
    std::string HandKey(const char* name) const;
    // The slice side of the hand, clamped to the panel's range.
    int32_t SliceSize() const;
    // The slice a request from this pose would ask for, and the volume's cut plane; false
    // without a main volume project or a controller.
    bool ComputeSlice(DVIDSliceParams& slice, glm::vec4& cutPlane) const;

    bool IsTriggerHeld() const { return m_triggerHeld; }
    bool IsTouchpadHeld() const { return m_touchpadHeld; }
    float GetTouchpadHoldTime() const { return m_touchpadHoldTime; }
    const glm::vec3& GetLastPointer() const { return m_lastPointer; }

private:
    VoxelProject* MainProject() const;
    DVIDGrabber* Grabber() const;
    void DrawNoSourceLabel();

    glm::vec3 m_lastPointer{0.0f};
    bool m_triggerHeld = false;
    bool m_touchpadHeld = false;
    float m_touchpadHoldTime = 0.0f;
};
