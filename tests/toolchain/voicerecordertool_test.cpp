// The voice recorder tool in a real engine, driven as a user would: the radial menu's up
// section and the panel's buttons on either hand, the microphone read from a WAV file through
// the audio scene, the notes checked with ffprobe and ffmpeg, the panels' lists, the level
// meter and the recording light as the geometry renderer received them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../audio/audiotesting.h"
#include "audio/audiodeviceselector.h"
#include "audio/audiorecorder.h"
#include "audio/capture/audiocapture.h"
#include "collabtooltesting.h"
#include "geometryrenderer/geometryrenderer.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "toolchain/components/voicerecordertool/voicerecordertoollogic.h"
#include "toolchain/components/voicerecordertool/voicerecordertoolmenuhandler.h"

namespace
{

namespace fs = std::filesystem;
constexpr int UP = RadialMenuComponent::SECTION_UP;
// The cast keeps the division out of integers. Multiplied by a frame count it gives the expected
// length of a note, since the recorder takes one block per frame.
constexpr double BLOCK_SECONDS = double(AudioScene::BLOCK_SAMPLES) / AudioRecorder::SAMPLE_RATE;

// Both hands hold the recorder tool in each test, while the recorder itself is shared through the
// core. That is why one hand can stop what the other started. Tests that need sound call UseTone
// first.
class VoiceRecorderToolTest : public LvTest::CollabToolTest
{
protected:
    void SetUp() override
    {
        CollabToolTest::SetUp();
        Select(true, "VoiceRecorderTool");
        Select(false, "VoiceRecorderTool");
    }
    // A 440 Hz tone of the amplitude at 12000 Hz, 30 s long, as the microphone.
    void UseTone(int amplitude)
    {
        // The buffer is sized by SAMPLE_RATE while the sine below divides by a literal 12000, so
        // the tone is 440 Hz only as long as the two agree. Decode and the frequency check rely on
        // the same rate.
        std::vector<int16_t> samples(30 * AudioRecorder::SAMPLE_RATE);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * 440.0 * double(i) / 12000.0)));
        const fs::path wav = m_root.Path() / "tone.wav";
        AudioTest::WriteWav(wav, samples, AudioRecorder::SAMPLE_RATE);
        m_microphone = std::make_shared<Audio::WavFileCapture>();
        m_microphone->AddDevice("tone", wav);
        ASSERT_TRUE(m_core->GetAudioScene()->GetDeviceSelector()->SetCaptureBackend(m_microphone));
    }
    AudioRecorder& Recorder() { return *m_core->GetAudioRecorder(); }
    // The labels of the rows of the hand's panel list, and the list's content length.
    std::vector<std::string> Rows(bool right, float* length = nullptr)
    {
        // Reads the list as the panel built it, not the recorder's own names, so a frame has to
        // pass after a note ends before the new row can be expected here.
        std::vector<std::string> rows;
        SB::GUIElement* panel = Component<VoiceRecorderToolMenuHandler>(right)->m_menu;
        auto* scroll = dynamic_cast<SB::ScrollWindow*>(panel->FindChild("recordings_scrollwindow"));
        for (SB::GUIElement* row : scroll->GetChildren())
        {
            auto* label = dynamic_cast<SB::Label*>(row->FindChild("ButtonLabel"));
            // A row without a label still yields an entry, so the row count stays right and a
            // comparison with the file names fails visibly.
            rows.push_back(label != nullptr ? label->m_text : "?");
            EXPECT_EQ(row->FindChild("ButtonIconOpen"), nullptr);
            EXPECT_EQ(row->FindChild("ButtonIconClosed"), nullptr);
        }
        if (length != nullptr)
            *length = scroll->GetInternalLength();
        return rows;
    }
    std::string StatusText(bool right)
    {
        SB::GUIElement* panel = Component<VoiceRecorderToolMenuHandler>(right)->m_menu;
        return dynamic_cast<SB::Label*>(panel->FindChild("state_description"))->m_text;
    }
    fs::path Note(const std::string& name) const
    {
        // The recorder's folder is empty until a first note has been started, so the path is only
        // meaningful after that.
        return fs::path(m_core->GetAudioRecorder()->GetRecordingFolder()) / name;
    }

    std::shared_ptr<Audio::WavFileCapture> m_microphone;
};

// ffprobe's duration: the samples rounded up to whole MP3 frames (576 samples at 12000 Hz)
// plus the encoder's start delay.
double Duration(const fs::path& mp3)
{
    // If ffprobe prints nothing, atof gives 0 and the caller's lower bound fails. The quotes keep
    // a path with spaces in one piece.
    return std::atof(AudioTest::RunOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                          mp3.string() + "'")
                         .c_str());
}

// Decodes to headerless mono 16-bit little-endian samples at 12000 Hz, so two bytes make one
// sample and the vector's size is the note's length. No output from ffmpeg gives an empty vector,
// which the callers' size checks catch.
std::vector<int16_t> Decode(const fs::path& mp3)
{
    const std::string bytes =
        AudioTest::RunOutput("ffmpeg -v error -i '" + mp3.string() + "' -f s16le -ac 1 -ar 12000 -");
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

TEST_F(VoiceRecorderToolTest, ANoteStartedOnOneHandAndStoppedOnTheOtherHoldsTheMicrophoneAndIsListedInBoth)
{
    UseTone(8000);
    EXPECT_TRUE(Rows(true).empty()) << "no folder before the first note";
    EXPECT_EQ(StatusText(true), VoiceRecorderToolMenuHandler::s_idleText);
    EXPECT_EQ(Radial(true).GetButtonLabel(UP), "Record");
    EXPECT_EQ(Radial(false).GetButtonLabel(RadialMenuComponent::SECTION_CENTER), "Cancel");

    ASSERT_TRUE(ChooseSection(true, UP));
    ASSERT_EQ(Recorder().GetState(), AudioRecorder::STATE_RECORDING);
    const int recordedFrames = 20;
    Frames(recordedFrames);
    EXPECT_EQ(Radial(true).GetButtonLabel(UP), "Stop");
    EXPECT_EQ(Radial(false).GetButtonLabel(UP), "Stop") << "the other hand's tool sees the same recorder";
    EXPECT_EQ(StatusText(false), VoiceRecorderToolMenuHandler::s_recordingText);

    PanelAction(false, "recording_stop");
    EXPECT_EQ(Recorder().GetState(), AudioRecorder::STATE_IDLE);
    // The recorder is idle as soon as the stop is handled, but labels, status text and lists are
    // refreshed by the tools' update, so they need this frame.
    Frames(1);
    EXPECT_EQ(Radial(true).GetButtonLabel(UP), "Record");
    EXPECT_EQ(StatusText(false), VoiceRecorderToolMenuHandler::s_idleText);

    const std::vector<std::string> names = Recorder().GetRecordingFileNames();
    ASSERT_EQ(names.size(), 1u);
    float rightLength = 0.0f, leftLength = 0.0f;
    EXPECT_EQ(Rows(true, &rightLength), names);
    EXPECT_EQ(Rows(false, &leftLength), names);
    // The content length is 85 per row less 30 once: 55 for one row, 140 for two.
    EXPECT_FLOAT_EQ(rightLength, 85.0f - 30.0f);
    EXPECT_FLOAT_EQ(leftLength, 85.0f - 30.0f);
    EXPECT_EQ(Recorder().GetAreListsDirty(), std::make_pair(false, false)) << "each panel took its own flag";

    // One microphone block per frame went into the note.
    const fs::path note = Note(names[0]);
    EXPECT_EQ(note.extension(), ".mp3");
    EXPECT_GE(Duration(note), recordedFrames * BLOCK_SECONDS);
    // The slack covers the rounding up to a whole MP3 frame, at most 576 / 12000 = 0.048 s, and
    // the encoder's delay.
    EXPECT_LT(Duration(note), recordedFrames * BLOCK_SECONDS + 0.2);
    const std::vector<int16_t> sound = Decode(note);
    // Tighter than the duration check: 40 samples are about 3 ms, far less than one MP3 frame, so
    // the decoded sound must come without the encoder's padding.
    EXPECT_NEAR(double(sound.size()), recordedFrames * double(AudioScene::BLOCK_SAMPLES), 40.0);
    // The frequency check reads 4000 samples from offset 2000, so fewer than 6000 would run past
    // the end.
    ASSERT_GT(sound.size(), 6000u);
    EXPECT_NEAR(AudioTest::DominantFrequency(sound.data() + 2000, 4000, 1, 12000, 200, 700), 440, 3);
}

TEST_F(VoiceRecorderToolTest, TwoNotesWithinOneSecondBothRemainAndAreListed)
{
    UseTone(3000);
    // The right hand makes the first note and the left hand the second.
    for (int note = 0; note < 2; ++note)
    {
        ASSERT_TRUE(ChooseSection(note == 0, UP));
        // These frames do two jobs: they put two blocks into the note and turn the section from
        // Record to Stop, so that the same choice now ends it.
        Frames(2);
        ASSERT_TRUE(ChooseSection(note == 0, UP)) << "the up section stops now";
        Frames(1);
    }
    const std::vector<std::string> names = Recorder().GetRecordingFileNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
    for (const std::string& name : names)
        EXPECT_NEAR(double(Decode(Note(name)).size()), 2.0 * AudioScene::BLOCK_SAMPLES, 40.0) << name;
    for (const bool right : {true, false})
    {
        float length = 0.0f;
        EXPECT_EQ(Rows(right, &length).size(), 2u);
        EXPECT_FLOAT_EQ(length, 2 * 85.0f - 30.0f);
    }
}

TEST_F(VoiceRecorderToolTest, ARecordReachingARunningNoteLeavesItRunning)
{
    UseTone(3000);
    // Both hands' up sections still say Record in this frame: the second choice comes late.
    ASSERT_TRUE(ChooseSection(true, UP));
    // Taken before any frame runs. A restart by the later choices would lose no sound yet, so the
    // unchanged name and the single file at the end are what rule it out.
    const std::string first = Recorder().GetCurrentFileName();
    ASSERT_TRUE(ChooseSection(false, UP));
    EXPECT_EQ(Recorder().GetCurrentFileName(), first);
    // The panel's record while recording changes nothing either.
    PanelAction(true, "recording_capture");
    EXPECT_EQ(Recorder().GetCurrentFileName(), first);
    Frames(6);
    PanelAction(true, "recording_stop");
    ASSERT_EQ(Recorder().GetRecordingFileNames().size(), 1u);
    EXPECT_NEAR(double(Decode(first).size()), 6.0 * AudioScene::BLOCK_SAMPLES, 40.0) << "the note was not cut short";
}

TEST_F(VoiceRecorderToolTest, StopFromThePanelWhileIdleRaisesTheAssertionOnly)
{
    // The radial section offers Record while idle, so the panel's button is the way to send a stop
    // in this state.
    PanelAction(true, "recording_stop");
    Frames(1);
    EXPECT_EQ(m_dialogs->CountAssertions("Cannot stop recording in current state."), 1u);
    // Together with the count by text above, a total of one shows that no other assertion was
    // raised.
    EXPECT_EQ(m_dialogs->AssertionCount(), 1u);
    EXPECT_EQ(Recorder().GetState(), AudioRecorder::STATE_IDLE);
    EXPECT_TRUE(Recorder().GetRecordingFolder().empty()) << "nothing was started or written";
    EXPECT_TRUE(Rows(true).empty());
    // The panel's record button starts a note.
    PanelAction(false, "recording_capture");
    EXPECT_EQ(Recorder().GetState(), AudioRecorder::STATE_RECORDING);
    PanelAction(false, "recording_stop");
}

// The meter's bars as drawn last: near colour (255, 128, 0) then far colour (100, 0, 200).
std::vector<float> LastBars(const GeometryRenderer& renderer)
{
    // A bar is a line of two consecutive vertices, so its length is the distance between them.
    // Writing the bound as i + 1 < size also keeps an empty list from wrapping the unsigned size.
    const std::vector<GeometryRenderer::Vertex>& v = renderer.GetVertices();
    std::vector<float> bars;
    for (size_t i = 0; i + 1 < v.size(); ++i)
        if (v[i].color[0] == 255 && v[i].color[1] == 128 && v[i].color[2] == 0 && v[i + 1].color[0] == 100 &&
            v[i + 1].color[2] == 200)
            bars.push_back(glm::length(v[i + 1].position - v[i].position));
    // The renderer's list holds vertices of both hands and of earlier frames. The last five bars
    // are one complete meter, in drawing order.
    if (bars.size() > 5)
        bars.erase(bars.begin(), bars.end() - 5);
    return bars;
}

// Red points of the recording light (green and blue 0, size 0.01).
size_t LightPoints(const GeometryRenderer& renderer)
{
    // The count runs over all vertices gathered so far, so callers compare it with an earlier
    // count instead of reading it as one frame's lights.
    size_t count = 0;
    for (const GeometryRenderer::Vertex& v : renderer.GetVertices())
        count += v.color[1] == 0 && v.color[2] == 0 && v.color[3] == 255 && v.size == 0.01f ? 1 : 0;
    return count;
}

TEST_F(VoiceRecorderToolTest, TheMeterFollowsTheLevelAndTheLightBlinksOnlyWhileRecording)
{
    GeometryRenderer& renderer = *m_core->GetGeometryRenderer();
    Frames(1);
    std::vector<float> bars = LastBars(renderer);
    ASSERT_EQ(bars.size(), 5u);
    for (const float bar : bars)
        EXPECT_NEAR(bar, 0.001f, 1e-4f) << "silence still draws the shortest bars";
    EXPECT_EQ(LightPoints(renderer), 0u);

    UseTone(8000);
    // No note is running here: the meter follows the microphone while the recorder is idle too.
    Frames(2);
    bars = LastBars(renderer);
    ASSERT_EQ(bars.size(), 5u);
    // The middle bars weigh most and stop at 0.1; the outer ones stay shorter, the first the
    // shortest.
    EXPECT_NEAR(bars[1], 0.1f, 1e-5f);
    EXPECT_NEAR(bars[2], 0.1f, 1e-5f);
    EXPECT_NEAR(bars[3], 0.1f, 1e-5f);
    // The weights are not symmetric, so the two outer bars differ. Even the shortest is over ten
    // times the 0.001 drawn for silence.
    EXPECT_LT(bars[0], bars[4]);
    EXPECT_GT(bars[0], 0.01f);
    EXPECT_LT(bars[4], 0.1f);

    ASSERT_TRUE(ChooseSection(true, UP));
    // Counted after the start but before a frame has drawn the light. Three frames on two hands
    // then add 3 * 2 = 6 points.
    const size_t before = LightPoints(renderer);
    Frames(3);
    EXPECT_EQ(LightPoints(renderer), before + 6) << "one light point a frame on each hand";
    auto& logic = *Component<VoiceRecorderToolLogic>(true);
    const float clock = logic.GetBlinkClock();
    // The clock starts at 0 and advances 0.2 per frame while recording, giving 0.6 after three
    // frames.
    EXPECT_NEAR(clock, 3 * 2 * 0.1f, 1e-5f);
    ASSERT_TRUE(ChooseSection(true, UP));
    // Four more frames would have added 0.8 if the clock still ran. It stays at 0.6, neither
    // advanced nor set back to zero by the stop.
    Frames(4);
    EXPECT_FLOAT_EQ(logic.GetBlinkClock(), clock) << "the clock keeps its value between notes";
}

} // namespace
