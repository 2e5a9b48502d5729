#pragma once
// DesktopProjectController lets the desktop user handle the open volume with the mouse:
// dragging with the right button turns the volume like a trackball, the wheel zooms it, and
// with the left Shift key held the same gestures act on an on-screen cut plane instead (a
// drag turns the plane, the wheel moves it along its normal, Space flips it), drawn with an
// arrow along its normal. The application makes one with the desktop camera, gives it the
// Core and registers it for key, scroll, mouse-button and mouse-move events; every frame it
// switches it off or on and, while a project is open, calls Update.
//
// The volume handled is Core::GetCurrentProject; its placement is its ITransformation.
// Key codes: 30 left Shift, 31 Space; mouse button 1 is the right button; actions 1 press,
// 2 release.
//
// Thread safety: none; the engine thread only (input arrives during event polling).

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"

class BaseProject;
class Core;

namespace SB
{
class Camera;
}

class DesktopProjectController : public SB::EventReceiver<SB::BasicEvents::OnKeyEvent>,
                                 public SB::EventReceiver<SB::BasicEvents::OnScrollEvent>,
                                 public SB::EventReceiver<SB::BasicEvents::OnMouseButtonEvent>,
                                 public SB::EventReceiver<SB::BasicEvents::OnMouseMoveEvent>
{
public:
    explicit DesktopProjectController(SB::Camera* camera);

    void SetCore(Core* core) { m_core = core; }
    // Disabling also ends plane mode.
    void SetIsDisabled(bool disabled);
    bool GetIsDisabled() const { return m_disabled; }

    void OnKey(const SB::BasicEvents::OnKeyEvent& event);
    void OnScroll(const SB::BasicEvents::OnScrollEvent& event);
    void OnMouseButton(const SB::BasicEvents::OnMouseButtonEvent& event);
    void OnMouseMove(const SB::BasicEvents::OnMouseMoveEvent& event);

    // Applies a pending zoom step and, in plane mode, the cut plane. Nothing without a
    // current project (a pending step waits for one).
    void Update();

    // The rotation that carries the trackball vector p to c, both in the camera's clip space,
    // expressed in the frame of the model matrix M; the identity when their directions
    // coincide or are opposite (no axis).
    glm::mat4 ComputeRotation(const glm::vec4& p, const glm::vec4& c, const glm::mat4& M) const;
    // The trackball vector of a pointer at (x, y) in a window of width by height pixels.
    static glm::vec4 BallVector(float x, float y, int width, int height);

    bool GetIsPlaneMode() const { return m_planeMode; }
    bool GetIsDragging() const { return m_dragging; }
    bool GetIsZoomPending() const { return m_zoomPending; }
    const glm::vec3& GetPlaneNormal() const { return m_planeNormal; }
    float GetPlaneOffset() const { return m_planeOffset; }
    float GetPlaneReach() const { return m_planeReach; }
    // The plane last handed to the project: (normal, offset x reach).
    const glm::vec4& GetLastPlane() const { return m_lastPlane; }

    void EventReceiver_OnEvent(const SB::BasicEvents::OnKeyEvent& event) override { OnKey(event); }
    void EventReceiver_OnEvent(const SB::BasicEvents::OnScrollEvent& event) override { OnScroll(event); }
    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event) override { OnMouseButton(event); }
    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseMoveEvent& event) override { OnMouseMove(event); }

private:
    BaseProject* CurrentProject() const;
    void UpdateCutPlane(BaseProject& project);

    Core* m_core = nullptr;
    SB::Camera* m_camera = nullptr;
    glm::vec4 m_lastBallVector{0.0f, 0.0f, -1.0f, 1.0f};
    glm::vec3 m_planeNormal{-1.0f, 0.0f, 0.0f};
    bool m_dragging = false;
    bool m_haveLastVector = false;
    bool m_planeMode = false;
    bool m_zoomPending = false;
    bool m_zoomIn = false;
    bool m_disabled = false;
    float m_wheelSum = 0.0f;
    float m_planeReach = 0.0f;
    float m_planeOffset = 0.6f;
    // The project whose plane reach was set (until the project keeps that flag itself).
    const BaseProject* m_planeProject = nullptr;
    glm::vec4 m_lastPlane{0.0f};
};
