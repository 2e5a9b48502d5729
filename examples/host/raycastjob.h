#pragma once
// The host's registration and ray-cast options, run in the engine's window (manual mode):
//   --register OUTDIR SERIES...  registers every further series onto the first (each a folder
//                                of image files, a file pattern with * or ?, or one file) and
//                                writes OUTDIR/registered_<i>.tif, showing the progress;
//   --ray-cast X0 Y0 Z0 X1 Y1 Z1 measures the opened volume in the box between two voxel
//                                corners, rays along z from the upper face: saves the site,
//                                prints its values, exports CSV and PNG, writes the ray map of
//                                a second, unsaved measurement of the box as a PNG and leaves
//                                box, rays, site label and the map over the volume for the
//                                snapshot.
//
// Thread safety: the engine's thread.

#include <string>
#include <vector>

class VoxelProject;
class lvApplication;

struct RayCastJobOptions
{
    std::string registerFolder;
    std::vector<std::string> series;
    bool rayCast = false;
    float corners[6] = {0, 0, 0, 0, 0, 0};

    bool RegistrationRequested() const { return !registerFolder.empty(); }
};

// Reads one option at argv[i]. Returns the number of arguments used (0 when argv[i] is none of
// them), or -1 when its values are missing or malformed (reported).
int ParseRayCastArgument(int argc, char** argv, int i, RayCastJobOptions& options);
void PrintRayCastUsage();
// Registers the series; false when the run was refused or failed (reported).
bool RunRegistrationJob(const RayCastJobOptions& options);
// Measures the box in the volume, saves and exports the site; `frames` counts the frames run.
bool RunRayCastJob(const RayCastJobOptions& options, VoxelProject& volume, int& frames);
// After a --vr-script run with the ray caster tool: the saved sites of the current volume and
// the CSV file an export wrote (nothing when there are neither).
void ReportRayCaster(lvApplication& app);
