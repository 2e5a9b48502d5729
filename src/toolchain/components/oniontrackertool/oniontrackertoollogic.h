#pragma once
// OnionTrackerToolLogic builds onion-skin point series through the frames of the main
// project's volume. A trigger press on a series' grab handle (within 0.012 / scale of the tip)
// picks it up and drags it, the point of the current frame following the tip; a press in empty
// space starts a new series at the tip in the scene's colour and drags its handle at once.
// Releasing the trigger drops the handle and shares the series. With the recolour mode on a
// press on a handle recolours its series instead; while the grip is held the scene's colour is
// the eraser (7) and a press removes the hovered series' point of the current frame.
//
// Pulses (axis 0): 1.0 on picking up, creating, erasing, dropping and on hovering a new handle
// (not while the trigger is held), 0.5 every 0.025 / scale of drag.
//
// Neighbours: the Core's main project with its OnionTrackingManager and volume (the press is
// not consumed without them; a release still ends a drag), the tool's OnionTrackerToolScene
// (colour) and RadialMenuComponent (next and previous frame, "Cancel", and, filled at every
// touchpad press, show or hide the series).
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class InteractiveObject;
class OnionTrackerToolScene;
class OnionTrackingManager;

class OnionTrackerToolLogic : public ToolComponent
{
public:
    // The tip hovers a handle within this many onion point radii (scene metres / scale).
    static constexpr float HOVER_RADII = 4.0f;
    // One drag tick per this much travel (scene metres / scale).
    static constexpr float DRAG_TICK = 0.025f;

    explicit OnionTrackerToolLogic(ToolchainTool* tool);
    ~OnionTrackerToolLogic() override;

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }
    // True while the main volume has exactly one frame.
    bool IsUnavailable() override;

    bool GetColorSeriesMode() const { return m_colorSeriesMode; }
    void SetColorSeriesMode(bool on) { m_colorSeriesMode = on; }
    bool IsDragging() const { return m_dragging; }
    const std::shared_ptr<InteractiveObject>& GetHoveredHandle() const { return m_hoveredHandle; }

private:
    OnionTrackerToolScene* Scene() const;
    OnionTrackingManager* Manager() const;
    void TriggerPress(OnionTrackingManager& manager, const SB::VR::IControllerPtr& controller);
    void TriggerRelease(const SB::VR::IControllerPtr& controller);
    // Marks the hovered handle grabbed (its grab callback first) and starts dragging it from
    // the tip p (project coordinates).
    void StartDrag(OnionTrackingManager& manager, const SB::VR::IControllerPtr& controller, const glm::vec3& p);

    std::shared_ptr<InteractiveObject> m_hoveredHandle;
    glm::vec3 m_lastDragPosition{0.0f};
    bool m_triggerHeld = false;
    bool m_dragging = false;
    bool m_colorSeriesMode = false;
    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    std::shared_ptr<SB::Texture> m_previousIcon;
};
