#pragma once
// The host's region options, run on the opened volume once it has streamed in (manual mode):
//   --roi X0 Y0 Z0 X1 Y1 Z1  shows a region box between two voxel corners and stores it;
//   --mask LABELS.tif        stores a label stack (8 or 16 bits, one channel) as the mask of a
//                            new whole-volume region and selects it;
//   --mask-stats OUT.csv     measures the masks (of the selected region, else of the mask
//                            octree) and writes the statistics;
//   --export-slices DIR      writes the volume and its painted masks as TIFF slices.
// Then the stored regions are printed with their boxes and data sizes.
//
// Thread safety: the engine's thread.

#include <string>

class VoxelProject;

struct RegionJobOptions
{
    bool roi = false;
    int corners[6] = {0, 0, 0, 0, 0, 0};
    std::string mask;
    std::string maskStats;
    std::string exportSlices;

    bool Requested() const { return roi || !mask.empty() || !maskStats.empty() || !exportSlices.empty(); }
};

// Reads one region option at argv[i]. Returns the number of arguments used (0 when argv[i] is
// none of them), or -1 when its values are missing or malformed (reported).
int ParseRegionArgument(int argc, char** argv, int i, RegionJobOptions& options);
// The options' lines of --help.
void PrintRegionUsage();
// Runs the requested steps on the volume; false when one failed (reported).
bool RunRegionJob(const RegionJobOptions& options, VoxelProject& volume);
