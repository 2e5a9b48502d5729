#pragma once
// The host's counting point options, run on the opened volume once it has streamed in (manual
// mode), in this order:
//   --import-counts FILE   imports a counting point CSV or JSON file (by its extension) into
//                          the project's store, replacing the stored points, and loads them;
//                          with --vaa3d the CSV file is a marker list of the volume's voxels
//   --proofread STEP       walks a proofreading pass over every STEP-th region, one frame per
//                          region, without edits; prints the results and stores the session
//   --inject-counts        burns the points inside the region of interest (the whole volume
//                          when none is drawn) into its mask and stores the mask
//   --export-counts OUT    writes the points with the last session's statistics as OUT.csv or
//                          OUT.json
// Then the counts per colour are printed.
//
// Thread safety: the engine's thread.

#include <string>

class VoxelProject;

struct CountJobOptions
{
    std::string import;
    bool vaa3d = false;
    int proofreadStep = 0;
    bool inject = false;
    std::string exportPath;

    bool Requested() const { return !import.empty() || proofreadStep > 0 || inject || !exportPath.empty(); }
};

// Reads one counting option at argv[i]. Returns the number of arguments used (0 when argv[i]
// is none of them), or -1 when its value is missing or malformed (reported).
int ParseCountArgument(int argc, char** argv, int i, CountJobOptions& options);
// The options' lines of --help.
void PrintCountUsage();
// Runs the requested steps on the volume, running frames where a step needs them (added to
// frames); false when one failed (reported).
bool RunCountJob(const CountJobOptions& options, VoxelProject& volume, int& frames);
// The line of counts per colour ("counting points: Red 2, Green 1 (total 3)").
void PrintCountingPoints(VoxelProject& volume);
