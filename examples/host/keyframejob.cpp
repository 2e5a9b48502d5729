// The host's key-frame options (see keyframejob.h).

#include "keyframejob.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/core.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "statesync/worldstate.h"
#include "console.h"

namespace
{

using Block = StateSync::WorldState::StateBlock;

// Numbers start at 1 and follow the track's own order; each entry pairs a start time with its hold
// time.
void PrintKeyFrames(KeyFrameManager& keyFrames)
{
    int number = 1;
    for (const auto& [start, hold] : keyFrames.GetKeyFrameTrack(KeyFrameManager::TRACK_WORLD_STATE)->GetKeyFrames())
        HostLine("key frame %d at %d ms, hold %d ms", number++, start, hold);
}

// The opened volume takes the shown state's placement, cut planes and render settings.
void ShowState(Core& core)
{
    if (VoxelProject* volume = core.GetCurrentProject())
    {
        volume->GetTransformation()->SetTransform(core.GetWorldState()->GetBlockValue<glm::mat4>(Block::PROJECT_TRANSFORMATION));
        volume->ReceiveSharedProjectSettings();
    }
}

// Replaces the project's world-state key frames with two, at 0 and 2000 ms. Each is made by first
// writing the wanted scene into the shared world state, then setting the time and adding the key
// frame, so the state must be complete before AddKeyFrame.
bool StoreDemo(Core& core, VoxelProject& volume, KeyFrameManager& keyFrames)
{
    MultiplayerClient* client = core.GetMultiplayerClient();
    StateSync::WorldState* state = core.GetWorldState();
    ITransformation* placement = volume.GetTransformation();
    const glm::mat4 start = placement->GetTransform();
    // The volume's current placement goes into the shared state first, so that the first key frame
    // holds the scene as it was opened.
    client->UpdateProjectTransform(start);
    // Removes what was stored before; otherwise older key frames would mix with the two demo ones.
    keyFrames.DeleteAllKeyFrames();
    keyFrames.SetTime(0, false);
    keyFrames.GetKeyFrameTrack(KeyFrameManager::TRACK_WORLD_STATE)->AddKeyFrame(0, 0, true);

    // Turned 90 degrees about the volume's centre, one spin about it, a cut plane through it.
    const ITransformation::Box box = placement->GetBoundingBox();
    const glm::vec3 centre = (box.min + box.max) * 0.5f;
    // Read from right to left: move the centre to the origin, turn, move back, then apply the
    // original placement. With the centre at (2, 3, 0), the point (3, 3, 0) becomes (1, 0, 0),
    // turns to (0, 1, 0) and ends at (2, 4, 0), while the centre itself stays put.
    const glm::mat4 turned = start * glm::translate(glm::mat4(1.0f), centre) *
                             glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)) *
                             glm::translate(glm::mat4(1.0f), -centre);
    client->UpdateProjectTransform(turned);
    client->UpdateRotationPoint(centre);
    client->UpdateRotationDirection(glm::vec3(0, 0, 1));
    state->SetBlockValue(Block::ROTATION_COUNT, int32_t(1));
    // Ten slots, of which only the first is used. Its normal is the x axis and its last component
    // the centre's x, so a centre at x = 2 gives the plane x = 2.
    std::vector<glm::vec4> planes(10, glm::vec4(0.0f));
    planes[0] = glm::vec4(1.0f, 0.0f, 0.0f, centre.x);
    client->UpdateCutplanes(planes);
    // The second key frame's viewpoint stands aside, so that its marker shows.
    glm::mat4 head = state->GetBlockValue<glm::mat4>(Block::HEAD_TRANSFORMS);
    // Column 3 of a glm matrix is the translation. The added fourth component is 0, so the matrix
    // stays a plain placement and its rotation is kept.
    head[3] += glm::vec4(0.15f, 0.0f, 0.05f, 0.0f);
    state->SetBlockValue(Block::HEAD_TRANSFORMS, head);
    keyFrames.SetTime(2000, false);
    keyFrames.GetKeyFrameTrack(KeyFrameManager::TRACK_WORLD_STATE)->AddKeyFrame(2000, 0, true);
    HostLine("stored a key-frame sequence in %s", volume.GetProjectName().c_str());
    PrintKeyFrames(keyFrames);
    return true;
}

} // namespace

// The two flags use one argument and --keyframe-time uses two; anything else gives 0.
int ParseKeyFrameArgument(int argc, char** argv, int i, KeyFrameJobOptions& options)
{
    if (std::strcmp(argv[i], "--keyframe-demo") == 0)
    {
        options.demo = true;
        return 1;
    }
    if (std::strcmp(argv[i], "--play-keyframes") == 0)
    {
        options.play = true;
        return 1;
    }
    if (std::strcmp(argv[i], "--keyframe-time") != 0)
        return 0;
    char* end = nullptr;
    const long value = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : -1;
    // The missing value is tested first, since end is still null then and must not be read. The
    // rest turns away text without digits, trailing characters as in "12x", negative times and
    // anything above 100000000 ms, which also makes the cast to int exact.
    if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || value < 0 || value > 100000000)
    {
        std::fprintf(stderr, "lumivox-host: --keyframe-time needs a time in milliseconds (0 or more)\n");
        return -1;
    }
    options.time = int(value);
    return 2;
}

void PrintKeyFrameUsage()
{
    std::printf("  --keyframe-demo\n"
                "              store a two-key-frame sequence in the opened project (the volume turned\n"
                "              90 degrees with one spin about its centre and a cut plane added at 2000 ms),\n"
                "              print its key frames and show the second one (manual mode)\n"
                "  --keyframe-time MS\n"
                "              show the scene of the project's stored key frames at MS milliseconds\n"
                "  --play-keyframes\n"
                "              play the project's stored key frames (looping) during --frames\n");
}

// Prepares the scene before the frames: markers on, the demo stored if asked for, then the time to
// show, and playback last. A requested time takes precedence over the demo's second key frame.
bool StartKeyFrameJob(const KeyFrameJobOptions& options, Core& core)
{
    VoxelProject* volume = core.GetCurrentProject();
    KeyFrameManager* keyFrames = core.GetKeyFrameManager();
    if (volume == nullptr || keyFrames == nullptr)
    {
        std::fprintf(stderr, "lumivox-host: the key-frame options need an opened volume\n");
        return false;
    }
    keyFrames->SetShowIndicators(true);
    keyFrames->SetShowRotationHandle(true);
    if (options.demo && !StoreDemo(core, *volume, *keyFrames))
        return false;
    // StoreDemo already prints its own list, so this avoids printing it twice.
    if (!options.demo)
        PrintKeyFrames(*keyFrames);
    // An end time of 0 alone does not prove that the track is empty, as a single key frame at 0 ms
    // without a hold may end there too. The list itself is therefore checked as well.
    if ((options.time >= 0 || options.play) && keyFrames->GetEndTime() == 0 &&
        keyFrames->GetKeyFrameTrack(KeyFrameManager::TRACK_WORLD_STATE)->GetKeyFrames().empty())
    {
        std::fprintf(stderr, "lumivox-host: %s holds no key frames (store some with --keyframe-demo)\n",
                     volume->GetProjectName().c_str());
        return false;
    }
    if (options.time >= 0)
    {
        // The time is set before ShowState, which copies the world state's placement and settings
        // to the volume. In the other order the volume would show the scene of the previous time.
        keyFrames->SetTime(options.time, true);
        ShowState(core);
        HostLine("showing the key frames at %d ms", options.time);
    }
    else if (options.demo)
    {
        keyFrames->SetTime(2000, true);
        ShowState(core);
    }
    // Switched on after any requested time has been set.
    if (options.play)
        keyFrames->SetPlayKeyFrameSequence(true);
    return true;
}

// Playback changes the shared world state as time passes, so the volume has to take it over again
// at each step. Without playback the scene set at the start stays.
void StepKeyFrameJob(const KeyFrameJobOptions& options, Core& core)
{
    if (options.play)
        ShowState(core);
}

// Reports where the key-frame clock stands at the end of the run; without a key-frame manager it
// prints nothing.
void FinishKeyFrameJob(const KeyFrameJobOptions& options, Core& core)
{
    KeyFrameManager* keyFrames = core.GetKeyFrameManager();
    if (keyFrames == nullptr)
        return;
    HostLine("key-frame time %d ms of %d ms%s", keyFrames->GetTime(), keyFrames->GetEndTime(),
             options.play ? " (playing)" : "");
}
