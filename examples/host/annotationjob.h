#pragma once
// The host's annotation options, run on the opened volume once it has streamed in (manual
// mode):
//   --import-measurements FILE  replaces the stored measurements by a ".csv" or ".json" file;
//   --annotate                  places a red arrow, a green box, a text label ("Cell",
//                               defined when the project has no label), a cyan freehand
//                               stroke, a distance and an angle measurement and shows the
//                               scale bar;
//   --export-measurements OUT   writes the measurements as OUT.csv or OUT.json;
//   --coordinate-frame centre|corner  the origin of the files' coordinates (default centre).
// Then the measurements are printed with their lengths and angles.
//
// Thread safety: the engine's thread.

#include <string>

class VoxelProject;

struct AnnotationJobOptions
{
    bool annotate = false;
    std::string importMeasurements;
    std::string exportMeasurements;
    int origin = 0; // 0 centre, 1 corner

    bool Requested() const { return annotate || !importMeasurements.empty() || !exportMeasurements.empty(); }
};

// Reads one annotation option at argv[i]. Returns the number of arguments used (0 when
// argv[i] is none of them), or -1 when its value is missing or malformed (reported).
int ParseAnnotationArgument(int argc, char** argv, int i, AnnotationJobOptions& options);
void PrintAnnotationUsage();
// Runs the requested steps on the volume; false when one failed (reported).
bool RunAnnotationJob(const AnnotationJobOptions& options, VoxelProject& volume);
