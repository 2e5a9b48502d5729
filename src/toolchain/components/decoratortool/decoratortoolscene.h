#pragma once
// DecoratorToolScene is the decorator tool's scene: the controller model of the default scene
// with the touchpad overlay turned by the thickness wheel, and the preview of what is being
// placed, drawn in project coordinates through the current project's front renderer and
// shared with the room: a dashed line and the arrow from its first point to the pointer, the
// wire box from its first corner, a small sphere at the pointer while nothing is started, or
// a red cross while selecting (at most one of them, in that order).
//
// Thickness wheel: channel 1 of a two-channel wheel, 50 steps, no wrap, no inertia, starting
// in the middle of step 25; radius (step + 1) x 0.0004 (0.0004 to 0.02). A touch of the pad
// turns the wheel only once it has lasted longer than 0.3 s (short touches are the radial
// menu's), and then cancels the tool's swipe for the rest of the touch.
//
// Nothing is drawn and the wheel is not updated without a current project.
//
// Thread safety: none; engine thread only.

#include <cstdint>

#include <glm/vec4.hpp>

#include "toolchain/components/touchpadwheel.h"
#include "toolchain/defaulttoolscene.h"

class DecoratorToolScene : public DefaultToolScene
{
public:
    // The wheel takes over a touch after this many seconds.
    static constexpr float TOUCH_TAKEOVER = WheelTouchHold::TAKEOVER;
    static constexpr int32_t THICKNESS_STEPS = 50;
    // The middle of step 25 of 50, in radians.
    static constexpr float THICKNESS_START = 3.2044247f;
    static constexpr float RADIUS_STEP = 0.0004f;

    explicit DecoratorToolScene(ToolchainTool* tool);
    ~DecoratorToolScene() override;

    // Button 3: the touch starts timing (never consumed; no touch highlight).
    bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    void Initialise(bool right) override;
    void PoseControllerModel(ControllerModel& model, SB::SceneRenderer& renderer,
                             const SB::VR::IControllerPtr& controller) override;

    // --- For the logic and the menu handler --------------------------------------------
    void SetArrowStart(const glm::vec4& p);
    void SetBoxStart(const glm::vec4& p);
    void ClearPreview();
    void SetPointer(const glm::vec4& p) { m_pointer = p; }
    void SetStartScale(float scale) { m_startScale = scale; }
    void SetShowSelectCross(bool show) { m_showSelectCross = show; }
    void SetShowPointerSphere(bool show) { m_showPointerSphere = show; }
    // Colour ids 0 to 6 set the colours; 7 (selection) changes nothing; others set the id only.
    void SetColor(int32_t id);
    glm::ivec4 GetColor() const { return m_color; }
    glm::ivec4 GetAlternativeColor() const { return m_alternativeColor; }
    int32_t GetColorId() const { return m_colorId; }
    // (thickness step + 1) x 0.0004.
    float GetSizeRadius() const;

    bool GetShowArrowPreview() const { return m_showArrowPreview; }
    bool GetShowBoxPreview() const { return m_showBoxPreview; }
    bool GetShowPointerSphere() const { return m_showPointerSphere; }
    bool GetShowSelectCross() const { return m_showSelectCross; }
    glm::vec4 GetStartPoint() const { return m_startPoint; }
    ExtendedTouchpadWheel& GetWheel() { return m_wheel; }
    bool GetWheelEngaged() const { return m_hold.handled; }

private:
    void DrawPreview();

    ExtendedTouchpadWheel m_wheel;
    WheelTouchHold m_hold;
    bool m_showArrowPreview = false;
    bool m_showBoxPreview = false;
    bool m_showPointerSphere = false;
    bool m_showSelectCross = false;
    float m_startScale = 1.0f;
    int32_t m_colorId = 0;
    glm::vec4 m_pointer{0.0f, 0.0f, 0.0f, 1.0f};
    glm::vec4 m_startPoint{0.0f, 0.0f, 0.0f, 1.0f};
    glm::ivec4 m_color{240, 0, 15, 255};
    glm::ivec4 m_alternativeColor{240, 0, 15, 100};
    SB::SceneNode* m_arrowNode = nullptr;
    SB::SceneNode* m_trackpadNode = nullptr;
};
