#pragma once
// MonitorLaser lets a person at the desktop monitor point into the headset wearer's view
// with the mouse. While the left button is held on the mirror of the eye images, the mouse
// position becomes a ray from the wearer's head through the point under the cursor in the
// eye image shown there; the ray is drawn as a thin cyan laser that fades within 0.5 s after
// the button is released.
//
// The application hands it each eye's projection matrix while drawing the eyes (even views
// left, odd right), the mouse (OnMouse while pressed, SetIsPressed on the left button when
// the virtual display is in use) and one Update per frame, which draws through the Core's
// geometry renderer.
//
// The Oculus mirror's lens distortion is undone in display state 2; points so far out that
// the lens formula's divisor is no longer clearly positive (r near 1.84 and beyond) are left
// uncorrected. A ray of zero length (or not finite) draws no laser.
//
// Thread safety: none; engine thread.

#include <utility>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

class Core;

namespace SB
{
struct ScreenBufferSizes;
}

class MonitorLaser
{
public:
    static constexpr float FADE_TIME = 0.5f;
    static constexpr float WIDTH = 0.002f;

    // core is not owned; may be null (then nothing is drawn and the view is the identity).
    explicit MonitorLaser(Core* core);

    void SetLeftEyeMatrix(const glm::mat4& projection) { m_leftEye = projection; }
    void SetRightEyeMatrix(const glm::mat4& projection) { m_rightEye = projection; }
    bool GetIsPressed() const { return m_pressed; }
    void SetIsPressed(bool pressed) { m_pressed = pressed; }

    // Builds the ray from the normalised mouse position p (x = (2 mx - window width) / window
    // height, y = 1 - 2 my / window height).
    void OnMouse(glm::vec2 p, const SB::ScreenBufferSizes& sizes);
    // The eye-view position of a normalised mirror position, and whether it is the right eye.
    std::pair<glm::vec2, bool> WindowToView(glm::vec2 ndc) const;
    // The same for a mirror with or without split eyes in a display state.
    static std::pair<glm::vec2, bool> WindowToView(glm::vec2 ndc, bool splitEye, int displayState);
    // Draws the laser (headset states only, studio camera off) and runs the fade.
    void Update(float seconds);

    const glm::vec3& GetOrigin() const { return m_origin; }
    const glm::vec3& GetDirection() const { return m_direction; }
    float GetRemaining() const { return m_remaining; }
    // The alpha the laser is drawn with now (0 to 255).
    int GetAlpha() const;

    // The lens correction of the Oculus mirror about centre c; the point unchanged where the
    // divisor is not clearly positive.
    static glm::vec2 UndoLens(glm::vec2 point, glm::vec2 centre);

private:
    glm::vec3 m_origin{0.0f};
    glm::vec3 m_direction{0.0f};
    glm::mat4 m_leftEye{1.0f};
    glm::mat4 m_rightEye{1.0f};
    float m_remaining = 0.0f;
    bool m_pressed = false;
    Core* m_core;
};
