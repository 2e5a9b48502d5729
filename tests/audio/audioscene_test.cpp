/*
 * Drives the audio scene against a loopback output and file-backed microphones, so sound is
 * checked as numbers without audio hardware. A test fills a world state, narration or client,
 * hands pointers to them to the scene as services, calls Update, then renders frames from the
 * selector and measures peak, loudness or frequency. Update handles playback and capture alike, so
 * the microphone tests look at where a captured block went rather than at the rendered output. The
 * objects behind the services are declared before the scene and so outlive it. The last test feeds
 * damaged bytes to the WAV parser the file microphones rely on.
 */
#include <gtest/gtest.h>

#include <AL/al.h>

#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "audio/capture/audiocapture.h"
#include "audio/audiodeviceselector.h"
#include "audio/audiorecorder.h"
#include "audio/audioscene.h"
#include "audio/capture/wavfile.h"
#include "audiotesting.h"
#include "configsettings/configmanager.h"
#include "multiplayer/multiplayerclient.h"
#include "network/datagram.h"
#include "network/packet.h"
#include "narration/narrationplayer.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "testsupport.h"
#include "vrwidgets/dronecamera.h"

namespace
{

using WS = StateSync::WorldState;
constexpr int RATE = 12000;

// Without a capture argument the selector gets a WavFileCapture with no device added, so playback
// tests run with no microphone input.
std::shared_ptr<AudioDeviceSelector> Loopback(std::shared_ptr<Audio::IAudioCapture> capture = nullptr)
{
    if (capture == nullptr)
        capture = std::make_shared<Audio::WavFileCapture>();
    auto selector = std::make_shared<AudioDeviceSelector>(AudioDeviceSelector::Output::LOOPBACK, capture);
    EXPECT_TRUE(selector->IsLoopback());
    return selector;
}

// Interleaved stereo frames of the loopback output.
std::vector<int16_t> Render(AudioDeviceSelector& selector, int frames)
{
    // Two values per frame, left then right, hence the doubled size. The output advances by the
    // frames asked for, so a test decides how much playing time passes between two calls of
    // Update.
    std::vector<int16_t> stereo(size_t(frames) * 2);
    selector.RenderLoopback(stereo.data(), frames);
    return stereo;
}

// Looks at the left channel alone, at even indices. The range firstFrame to firstFrame + frames
// must lie inside the buffer, as nothing checks it. Widening to int before abs matters for -32768,
// whose magnitude does not fit in 16 bits.
int PeakAbs(const std::vector<int16_t>& stereo, int firstFrame, int frames)
{
    int peak = 0;
    for (int i = firstFrame; i < firstFrame + frames; ++i)
        peak = std::max(peak, std::abs(int(stereo[size_t(i) * 2])));
    return peak;
}

TEST(AudioSceneTest, TonesSweepAsTheirFormulaSays)
{
    struct Case
    {
        bool leaving;
        // Worked from the formula: joining at sample 600 gives 300 + 0.05 * 600 = 330 Hz, leaving
        // at 5400 gives 600 - 0.1 * 5400 = 60 Hz.
        int hertz[3]; // at samples 600, 3000 and 5400
        double lateToStart; // loudest of samples 4880..5119 over the loudest of 0..239
    };
    // Joining: 300 + 0.05 i Hz, amplitude 8192 + i; leaving: 600 - 0.1 i Hz, 8192 - i.
    // The envelope at the loud end of each window: 8192 + i joining, 8192 - i leaving.
    const Case cases[] = {{false, {330, 450, 570}, 13312.0 / 8432.0}, {true, {540, 300, 60}, 3312.0 / 8192.0}};
    for (const Case& c : cases)
    {
        auto selector = Loopback();
        AudioScene scene(AudioScene::Services{}, selector);
        scene.QueueTone(c.leaving);
        const std::vector<int16_t> out = Render(*selector, AudioScene::TONE_SAMPLES);
        // Centres of 512-sample windows, so the first covers samples 344 to 855. The pitch moves
        // about 26 Hz (joining) or 51 Hz (leaving) within a window, and the strongest frequency
        // lands near the middle value, hence the 15 Hz tolerance.
        const int centres[3] = {600, 3000, 5400};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(AudioTest::DominantFrequency(&out[size_t(centres[k] - 256) * 2], 512, 2, RATE, 20, 1000),
                        c.hertz[k], 15)
                << (c.leaving ? "leaving" : "joining") << " at " << centres[k];
        // The mixer's filters colour the loudness; the samples themselves carry the envelope.
        int16_t samples[AudioScene::TONE_SAMPLES];
        // The ratio comes from the generated samples, not from the render. Joining, the loud ends
        // are 8192 + 5120 = 13312 and 8192 + 240 = 8432; leaving, they are 8192 - 4880 = 3312 and
        // 8192. Taking the peak over 240 samples lets the wave come close to its envelope.
        AudioScene::MakeTone(c.leaving, samples);
        int start = 0, late = 0;
        for (int i = 0; i < 240; ++i)
            start = std::max(start, std::abs(int(samples[i]))), late = std::max(late, std::abs(int(samples[4880 + i])));
        EXPECT_NEAR(double(late) / start, c.lateToStart, 0.02);
    }
}

// Nine tones are queued with no Update or render between them, so none has played when the ninth
// arrives. The eighth tone's stretch must be loud and the two tone lengths after it silent, which
// shows that the ninth was dropped and not merely delayed.
TEST(AudioSceneTest, AToneFindingEightQueuedIsDropped)
{
    auto selector = Loopback();
    AudioScene scene(AudioScene::Services{}, selector);
    for (int i = 0; i < 9; ++i)
        scene.QueueTone(false);
    const std::vector<int16_t> out = Render(*selector, 10 * AudioScene::TONE_SAMPLES);
    EXPECT_GT(PeakAbs(out, 7 * AudioScene::TONE_SAMPLES + 1000, 4000), 1000);
    // The 100 frames left out at both ends keep the eighth tone's fading tail out of the silence
    // check; a peak of 2 allows for rounding in the mixer.
    EXPECT_LE(PeakAbs(out, 8 * AudioScene::TONE_SAMPLES + 100, 2 * AudioScene::TONE_SAMPLES - 200), 2);
}

// A narration playing back: slot 0, the recorded presenter, is heard.
struct VoiceRig
{
    // The services point at this object's own members, so a copied rig would still refer to the
    // original's world and narration.
    VoiceRig()
    {
        world.Reset();
        narration.SetState(NarrationPlayer::STATE_PLAYING);
        services.worldState = &world;
        services.narration = &narration;
    }
    // Writes one block of a 440 Hz sine as raw bytes into the slot's audio record, and the
    // speaker's head as a matrix into the slot's 64-byte transform. Callers pass a later time for
    // a new block; an unchanged time stands for the same block seen again.
    void PutVoice(int slot, double time, const glm::vec3& head, int16_t level)
    {
        AudioScene::AudioBuffer block{};
        for (int i = 0; i < AudioScene::BLOCK_SAMPLES; ++i)
            block.buffer[i] = int16_t(level * std::sin(2.0 * 3.14159265358979 * 440.0 * i / RATE));
        block.timestamp = time;
        std::memcpy(world.GetAudioBlock() + size_t(slot) * WS::AUDIO_RECORD_SIZE, &block, sizeof(block));
        world.SetBlockValue(WS::StateBlock::HEAD_TRANSFORMS + 64u * uint32_t(slot), glm::translate(glm::mat4(1.0f), head));
    }
    WS world;
    NarrationPlayer narration;
    AudioScene::Services services;
};

TEST(AudioSceneTest, VoicesPlayOnceAtTheirSpeakersPlace)
{
    VoiceRig rig;
    auto selector = Loopback();
    AudioScene scene(rig.services, selector);
    struct Case
    {
        const char* name;
        glm::vec3 head;
        bool rightLouder;
    };
    const Case cases[] = {{"right of the listener", {3, 0, 0}, true}, {"left of the listener", {-3, 0, 0}, false}};
    double time = 1.0;
    for (const Case& c : cases)
    {
        rig.PutVoice(0, time, c.head, 8000);
        time += 1.0;
        scene.Update(0.1f);
        scene.Update(0.1f); // the same block again: not queued twice
        // Two block lengths are rendered although one block was put in: the second length must be
        // silent, and would carry sound if the repeated Update had queued the block again.
        const std::vector<int16_t> out = Render(*selector, 2 * AudioScene::BLOCK_SAMPLES);
        const double left = AudioTest::Rms(&out[0], AudioScene::BLOCK_SAMPLES, 2);
        const double right = AudioTest::Rms(&out[1], AudioScene::BLOCK_SAMPLES, 2);
        EXPECT_GT(c.rightLouder ? right : left, 2.0 * (c.rightLouder ? left : right)) << c.name;
        EXPECT_LE(PeakAbs(out, AudioScene::BLOCK_SAMPLES + 50, AudioScene::BLOCK_SAMPLES - 50), 2) << c.name;
        // The mean absolute value of a sine is 2/pi of its peak: 8000 * 2 / 3.14159 is about 5093.
        // The tolerance covers the last, incomplete cycle, since 1354 samples hold about 49.65
        // periods.
        EXPECT_NEAR(scene.GetUserAmplitude(0), 8000 * 2 / 3.14159, 60) << c.name;
    }
    // An amplitude given by the sender wins over the block's own.
    rig.world.SetBlockValue<int32_t>(WS::StateBlock::USER_AUDIO_BUFFER_MEANS, 1234);
    rig.PutVoice(0, time, {1, 0, 0}, 8000);
    scene.Update(0.1f);
    EXPECT_EQ(scene.GetUserAmplitude(0), 1234);
    // Slots from outside are checked.
    scene.SetUserGain(32, 2.0f);
    // Setting a gain outside the slots must do nothing, and the getters below answer 0 for such
    // slots.
    scene.SetUserGain(-1, 2.0f);
    EXPECT_EQ(scene.GetUserAmplitude(40), 0);
    EXPECT_EQ(scene.GetUserGain(-3), 0.0f);
    scene.SetUserGain(0, 0.5f);
    EXPECT_FLOAT_EQ(scene.GetUserGain(0), 0.5f);
}

TEST(AudioSceneTest, AVoiceWithinTenCentimetresOfTheListenerIsNotPanned)
{
    // The listener's head 2 m along x in the scene; a voice that close would otherwise swing
    // from ear to ear with every small move of either head.
    VoiceRig rig;
    SB::VRWorldTransform worldTransform;
    worldTransform.SetPosition({2, 0, 0});
    rig.services.worldTransform = &worldTransform;
    auto selector = Loopback();
    AudioScene scene(rig.services, selector);
    // The listener has to stand at the same head position the world transform reports, otherwise
    // the distances in the cases would not be measured from the listener.
    scene.SetListenerPosition(worldTransform.GetWorldHeadPosition());
    struct Case
    {
        const char* name;
        glm::vec3 head;
        bool centred;
    };
    // With the listener at x = 2, the heads are 0.05, 0.09 and 0.3 m away. The first two lie
    // inside the ten centimetres, one on either side; the third lies outside and must be panned to
    // the right.
    const Case cases[] = {{"5 cm to the right", {2.05f, 0, 0}, true},
                          {"9 cm to the left", {1.91f, 0, 0}, true},
                          {"30 cm to the right", {2.3f, 0, 0}, false}};
    double time = 1.0;
    for (const Case& c : cases)
    {
        rig.PutVoice(0, time, c.head, 8000);
        time += 1.0;
        scene.Update(0.1f);
        const std::vector<int16_t> out = Render(*selector, 2 * AudioScene::BLOCK_SAMPLES);
        const double left = AudioTest::Rms(&out[0], AudioScene::BLOCK_SAMPLES, 2);
        const double right = AudioTest::Rms(&out[1], AudioScene::BLOCK_SAMPLES, 2);
        // Stops at a silent render, where the ratio below would divide zero by zero.
        ASSERT_GT(left + right, 100.0) << c.name;
        if (c.centred)
            EXPECT_NEAR(left / right, 1.0, 0.05) << c.name;
        else
            EXPECT_GT(right, 2.0 * left) << c.name;
    }
}

TEST(AudioSceneTest, SpatialOffRemovesDistanceAttenuation)
{
    for (const bool spatial : {true, false})
    {
        VoiceRig rig;
        auto selector = Loopback();
        AudioScene scene(rig.services, selector);
        scene.SetUseSpatialAudio(spatial);
        double rms[2] = {};
        const float distances[2] = {1.0f, 8.0f};
        for (int k = 0; k < 2; ++k)
        {
            // Straight ahead along -z both ears hear the same, so one channel is enough to compare
            // loudness. The time differs for the two distances so that the second block counts as
            // new.
            rig.PutVoice(0, 1.0 + k, {0, 0, -distances[k]}, 8000);
            scene.Update(0.1f);
            const std::vector<int16_t> out = Render(*selector, AudioScene::BLOCK_SAMPLES);
            // Index 200 is the left sample of frame 100, because the data is interleaved. With
            // 1154 samples at stride 2 the measurement covers frames 100 to 1253, leaving out 100
            // frames at both ends.
            rms[k] = AudioTest::Rms(&out[200], AudioScene::BLOCK_SAMPLES - 200, 2);
        }
        // Inverse distance from 1 m: 8 m away is an eighth as loud.
        EXPECT_NEAR(rms[1] / rms[0], spatial ? 1.0 / 8.0 : 1.0, 0.03) << "spatial " << spatial;
    }
}

TEST(AudioSceneTest, ListenerOrientationIsZeroWithoutSpatialAudio)
{
    auto selector = Loopback();
    AudioScene scene(AudioScene::Services{}, selector);
    for (const bool spatial : {true, false})
    {
        // The scene is built once before the loop, so the setting has to act on a scene that
        // already exists.
        ConfigManager::SetBoolVariable("useSpatialAudio", spatial);
        scene.SetListenerOrientation({0, 1, 0}, {0, 0, 1});
        // Filled with 9 so that a value OpenAL did not write cannot pass for an expected 0. The
        // six floats are the forward vector followed by the up vector.
        float values[6] = {9, 9, 9, 9, 9, 9};
        alGetListenerfv(AL_ORIENTATION, values);
        const float expected[6] = {0, spatial ? 1.0f : 0.0f, 0, 0, 0, spatial ? 1.0f : 0.0f};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(values[i], expected[i]) << "spatial " << spatial << " value " << i;
    }
}

// A client in a room whose occupied slots come in the header of a room's datagram.
struct RoomClient : MultiplayerClient
{
    explicit RoomClient(WS* world) : MultiplayerClient(world)
    {
        Pause();
        Unpause();
    }
    // Sends the slot mask through the client's own packet handling instead of setting it directly.
    // The position of the returned handle after the header is written gives the packet's length.
    void SeeSlots(uint32_t slots)
    {
        uint8_t bytes[64] = {};
        Network::UDPPacketHeader header;
        header.type = Network::ServerInfoReply;
        header.clientSlots = slots;
        SB::FileHandle body = Network::ConstructPacketBody(bytes, sizeof(bytes), header);
        ProcessUDPPacket(Network::Packet(bytes, uint16_t(body.Tell())));
    }
};

TEST(AudioSceneTest, TonesGreetUsersWhoJoinAndSeeOffThoseWhoLeave)
{
    WS world;
    world.Reset();
    RoomClient client(&world);
    AudioScene::Services services;
    services.client = &client;
    services.worldState = &world;
    auto selector = Loopback();
    AudioScene scene(services, selector);
    struct Step
    {
        const char* name;
        uint32_t slots;
        int tones;    // half-second tones heard after the frame
        int hertz;    // of the first tone's first 512 samples: 313 joining, 574 leaving
    };
    // The steps build on one another, since tones come from the difference to the previous mask:
    // 0110 to 1110 adds slot 3, 1110 to 1010 drops slot 2, and 1010 to 111010 adds slots 4 and 5.
    // Reordering them changes the expected tones.
    const Step steps[] = {
        {"users present at the first frame", 0b0110, 0, 0},
        {"one joins", 0b1110, 1, 313},
        {"one leaves", 0b1010, 1, 574},
        {"two join in one frame", 0b111010, 2, 313},
    };
    for (const Step& step : steps)
    {
        client.SeeSlots(step.slots);
        ASSERT_EQ(client.GetClientSlots(), step.slots);
        scene.Update(0.02f);
        // Three tone lengths are rendered whatever the step expects, so a surplus tone shows up
        // and the queue has played out before the next step. The pitches expected are those at
        // sample 256: 300 + 12.8 and 600 - 25.6 Hz.
        const std::vector<int16_t> out = Render(*selector, 3 * AudioScene::TONE_SAMPLES);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(PeakAbs(out, k * AudioScene::TONE_SAMPLES + 500, 5000) > 1000, k < step.tones)
                << step.name << ", tone " << k;
        if (step.tones > 0)
        {
            EXPECT_NEAR(AudioTest::DominantFrequency(&out[0], 512, 2, RATE, 20, 1000), step.hertz, 15) << step.name;
        }
        scene.Update(0.02f); // the played tone buffers come back
    }
}

class MicrophoneTest : public ::testing::Test
{
protected:
    // The file name is fixed, so a further call in the same test overwrites the previous
    // recording.
    std::shared_ptr<Audio::WavFileCapture> Microphone(const std::vector<int16_t>& samples)
    {
        auto capture = std::make_shared<Audio::WavFileCapture>();
        AudioTest::WriteWav(m_dir / "mic.wav", samples, RATE);
        capture->AddDevice("Desk microphone", m_dir / "mic.wav");
        return capture;
    }
    LvTest::TempDir m_dir;
};

TEST_F(MicrophoneTest, ABlockIsReadOnlyWhenMoreThanOneWaits)
{
    struct Case
    {
        int waiting;
        int16_t value;
        bool read;
        int amplitude;
    };
    // 1354 waiting samples are exactly one block and stay put; 1355 are read and leave 1. Constant
    // samples make the expected amplitude simply their absolute value, and -32768 checks that it
    // is worked out in more than 16 bits. The zero case shows that a silent block is still
    // consumed.
    const Case cases[] = {{1354, -32768, false, 0}, {1355, -32768, true, 32768}, {1355, 0, true, 0}, {2000, -7, true, 7}};
    for (const Case& c : cases)
    {
        auto selector = Loopback(Microphone(std::vector<int16_t>(size_t(c.waiting), c.value)));
        ASSERT_TRUE(selector->HasInputDevice());
        AudioScene scene(AudioScene::Services{}, selector);
        scene.Update(0.25f);
        EXPECT_EQ(scene.GetCaptureAmplitude(), c.amplitude) << c.waiting;
        EXPECT_EQ(selector->GetCapture().Available(), c.read ? c.waiting - 1354 : c.waiting) << c.waiting;
        // The stamp is the scene's running time after one Update of 0.25 s. That step is exact in
        // binary, so equality can be tested.
        EXPECT_EQ(scene.GetCaptureBuffer().timestamp, c.read ? 0.25 : 0.0) << c.waiting;
    }
}

TEST_F(MicrophoneTest, BlocksGoWhereTheStateOfTheSessionSends)
{
    struct Case
    {
        const char* name;
        int clientState; // 0 not connected, 2 connected (paused and resumed)
        int narrationState;
        bool redubbing;
        bool drone;
        bool recording;
        bool toClient;
        bool toNarration;
    };
    // Being connected outranks re-dubbing: the last case goes to the client although the narration
    // is playing and re-dubbing. A narration that records, or the studio camera, sends blocks to
    // the client even without a connection.
    const Case cases[] = {
        {"idle", 0, NarrationPlayer::STATE_IDLE, false, false, false, false, false},
        {"connected", 2, NarrationPlayer::STATE_IDLE, false, false, false, true, false},
        {"narration records", 0, NarrationPlayer::STATE_RECORDING, false, false, true, true, false},
        {"studio camera on", 0, NarrationPlayer::STATE_IDLE, false, true, false, true, false},
        {"re-dubbing a playback", 0, NarrationPlayer::STATE_PLAYING, true, false, true, false, true},
        {"playback, no re-dub", 0, NarrationPlayer::STATE_PAUSED, false, false, false, false, false},
        {"connected while re-dubbing", 2, NarrationPlayer::STATE_PLAYING, true, false, false, true, false},
    };
    for (const Case& c : cases)
    {
        WS world;
        world.Reset();
        MultiplayerClient client(&world);
        if (c.clientState == 2)
        {
            client.Pause();
            client.Unpause();
        }
        NarrationPlayer narration;
        narration.SetState(c.narrationState);
        narration.SetIsRedubbingAudio(c.redubbing);
        DroneCamera drone;
        drone.SetDroneEnabled(c.drone);
        AudioRecorder recorder;
        if (c.recording)
        {
            ASSERT_TRUE(recorder.StartRecording());
        }
        AudioScene::Services services;
        services.client = &client;
        services.worldState = &world;
        services.narration = &narration;
        services.droneCamera = &drone;
        services.recorder = &recorder;
        std::vector<int16_t> samples(3000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(i % 200);
        AudioScene scene(services, Loopback(Microphone(samples)));
        // Taken after the client was paused and resumed, so anything those calls queued is not
        // mistaken for audio.
        const std::string pendingBefore = client.GetPendingUpdate();
        scene.Update(0.5f);

        double stored = 0.0;
        std::memcpy(&stored, world.GetAudioBlock() + WS::AUDIO_TIME_OFFSET, 8);
        // A block counts as delivered either when slot 0's audio record carries the time 0.5 or
        // when the client's pending update has grown.
        const bool reachedClient = stored == 0.5 || client.GetPendingUpdate().size() > pendingBefore.size();
        EXPECT_EQ(reachedClient, c.toClient) << c.name;
        EXPECT_EQ(narration.GetAudioBlockTime() == 0.5, c.toNarration) << c.name;
        if (c.recording)
        {
            recorder.StopRecording();
            // One block: 1354 samples come back from the decoder.
            const std::string decoded = AudioTest::RunOutput("ffmpeg -v error -i '" + recorder.GetCurrentFileName() +
                                                             "' -f s16le -ac 1 -");
            // Two bytes make one sample. 3000 samples were waiting, so a count near 1354 also
            // shows that one Update passes on a single block even when more than another block
            // remains.
            EXPECT_NEAR(double(decoded.size() / 2), 1354.0, 20.0) << c.name;
        }
    }
}

TEST_F(MicrophoneTest, UnpluggingTheMicrophoneFallsBackToTheDefault)
{
    // The two devices hold different constant levels, 100 and 300, so the amplitude tells which
    // one was read.
    auto capture = Microphone(std::vector<int16_t>(5000, 100));
    AudioTest::WriteWav(m_dir / "usb.wav", std::vector<int16_t>(5000, 300), RATE);
    capture->AddDevice("USB headset", m_dir / "usb.wav");
    auto selector = Loopback(capture);
    EXPECT_EQ(selector->GetAvailableInputDeviceNames(), (std::vector<std::string>{"Desk microphone", "USB headset"}));
    EXPECT_EQ(selector->GetCurrentInputDeviceName(), "Desk microphone");
    AudioScene scene(AudioScene::Services{}, selector);
    ASSERT_TRUE(selector->SetInputDevice("USB headset"));
    scene.Update(0.1f);
    EXPECT_EQ(scene.GetCaptureAmplitude(), 300);

    capture->Unplug("USB headset");
    // A single Update both notices the loss and reads a block from the default device, as the two
    // checks below require.
    scene.Update(0.1f);
    EXPECT_EQ(selector->GetCurrentInputDeviceName(), "Desk microphone");
    EXPECT_EQ(scene.GetCaptureAmplitude(), 100);

    // A device that is not there leaves no microphone, and the amplitude reads 0.
    EXPECT_FALSE(selector->SetInputDevice("USB headset"));
    EXPECT_EQ(selector->GetCurrentInputDevice(), nullptr);
    scene.Update(0.1f);
    EXPECT_EQ(scene.GetCaptureAmplitude(), 0);
}

TEST(WavFileTest, DamagedFilesAreRefused)
{
    // The initial size is that of the file written below: a 44-byte header and four 16-bit
    // samples.
    std::vector<uint8_t> good(44 + 8, 0);
    {
        LvTest::TempDir dir;
        AudioTest::WriteWav(dir / "a.wav", {1, 2, 3, 4}, 16000);
        const std::string bytes = LvTest::ReadWholeFile(dir / "a.wav");
        good.assign(bytes.begin(), bytes.end());
    }
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        size_t samples;
    };
    std::vector<uint8_t> claimsMore = good;
    // Byte 40 is the low byte of the little-endian data length, so 8 becomes 255. Byte 34, changed
    // below, begins the bits-per-sample field, and a cut at 30 ends inside the format chunk, which
    // runs to byte 35.
    claimsMore[40] = 0xFF; // the data chunk claims 255 bytes, 8 are there
    std::vector<uint8_t> eightBit = good;
    eightBit[34] = 8;
    const Case cases[] = {
        {"whole", good, true, 4},
        {"data cut to what is there", claimsMore, true, 4},
        {"cut inside the format", std::vector<uint8_t>(good.begin(), good.begin() + 30), false, 0},
        {"8-bit samples", eightBit, false, 0},
        {"not RIFF", std::vector<uint8_t>(20, 'x'), false, 0},
    };
    for (const Case& c : cases)
    {
        Audio::WavData data;
        std::string error;
        EXPECT_EQ(Audio::ParseWav(c.bytes.data(), c.bytes.size(), data, error), c.ok) << c.name << ": " << error;
        // A refused file must also leave no samples behind, so the expected count is 0 in those
        // cases.
        EXPECT_EQ(data.samples.size(), c.samples) << c.name;
    }
}

} // namespace
