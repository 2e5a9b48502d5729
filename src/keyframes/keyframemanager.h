#pragma once
// KeyFrameManager replays and captures key-frame animations: a camera track and a world-state
// track on one timeline in milliseconds. For now it holds the timeline's clock and flags and
// the calls the projects make (per-frame step, store, reset, capture preparation); the
// tracks, their playback, the capture and the indicators join it with the key-frame
// subsystem. Without tracks the timeline ends at 0.
//
// Thread safety: none; engine thread.

#include <cstdint>
#include <memory>
#include <utility>

#include "keyframes/itrack.h"

class BaseProject;
namespace ProjectIO
{
class DBAccessor;
}

class KeyFrameManager
{
public:
    KeyFrameManager();
    ~KeyFrameManager();
    KeyFrameManager(const KeyFrameManager&) = delete;
    KeyFrameManager& operator=(const KeyFrameManager&) = delete;

    // Per-frame step; nothing is played yet.
    void Update(float dt);
    int GetUpdateCount() const { return m_updateCount; }
    // Keeps the project's store and shows the indicators unless
    // "hideKeyFrameIndicatorsByDefault" is set.
    void InjectDB(const ProjectIO::DBAccessor& accessor);
    bool HasDB() const { return m_accessor != nullptr; }
    // Clears the user's key frames and resets the time, the total time and the flags.
    void ResetUserKeyFrames();

    // The timeline's time in milliseconds; SetTime applies the tracks at that time.
    int32_t GetTime() const { return m_time; }
    void SetTime(int32_t milliseconds, bool) { m_time = milliseconds; }
    // The end of the longest track in milliseconds (0 without tracks).
    int32_t GetEndTime() const { return 0; }
    // Entry 0 is read and cleared by the right hand's panel, entry 1 by the left hand's.
    void SetAreMenusDirty(bool right, bool left);
    bool GetAreMenusDirty(int hand) const { return hand == 0 ? m_menusDirtyRight : m_menusDirtyLeft; }

    bool GetPlayIntroSequence() const { return m_playIntroSequence; }
    void SetPlayIntroSequence(bool play) { m_playIntroSequence = play; }
    bool GetPlayKeyFrameSequence() const { return m_playKeyFrameSequence; }
    void SetPlayKeyFrameSequence(bool play) { m_playKeyFrameSequence = play; }
    // A key-frame sequence is being captured to video.
    bool GetIsCapturing() const { return m_isCapturing; }
    void SetIsCapturing(bool capturing) { m_isCapturing = capturing; }
    bool GetShowIndicators() const { return m_showIndicators; }
    void SetShowIndicators(bool show) { m_showIndicators = show; }

    // The track of that index (0 camera, 1 world state); none until the tracks exist.
    std::shared_ptr<ITrack> GetKeyFrameTrack(int track) const
    {
        (void)track;
        return nullptr;
    }
    // (start, length) of the track's key frame under the current time; (-1, -1) when none.
    std::pair<int32_t, int32_t> GetKeyFrameTime(int track) const
    {
        (void)track;
        return {-1, -1};
    }

    // Puts the key-frame camera back at its start (when the display device changes).
    void ResetCameraTransformation() {}

    // Notes the project's look before a capture so that it can be put back afterwards.
    void SaveStrideAndFoveation(BaseProject* project);
    BaseProject* GetSavedProject() const { return m_savedProject; }

private:
    std::unique_ptr<ProjectIO::DBAccessor> m_accessor;
    int32_t m_time = 0;
    bool m_menusDirtyRight = false;
    bool m_menusDirtyLeft = false;
    bool m_playIntroSequence = false;
    bool m_playKeyFrameSequence = false;
    bool m_isCapturing = false;
    bool m_showIndicators = true;
    BaseProject* m_savedProject = nullptr;
    int m_updateCount = 0;
};
