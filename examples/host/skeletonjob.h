#pragma once
// The host's skeleton options, as a front end uses the skeleton files of a project:
//   --swc FILE            (repeatable) imports ".swc" or ".hoc" files into the project before
//                         the window opens it (all SWC files in one import, then the HOC
//                         files, each replacing the stored skeletons); a damaged file is
//                         refused with its message and exit status 1, the store unchanged
//   --neuron-json FILE    loads a MouseLight neuron file into the opened project's skeleton
//   --component-colors    colours each skeleton (connected component) apart
//   --export-skeleton OUT (repeatable) writes the opened skeleton as OUT's kind says
//                         (".swc": one file per skeleton, OUT00000.swc...; ".csv": OUT,
//                         "OUT (1).csv"...; ".hoc": one file) and lists the files written
//
// Thread safety: runs on the engine's thread (manual mode).

#include <string>
#include <vector>

class VoxelProject;

struct SkeletonJobOptions
{
    std::vector<std::string> imports;
    std::string neuronJson;
    bool componentColors = false;
    std::vector<std::string> exports;

    bool NeedsWindow() const { return !neuronJson.empty() || componentColors || !exports.empty(); }
    bool Requested() const { return !imports.empty() || NeedsWindow(); }
};

// Reads one skeleton option at argv[i]. Returns the number of arguments used (0 when argv[i]
// is none of them), or -1 when a value is missing or of the wrong kind (reported).
int ParseSkeletonArgument(int argc, char** argv, int i, SkeletonJobOptions& options);
void PrintSkeletonUsage();

// Imports the --swc files into the project at path (closed again afterwards). Returns the
// process exit code: 0, or 1 when the project did not open or a file was refused.
int ImportSkeletonFiles(const SkeletonJobOptions& options, const std::string& project);
// After the project opened in the window: the JSON neurons and the colouring. False when the
// neuron file was refused (said on the console).
bool ApplySkeletonOptions(const SkeletonJobOptions& options, VoxelProject* volume);
// Writes and lists the --export-skeleton files. False when one could not be written.
bool ExportSkeletonFiles(const SkeletonJobOptions& options, VoxelProject* volume);
