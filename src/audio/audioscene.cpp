/*
 * Moves sound between the microphone, the shared world state and the OpenAL sources, once per
 * Update. ReadMicrophone takes one block and hands it to the multiplayer client or the narration,
 * and to a running recorder. PlayVoices then reads each user slot's block from the world state,
 * places that slot's source at the user's head and queues the samples. It also compares the slot
 * bits with the last ones to sound a tone when somebody joins or leaves. Sources need a current
 * context, so they are created after the device selector and again whenever it replaces the
 * context.
 */
#include "audio/audioscene.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

#include "audio/capture/audiocapture.h"
#include "audio/audiodeviceselector.h"
#include "audio/audiorecorder.h"
#include "audio/streamingaudiosource.h"
#include "capture/capturemanager.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "misc/scrambler.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/roommanager.h"

namespace
{

using WS = StateSync::WorldState;

bool ValidSlot(int slot)
{
    return slot >= 0 && slot < AudioScene::USER_SLOTS;
}

// The matrices lie one after another, 64 bytes each (16 floats), so slot 2 starts 128 bytes into
// the block. The slot is not checked here.
glm::mat4 HeadTransform(const WS& worldState, int slot)
{
    return worldState.GetBlockValue<glm::mat4>(WS::StateBlock::HEAD_TRANSFORMS + 64u * uint32_t(slot));
}

} // namespace

AudioScene::AudioScene(Core* core) : m_core(core), m_deviceSelector(std::make_shared<AudioDeviceSelector>())
{
    CreateSources();
    // The selector opens the default microphone without starting it, so it is started here.
    m_deviceSelector->GetCapture().Start();
}

AudioScene::AudioScene(const Services& services, std::shared_ptr<AudioDeviceSelector> selector)
    : m_deviceSelector(selector != nullptr ? std::move(selector) : std::make_shared<AudioDeviceSelector>()),
      m_services(services)
{
    CreateSources();
    m_deviceSelector->GetCapture().Start();
}

// The sources go with their context, which the selector releases after them.
AudioScene::~AudioScene() = default;

void AudioScene::CreateSources()
{
    for (auto& source : m_voiceSources)
        source = std::make_unique<StreamingAudioSource>();
    m_toneSource = std::make_unique<StreamingAudioSource>();
}

// Asked again at each Update, so no pointer from the core is kept between frames. Callers must
// expect null members.
AudioScene::Services AudioScene::CurrentServices() const
{
    if (m_core == nullptr)
        return m_services;
    Services services;
    services.client = m_core->GetMultiplayerClient();
    services.worldState = m_core->GetWorldState();
    services.narration = m_core->GetNarrationPlayer();
    services.droneCamera = m_core->GetDroneCamera();
    services.recorder = m_core->GetAudioRecorder();
    services.capture = m_core->GetCaptureManager();
    services.room = m_core->GetRoom();
    services.worldTransform = m_core->GetVRWorldTransform();
    return services;
}

// The mean of the absolute values, rounded down: -3, 5 and 5 give 13 / 3 = 4. Samples are widened
// first, because the absolute value of -32768 doesn't fit in 16 bits; the 64-bit sum keeps long
// buffers from overflowing.
int32_t AudioScene::Amplitude(const int16_t* samples, int count)
{
    if (samples == nullptr || count <= 0)
        return 0;
    int64_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum += std::abs(int32_t(samples[i]));
    return int32_t(sum / count);
}

// Joining rises in pitch and loudness; leaving starts an octave higher, because k doubles the
// phase, and falls in both. The amplitude moves by 1 per sample from 8192, so the rising tone fits
// 16 bits as long as TONE_SAMPLES is at most 24576.
void AudioScene::MakeTone(bool leaving, int16_t* samples)
{
    const float k = leaving ? 2.0f : 1.0f;
    float f = 600.0f;
    float a = 8192.0f;
    for (int i = 0; i < TONE_SAMPLES; ++i)
    {
        samples[i] = int16_t(std::sin(k * 0.0002617994f * f * float(i)) * a);
        a += leaving ? -1.0f : 1.0f;
        f += leaving ? -0.05f : 0.05f;
    }
}

void AudioScene::QueueTone(bool leaving)
{
    int16_t samples[TONE_SAMPLES];
    MakeTone(leaving, samples);
    m_toneSource->QueueBuffer(samples, TONE_SAMPLES * 2);
}

void AudioScene::SetListenerPosition(const glm::vec3& position)
{
    // OpenAL calls need a current context, and there is none on a machine without sound.
    if (alcGetCurrentContext() != nullptr)
        alListener3f(AL_POSITION, position.x, position.y, position.z);
}

void AudioScene::SetListenerOrientation(const glm::vec3& forward, const glm::vec3& up)
{
    float values[6] = {};
    if (ConfigManager::GetBoolVariable("useSpatialAudio"))
    {
        values[0] = forward.x, values[1] = forward.y, values[2] = forward.z;
        values[3] = up.x, values[4] = up.y, values[5] = up.z;
    }
    if (alcGetCurrentContext() != nullptr)
        alListenerfv(AL_ORIENTATION, values);
}

void AudioScene::SetUseSpatialAudio(bool spatial)
{
    for (auto& source : m_voiceSources)
        source->SetSpatial(spatial);
    m_toneSource->SetSpatial(spatial);
}

void AudioScene::SetUserGain(int slot, float gain)
{
    if (ValidSlot(slot))
        m_voiceSources[slot]->SetGain(gain);
}

float AudioScene::GetUserGain(int slot) const
{
    return ValidSlot(slot) ? m_voiceSources[slot]->GetGain() : 0.0f;
}

int32_t AudioScene::GetUserAmplitude(int slot) const
{
    return ValidSlot(slot) ? m_userAmplitudes[slot] : 0;
}

void AudioScene::Update(float dt)
{
    m_time += double(dt);
    // Handled first, because the old sources belong to a context that no longer exists and the
    // steps below use them.
    if (m_deviceSelector->GetIsContextDirty())
    {
        CreateSources();
        m_deviceSelector->SetIsContextDirty(false);
    }
    const Services services = CurrentServices();
    const int narrationState = services.narration != nullptr ? services.narration->GetState() : 0;
    const bool playbackActive =
        narrationState == NarrationPlayer::STATE_PLAYING || narrationState == NarrationPlayer::STATE_PAUSED;
    // Runs before the early return below, so the level meter and the recorder work without a
    // session or playback.
    ReadMicrophone(services, playbackActive);
    m_toneSource->RecycleBuffers();

    const bool droneEnabled = services.droneCamera != nullptr && services.droneCamera->GetIsDroneEnabled();
    const bool clientActive = services.client != nullptr && services.client->IsActiveState();
    if (!clientActive && !playbackActive)
    {
        // Forgetting the slots makes PlayVoices treat those present at the next session as already
        // there, so they cause no burst of join tones.
        m_previousClientSlots = 0;
        if (!droneEnabled)
            return;
    }
    PlayVoices(services, playbackActive);
}

void AudioScene::ReadMicrophone(const Services& services, bool playbackActive)
{
    if (!m_deviceSelector->HasInputDevice())
    {
        m_captureAmplitude = 0;
        return;
    }
    Audio::IAudioCapture& capture = m_deviceSelector->GetCapture();
    // The device list is fetched at each call, since a microphone that has been unplugged shows by
    // its name being gone.
    const std::vector<std::string> names = m_deviceSelector->GetAvailableInputDeviceNames();
    if (std::find(names.begin(), names.end(), capture.GetOpenDeviceName()) == names.end())
    {
        // The microphone was removed: fall back to the default one, if any.
        if (!m_deviceSelector->SetInputDevice(m_deviceSelector->GetDefaultInputDeviceName()))
        {
            m_captureAmplitude = 0;
            return;
        }
    }
    // Strictly more than one block must be waiting, and at most one is read per Update. Until then
    // the last amplitude stands.
    if (capture.Available() <= BLOCK_SAMPLES)
        return;
    capture.Read(m_captureBuffer.buffer, BLOCK_SAMPLES);
    m_captureAmplitude = Amplitude(m_captureBuffer.buffer, BLOCK_SAMPLES);
    m_captureBuffer.timestamp = m_time;

    // The client has precedence while connected, while a narration is recorded or while the drone
    // is on. Otherwise the block goes to the narration if it is being redubbed. The recorder gets
    // its copy independently of both.
    const bool connected = services.client != nullptr && services.client->GetState() == MultiplayerClient::STATE_CONNECTED;
    const bool recordingNarration =
        services.narration != nullptr && services.narration->GetState() == NarrationPlayer::STATE_RECORDING;
    const bool droneEnabled = services.droneCamera != nullptr && services.droneCamera->GetIsDroneEnabled();
    if (services.client != nullptr && (connected || recordingNarration || droneEnabled))
        services.client->UpdateAudioBuffer(m_captureBuffer.buffer, BLOCK_BYTES, m_time);
    else if (playbackActive && services.narration != nullptr && services.narration->GetIsRedubbingAudio())
        services.narration->UpdateAudioBuffer(reinterpret_cast<const uint8_t*>(m_captureBuffer.buffer), BLOCK_BYTES,
                                             m_time);
    if (services.recorder != nullptr && services.recorder->GetState() == AudioRecorder::STATE_RECORDING)
        services.recorder->WriteAudio(m_captureBuffer.buffer, BLOCK_BYTES);
}

void AudioScene::PlaceAtHead(StreamingAudioSource& source, const Services& services, int slot)
{
    if (services.worldState == nullptr)
        return;
    // Column 3 of the matrix is the head's position and column 2 its backward axis, so the negated
    // column is the way it faces.
    const glm::mat4 head = HeadTransform(*services.worldState, slot);
    source.SetPosition(glm::vec3(head[3]));
    source.SetDirection(-glm::vec3(head[2]));
}

void AudioScene::PlayVoices(const Services& services, bool playbackActive)
{
    const uint32_t slots = services.client != nullptr ? services.client->GetClientSlots() : 0u;
    // With no slots remembered, the current ones stand in, so nothing counts as changed. Otherwise
    // the XOR marks the differences: previous 0011 and now 0101 give 0110, so slot 1 left and slot
    // 2 joined.
    const uint32_t previous = m_previousClientSlots != 0 ? m_previousClientSlots : slots;
    const uint32_t changed = slots ^ previous;
    // Stored before the redubbing return, so changes during redubbing are not announced late.
    m_previousClientSlots = slots;
    if (services.narration != nullptr && services.narration->GetIsRedubbingAudio())
        return;
    const int me = services.client != nullptr ? services.client->GetUserId() : -1;
    const bool connected = services.client != nullptr && services.client->GetState() == MultiplayerClient::STATE_CONNECTED;
    const bool droneEnabled = services.droneCamera != nullptr && services.droneCamera->GetIsDroneEnabled();
    WS* worldState = services.worldState;
    const uint8_t* audioBlock = worldState != nullptr ? worldState->GetAudioBlock() : nullptr;
    const bool mirror = worldState != nullptr && worldState->GetBlockValue<uint8_t>(WS::StateBlock::IS_MIRROR_MODE_ENABLED) != 0;

    for (int j = 0; j < USER_SLOTS; ++j)
    {
        const uint32_t bit = 1u << j;
        // During playback no slot counts as absent, because the voices come from the recording and
        // not from connected users.
        const bool absent = !playbackActive && (slots & bit) == 0;
        bool skipped = false;
        // Your own voice is not played back to you. For the others, playback without a connection
        // lets just slot 0 through.
        if (j == me)
            skipped = !absent;
        else
            skipped = !absent && !connected && playbackActive && j != 0;
        if (absent && (changed & bit) != 0)
        {
            // Just left.
            PlaceAtHead(*m_toneSource, services, j);
            QueueTone(true);
            skipped = true;
        }
        // With the drone on, a skipped slot carries on so that its source position and amplitude
        // stay current; silent then keeps its samples from being queued.
        if (skipped && !droneEnabled)
            continue;
        const bool silent = skipped;

        StreamingAudioSource& source = *m_voiceSources[j];
        source.RecycleBuffers();
        if (worldState != nullptr)
        {
            glm::mat4 head = HeadTransform(*worldState, j);
            if (mirror && services.room != nullptr)
                GetUserSeatTransform(head, j, me, *services.room);
            glm::vec3 position(head[3]);
            if (services.worldTransform != nullptr)
            {
                const glm::vec3 listener = services.worldTransform->GetWorldHeadPosition();
                // A head within 0.1 of the listener is moved exactly onto it, since a tiny offset
                // would otherwise decide from which side the voice is heard.
                if (glm::distance(position, listener) < 0.1f)
                    position = listener;
            }
            source.SetPosition(position);
            source.SetDirection(-glm::vec3(head[2]));
        }
        if (audioBlock != nullptr)
        {
            AudioBuffer block;
            // Worked on as a copy, so ScrambleBuffer below changes the local samples and leaves
            // the shared world state as it was.
            std::memcpy(&block, audioBlock + size_t(j) * WS::AUDIO_RECORD_SIZE, sizeof(block));
            // The world state holds one block per slot, which may stay the same over several
            // frames; the time stamp keeps it from being queued twice.
            if (block.timestamp != m_lastBufferTimes[j])
            {
                if (j != 0)
                    ScrambleBuffer(block.buffer, BLOCK_BYTES, MultiplayerClient::VOICE_KEY);
                // A mean stored with the state is preferred; 0 counts as not given, and the level
                // is computed from the samples.
                const int32_t mean =
                    worldState->GetBlockValue<int32_t>(WS::StateBlock::USER_AUDIO_BUFFER_MEANS + 4u * uint32_t(j));
                m_userAmplitudes[j] = mean != 0 ? mean : Amplitude(block.buffer, BLOCK_SAMPLES);
                if (!silent)
                {
                    // Noted only for blocks that are played. A silent slot therefore measures its
                    // block again each frame, and a block still present when the silence ends is
                    // queued.
                    m_lastBufferTimes[j] = block.timestamp;
                    source.QueueBuffer(block.buffer, BLOCK_BYTES);
                    if (services.capture != nullptr)
                        services.capture->PushAudioBuffer(reinterpret_cast<const uint8_t*>(block.buffer), BLOCK_BYTES);
                }
            }
        }
        // Reached only by slots not skipped above, so without the drone your own arrival makes no
        // tone.
        if ((changed & bit) != 0 && (previous & bit) == 0)
        {
            // Just joined.
            PlaceAtHead(*m_toneSource, services, j);
            QueueTone(false);
        }
    }
}
