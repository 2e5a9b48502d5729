#pragma once
// NarrationPlayer records and plays narrations: the presenter's voice and the stream of
// scene changes. So far it offers its state, which the shared user geometry reads to replay
// the presenter's geometry while a narration plays; recording and playback are built with
// the narration subsystem, which drives the state. A new player is idle.
//
// Thread safety: none; used on the engine thread.

#include <cstdint>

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

    NarrationPlayer() = default;
    virtual ~NarrationPlayer() = default;

    // One of State.
    int32_t GetState() const { return m_state; }
    // Playing or paused: a narration is being replayed.
    bool IsInPlayback() const;

protected:
    int32_t m_state = STATE_IDLE;
};
