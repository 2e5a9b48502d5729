#pragma once
// StreamingAudioSource is one OpenAL source fed with a queue of sound blocks (16-bit mono at
// 12000 Hz): a user's voice or the join and leave tones. It owns 8 buffers; a block queued
// while all 8 are queued is dropped (the voice skips). Played buffers come back with
// RecycleBuffers. The source and its buffers belong to the context current at construction
// and go with it.
//
// Without a current context nothing is created and every operation does nothing.
//
// Thread safety: none; engine thread.

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

class StreamingAudioSource
{
public:
    static constexpr int BUFFER_COUNT = 8;

    StreamingAudioSource();
    // Queues the bytes as 16-bit mono at 12000 Hz and plays the source unless it plays.
    void QueueBuffer(const void* samples, int byteCount);
    // Takes back the buffers the source has played.
    void RecycleBuffers();
    float GetGain() const;
    void SetGain(float gain);
    void SetPosition(const glm::vec3& position);
    void SetDirection(const glm::vec3& direction);
    // Distance attenuation on (roll-off 1) or off (roll-off 0).
    void SetSpatial(bool spatial);
    int GetFreeBufferCount() const { return int(m_freeBuffers.size()); }

private:
    std::vector<uint32_t> m_freeBuffers;
    uint32_t m_source = 0;
    bool m_valid = false;
};
