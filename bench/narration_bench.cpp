// Narration playback and presentation reading. Records applied per second on a ten-minute
// synthetic stream (a head pose and a frame number thirty times a second, a voice block every
// frame of 0.083 s), played by the narration player in a whole engine, beside applying the
// same items through StateProcessorRegister::ProcessState in a plain loop (goal: at least 0.8x
// of it). Reading a 50 MB presentation (ten slides of 5 MB) through PresentationFile::Read,
// beside a plain fread of its bytes (goal: within 1.5x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "benchengine.h"
#include "benchfolder.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/narrationlibrary.h"
#include "narration/narrationfile.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationfile.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"

namespace
{

template <typename T> std::string Bytes(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

std::string Record(double time, const std::string& items)
{
    return Bytes(time) + Bytes(uint32_t(items.size())) + items;
}

// Ten minutes of records; count receives how many.
std::string TenMinutes(size_t& count)
{
    std::string stream;
    count = 0;
    for (int frame = 0; frame < 600 * 30; ++frame)
    {
        const double time = frame / 30.0;
        std::string head = Bytes(uint32_t(204)) + Bytes(uint32_t(0));
        for (int i = 0; i < 16; ++i)
            head += Bytes(float(i == 12 ? time : (i % 5 == 0 ? 1.0 : 0.0)));
        stream += Record(time, head + Bytes(uint32_t(244)) + Bytes(int32_t(frame)));
        ++count;
        if (frame % 2 == 0)
        {
            stream += Record(time, Bytes(uint32_t(400)) + Bytes(int32_t(0)) + Bytes(time) + Bytes(int32_t(2708)) +
                                       std::string(2708, char(frame)));
            ++count;
        }
    }
    return stream;
}

void BM_PlaybackRecords(benchmark::State& state)
{
    BenchEngine engine("narration");
    if (!engine.graphics)
    {
        state.SkipWithError("no GL context");
        return;
    }
    SB::TextureManager::GetInstance().SetTexturePath("Textures/");
    SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
    GUILoader::GetInstance().LoadColorVariables("Menus/");
    ConfigManager::LoadConfig();
    Core core(glm::ivec2(72, 72));
    size_t count = 0;
    const std::string stream = TenMinutes(count);
    SB::FileHandle recording = NewMemoryFileHandle();
    recording.Write(stream.data(), stream.size());
    core.GetNarrationLibrary()->CreateNarrationFile(1, "Bench", recording, 600, {}, {}, NewMemoryFileHandle());
    NarrationPlayer& player = *core.GetNarrationPlayer();
    for (auto _ : state)
    {
        state.PauseTiming();
        player.Play("Bench");
        // One update covers the whole stream.
        player.SetNextTimeMultiplier(2000.0f);
        state.ResumeTiming();
        player.Update(0.5f);
        state.PauseTiming();
        if (player.IsInPlayback())
            player.StopPlaying();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
}
BENCHMARK(BM_PlaybackRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the same items applied in a plain loop.
void BM_PlainProcessState(benchmark::State& state)
{
    size_t count = 0;
    const std::string stream = TenMinutes(count);
    StateSync::WorldState world;
    world.Reset();
    for (auto _ : state)
    {
        size_t at = 0;
        while (at < stream.size())
        {
            uint32_t size = 0;
            std::memcpy(&size, stream.data() + at + 8, 4);
            SB::FileHandle items = StateSync::WorldState::ViewOf(stream.data() + at + 12, size);
            while (items.Tell() < size && StateProcessorRegister::ProcessState(&world, items, false))
            {
            }
            at += 12 + size;
        }
        benchmark::DoNotOptimize(world.GetStateBlock());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
}
BENCHMARK(BM_PlainProcessState)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::filesystem::path& PresentationPath()
{
    static Bench::TempFolder folder("lumivox-presentation-bench-", false);
    static const std::filesystem::path path = [] {
        PresentationFile record;
        record.header.formatVersion = 2;
        record.header.title = "Bench";
        const std::string recording(5 << 20, 'r');
        for (int i = 0; i < 10; ++i)
        {
            PresentationFile::Narration slide;
            slide.narrationName = "slide" + std::to_string(i);
            slide.narrationRecording.Write(recording.data(), recording.size());
            record.narrations.push_back(slide);
        }
        const std::filesystem::path file = folder.path / "bench.lvp";
        const std::string bytes = record.ToBytes();
        std::FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        return file;
    }();
    return path;
}

void BM_ReadPresentation(benchmark::State& state)
{
    const std::filesystem::path& path = PresentationPath();
    for (auto _ : state)
    {
        PresentationFile record;
        record.Read(SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir));
        benchmark::DoNotOptimize(record.narrations.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadPresentation)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the file's bytes read with fread into a new buffer (reading a presentation makes
// its record's memory afresh too; on this machine touching new pages costs more than copying).
void BM_FreadPresentation(benchmark::State& state)
{
    const std::filesystem::path& path = PresentationPath();
    const size_t size = std::filesystem::file_size(path);
    for (auto _ : state)
    {
        std::unique_ptr<char[]> buffer(new char[size]);
        std::FILE* in = std::fopen(path.c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(buffer.get(), 1, size, in));
        std::fclose(in);
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_FreadPresentation)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
