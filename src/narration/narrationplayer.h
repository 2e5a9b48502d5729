#pragma once
// NarrationPlayer records and plays narrations: the presenter's voice and the stream of
// scene changes. So far it offers its state, which the shared user geometry reads to replay
// the presenter's geometry while a narration plays, the restoring flag of the card restore
// and the opened project's store; recording and playback are built with the narration
// subsystem, which drives the state. A new player is idle.
//
// Thread safety: none; used on the engine thread.

#include <cstdint>
#include <memory>

namespace ProjectIO
{
class DBAccessor;
}

class NarrationPlayer
{
public:
    enum State
    {
        STATE_IDLE = 0,
        STATE_RECORDING = 1,
        STATE_PLAYING = 2,
        STATE_PAUSED = 3,
    };

    NarrationPlayer();
    virtual ~NarrationPlayer();
    NarrationPlayer(const NarrationPlayer&) = delete;
    NarrationPlayer& operator=(const NarrationPlayer&) = delete;

    // The opened project's store (recorded narrations restore their scene from it).
    void InjectDB(const ProjectIO::DBAccessor& accessor);
    bool HasDB() const { return m_accessor != nullptr; }

    // One of State.
    int32_t GetState() const { return m_state; }
    // Playing or paused: a narration is being replayed.
    bool IsInPlayback() const;
    // Set by playback and cleared by the card restore, which then hands the scene back to
    // the world state's playback (the player is restoring the scene from before playback).
    bool GetIsRestoringState() const { return m_isRestoringState; }
    void SetIsRestoringState(bool restoring) { m_isRestoringState = restoring; }
    // Set by recording and playback as they start, pause and end.
    void SetState(int32_t state) { m_state = state; }

protected:
    int32_t m_state = STATE_IDLE;
    bool m_isRestoringState = false;
    std::unique_ptr<ProjectIO::DBAccessor> m_accessor;
};
