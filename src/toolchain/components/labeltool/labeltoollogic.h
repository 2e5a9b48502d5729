#pragma once
// LabelToolLogic places copies (instances) of the current project's text labels: the current
// label floats at the pointer tip; the trigger places an instance of it there, at the size set
// by turning a thumb around the touchpad (8 steps of 0.00025, 0.00025 to 0.002; 0.00075 until
// the wheel is first turned); with the grip held the trigger deletes the instance nearest the
// tip (within 0.1) instead. The radial menu steps through the labels and shows or hides every
// label ("showLabels"). The project's LabelManager stores the instances and draws them.
//
// Neighbours: the Core's current project (placing, deleting) and main project (stepping the
// labels, the show switch), their LabelManager and transformation; the tool's radial menu and
// swipe; the Core's geometry renderer and user-geometry sync. Without a current project
// nothing is placed, deleted or previewed (the delete crosshair at the tip is still drawn),
// and a trigger release is still consumed.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <memory>

#include "toolchain/components/touchpadwheel.h"
#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}

class LabelToolLogic : public ToolComponent
{
public:
    static constexpr int32_t WHEEL_STEPS = 8;
    static constexpr float SIZE_STEP = 0.00025f;
    static constexpr int32_t INITIAL_STEPS = 3;
    // The middle of step 7 of 8, in radians (7.5 steps).
    static constexpr float WHEEL_START = 5.8904862f;
    static constexpr float PULSE = 2.0f;

    explicit LabelToolLogic(ToolchainTool* tool);
    ~LabelToolLogic() override;

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;

    // The radial menu's actions (nothing without a main project).
    void ToggleLabels();
    void NextLabel();
    void PreviousLabel();

    int32_t GetCurrentLabel() const { return m_currentLabel; }
    float GetLabelSize() const { return m_labelSize; }
    bool GetDeleteMode() const { return m_deleteMode; }
    TouchpadWheel& GetWheel() { return m_wheel; }

private:
    int32_t m_currentLabel = 0;
    float m_labelSize = INITIAL_STEPS * SIZE_STEP;
    int32_t m_sizeSteps = INITIAL_STEPS;
    TouchpadWheel m_wheel;
    bool m_deleteMode = false;
    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    std::shared_ptr<SB::Texture> m_previousIcon;
};
