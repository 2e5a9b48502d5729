#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "audio/audiorecorder.h"
#include "audio/audioscene.h"
#include "audio/capture/wavfile.h"
#include "audiotesting.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "testsupport.h"
#include "scopedenv.h"

namespace
{

namespace fs = std::filesystem;

// Feeds the samples as the audio scene does: whole 1354-sample blocks, then the rest.
void Feed(AudioRecorder& recorder, const std::vector<int16_t>& samples)
{
    for (size_t at = 0; at < samples.size(); at += AudioScene::BLOCK_SAMPLES)
    {
        const size_t n = std::min<size_t>(AudioScene::BLOCK_SAMPLES, samples.size() - at);
        recorder.WriteAudio(samples.data() + at, int(n * 2));
    }
}

std::vector<int16_t> Decode(const std::string& path)
{
    const std::string bytes = AudioTest::RunOutput("ffmpeg -v error -i '" + path + "' -f s16le -ac 1 -ar 12000 -");
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

TEST(AudioRecorderTest, ATakeHoldsTheWholeToneAsTwelveKilohertzMonoMp3)
{
    // Takes are named by the second they start in: a root of its own keeps parallel tests'
    // takes apart.
    LvTest::ScopedLumivoxRoot root;
    LvTest::TempDir dir;
    // sox writes the microphone's three seconds of 440 Hz.
    const fs::path wav = dir / "tone.wav";
    AudioTest::RunOutput("sox -n -r 12000 -c 1 -b 16 '" + wav.string() + "' synth 3 sine 440 vol 0.5");
    Audio::WavData tone;
    std::string error;
    ASSERT_TRUE(Audio::ReadWavFile(wav, tone, error)) << error;
    ASSERT_EQ(tone.samples.size(), 36000u);

    AudioRecorder recorder;
    EXPECT_TRUE(recorder.GetRecordingFileNames().empty());
    ASSERT_TRUE(recorder.StartRecording());
    EXPECT_EQ(recorder.GetState(), AudioRecorder::STATE_RECORDING);
    Feed(recorder, tone.samples);
    recorder.StopRecording();
    EXPECT_EQ(recorder.GetState(), AudioRecorder::STATE_IDLE);

    const std::string path = recorder.GetCurrentFileName();
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(recorder.GetRecordingFolder()));
    EXPECT_EQ(fs::path(path).parent_path().parent_path().filename(), "Lumivox");
    const std::string probe = AudioTest::RunOutput(
        "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,start_time:format=format_name,duration "
        "-of default=nw=1 '" + path + "'");
    EXPECT_NE(probe.find("codec_name=mp3"), std::string::npos) << probe;
    EXPECT_NE(probe.find("format_name=mp3"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=12000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=1"), std::string::npos) << probe;
    // The playing time: the stream's duration after its start (the encoder's priming samples,
    // which a player skips).
    const size_t at = probe.find("duration=");
    const size_t start = probe.find("start_time=");
    ASSERT_NE(at, std::string::npos) << probe;
    ASSERT_NE(start, std::string::npos) << probe;
    EXPECT_NEAR(std::atof(probe.c_str() + at + 9) - std::atof(probe.c_str() + start + 11), 3.0, 0.1) << probe;

    const std::vector<int16_t> decoded = Decode(path);
    EXPECT_NEAR(double(decoded.size()), 36000.0, 600.0);
    ASSERT_GT(decoded.size(), 30000u);
    EXPECT_NEAR(AudioTest::DominantFrequency(&decoded[12000], 4096, 1, 12000, 100, 1000), 440, 3);
}

TEST(AudioRecorderTest, TakesOfOneRunShareAFolderAndNeverAName)
{
    // Takes are named by the second they start in: a root of its own keeps parallel tests'
    // takes apart.
    LvTest::ScopedLumivoxRoot root;
    AudioRecorder recorder;
    std::vector<std::string> paths;
    const std::vector<int16_t> block(AudioScene::BLOCK_SAMPLES, 1000);
    for (int take = 0; take < 3; ++take)
    {
        ASSERT_TRUE(recorder.StartRecording());
        Feed(recorder, block);
        recorder.StopRecording();
        paths.push_back(recorder.GetCurrentFileName());
    }
    // Started within a second or two: distinct files in one folder, each a whole take whose
    // time stamps start at 0.
    EXPECT_NE(paths[0], paths[1]);
    EXPECT_NE(paths[1], paths[2]);
    EXPECT_EQ(recorder.GetRecordingFileNames().size(), 3u);
    for (const std::string& path : paths)
    {
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(recorder.GetRecordingFolder()));
        const std::string start = AudioTest::RunOutput("ffprobe -v error -show_entries stream=start_time -of csv=p=0 '" +
                                                       path + "'");
        EXPECT_LT(std::atof(start.c_str()), 0.1) << path << ": " << start;
        EXPECT_NEAR(double(Decode(path).size()), double(AudioScene::BLOCK_SAMPLES), 40.0) << path;
    }
    recorder.SetAreMenusDirty(257);
    EXPECT_EQ(recorder.GetAreMenusDirty(), 257);
    recorder.SetAreMenusDirty(1);
    EXPECT_EQ(recorder.GetAreMenusDirty(), 1);
}

TEST(AudioRecorderTest, ATakeThatCannotOpenEndsIdleWithItsReason)
{
    // Takes are named by the second they start in: a root of its own keeps parallel tests'
    // takes apart.
    LvTest::ScopedLumivoxRoot root;
    // The Music folder's "Lumivox" is a file: no take folder can be made.
    const fs::path music = SB::FileSystem::GetLocationPath(SB::Location::UserMusic) / "Lumivox";
    std::error_code ignored;
    fs::remove_all(music, ignored);
    fs::create_directories(music.parent_path(), ignored);
    LvTest::WriteWholeFile(music, "in the way");
    LvTest::ScopedDialogRecorder dialogs;
    AudioRecorder recorder;
    EXPECT_FALSE(recorder.StartRecording());
    EXPECT_EQ(recorder.GetState(), AudioRecorder::STATE_IDLE);
    EXPECT_EQ(dialogs->CountAssertions("Cannot open file"), 1u);
    recorder.WriteAudio(std::vector<int16_t>(100, 1).data(), 200); // idle: nothing happens
    recorder.StopRecording();
    fs::remove(music, ignored);
}

} // namespace
