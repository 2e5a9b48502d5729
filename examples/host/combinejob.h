#pragma once
// The host's combined-volume and region-extraction options (manual mode):
//   --attach PROJECT   opens a second project attached beside the main one (--open's or the
//                      conversion job's);
//   --combine DIR      converts the combined volume of the two placed projects into a project
//                      in DIR;
//   --extract DIR      converts the main project's region box (--roi) into a project in DIR
//                      and copies the volume's colours to it;
//   --channels LIST    (a conversion option) the channels --extract keeps, comma-separated
//                      (default: all);
//   --attach-place X,Y,Z,DEGREES
//                      places the attached project like the main one, turned by the degrees
//                      about the scene's z axis and moved by (X, Y, Z) of the main project's
//                      physical units.
// Each conversion prints the volume's size, channels and frames and "wrote PATH.lvg"; the
// conversion options (--block-voxels, --ram-limit) apply.
//
// Thread safety: the engine's thread.

#include <string>
#include <vector>

class Core;
struct ConversionJobOptions;

struct CombineJobOptions
{
    std::string attach;
    std::string combine;
    std::string extract;
    bool place = false;
    float placement[4] = {0.0f, 0.0f, 0.0f, 0.0f};

    // A job to run once the projects have streamed in (--attach alone only opens).
    bool Requested() const { return !combine.empty() || !extract.empty(); }
};

// Reads one of the options at argv[i]. Returns the number of arguments used (0 when argv[i]
// is none of them), or -1 when its value is missing or malformed (reported).
int ParseCombineArgument(int argc, char** argv, int i, CombineJobOptions& options);
// The options' lines of --help.
void PrintCombineUsage();
// Runs the requested conversions; false when one failed (reported).
bool RunCombineJob(const CombineJobOptions& options, const ConversionJobOptions& conversion, Core& core);
