#pragma once
// The host's part of the time-frame tools (the point tracer and the onion tracker):
//   --pause    the opened time series stops playing and shows its first frame before the
//              engine frames run, so that a --vr-script steps through the frames itself
// and, after a --vr-script on an opened volume, the report of the main project's point traces
// (per colour with points: each point's frame and position in project coordinates) and onion
// series (their count and points).
//
// Thread safety: the engine thread (manual mode).

class Core;
class lvApplication;

struct TimeToolOptions
{
    bool pause = false;
};

// Reads "--pause" at argv[i]. Returns the arguments used (0 when argv[i] is not that option).
int ParseTimeToolArgument(int argc, char** argv, int i, TimeToolOptions& options);
void PrintTimeToolUsage();
// Applies --pause to the main project's volume (nothing without one).
void StartTimeTools(const TimeToolOptions& options, Core& core);
// Prints the traces and series of the main project, each line only when there is something to
// tell.
void ReportTimeTools(lvApplication& app);
