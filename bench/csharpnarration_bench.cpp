// A recorded narration played frame by frame the way the C# front end plays it, through
// `CSharp_NarrationPlayer_Update` (by its dlsym pointer), beside the player's own `Update` on
// a second player of the same engine. Every iteration plays the whole narration once through
// each, alternately timed (Bench::TimePair); "speed_ratio" is the export's frames per second
// over the direct call's (goal: at least 0.97). The narration is one minute of a head pose and
// a frame number thirty times a second with a voice block every other frame, stepped at 30
// frames a second. Every known folder is redirected below a private temporary root.
#include <benchmark/benchmark.h>

#include <string>

#include "benchcsharp.h"
#include "benchengine.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/narrationlibrary.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"

namespace
{

constexpr int kFrames = 60 * 30;
constexpr float kStep = 1.0f / 30.0f;

template <typename T> std::string Bytes(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

std::string Record(double time, const std::string& items)
{
    return Bytes(time) + Bytes(uint32_t(items.size())) + items;
}

std::string OneMinute()
{
    std::string stream;
    for (int frame = 0; frame < kFrames; ++frame)
    {
        const double time = frame / 30.0;
        std::string head = Bytes(uint32_t(204)) + Bytes(uint32_t(0));
        for (int i = 0; i < 16; ++i)
            head += Bytes(float(i == 12 ? time : (i % 5 == 0 ? 1.0 : 0.0)));
        stream += Record(time, head + Bytes(uint32_t(244)) + Bytes(int32_t(frame)));
        if (frame % 2 == 0)
            stream += Record(time, Bytes(uint32_t(400)) + Bytes(int32_t(0)) + Bytes(time) + Bytes(int32_t(2708)) +
                                       std::string(2708, char(frame)));
    }
    return stream;
}

// Plays the narration to its end with update; returns the frames it took.
template <typename UpdateFn> int PlayThrough(NarrationPlayer& player, UpdateFn update)
{
    player.Play("Bench");
    int frames = 0;
    while (player.IsInPlayback() && frames < 4 * kFrames)
    {
        update(kStep);
        ++frames;
    }
    if (player.IsInPlayback())
        player.StopPlaying();
    return frames;
}

void BM_NarrationUpdateThroughTheExport(benchmark::State& state)
{
    BenchEngine engine("csharpnarration");
    if (!engine.graphics)
    {
        state.SkipWithError("no GL context");
        return;
    }
    auto update = reinterpret_cast<void (*)(void*, float)>(Bench::Export("CSharp_NarrationPlayer_Update"));
    if (update == nullptr)
    {
        state.SkipWithError("the library does not export the player's update");
        return;
    }
    SB::TextureManager::GetInstance().SetTexturePath("Textures/");
    SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
    GUILoader::GetInstance().LoadColorVariables("Menus/");
    ConfigManager::LoadConfig();
    Core core(glm::ivec2(72, 72));
    const std::string stream = OneMinute();
    SB::FileHandle recording = NewMemoryFileHandle();
    recording.Write(stream.data(), stream.size());
    core.GetNarrationLibrary()->CreateNarrationFile(1, "Bench", recording, 60, {}, {}, NewMemoryFileHandle());

    NarrationPlayer throughExport(&core);
    NarrationPlayer direct(&core);
    int exportFrames = 0, directFrames = 0;
    Bench::TimePair(
        state, double(kFrames),
        [&] { exportFrames = PlayThrough(throughExport, [&](float dt) { update(&throughExport, dt); }); },
        [&] { directFrames = PlayThrough(direct, [&](float dt) { direct.Update(dt); }); });
    if (exportFrames != directFrames || exportFrames < kFrames / 2)
    {
        state.SkipWithError("the two players did not play the same narration through");
        return;
    }
    state.counters["frames"] = double(exportFrames);
}
BENCHMARK(BM_NarrationUpdateThroughTheExport)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
