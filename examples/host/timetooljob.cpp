// The host's part of the time-frame tools (see timetooljob.h).
#include "timetooljob.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "core/core.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "lvapplication/lvapplication.h"
#include "projects/voxelproject/voxelproject.h"

// The argument count has no name because the option takes no value, so nothing after argv[i] is
// read.
int ParseTimeToolArgument(int, char** argv, int i, TimeToolOptions& options)
{
    if (std::strcmp(argv[i], "--pause") != 0)
        return 0;
    options.pause = true;
    return 1;
}

void PrintTimeToolUsage()
{
    std::printf("time series (with --open PROJECT; manual mode):\n"
                "  --pause             the series stops playing at its first frame before the frames run\n"
                "                      (the point tracer's and onion tracker's scripts step the frames)\n");
}

// Does nothing without --pause or when the main project is not a voxel project. Playing is stopped
// first and the first frame loaded after it; frames are numbered from 0 in the engine, and the
// line printed calls frame 0 "frame 1".
void StartTimeTools(const TimeToolOptions& options, Core& core)
{
    VoxelProject* volume = BaseProject::ToVoxelProject(core.GetProject());
    if (!options.pause || volume == nullptr)
        return;
    volume->SetPlayState(false, true);
    volume->LoadFrame(0, true);
    HostLine("time series paused at frame 1 of %d", volume->GetFrameCount());
}

void ReportTimeTools(lvApplication& app)
{
    Core* core = app.GetCorePointer();
    BaseProject* project = core != nullptr ? core->GetProject() : nullptr;
    if (project == nullptr)
        return;
    if (const PointTraceManager* traces = project->GetPointTraceManager())
        for (const PointTraceManager::Trace& trace : traces->GetTraces())
        {
            // A trace without points would print an empty list, so it gets no line.
            if (trace.pointMap.empty())
                continue;
            std::string points;
            for (const auto& [frame, at] : trace.pointMap)
            {
                // An entry that does not fit, as with very large coordinates, is cut at 95
                // characters by snprintf and cannot overrun the buffer.
                char text[96];
                // The separator is empty for the first entry, which gives "frame 0 (1.00, 2.00,
                // 3.00), frame 4 (1.50, 2.00, 3.00)".
                std::snprintf(text, sizeof(text), "%sframe %u (%.2f, %.2f, %.2f)", points.empty() ? "" : ", ", frame,
                              double(at.x), double(at.y), double(at.z));
                points += text;
            }
            HostLine("point trace %s: %zu point(s): %s", trace.name.c_str(), trace.pointMap.size(), points.c_str());
        }
    if (const OnionTrackingManager* onions = project->GetOnionTrackingManager();
        onions != nullptr && !onions->GetSeries().empty())
    {
        // Sums the positions over the series: two series with 3 and 5 positions print as "2 (8
        // point(s))".
        size_t points = 0;
        for (const auto& [id, series] : onions->GetSeries())
            points += series.m_framePositions.size();
        HostLine("onion series: %zu (%zu point(s))", onions->GetSeries().size(), points);
    }
    // A volume with a single frame is no time series and gets no line. The id counts from 0, so id
    // 4 of 10 frames prints as "5 of 10".
    if (const VoxelProject* volume = BaseProject::ToVoxelProject(project);
        volume != nullptr && volume->GetFrameCount() > 1)
        HostLine("time frame shown: %d of %d", volume->GetCurrentFrameId() + 1, volume->GetFrameCount());
}
