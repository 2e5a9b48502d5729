#pragma once
// KeyFrameManager plays key-frame animations: it owns the camera track (index 0, the room's
// intro fly-through) and the world-state track (index 1, the user's sequence of scene states),
// keeps the sequence time line in milliseconds, plays the sequence and the intro (looping),
// answers the key-frame tool's edits, keeps time-lapse volumes in step with the time line,
// prepares and restores the render quality around a video capture, and shows the pivot widget
// about which a key frame spins the project.
//
// Modes: idle (Update only draws the markers), playing (the world-state track is applied every
// frame and the time loops at its end), intro (the camera track, taking precedence), capturing
// (the capture manager sets the time every frame). Update runs once per frame from the
// application. The world-state track is given the project store by InjectDB; the camera track
// never is (its key frames stay in memory).
//
// Thread safety: none; engine thread.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include <glm/vec3.hpp>

#include "keyframes/itrack.h"

class BaseProject;
class CameraTrack;
class Core;
class InteractivePoint;
class VoxelProject;
class WorldStateTrack;
namespace ProjectIO
{
class DBAccessor;
}
namespace SB
{
class Texture;
}

class KeyFrameManager
{
public:
    static constexpr int32_t MIN_TOTAL_TIME = 10000;
    enum TrackIndex
    {
        TRACK_CAMERA = 0,
        TRACK_WORLD_STATE = 1,
    };

    // core (may be null in tests of the time line alone) is not owned. Creates both tracks,
    // the pivot widget (in the object scene's "Default" layer) and its label.
    explicit KeyFrameManager(Core* core = nullptr);
    ~KeyFrameManager();
    KeyFrameManager(const KeyFrameManager&) = delete;
    KeyFrameManager& operator=(const KeyFrameManager&) = delete;

    // The per-frame step (seconds since the last frame): applies the playing track, advances
    // the time (carrying fractions of a millisecond), loops, syncs the projects' frames and
    // handles the pivot widget.
    void Update(float seconds);
    int GetUpdateCount() const { return m_updateCount; }
    // Keeps the project's store, shows the indicators unless
    // "hideKeyFrameIndicatorsByDefault" is set and loads the stored world-state track.
    void InjectDB(const ProjectIO::DBAccessor& accessor);
    bool HasDB() const { return m_accessor != nullptr; }

    // --- Time line --------------------------------------------------------------------------
    int32_t GetTime() const { return m_time; }
    int32_t GetLastTime() const { return m_lastTime; }
    int32_t GetTotalTime() const { return m_totalTime; }
    // The end of the world-state track and, while the intro plays, of the camera track.
    int32_t GetEndTime() const;
    // Ignored for a negative time. With apply the playing track's value at the time is put
    // into the scene; the projects' frames and the region of interest follow in any case.
    void SetTime(int32_t milliseconds, bool apply);
    // Clearing it rounds the time down to a multiple of 100 ms.
    void SetPlayKeyFrameSequence(bool play);
    bool GetPlayKeyFrameSequence() const { return m_playKeyFrameSequence; }
    // Clearing it returns the time to 0.
    void SetPlayIntroSequence(bool play);
    bool GetPlayIntroSequence() const { return m_playIntroSequence; }

    // --- Key frames ---------------------------------------------------------------------------
    // Track 0 or 1; null for another index.
    std::shared_ptr<ITrack> GetKeyFrameTrack(int track) const;
    std::shared_ptr<CameraTrack> GetCameraTrack() const { return m_cameraTrack; }
    std::shared_ptr<WorldStateTrack> GetWorldStateTrack() const { return m_worldStateTrack; }
    // (start, hold) of the track's key frame under the current time; (-1, -1) when none.
    std::pair<int32_t, int32_t> GetKeyFrameTime(int track) const;
    void DeleteCurrentKeyFrame(int track);
    // Clears the world-state track (and its stored form), resets the region of interest and
    // returns to time 0.
    void DeleteAllKeyFrames();
    // Forgets the user's key frames (a closed project's store keeps them) and resets the time,
    // the total time and the sequence flag.
    void ResetUserKeyFrames();
    // To the next (forward) or previous key frame start, applied; nothing at either end.
    void JumpTimeToKeyFrame(int track, bool forward);
    // Moves the key frame under the current time by newTime - time and shifts every later key
    // frame by as much; nothing moves when the first move is refused.
    void SetTimeAndMoveKeyFrame(int track, int32_t newTime);

    // --- Flags ----------------------------------------------------------------------------------
    void SetShouldStartCapture(bool start) { m_shouldStartCapture = start; }
    bool GetShouldStartCapture() const { return m_shouldStartCapture; }
    // On: with "useHighDataQuality", full data quality, the finest stride and no voxel
    // distortion for the open projects. Off: the time rounds down to 100 ms, stride and
    // distortion come back.
    void SetIsCapturing(bool capturing);
    bool GetIsCapturing() const { return m_isCapturing; }
    bool GetShowIndicators() const { return m_showIndicators; }
    void SetShowIndicators(bool show) { m_showIndicators = show; }
    bool GetUsePrevCamera() const { return m_usePrevCamera; }
    void SetUsePrevCamera(bool use) { m_usePrevCamera = use; }
    // Entry 0 is read and cleared by the right hand's panel, entry 1 by the left hand's.
    void SetAreMenusDirty(bool right, bool left);
    bool GetAreMenusDirty(int hand) const { return hand == 0 ? m_menusDirtyRight : m_menusDirtyLeft; }
    std::pair<bool, bool> GetAreMenusDirty() const { return {m_menusDirtyRight, m_menusDirtyLeft}; }

    // --- Pivot widget -------------------------------------------------------------------------
    void SetShowRotationHandle(bool show);
    bool GetShowRotationHandle() const { return m_showRotationHandle; }
    std::shared_ptr<InteractivePoint> GetPivotWidget() const { return m_pivot; }
    // The widget's axis in the main project's coordinates; (0, 0, 0) without a main project.
    glm::vec3 GetRotationDirection() const;

    // --- Capture quality ------------------------------------------------------------------------
    // Saves the project's "Stride" (then set to its minimum) and voxel-distortion flag.
    void SaveStrideAndFoveation(VoxelProject* project);
    // Puts back a saved stride and the saved distortion flag (false when none was saved).
    void RestoreStride(VoxelProject* project);
    // -1 when nothing is saved; slot 0 the main project, 1 the attached one.
    float GetSavedStride(int slot) const { return m_savedStride[slot & 1]; }

    // Ends the intro and puts the viewer back at the room's start (or, on the desktop's
    // virtual display, turns the view towards the project and steps back from it).
    void ResetCameraTransformation();

private:
    void UpdateTotalTime();
    void SyncProjectFrames();
    void RefreshROI();
    void DrawIndicators();
    void ApplyAt(int32_t time);
    void UpdatePivot();
    void DrawPivot(BaseProject& project);

    Core* m_core;
    std::shared_ptr<ProjectIO::DBAccessor> m_accessor;
    std::shared_ptr<CameraTrack> m_cameraTrack;
    std::shared_ptr<WorldStateTrack> m_worldStateTrack;
    bool m_playIntroSequence = false;
    bool m_playKeyFrameSequence = false;
    bool m_shouldStartCapture = false;
    bool m_isCapturing = false;
    bool m_showIndicators = true;
    bool m_usePrevCamera = false;
    int32_t m_time = 0;
    int32_t m_lastTime = 0;
    int32_t m_totalTime = MIN_TOTAL_TIME;
    float m_carry = 0.0f;
    float m_savedStride[2] = {-1.0f, -1.0f};
    bool m_savedDistortion[2] = {false, false};
    bool m_menusDirtyRight = false;
    bool m_menusDirtyLeft = false;
    std::shared_ptr<InteractivePoint> m_pivot;
    std::shared_ptr<SB::Texture> m_pivotLabel;
    glm::ivec2 m_pivotLabelSize{0, 0};
    bool m_pivotWasHeld = false;
    bool m_showRotationHandle = false;
    int m_updateCount = 0;
};
