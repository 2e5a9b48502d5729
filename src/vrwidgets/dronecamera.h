#pragma once
// DroneCamera is the studio camera that films the room from a free position. So far it is
// the least its neighbours need: whether it is on (the start screen switches it off when VR
// is switched off; the desktop mouse pointer hides while it is on).
//
// Thread safety: none; engine thread.

#include <glm/vec3.hpp>

class DroneCamera
{
public:
    bool GetIsDroneEnabled() const { return m_enabled; }
    void SetDroneEnabled(bool enabled) { m_enabled = enabled; }

private:
    bool m_enabled = false;

public:
    // --- Least form until the studio camera is built: where it stands and what it looks at
    // (narrations record and restore the viewer from them).
    glm::vec3 GetDronePosition() const { return m_position; }
    void SetDronePosition(const glm::vec3& position) { m_position = position; }
    glm::vec3 GetFocusPoint() const { return m_focusPoint; }
    void SetFocusPoint(const glm::vec3& point) { m_focusPoint = point; }

private:
    glm::vec3 m_position{0.0f};
    glm::vec3 m_focusPoint{0.0f, 1.0f, 0.0f};
};
