#pragma once
// DroneCamera is the studio camera that films the room from a free position. So far it is
// the least its neighbours need: whether it is on (the start screen switches it off when VR
// is switched off; the desktop mouse pointer hides while it is on).
//
// Thread safety: none; engine thread.

class DroneCamera
{
public:
    bool GetIsDroneEnabled() const { return m_enabled; }
    void SetDroneEnabled(bool enabled) { m_enabled = enabled; }

private:
    bool m_enabled = false;
};
