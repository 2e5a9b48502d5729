// The video writer (KeyFrameCaptureReceiver) turning 60 pictures of 1280 x 720 RGB8 (rows
// bottom-up, as read back from GL) and their two seconds of 12000 Hz mono sound into an MP4,
// beside Debian's ffmpeg encoding the same frames and samples from raw files written by this
// benchmark with the writer's codec settings: H.264 "fast", "zerolatency", qp 18, a key frame
// every 10 frames, YUV 4:2:0 through a bicubic-linear scaler, one encoder thread (the
// library's default the writer keeps), and AAC-LC at 192 kbit/s. Each iteration times both
// back to back; "ratio" is the writer's time over ffmpeg's (which includes starting the
// program). "ffmpeg_threads_ms" is ffmpeg left to choose its own thread count, for scale.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "benchanchor.h"
#include "benchfolder.h"
#include "capture/keyframecapturereceiver.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/raster.h"

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int Width = 1280;
constexpr int Height = 720;
constexpr int Frames = 60;
constexpr int FrameRate = 30;
constexpr int SamplesPerFrame = KeyFrameCaptureReceiver::SAMPLE_RATE / FrameRate;

const Bench::TempFolder& Folder()
{
    static const Bench::TempFolder folder("lumivox-video-bench-", true);
    return folder;
}

// A gradient with a bright square that moves with k, so that every frame differs.
Raster Picture(int k)
{
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(Width, Height, 1));
    for (int y = 0; y < Height; ++y)
    {
        uint8_t* row = raster.GetScanLinePtr(y, 0);
        for (int x = 0; x < Width; ++x)
        {
            const bool square = std::abs(x - 20 * k - 100) < 60 && std::abs(y - 5 * k - 100) < 60;
            row[x * 3 + 0] = uint8_t(square ? 250 : x * 255 / Width);
            row[x * 3 + 1] = uint8_t(square ? 250 : y * 255 / Height);
            row[x * 3 + 2] = uint8_t((x + y + 4 * k) & 255);
        }
    }
    return raster;
}

std::vector<int16_t> Tone(int64_t first, int n)
{
    std::vector<int16_t> samples(size_t(n), 0);
    for (int i = 0; i < n; ++i)
        samples[size_t(i)] = int16_t(12000.0 * std::sin(2.0 * M_PI * 440.0 * double(first + i) / 12000.0));
    return samples;
}

void BM_VideoWriterBesideFfmpeg(benchmark::State& state)
{
    ConfigManager::SetIntVariable("captureFrameRate", FrameRate);
    ConfigManager::SetFloatVariable("captureBitRateMbps", 4.0f);
    std::vector<Raster> pictures;
    std::vector<std::vector<int16_t>> sound;
    {
        std::ofstream video(Folder().path / "frames.rgb", std::ios::binary);
        std::ofstream audio(Folder().path / "sound.s16", std::ios::binary);
        for (int k = 0; k < Frames; ++k)
        {
            pictures.push_back(Picture(k));
            for (int y = 0; y < Height; ++y)
                video.write(reinterpret_cast<const char*>(pictures.back().GetScanLinePtr(y, 0)), Width * 3);
            sound.push_back(Tone(int64_t(k) * SamplesPerFrame, SamplesPerFrame));
            audio.write(reinterpret_cast<const char*>(sound.back().data()), SamplesPerFrame * 2);
        }
    }
    const std::string inputs = "ffmpeg -nostdin -y -loglevel error -f rawvideo -pix_fmt rgb24 -s " +
                               std::to_string(Width) + "x" + std::to_string(Height) + " -r " +
                               std::to_string(FrameRate) + " -i '" + (Folder().path / "frames.rgb").string() +
                               "' -f s16le -ar 12000 -ac 1 -i '" + (Folder().path / "sound.s16").string() +
                               "' -vf vflip -sws_flags bicublin -c:v libx264 -preset fast -tune zerolatency -qp 18 -g 10"
                               " -bf 1 -pix_fmt yuv420p -c:a aac -profile:a aac_low -b:a 192k ";
    const std::string sameSettings = inputs + "-threads 1 '" + (Folder().path / "anchor.mp4").string() + "'";
    const std::string ownThreads = inputs + "'" + (Folder().path / "anchor-threads.mp4").string() + "'";

    double writerSeconds = 0;
    double ffmpegSeconds = 0;
    double threadedSeconds = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        {
            auto writer = std::make_shared<KeyFrameCaptureReceiver>((Folder().path / "writer").string(),
                                                                    glm::ivec2(Width, Height), 60000, nullptr);
            if (writer->IsFailed())
                state.SkipWithError("the writer could not open its file");
            for (int k = 0; k < Frames; ++k)
            {
                writer->OnFrame(pictures[size_t(k)]);
                writer->PushAudioBuffer(reinterpret_cast<const uint8_t*>(sound[size_t(k)].data()), SamplesPerFrame * 2);
            }
        } // the last reference finalises the file
        writerSeconds += Bench::Seconds(Clock::now() - start);

        start = Clock::now();
        if (std::system(sameSettings.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
        ffmpegSeconds += Bench::Seconds(Clock::now() - start);

        start = Clock::now();
        if (std::system(ownThreads.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
        threadedSeconds += Bench::Seconds(Clock::now() - start);
    }
    Bench::ReportRatio(state, "writer", writerSeconds, "ffmpeg", ffmpegSeconds);
    const double n = double(state.iterations());
    state.counters["ffmpeg_threads_ms"] = 1000 * threadedSeconds / n;
}
BENCHMARK(BM_VideoWriterBesideFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

BENCHMARK_MAIN();
