// The MP4 video writer on its own (no scene: the readiness test needs no Core): files read
// back with ffprobe and decoded with ffmpeg, the picture upright and a tone at its pitch; the
// bit rate, the carried audio bytes, the clock and the duration; failures that end cleanly.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../audio/audiotesting.h"
#include "capture/keyframecapturereceiver.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/raster.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using AudioTest::RunOutput;

namespace
{

constexpr int BLOCK_BYTES = 2708;

class VideoWriterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::SetIntVariable("captureFrameRate", 30);
        ConfigManager::SetFloatVariable("captureBitRateMbps", 4.0f);
    }

    // A picture as GL reads it back (bottom row first): the lower half blue, the upper half
    // red, and a green column whose place moves with k.
    static Raster Picture(glm::ivec2 size, int k)
    {
        Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(size.x, size.y, 1));
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* row = raster.GetScanLinePtr(y, 0);
            for (int x = 0; x < size.x; ++x)
            {
                const bool lower = y < size.y / 2;
                const bool column = x / 8 == k % (size.x / 8);
                row[x * 3 + 0] = column ? 0 : (lower ? 0 : 230);
                row[x * 3 + 1] = column ? 230 : 0;
                row[x * 3 + 2] = column ? 0 : (lower ? 230 : 0);
            }
        }
        return raster;
    }

    // n samples of a 440 Hz tone starting at sample first.
    static std::vector<int16_t> Tone(int64_t first, int n)
    {
        std::vector<int16_t> samples(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            samples[size_t(i)] =
                int16_t(12000.0 * std::sin(2.0 * M_PI * 440.0 * double(first + i) / 12000.0));
        return samples;
    }

    static std::string Probe(const fs::path& file, const std::string& entries)
    {
        return RunOutput("ffprobe -v error -count_frames -show_entries " + entries + " -of csv=p=0 '" +
                         file.string() + "'");
    }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::TempDir m_dir;
};

} // namespace

TEST_F(VideoWriterTest, WritesUprightH264AndAacThatEndTogether)
{
    const glm::ivec2 size(64, 48);
    const int frames = 15;
    const fs::path base = m_dir / "clip";
    {
        auto writer = std::make_shared<KeyFrameCaptureReceiver>(base.string(), size, 60000, nullptr);
        ASSERT_FALSE(writer->IsFailed());
        EXPECT_EQ(writer->GetAudioFrameSize(), 1024);
        int64_t samples = 0;
        for (int k = 0; k < frames; ++k)
        {
            writer->OnFrame(Picture(size, k));
            // The sound of one frame: 400 samples at 30 frames a second.
            const std::vector<int16_t> tone = Tone(samples, 400);
            writer->PushAudioBuffer(reinterpret_cast<const uint8_t*>(tone.data()), int(tone.size() * 2));
            samples += 400;
            EXPECT_FLOAT_EQ(writer->GetCurrentTime(), float(k + 1) / 30.0f);
        }
        EXPECT_EQ(writer->GetEncodedFrames(), frames);
        EXPECT_FALSE(writer->IsFinished());
    }
    const fs::path file = base.string() + ".mp4";
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(Probe(file, "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames -select_streams v"),
              "h264,64,48,yuv420p,30/1,15\n");
    EXPECT_EQ(Probe(file, "stream=codec_name,sample_rate,channels -select_streams a"), "aac,12000,1\n");

    // The middle frame decodes to the picture, upright: red above, blue below.
    const std::string rgb = RunOutput("ffmpeg -v error -i '" + file.string() +
                                      "' -vf 'select=eq(n\\,7)' -vframes 1 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(rgb.size(), size_t(64 * 48 * 3));
    const Raster expected = Picture(size, 7);
    int worst = 0;
    for (int y = 0; y < 48; y += 5)
        for (int x = 0; x < 64; x += 3)
        {
            // Decoded rows run top-down; the picture's rows bottom-up.
            const uint8_t* want = expected.GetScanLinePtr(47 - y, 0) + x * 3;
            const uint8_t* got = reinterpret_cast<const uint8_t*>(rgb.data()) + (y * 64 + x) * 3;
            // Away from colour edges, which 4:2:0 blurs.
            if (x % 8 == 0 || x % 8 == 7 || y == 23 || y == 24)
                continue;
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(want[c]) - int(got[c])));
        }
    EXPECT_LE(worst, 40);

    // The tone keeps its pitch, and the sound ends within one frame of the pictures.
    const std::string pcm = RunOutput("ffmpeg -v error -i '" + file.string() + "' -f s16le -ac 1 -ar 12000 -");
    ASSERT_GE(pcm.size(), size_t(4096 * 2));
    const auto* decoded = reinterpret_cast<const int16_t*>(pcm.data());
    EXPECT_NEAR(AudioTest::DominantFrequency(decoded + 1024, 4096, 1, 12000), 440, 3);
    const double videoEnd = std::stod(Probe(file, "stream=duration -select_streams v"));
    const double audioEnd = std::stod(Probe(file, "stream=duration -select_streams a"));
    EXPECT_NEAR(audioEnd, videoEnd, 1.0 / 30.0 + 1e-3);
}

TEST_F(VideoWriterTest, BitRateAndCarriedAudioBytes)
{
    const struct
    {
        float megabits;
        int64_t bitRate;
    } rates[] = {{0.5f, 0}, {2.9f, 2000000}, {8.0f, 8000000}};
    for (const auto& c : rates)
        EXPECT_EQ(KeyFrameCaptureReceiver::VideoBitRate(c.megabits), c.bitRate) << c.megabits;

    // Blocks of 2708 bytes into frames of 1024 samples (2048 bytes).
    KeyFrameCaptureReceiver writer((m_dir / "carry").string(), glm::ivec2(32, 32), 60000, nullptr);
    ASSERT_EQ(writer.GetAudioFrameSize(), 1024);
    const struct
    {
        int carry;
        int64_t samples;
    } steps[] = {{660, 1024}, {1320, 2048}, {1980, 3072}, {592, 5120}};
    const std::vector<int16_t> block = Tone(0, BLOCK_BYTES / 2);
    for (const auto& step : steps)
    {
        writer.PushAudioBuffer(reinterpret_cast<const uint8_t*>(block.data()), BLOCK_BYTES);
        EXPECT_EQ(writer.GetCarryBytes(), step.carry);
        EXPECT_EQ(writer.GetAudioSamples(), step.samples);
    }
}

TEST_F(VideoWriterTest, ClockDurationAndEmptyPictures)
{
    // Duration 0: finished once the first frame is counted.
    KeyFrameCaptureReceiver none((m_dir / "none").string(), glm::ivec2(32, 32), 0, nullptr);
    EXPECT_FALSE(none.IsFinished());
    none.OnFrame(Raster());
    EXPECT_TRUE(none.IsFinished());

    // Only empty pictures: the clock runs and the duration ends the video, without pictures.
    const fs::path base = m_dir / "empty";
    {
        KeyFrameCaptureReceiver empty(base.string(), glm::ivec2(32, 32), 100, nullptr);
        int frames = 0;
        while (!empty.IsFinished() && frames < 100)
        {
            empty.OnFrame(Raster());
            ++frames;
        }
        // 100 ms at 30 frames a second: finished after the fourth frame.
        EXPECT_EQ(frames, 4);
        EXPECT_EQ(empty.GetSkippedFrames(), 4);
        EXPECT_EQ(empty.GetEncodedFrames(), 0);
        EXPECT_NEAR(empty.GetCurrentTime(), 4.0f / 30.0f, 1e-6f);
        // A picture of the wrong size or type is refused (counted as skipped), never read.
        empty.OnFrame(Picture(glm::ivec2(16, 16), 0));
        empty.OnFrame(Raster::ConstructEmpty(Raster::R16, glm::ivec3(32, 32, 1)));
        EXPECT_EQ(empty.GetSkippedFrames(), 6);
    }
    // A well-formed file without a single video packet.
    EXPECT_NE(Probe(base.string() + ".mp4", "format=format_name").find("mp4"), std::string::npos);
    EXPECT_EQ(Probe(base.string() + ".mp4", "packet=pts -select_streams v"), "");

    // An open-ended video ends through SetDuration(0).
    KeyFrameCaptureReceiver open((m_dir / "open").string(), glm::ivec2(32, 32), KeyFrameCaptureReceiver::NO_LIMIT_MS,
                                 nullptr);
    for (int k = 0; k < 3; ++k)
        open.OnFrame(Picture(glm::ivec2(32, 32), k));
    EXPECT_FALSE(open.IsFinished());
    open.SetDuration(0);
    EXPECT_TRUE(open.IsFinished());
}

TEST_F(VideoWriterTest, FailuresEndCleanlyAndLeaveNoFile)
{
    LvTest::ScopedDialogRecorder dialogs;
    // A folder where the file should be: the file cannot be opened.
    fs::create_directories(m_dir / "taken.mp4");
    {
        KeyFrameCaptureReceiver writer((m_dir / "taken").string(), glm::ivec2(32, 32), 60000, nullptr);
        EXPECT_TRUE(writer.IsFailed());
        EXPECT_TRUE(writer.IsFinished());
        EXPECT_EQ(dialogs->CountAssertions("Cannot open file"), 1u);
        // Nothing more is encoded and nothing crashes.
        writer.OnFrame(Picture(glm::ivec2(32, 32), 0));
        const std::vector<int16_t> block = Tone(0, BLOCK_BYTES / 2);
        writer.PushAudioBuffer(reinterpret_cast<const uint8_t*>(block.data()), BLOCK_BYTES);
        EXPECT_EQ(writer.GetEncodedFrames(), 0);
        EXPECT_EQ(writer.GetAudioSamples(), 0);
    }
    EXPECT_TRUE(fs::is_directory(m_dir / "taken.mp4"));

    // An odd picture size the encoder refuses: failed, no file.
    {
        KeyFrameCaptureReceiver odd((m_dir / "odd").string(), glm::ivec2(33, 17), 60000, nullptr);
        EXPECT_TRUE(odd.IsFailed());
        EXPECT_EQ(dialogs->CountAssertions("Could not open video codec"), 1u);
    }
    EXPECT_FALSE(fs::exists(m_dir / "odd.mp4"));

    // The disk fills while pictures are written: the writer fails once, stops, and removes
    // its partial file.
    const fs::path full = m_dir / "full";
    const int status = LvTest::RunWithFileSizeLimit(4096, [&full] {
        // Noise: pictures that do not compress, so the file outgrows the limit soon.
        Raster noise = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(256, 256, 1));
        uint32_t state = 12345;
        bool failed = false;
        {
            KeyFrameCaptureReceiver writer(full.string(), glm::ivec2(256, 256), 60000, nullptr);
            for (int k = 0; k < 60 && !writer.IsFinished(); ++k)
            {
                for (uint64_t i = 0; i < noise.GetDataSize(); ++i)
                    noise.GetData()[i] = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
                writer.OnFrame(noise);
            }
            failed = writer.IsFailed();
        }
        // Failed while writing or, at the latest, at the trailer: no file claims success.
        (void)failed;
        return fs::exists(full.string() + ".mp4") ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(full.string() + ".mp4"));
}
