#pragma once
// The host's automatic counting options, run on the opened volume once it has streamed in
// (manual mode):
//   --count               runs the automatic counter over the region of interest (the whole
//                         volume when none is drawn) on the finest level, streamed in first,
//                         spread over frames as in the viewer, and prints "N candidates"; they
//                         stay on show as candidates (magenta) for the run's frames and
//                         snapshot, and are then committed as counting points of the project
//                         (the counting tool's "Save Points")
//   --count-kernel K      the blob size in physical units ("autoCountKernel", this run only)
//   --count-threshold F   the normalised value a blob must reach (default: the current
//                         render's low threshold of the "autoCountChn" channel)
//   --count-csv OUT.csv   (implies --count) commits the candidates at once and writes the
//                         counting points through their CSV export
// A commit that the project's store would not keep (demo mode, an active room session) is
// refused with the reason and fails the run: --count-csv before it counts.
//
// Thread safety: the engine's thread.

#include <string>

class VoxelProject;

struct AutoCountJobOptions
{
    bool count = false;
    float kernel = 0.0f;
    float threshold = -1.0f;
    std::string csv;

    bool Requested() const { return count || !csv.empty(); }
};

// Reads one option at argv[i]. Returns the number of arguments used (0 when argv[i] is none
// of them), or -1 when its value is missing or malformed (reported).
int ParseAutoCountArgument(int argc, char** argv, int i, AutoCountJobOptions& options);
void PrintAutoCountUsage();
// Runs the count, running frames meanwhile (added to frames); false when it failed (reported).
bool RunAutoCountJob(const AutoCountJobOptions& options, VoxelProject& volume, int& frames);
// Commits the candidates still on show as counting points and drops the counter, as the
// counting tool's "Save Points" does; nothing when none are on show. False (reported, the
// candidates left uncommitted) when the project's store takes no edits: in demo mode, or while
// a room session is active.
bool FinishAutoCountJob(VoxelProject& volume);
