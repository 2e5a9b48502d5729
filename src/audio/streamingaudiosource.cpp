/*
 * Streams short sound blocks through one OpenAL source by cycling a fixed set of buffers.
 * QueueBuffer takes a buffer from the front of the free list, and RecycleBuffers returns played
 * ones to its back. A caller has to recycle regularly, or the list runs empty and new blocks are
 * dropped. m_valid guards every call into OpenAL after construction.
 */
#include "audio/streamingaudiosource.h"

#include <AL/al.h>
#include <AL/alc.h>

StreamingAudioSource::StreamingAudioSource()
{
    if (alcGetCurrentContext() == nullptr)
        return;
    // Clears any older error, so that the check below reports only on the calls that create the
    // source and buffers.
    alGetError();
    ALuint source = 0;
    alGenSources(1, &source);
    ALuint buffers[BUFFER_COUNT] = {};
    alGenBuffers(BUFFER_COUNT, buffers);
    if (alGetError() != AL_NO_ERROR)
        return;
    m_source = source;
    m_freeBuffers.assign(buffers, buffers + BUFFER_COUNT);
    // OpenAL limits a source's gain to 1 by default; the higher limit lets SetGain amplify up to 5
    // times.
    alSourcef(m_source, AL_MAX_GAIN, 5.0f);
    m_valid = true;
}

void StreamingAudioSource::QueueBuffer(const void* samples, int byteCount)
{
    if (!m_valid || m_freeBuffers.empty())
        return;
    const ALuint buffer = m_freeBuffers.front();
    m_freeBuffers.erase(m_freeBuffers.begin());
    // OpenAL copies the samples, so the caller may reuse its memory at once.
    alBufferData(buffer, AL_FORMAT_MONO16, samples, byteCount, 12000);
    alSourceQueueBuffers(m_source, 1, &buffer);
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    // A source stops by itself once its queue has run out, so a late block has to start it again.
    // Played buffers should be recycled before that, because restarting a stopped source plays
    // everything still queued from the beginning.
    if (state != AL_PLAYING)
        alSourcePlay(m_source);
}

void StreamingAudioSource::RecycleBuffers()
{
    if (!m_valid)
        return;
    alGetError();
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    if (alGetError() != AL_NO_ERROR || processed <= 0)
        return;
    std::vector<ALuint> buffers(size_t(processed), 0);
    // Only processed buffers may be unqueued, hence the exact count from the query above.
    alSourceUnqueueBuffers(m_source, processed, buffers.data());
    m_freeBuffers.insert(m_freeBuffers.end(), buffers.begin(), buffers.end());
}

float StreamingAudioSource::GetGain() const
{
    // Without a source the answer stays 0.
    ALfloat gain = 0.0f;
    if (m_valid)
        alGetSourcef(m_source, AL_GAIN, &gain);
    return gain;
}

void StreamingAudioSource::SetGain(float gain)
{
    if (m_valid)
        alSourcef(m_source, AL_GAIN, gain);
}

void StreamingAudioSource::SetPosition(const glm::vec3& position)
{
    if (m_valid)
        alSource3f(m_source, AL_POSITION, position.x, position.y, position.z);
}

void StreamingAudioSource::SetDirection(const glm::vec3& direction)
{
    if (m_valid)
        alSource3f(m_source, AL_DIRECTION, direction.x, direction.y, direction.z);
}

void StreamingAudioSource::SetSpatial(bool spatial)
{
    if (m_valid)
        alSourcef(m_source, AL_ROLLOFF_FACTOR, spatial ? 1.0f : 0.0f);
}
