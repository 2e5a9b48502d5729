#pragma once
// The host's measurement option and report:
//   --scale-bar   shows the scale bar beside the volume for this run (the "scaleBar" setting,
//                 not saved)
// After a run on an opened volume, the current project's distance and angle measurements are
// printed, one line each ("distance measurement 1: 3 points, segments 0.12 0.08, length 0.20
// um", "angle measurement 1: 90.00 degrees"), in the project's units; nothing without any.
//
// Thread safety: the engine's thread.

class lvApplication;

struct MeasureJobOptions
{
    bool scaleBar = false;
};

// Reads the option at argv[i]: the number of arguments used (0 when argv[i] is not it).
int ParseMeasureArgument(int argc, char** argv, int i, MeasureJobOptions& options);
// The options' lines of --help.
void PrintMeasureUsage();
// Stores the settings asked for, once the engine has loaded its own.
void ApplyMeasureSettings(const MeasureJobOptions& options);
// The measurement lines of the current project.
void ReportMeasurements(lvApplication& app);
