#pragma once
// AudioScene is the engine's sound: once per frame it reads at most one microphone block and
// routes it (to the session client while connected, a narration records or the studio camera
// is on; otherwise to the narration player while it re-dubs; and to the MP3 recorder while a
// take runs), plays the voices of up to 32 users as positioned sources around the listener,
// and plays the join and leave tones. It owns the AudioDeviceSelector.
//
// Sound moves in AudioBuffer blocks: 1354 16-bit mono samples at 12000 Hz, stamped with the
// audio clock (the sum of the frame times given to Update). The amplitude of a block is the
// mean absolute sample value (integer division).
//
// Neighbours (session client, world state, narration player, studio camera, recorder, capture
// manager, room, world transform) are taken from the Core at every Update, because the Core
// builds several of them after the scene; any of them may be absent. Tests hand them over
// directly with a selector of their own (a loopback output, a WAV microphone).
//
// User slots passed to SetUserGain, GetUserGain and GetUserAmplitude outside 0..31 are
// ignored (the getters answer 0).
//
// Thread safety: none; engine thread.

#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>

class AudioDeviceSelector;
class AudioRecorder;
class CaptureManager;
class Core;
class DroneCamera;
class MultiplayerClient;
class NarrationPlayer;
class RoomManager;
class StreamingAudioSource;

namespace SB
{
class VRWorldTransform;
}
namespace StateSync
{
class WorldState;
}

class AudioScene
{
public:
    static constexpr int USER_SLOTS = 32;
    static constexpr int BLOCK_SAMPLES = 1354;
    static constexpr int BLOCK_BYTES = 2708;
    static constexpr int TONE_SAMPLES = 6000;

    // One block of voice; the layout of the world state's per-user voice record.
    struct AudioBuffer
    {
        int16_t buffer[BLOCK_SAMPLES];
        uint8_t reserved[4];
        double timestamp;
    };
    static_assert(sizeof(AudioBuffer) == 2720);

    // The neighbours the scene works with; any may be null.
    struct Services
    {
        MultiplayerClient* client = nullptr;
        StateSync::WorldState* worldState = nullptr;
        NarrationPlayer* narration = nullptr;
        DroneCamera* droneCamera = nullptr;
        AudioRecorder* recorder = nullptr;
        CaptureManager* capture = nullptr;
        RoomManager* room = nullptr;
        SB::VRWorldTransform* worldTransform = nullptr;
    };

    // The Core's scene: the default devices; neighbours from the Core's getters.
    explicit AudioScene(Core* core);
    // A scene on the given selector with fixed neighbours.
    AudioScene(const Services& services, std::shared_ptr<AudioDeviceSelector> selector);
    ~AudioScene();
    AudioScene(const AudioScene&) = delete;
    AudioScene& operator=(const AudioScene&) = delete;

    // One frame: the clock, the microphone block, the tones' buffers, the voices.
    void Update(float dt);
    void SetListenerPosition(const glm::vec3& position);
    // (forward, up) while "useSpatialAudio" is on, all zeros otherwise.
    void SetListenerOrientation(const glm::vec3& forward, const glm::vec3& up);
    // Distance attenuation on or off for every voice and the tone source.
    void SetUseSpatialAudio(bool spatial);
    void SetUserGain(int slot, float gain);
    float GetUserGain(int slot) const;
    int32_t GetUserAmplitude(int slot) const;
    int32_t GetCaptureAmplitude() const { return m_captureAmplitude; }
    // Half a second of the rising joining tone, or of the falling leaving tone.
    void QueueTone(bool leaving);
    AudioDeviceSelector* GetDeviceSelector() const { return m_deviceSelector.get(); }

    // The audio clock, and the last microphone block read.
    double GetTime() const { return m_time; }
    const AudioBuffer& GetCaptureBuffer() const { return m_captureBuffer; }

    // The mean absolute value of the samples (integer division); 0 for none.
    static int32_t Amplitude(const int16_t* samples, int count);
    // The samples of the joining (leaving false) or leaving tone.
    static void MakeTone(bool leaving, int16_t* samples);

private:
    Services CurrentServices() const;
    void CreateSources();
    void ReadMicrophone(const Services& services, bool playbackActive);
    void PlayVoices(const Services& services, bool playbackActive);
    void PlaceAtHead(StreamingAudioSource& source, const Services& services, int slot);

    Core* m_core = nullptr;
    double m_time = 0.0;
    std::shared_ptr<AudioDeviceSelector> m_deviceSelector;
    AudioBuffer m_captureBuffer{};
    std::unique_ptr<StreamingAudioSource> m_voiceSources[USER_SLOTS];
    std::unique_ptr<StreamingAudioSource> m_toneSource;
    int32_t m_userAmplitudes[USER_SLOTS] = {};
    double m_lastBufferTimes[USER_SLOTS] = {};
    int32_t m_captureAmplitude = 0;
    uint32_t m_previousClientSlots = 0;
    Services m_services;
};
