/*
 * Turns on the scale bar when asked and prints the current project's stored measurements. Parsing
 * only fills the options struct; a later call writes the setting, and the report reads the project
 * directly, independent of the options.
 */
#include "measurejob.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "configsettings/configmanager.h"
#include "console.h"
#include "core/core.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "lvapplication/lvapplication.h"
#include "projects/voxelproject/voxelproject.h"

int ParseMeasureArgument(int, char** argv, int i, MeasureJobOptions& options)
{
    // An exact match uses one argument, since the flag takes no value.
    if (std::strcmp(argv[i], "--scale-bar") != 0)
        return 0;
    options.scaleBar = true;
    return 1;
}

void PrintMeasureUsage()
{
    std::printf("  --scale-bar   show the scale bar beside the volume (measurements are printed after a run)\n");
}

void ApplyMeasureSettings(const MeasureJobOptions& options)
{
    // Only ever switches the setting on; without the flag the loaded value stays.
    if (options.scaleBar)
        ConfigManager::SetBoolVariable("scaleBar", true);
}

void ReportMeasurements(lvApplication& app)
{
    Core* core = app.GetCorePointer();
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    // Each step tolerates a null before it, so no core, project or manager means no output.
    const MeasuringToolManager* manager = project != nullptr ? project->GetMeasuringToolManager() : nullptr;
    if (manager == nullptr)
        return;
    const std::string unit = project->GetProjectUnit();
    int number = 0;
    for (const MeasuringToolManager::Measurement& measurement : manager->GetDistanceMeasurements())
    {
        std::string segments;
        char value[32];
        // Starts at the second point because a segment needs two: 3 points print 2 lengths.
        for (size_t i = 1; i < measurement.size(); ++i)
        {
            std::snprintf(value, sizeof(value), "%s%.4f", segments.empty() ? "" : " ",
                          double(measurement[i].segmentLength));
            segments += value;
        }
        // A measurement without points reports length 0 instead of reading back() of an empty
        // container.
        HostLine("distance measurement %d: %zu points, segments %s, length %.4f %s", ++number, measurement.size(),
                 segments.c_str(), measurement.empty() ? 0.0 : double(measurement.back().totalLength), unit.c_str());
    }
    number = 0;
    for (const MeasuringToolManager::AngleAnchor& angle : manager->GetAngleMeasurements())
        HostLine("angle measurement %d: %.2f degrees", ++number, double(angle.angle));
}
