#pragma once
// ITrack is one track of the key-frame timeline (index 0 the camera track, 1 the world-state
// track): key frames by start time (int32 milliseconds), each with a hold during which its
// value is shown unchanged; between key frames the track interpolates. A track answers, for
// any time, the value to show (ApplyAt puts it into the scene) and, once it has a project
// store, rewrites its whole stored form after every change (docs/key-frames.md).
//
// The KeyFrameManager owns the two tracks; the application (intro fly-through), the key-frame
// tool, the region-of-interest manager and the bindings reach them through
// KeyFrameManager::GetKeyFrameTrack.
//
// Thread safety: none; engine thread.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include <glm/mat4x4.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

class Core;
namespace ProjectIO
{
class DBAccessor;
}

// A placement of a key frame: position, unit rotation (stored x, y, z, w) and uniform scale.
struct KeyFrameTransform
{
    glm::vec3 position{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f}; // (w, x, y, z) in glm's constructor order
    float scale = 1.0f;
};

class ITrack
{
public:
    explicit ITrack(Core* core) : m_core(core) {}
    virtual ~ITrack();
    ITrack(const ITrack&) = delete;
    ITrack& operator=(const ITrack&) = delete;

    // Takes the project store and loads the stored track (an empty track when none is stored
    // or the stored bytes do not parse).
    virtual void LoadFromDB(const ProjectIO::DBAccessor& accessor) = 0;
    // The camera form of adding a key frame (time, hold, pose); a track that holds no camera
    // poses logs an error and changes nothing.
    virtual void AddKeyFrame(int32_t time, int32_t hold, const glm::mat4& pose);
    // The world-state form (time, hold, record the viewer's pose); a track that holds no
    // world states logs an error and changes nothing.
    virtual void AddKeyFrame(int32_t time, int32_t hold, bool recordViewer);
    // Moves the key frame covering fromTime to start at toTime with the new hold. False,
    // changing nothing, when refused (see docs/key-frames.md).
    virtual bool MoveKeyFrame(int32_t fromTime, int32_t toTime, int32_t hold) = 0;
    // Removes every key frame and the stored track.
    virtual void Clear() = 0;
    // Removes the key frame covering the time, if any.
    virtual void DeleteKeyFrame(int32_t time) = 0;
    // Draws one marker per key frame and the current one at the time.
    virtual void DrawIndicators(int32_t time) = 0;
    // Puts the track's value at the time into the scene.
    virtual void ApplyAt(int32_t time) = 0;
    // Start + hold of the last key frame; 0 for an empty track.
    virtual int32_t GetEndTime() const = 0;
    // (start, hold) of the first key frame covering the time (its start, or strictly inside
    // its hold); (-1, -1) when none does.
    virtual std::pair<int32_t, int32_t> GetKeyFrameTime(int32_t time) const = 0;
    // Start -> hold of every key frame.
    virtual std::map<int32_t, int32_t> GetKeyFrames() const = 0;

protected:
    std::shared_ptr<ProjectIO::DBAccessor> m_accessor;
    Core* m_core;
};
