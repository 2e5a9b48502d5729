// The host's narration and presentation options (see narrationjob.h).

#include "narrationjob.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <glm/gtc/matrix_transform.hpp>

#include "core/core.h"
#include "datalibraries/narrationlibrary.h"
#include "generated/csharpcallback.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/volumelibrary.h"
#include "executiondriver/executiondriver.h"
#include "keyframes/keyframemanager.h"
#include "labviewfacade/labviewfacade.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationfile.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationfile.h"
#include "presentations/presentationmanager.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "console.h"

namespace fs = std::filesystem;

namespace
{

// Runs engine frames until done() holds, the window closes or the time is up.
template <typename Done> void RunUntil(Done done, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && !LabViewFacade_IsGoingToClose() && std::chrono::steady_clock::now() < deadline)
        LabViewFacade_Update();
}

// The library name of an argument that names a file: the file is imported first.
template <typename Library> std::string LibraryName(const std::string& argument, const char* extension, Library& library)
{
    const fs::path path(argument);
    if (path.extension() != extension || !fs::is_regular_file(path))
        return argument;
    if (!library.ImportFile(fs::absolute(path)))
        HostLine("could not import %s (a file of that name may be in the library already)", argument.c_str());
    return path.stem().string();
}

// Frames slower than half a second count as stalls, during which playback does not advance.
// On a machine that draws that slowly (software rendering) the host steps the narration player
// and the presentation manager by 0.45 s after each stalled frame, so the narration still
// plays to its end. Under a fixed frame time (--frame-time) every frame advances playback by
// that time already: no pacing then.
class PlaybackPacer
{
public:
    void AfterFrame(Core& core)
    {
        const auto now = std::chrono::steady_clock::now();
        const float wall = std::chrono::duration<float>(now - m_last).count();
        m_last = now;
        if (GetLabViewExecutionDriver().GetFixedFrameTime() > 0.0f)
            return;
        NarrationPlayer* player = core.GetNarrationPlayer();
        // A video's own clock steps the player while it records: no pacing then.
        const KeyFrameManager* keyFrames = core.GetKeyFrameManager();
        const bool capturing = keyFrames != nullptr && keyFrames->GetIsCapturing();
        const bool stalled = !capturing && player != nullptr && player->GetState() == NarrationPlayer::STATE_PLAYING &&
                             player->GetElapsedSeconds() == m_elapsed && player->GetSlideFadeIn() == m_fadeIn;
        if (stalled && wall > 0.5f)
        {
            player->Update(0.45f);
            if (PresentationManager* presentations = core.GetPresentationManager())
                presentations->Update(0.45f);
        }
        m_elapsed = player != nullptr ? player->GetElapsedSeconds() : 0.0;
        m_fadeIn = player != nullptr ? player->GetSlideFadeIn() : 0.0f;
    }

private:
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
    double m_elapsed = -1.0;
    float m_fadeIn = -1.0f;
};

PlaybackPacer& Pacer()
{
    static PlaybackPacer pacer;
    return pacer;
}

// The engine frames a narration's playback took: counted from Play to the player's stop
// callback on the driver's frame counter, whichever of the host's loops ran them.
class PlaybackFrames : public CSharpCallback
{
public:
    void Start(NarrationPlayer& player)
    {
        m_first = GetLabViewExecutionDriver().GetFrameCount();
        m_last = m_first;
        m_stopped = false;
        player.SetNarrationStopCallback(this);
    }
    void PerformVoidCallback() override
    {
        if (!m_stopped)
            m_last = GetLabViewExecutionDriver().GetFrameCount();
        m_stopped = true;
    }
    // Frames from Play to the stop (to now while it still plays); the callback is removed.
    uint64_t Finish(NarrationPlayer& player)
    {
        player.SetNarrationStopCallback(nullptr);
        return (m_stopped ? m_last : GetLabViewExecutionDriver().GetFrameCount()) - m_first;
    }

private:
    uint64_t m_first = 0;
    uint64_t m_last = 0;
    bool m_stopped = false;
};

PlaybackFrames& NarrationFrames()
{
    static PlaybackFrames frames;
    return frames;
}

// Plays frames until done() holds, the window closes or the time is up.
template <typename Done> bool PlayUntil(Core& core, Done done, std::chrono::minutes limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && !LabViewFacade_IsGoingToClose() && std::chrono::steady_clock::now() < deadline)
    {
        LabViewFacade_Update();
        Pacer().AfterFrame(core);
    }
    return done();
}

// The library's saved callback, as a front end installs it: the new narration's path.
class SavedPath : public CSharpCallback
{
public:
    void PerformVoidCallbackStringArg(const std::string& text) override { path = text; }
    std::string path;
};

// One block of a 440 Hz tone at 12000 samples per second, continuing from sample start.
std::vector<int16_t> Tone(uint64_t start)
{
    std::vector<int16_t> samples(NarrationPlayer::AUDIO_BLOCK_BYTES / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(3000.0 * std::sin(2.0 * M_PI * 440.0 * double(start + i) / 12000.0));
    return samples;
}

} // namespace

int ParseNarrationArgument(int argc, char** argv, int i, NarrationJobOptions& options)
{
    const char* option = argv[i];
    std::string* single = std::strcmp(option, "--record-narration") == 0 ? &options.record
                          : std::strcmp(option, "--narration") == 0      ? &options.play
                          : std::strcmp(option, "--presentation") == 0   ? &options.presentation
                                                                         : nullptr;
    if (single != nullptr)
    {
        if (i + 1 >= argc || argv[i + 1][0] == '\0')
        {
            std::fprintf(stderr, "lumivox-host: %s needs a value\n", option);
            return -1;
        }
        *single = argv[i + 1];
        return 2;
    }
    if (std::strcmp(option, "--make-presentation") != 0)
        return 0;
    int used = 1;
    if (i + 1 < argc && argv[i + 1][0] != '-')
        options.packOutput = argv[i + ++used - 1];
    while (i + used < argc && argv[i + used][0] != '-')
        options.packNames.push_back(argv[i + used++]);
    if (options.packOutput.empty() || options.packNames.empty())
    {
        std::fprintf(stderr, "lumivox-host: --make-presentation needs OUT.lvp and at least one narration name\n");
        return -1;
    }
    return used;
}

void PrintNarrationUsage()
{
    std::printf("  --record-narration NAME\n"
                "              record a narration in the opened project: after the countdown the host\n"
                "              turns the project, steps its frames and speaks a tone for --frames frames,\n"
                "              then saves narration/NAME.lvn (NAME2... when taken) (manual mode)\n"
                "  --narration NAME|FILE.lvn\n"
                "              play a library narration (a file is imported first) to its end; print the\n"
                "              records applied, its duration and the frames it took (manual mode)\n"
                "  --make-presentation OUT.lvp NAME...\n"
                "              pack library narrations, one slide each, into a presentation file\n"
                "  --presentation FILE.lvp\n"
                "              import a presentation and play it slide by slide to its end (manual mode)\n");
}

int RunPackJob(const NarrationJobOptions& options)
{
    Core core; // the libraries only
    NarrationLibrary& library = *core.GetNarrationLibrary();
    PresentationFile presentation;
    presentation.header.formatVersion = 2;
    presentation.header.title = fs::path(options.packOutput).stem().string();
    presentation.header.creationDateString = PresentationFile::CurrentDateString();
    for (const std::string& name : options.packNames)
    {
        const fs::path path = library.GetPathFromFilename(name + ".lvn");
        NarrationFile record;
        SB::FileHandle file =
            path.empty() ? SB::FileHandle() : SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::ProgramData);
        if (!file.Valid() || !ReadNarrationFile(file, record))
        {
            std::fprintf(stderr, "lumivox-host: the library has no readable narration '%s'\n", name.c_str());
            return 1;
        }
        PresentationFile::Narration slide;
        slide.narrationName = name;
        slide.narrationDurationSeconds = record.narration.narrationDurationSeconds;
        slide.narrationRecording = record.narration.recording;
        slide.narrationThumbnail = record.preview;
        presentation.narrations.push_back(slide);
        for (const std::string& project : record.projectNames)
            presentation.projects.push_back({project, core.GetVolumeLibrary()->GetHashByProject(project), ""});
    }
    const std::string bytes = presentation.ToBytes();
    // Replaced whole: a pack that fails part-way keeps the file that was there.
    if (!SB::FileSystem::ReplaceWhole(options.packOutput, SB::Location::WorkingDir, bytes.data(), bytes.size()))
    {
        std::fprintf(stderr, "lumivox-host: could not write %s\n", options.packOutput.c_str());
        return 1;
    }
    HostLine("presentation %s: %zu slides, %zu bytes", options.packOutput.c_str(), presentation.narrations.size(),
             bytes.size());
    return 0;
}

bool StartNarrationJob(const NarrationJobOptions& options, Core& core)
{
    NarrationPlayer* player = core.GetNarrationPlayer();
    if (player == nullptr)
        return false;
    if (!options.record.empty())
    {
        // A refused name arms no countdown, and a recording that cannot start ends it without
        // recording: either fails now rather than at the time limit.
        player->RecordWithCountdown(options.record);
        RunUntil([player] { return player->GetCountdown() <= 0.0f; }, std::chrono::seconds(30));
        if (player->GetState() != NarrationPlayer::STATE_RECORDING)
        {
            std::fprintf(stderr, "lumivox-host: the recording '%s' did not start\n", options.record.c_str());
            return false;
        }
        HostLine("recording narration %s", options.record.c_str());
    }
    if (!options.play.empty())
    {
        const std::string name = LibraryName(options.play, ".lvn", *core.GetNarrationLibrary());
        NarrationFrames().Start(*player);
        if (!player->Play(name))
        {
            NarrationFrames().Finish(*player);
            std::fprintf(stderr, "lumivox-host: the narration '%s' cannot be played\n", name.c_str());
            return false;
        }
        HostLine("playing narration %s", name.c_str());
    }
    if (!options.presentation.empty())
    {
        PresentationManager* presentations = core.GetPresentationManager();
        const std::string name = LibraryName(options.presentation, ".lvp", *core.GetPresentationLibrary());
        if (presentations == nullptr || !presentations->PlayPresentation(name))
        {
            std::fprintf(stderr, "lumivox-host: the presentation '%s' cannot be played\n", name.c_str());
            return false;
        }
        HostLine("playing presentation %s (%d slides)", name.c_str(), presentations->GetCurrentNarrationsSize());
    }
    return true;
}

void StepNarrationJob(const NarrationJobOptions& options, Core& core, int frame)
{
    Pacer().AfterFrame(core);
    NarrationPlayer* player = core.GetNarrationPlayer();
    MultiplayerClient* client = core.GetMultiplayerClient();
    if (options.record.empty() || player == nullptr || client == nullptr ||
        player->GetState() != NarrationPlayer::STATE_RECORDING)
        return;
    // The presenter turns the project a little every frame and steps its frames now and then.
    if (VoxelProject* volume = core.GetCurrentProject())
    {
        ITransformation* placement = volume->GetTransformation();
        placement->Rotate(glm::rotate(glm::mat4(1.0f), glm::radians(3.0f), glm::vec3(0, 0, 1)));
        client->UpdateProjectTransform(placement->GetTransform());
        if (frame % 5 == 4 && volume->GetFrameCount() > 1)
            volume->LoadNextFrame();
    }
    // The microphone stand-in: one block of tone per frame.
    const std::vector<int16_t> block = Tone(uint64_t(frame) * (NarrationPlayer::AUDIO_BLOCK_BYTES / 2));
    client->UpdateAudioBuffer(block.data(), NarrationPlayer::AUDIO_BLOCK_BYTES, client->GetTime());
}

bool FinishNarrationJob(const NarrationJobOptions& options, Core& core)
{
    NarrationPlayer* player = core.GetNarrationPlayer();
    if (player == nullptr)
        return false;
    if (!options.record.empty())
    {
        LabViewFacade_Update(); // the last frame's changes reach the recording
        SavedPath saved;
        core.GetNarrationLibrary()->SetNarrationStrSavedCallback(&saved);
        const bool written = player->StopRecording() && player->SaveRecording();
        core.GetNarrationLibrary()->SetNarrationStrSavedCallback(nullptr);
        if (!written)
        {
            std::fprintf(stderr, "lumivox-host: the recording '%s' could not be saved\n", options.record.c_str());
            return false;
        }
        HostLine("narration saved as %s (%d s)", saved.path.c_str(),
                 player->GetRecordingDurationSeconds(fs::path(saved.path).stem().string()));
    }
    if (!options.play.empty())
    {
        PlayUntil(core, [player] { return !player->IsInPlayback(); }, std::chrono::minutes(10));
        const uint64_t frames = NarrationFrames().Finish(*player);
        HostLine("narration played: %llu records applied, %.1f s in %llu frames",
                 (unsigned long long)player->GetRecordsApplied(), player->GetElapsedSeconds(),
                 (unsigned long long)frames);
    }
    if (!options.presentation.empty())
    {
        PresentationManager* presentations = core.GetPresentationManager();
        const int slides = presentations->GetCurrentNarrationsSize();
        PlayUntil(core, [presentations] { return presentations->GetState() == PresentationManager::STATE_IDLE; },
                  std::chrono::minutes(10));
        HostLine("presentation played: %d slides, %.1f s", slides, presentations->GetElapsedSeconds());
    }
    return true;
}
