#pragma once
// PointTracerToolScene is the point tracer's scene: the controller model with the frame wheel
// turned on its touchpad, and the read-out screen showing the dialled frame and the trace
// colour (or "ERASER MODE"). It keeps the hand's colour: 0 to 6 the trace colours "Red" to
// "Violet", 7 the eraser; SetColor remembers the colour it replaces (unless that was the
// eraser) so that RestoreColor goes back to it.
//
// Frame wheel. Any touch starts reading the touchpad of the tool's controller and is consumed.
// Turning the finger turns the wheel (angle from the change of the finger's direction beyond
// 0.3 of the pad's radius); every notch of pi/4 moves the dialled frame by the volume's
// playback rate in frames per second (at least 1, and 1 when the rate exceeds the frame count),
// clockwise forward, wrapping around the frame count, with a 0.5 pulse and the swipe of the
// touch cancelled. A lifted finger lets the wheel spring back to its notch at 2 rad/s and run
// out its velocity. The dialled frame is loaded (and shared) at most once per 100 ms and not
// while the volume is busy loading; while it plays, or when the frame was changed elsewhere,
// the wheel adopts the volume's frame.
//
// Robustness: the finger's angle comes from a sine clamped to -1..1; a frame time that is
// zero, negative or not a number adds no time and moves nothing by velocity or spring; a
// volume without frames keeps the dialled frame at 0 and loads nothing. The spring stops at the
// notch instead of swinging across it.
//
// Neighbours: the Core's main project and its volume (nothing is dialled or shown without
// them), the tool's PointTracerToolMenuHandler (its colour radio follows SetColor) and
// SwipeControlComponent.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <string>

#include <glm/vec2.hpp>

#include "toolchain/components/screentoolscene.h"

class PointTracerToolScene : public ScreenToolScene
{
public:
    static constexpr int32_t ERASER = 7;
    // One notch of the wheel (radians).
    static constexpr float NOTCH = 0.7853982f;
    // The dialled frame is applied at most this often (milliseconds, exclusive).
    static constexpr int32_t APPLY_PERIOD_MS = 100;

    explicit PointTracerToolScene(ToolchainTool* tool);
    ~PointTracerToolScene() override;

    bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Configure(const pugi::xml_node& element) override;
    // The wheel, the dialled frame and the screen while there is a main volume.
    void Update(float dt) override;
    // The model and the screen, without the body's highlight.
    void Draw(SB::SceneRenderer& renderer, SB::Camera* camera) override;
    // The dialled frame and the colour (or "ERASER MODE").
    void RenderScreen() override;

    // The colour modulo 8 (the remainder takes the colour's sign).
    int32_t GetColorId() const { return m_colorId % 8; }
    std::string GetColorName() const;
    void SetColor(int32_t id);
    void RestoreColor();
    int32_t GetSavedColorId() const { return m_savedColorId; }

    int32_t GetTargetFrame() const { return m_targetFrame; }
    bool GetFrameChangePending() const { return m_frameChangePending; }
    float GetWheelAngle() const { return m_wheelAngle; }
    float GetWheelResidual() const { return m_wheelResidual; }
    float GetWheelVelocity() const { return m_wheelVelocity; }

protected:
    // The "trackpad" node turned by the wheel's angle, the "arrow" at rest.
    void PoseTouchpad() override;

private:
    // Turns the wheel by the finger or lets it spring back and run out (steps 2 and 3).
    void TurnWheel(float dt, bool timed);
    // A notch passed: the dialled frame moves (step 6).
    void StepFrame(int32_t frames);
    void ApplyFrame();

    bool m_touching = false;
    glm::vec2 m_lastDirection{0.0f};
    int32_t m_colorId = 0;
    int32_t m_savedColorId = 0;
    float m_wheelAngle = 0.0f;
    float m_wheelResidual = 0.0f;
    float m_wheelVelocity = 0.0f;
    int32_t m_targetFrame = 0;
    int32_t m_elapsedMs = 0;
    bool m_frameChangePending = false;
};
