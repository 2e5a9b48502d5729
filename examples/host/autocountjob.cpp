// The host's automatic counting options (see autocountjob.h).

#include "autocountjob.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "configsettings/configmanager.h"
#include "console.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/voxels/autoannotation/autocounterdisfield.h"
#include "foundation/voxels/octreedriver.h"
#include "labviewfacade/labviewfacade.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projects/annotationstore.h"
#include "projects/voxelproject/voxelproject.h"
#include "taskmanager/taskmanager.h"

namespace
{

bool ParseFloat(const char* text, float low, float high, float& value)
{
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(parsed) || parsed < low || parsed > high)
        return false;
    value = float(parsed);
    return true;
}

// Whether points committed now reach the project's store; when they would not (the engine keeps
// edits in memory only then), says so for the option and why. A commit that is not stored
// must not be reported as points the project holds.
bool CommitIsStored(const VoxelProject& volume, const char* option, int candidates)
{
    if (Annotations::StoreWritable(volume.GetCore()))
        return true;
    const bool demo = ConfigManager::GetBoolVariable("demoMode");
    std::fprintf(stderr, "lumivox-host: %s: the %d candidate(s) are not committed: %s\n", option, candidates,
                 demo ? "demo mode is on (the setting demoMode), in which no annotation is saved; "
                        "--setting demoMode=False turns it off for a run"
                      : "a room session is active here, in which the project's store takes no edits");
    return false;
}

} // namespace

int ParseAutoCountArgument(int argc, char** argv, int i, AutoCountJobOptions& options)
{
    const char* argument = argv[i];
    if (std::strcmp(argument, "--count") == 0)
    {
        options.count = true;
        return 1;
    }
    const bool kernel = std::strcmp(argument, "--count-kernel") == 0;
    const bool threshold = std::strcmp(argument, "--count-threshold") == 0;
    const bool csv = std::strcmp(argument, "--count-csv") == 0;
    if (!kernel && !threshold && !csv)
        return 0;
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value == nullptr || *value == '\0')
    {
        std::fprintf(stderr, "lumivox-host: %s needs a value\n", argument);
        return -1;
    }
    if (kernel && !ParseFloat(value, 1e-6f, 1e6f, options.kernel))
    {
        std::fprintf(stderr, "lumivox-host: --count-kernel takes a positive size, not '%s'\n", value);
        return -1;
    }
    if (threshold && !ParseFloat(value, 0.0f, 1.0f, options.threshold))
    {
        std::fprintf(stderr, "lumivox-host: --count-threshold takes a value from 0 to 1, not '%s'\n", value);
        return -1;
    }
    if (csv)
    {
        const size_t length = std::strlen(value);
        if (length < 4 || std::strcmp(value + length - 4, ".csv") != 0)
        {
            std::fprintf(stderr, "lumivox-host: --count-csv takes a .csv file, not '%s'\n", value);
            return -1;
        }
        options.csv = value;
    }
    return 2;
}

void PrintAutoCountUsage()
{
    std::printf("automatic counting (with --open PROJECT or the conversion job; manual mode):\n"
                "  --count             count the blobs of the region of interest (the whole volume when\n"
                "                      none is drawn) over frames; prints \"N candidates\", shown in magenta\n"
                "                      for the run's frames and snapshot, then committed as counting points\n"
                "  --count-kernel K    the blob size in physical units (default: the setting autoCountKernel)\n"
                "  --count-threshold F the value from 0 to 1 a blob must reach (default: the render's\n"
                "                      low threshold)\n"
                "  --count-csv OUT.csv commit the candidates at once and write the counting points as CSV\n"
                "  (a commit the project would not keep, in demo mode or a room session, fails the run)\n");
}

bool RunAutoCountJob(const AutoCountJobOptions& options, VoxelProject& volume, int& frames)
{
    if (options.kernel > 0.0f)
        ConfigManager::m_variables.SetFloatVariable("autoCountKernel", options.kernel);
    const float threshold = options.threshold >= 0.0f ? std::max(options.threshold, 0.003921569f)
                                                      : volume.GetAutoCountThreshold();
    if (threshold < 0.0f)
    {
        std::fprintf(stderr, "lumivox-host: --count: the volume has no render to take a threshold from\n");
        return false;
    }
    // A count whose points are written at once would write none: refused before the wait.
    if (!options.csv.empty() && !CommitIsStored(volume, "--count-csv", 0))
        return false;
    // The counter reads what the GPU holds: the finest level is pinned and streamed in first,
    // as a user zoomed in on the region would have it, and the view mode restored afterwards.
    OctreeDriver* octree = volume.GetOctree();
    const int mode = octree->GetIsLevelFixed() ? 1 : 0;
    const int maxLevel = ConfigManager::m_variables.GetIntVariable("maxLevel");
    octree->SetResolutionMode(1);
    ConfigManager::m_variables.SetIntVariable("maxLevel", 0);
    const auto streamed = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int quiet = 0;
    while (quiet < 3 && std::chrono::steady_clock::now() < streamed)
    {
        LabViewFacade_Update();
        ++frames;
        quiet = volume.IsBusy() || octree->GetCountOfMissingBlock() > 0 ? 0 : quiet + 1;
    }
    // The counter's GPU stages run one tile per frame from this pool, its climbers on the
    // pool's workers, as the viewer runs them from the project's own pool.
    TaskManager pool;
    auto counter = std::make_shared<AutoCounterDisField>(&volume, &pool, threshold, true);
    HostLine("counting blobs of %g in %d tile(s) above %.3f", double(ConfigManager::GetFloatVariable("autoCountKernel")),
             counter->GetTileCount(), double(threshold));
    counter->Run();
    // A batch job, unlike the viewer, need not keep its frames smooth: every tile queued runs
    // between two frames (the finest level is on the GPU), and the climbers are waited for, so
    // the view is not drawn once per tile while nobody looks at it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!counter->IsFinished() && std::chrono::steady_clock::now() < deadline)
    {
        pool.Update();
        if (!counter->IsFinished())
        {
            pool.WaitUntilIdle();
            pool.Update();
        }
        LabViewFacade_Update();
        ++frames;
        ShowProgress("counting", 100.0f * counter->GetProgress(), "");
    }
    EndProgress();
    octree->SetResolutionMode(mode);
    ConfigManager::m_variables.SetIntVariable("maxLevel", maxLevel);
    if (!counter->IsFinished())
    {
        std::fprintf(stderr, "lumivox-host: --count did not finish in time\n");
        return false;
    }
    CountingPointManager* points = volume.GetCountingPointManager();
    HostLine("%d candidates", int(points->GetTempPointCount()));
    if (options.csv.empty())
        return true;
    if (!FinishAutoCountJob(volume))
        return false;
    ProjectIO::Project file = volume.GetProjectFile();
    if (!file.ExportCountCSV(file.GetDBAccessor().GetExperiment(), options.csv))
    {
        std::fprintf(stderr, "lumivox-host: --count-csv: %s could not be written\n", options.csv.c_str());
        return false;
    }
    HostLine("wrote %s", options.csv.c_str());
    return true;
}

bool FinishAutoCountJob(VoxelProject& volume)
{
    // The counting tool's "Save Points": the candidates on show become counting points of the
    // automatic count's colour, stored in the project, and the counter goes.
    CountingPointManager* points = volume.GetCountingPointManager();
    if (points == nullptr || !points->GetDrawTempPoints())
        return true;
    const int candidates = int(points->GetTempPointCount());
    if (!CommitIsStored(volume, "--count", candidates))
        return false;
    const int before = points->GetTotalCount();
    points->ClearTempPoints(true);
    volume.ResetAutoCounter();
    // A count run again finds the points it committed before: the set holds them once.
    const int again = candidates - (points->GetTotalCount() - before);
    HostLine("committed %d candidate(s): the project holds %d counting point(s)%s", candidates, points->GetTotalCount(),
             again > 0 ? (" (" + std::to_string(again) + " of them counted before, kept once)").c_str() : "");
    return true;
}
