#pragma once
// The host's conversion job: a synthetic 16-bit volume (blobs, filaments and a gradient) is
// written as a multi-page TIFF stack, or a given source is taken (checked first, see
// sourcechoice.h), converted into a native project with its resolution pyramid while the
// progress is printed (a project of the same name is replaced only with --force), reopened,
// given the source's voxel size and unit, and a box is read back at the finest and the next
// coarser level through the engine's block access; the finest box is compared with the
// reader's voxels and pictures of one whole plane at two levels are written (slicepictures.h).
//
// Thread safety: runs on the calling thread (the conversion itself uses the engine's workers).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

class DataProvider;

struct ConversionJobOptions
{
    // --convert was given (with or without a TIFF path).
    bool requested = false;
    // The stack to convert; empty: write the synthetic volume.
    std::string tiff;
    // Size of the synthetic volume (--size WxHxD).
    glm::ivec3 size = glm::ivec3(256, 256, 128);
    // Work folder (--out); empty: "conversion-job" in the Temp location.
    std::string outDir;
    // Largest block in voxels (--block-voxels); 0: a 64th of the volume, so that the pyramid
    // has about two levels below its root.
    uint64_t blockVoxels = 0;
    // The RAM the conversion may use, in bytes (--ram-limit MB); 0: no limit, the budget
    // follows the machine's free memory.
    uint64_t ramLimit = 0;
    // A project to open instead of converting (--open: a project folder, ".lvg", Imaris ".ims"
    // file or MouseLight description): a box is read at two levels and written as slices.
    std::string open;
    // The key position that orders a series of numbered files (--key N); -1: the first.
    int key = -1;
    // The voxel size stored in the project (--voxel-size X Y Z [UNIT]); zero: the source's.
    glm::vec3 voxelSize = glm::vec3(0.0f);
    // Its unit; empty: the source's when it knows one.
    std::string voxelUnit;
    // Replace a project of the same name in the work folder (--force); otherwise refused.
    bool force = false;
    // The DICOM series of a folder holding several (--series N, or N.K where several series
    // share the number N), as the listing labels it; unset: the largest. For a container file
    // (a LIF's images, a CZI's scenes) the entry its listing labels N or N.K; unset: the first.
    bool seriesGiven = false;
    std::string series;
    // The source's channels a conversion takes, counted from 0, at most four (--channels LIST;
    // --extract takes the project's channels by it too); empty: the first four.
    std::vector<int> channels;
    // The plane the slice pictures show, at the finest level (--slice Z); -1: the middle.
    int slice = -1;
};

// Reads the conversion option at argv[i] into the options. Returns the number of arguments it
// used (0 when argv[i] is not a conversion option), or -1 for a bad value (reported).
int ParseConversionArgument(int argc, char** argv, int i, ConversionJobOptions& options);

// Whether any argument is not a conversion option (the window part was asked for).
bool HasNonConversionArguments(int argc, char** argv);

// "0,2,1" -> {0, 2, 1}; false for anything else (empty entries, non-numbers).
bool ParseChannels(const char* text, std::vector<int>& channels);

// The conversion options' lines of the usage text.
void PrintConversionUsage();

// Runs the job; returns the process exit code (0 when everything was converted, read back,
// checked and written). project (may be null) receives the project converted or opened.
int RunConversionJob(const ConversionJobOptions& options, std::string* project = nullptr);

// Converts the source into <folder>/<name>, showing the progress: beside a project of that
// name, which the new one replaces only once it is whole (ProjectIO::ProjectReplacement), and
// without replace only where no project stands (judged once the place is held, so that of two
// runs into one new folder only one writes). Returns the driver's error (empty on success), or
// why the store would not take the place. After a failure only what this conversion made is
// removed; *kept (when given) tells whether what stood at <folder>/<name> is as it was, false
// only where putting the new project in place failed part-way and could not be undone.
std::string Convert(DataProvider source, const std::filesystem::path& folder, const std::string& name,
                    uint64_t blockVoxels, uint64_t ramLimit, bool* kept = nullptr, bool replace = true);
// The block size of a conversion of that many voxels: --block-voxels, else a 64th of the
// volume (so that the pyramid has about two levels below its root), within the driver's range.
uint64_t ChooseBlockVoxels(const ConversionJobOptions& options, uint64_t voxels);
