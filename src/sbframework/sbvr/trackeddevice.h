#pragma once
// SB::VR::ITrackedDevice is the base of everything a display device tracks: the headset,
// the hand controllers and the tracking references. It keeps the latest pose (a 4x4 matrix
// in scene axes) and position, the runtime's name for the object and its device id.
//
// Poses arrive once per frame from the runtime and are smoothed by the float setting
// "controllerSmoothing" s, read on every store: each new sample moves the stored value the
// fraction 1 / s of the way (positions linearly, orientations along the shorter arc). A
// value of 1, and any value below 1 or missing, stores samples as they come.
//
// TrackingToScene carries tracking-space poses (y up) into the scene's axes (z up): a
// tracking point (x, y, z) becomes (x, -z, y).
//
// Thread safety: none. Devices and their tracked objects are used on the render thread only;
// other owners may hold the shared pointers longer but touch them on that thread too.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace SB::VR
{

// The fixed rotation from tracking space to the scene: columns (1, 0, 0, 0), (0, 0, 1, 0),
// (0, -1, 0, 0), (0, 0, 0, 1).
const glm::mat4& TrackingToScene();

class ITrackedDevice
{
public:
    enum Type
    {
        TYPE_OTHER = 0,
        TYPE_HEADSET = 1,
        TYPE_CONTROLLER = 2,
        TYPE_TRACKING_REFERENCE = 3,
    };

    ITrackedDevice() = default;
    ITrackedDevice(const std::string& name, int32_t deviceId) : m_name(name), m_deviceId(deviceId) {}
    virtual ~ITrackedDevice() = default;
    ITrackedDevice(const ITrackedDevice&) = delete;
    ITrackedDevice& operator=(const ITrackedDevice&) = delete;

    // One of Type; TYPE_OTHER in the base.
    virtual int GetType() { return TYPE_OTHER; }
    // Advances the object by the frame's seconds; nothing in the base (controllers spend
    // their queued vibration here).
    virtual void Update(float seconds) {}
    // Smoothed store of the position. Without smoothing the sample is stored as it is;
    // otherwise a stored position of exactly (0, 0, 0) first takes the sample, then the
    // stored position moves the fraction 1 / s towards it.
    virtual void SetPosition(const glm::vec3& position);
    // Smoothed store of the orientation. Without smoothing the matrix is stored as it is;
    // otherwise a stored matrix of exactly the identity first takes the sample, then both
    // are turned into quaternions, interpolated spherically with factor 1 / s and stored as
    // a rotation with translation column (0, 0, 0, 1).
    virtual void SetOrientation(const glm::mat4& orientation);

    const glm::mat4& GetPose() const { return m_pose; }
    const glm::vec3& GetPosition() const { return m_position; }
    const std::string& GetName() const { return m_name; }
    int32_t GetDeviceId() const { return m_deviceId; }

    // The fraction 1 / s of the "controllerSmoothing" setting s; 1 (no smoothing) when s
    // is below 1, not a number or missing, which would otherwise make poses diverge or NaN.
    static float SmoothingFactor();

protected:
    glm::mat4 m_pose{1.0f};
    glm::vec3 m_position{0.0f};
    std::string m_name;
    int32_t m_deviceId = 0;
};

using ITrackedDevicePtr = std::shared_ptr<ITrackedDevice>;
// A device's list of tracked objects.
using TrackedDeviceList = std::vector<ITrackedDevicePtr>;

} // namespace SB::VR
