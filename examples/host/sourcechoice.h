#pragma once
// How the host reads a path given to --convert, decided before anything is written: a
// missing path, or a file no registered reader opens, is one plain line naming the cause and
// the formats that are read. A DICOM file stands for the series it belongs to (the folder
// description groups the folder's files by series number, Series Instance UID and orientation).
// A folder is looked at file by file: DICOM files are grouped the same way, so series sharing a
// number and planes of several orientations never stack into one volume; with several series
// they are listed (number, or N.K for the K-th series of number N; description, files, size,
// orientation, UID) and the one --series names is converted, else the largest (by voxels) that
// reads, with a warning naming the others and why any larger one was passed over; a folder
// whose files are mostly images of another kind (TIFF, PNG, JPEG) is converted as that image
// series, the other files named as left out.
//
// Thread safety: the host's thread only.

#include <filesystem>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/dicomreader.h"

struct SourcePlan
{
    enum Kind
    {
        // The DICOM files of one series.
        DicomSeries,
        // One file of a TIFF stack (an OME-TIFF file or a file of its set) or of a numbered
        // TIFF, PNG or JPEG series.
        Image,
        // A single-file container: Imaris, LIF, CZI, ND2.
        Container,
    };
    Kind kind = Image;
    std::vector<std::string> files;
    // The image file, or the container.
    std::filesystem::path path;
    // The files of a folder of one DICOM series that the plan left out as refused (an object
    // without an image, a transfer syntax not read), and how many files the folder holds: when
    // the reader refuses the series too, the last line names these beside its own.
    DICOMRefusals refused;
    size_t folderFiles = 0;
};

// The formats the host converts, for messages: "TIFF stacks (.tif, .tiff), ...".
const char* FormatsRead();

// Whether the name is one a TIFF file goes by: .tif, .tiff, and the names OME-TIFF writers give
// (.ome.tif, .ome.tiff, .ome.tf2, .ome.tf8, .ome.btf); the file is then read by its content.
bool IsTiffName(const std::filesystem::path& path);

// The name of the project converted from a source: its stem, without the ".ome" of an OME-TIFF
// name ("two_images" for two_images.ome.tif) or the ".companion.ome" of a companion file.
std::string ProjectNameOf(const std::filesystem::path& source);

// Decides how to read the path (a companion file of an OME-TIFF set by a TIFF file of its
// set). False, with one plain line on the console, when it cannot be read (missing, not a
// format read, a folder without images, no such --series).
bool PlanSource(const std::filesystem::path& path, bool seriesGiven, const std::string& series, SourcePlan& plan);

// One entry of a container file that holds several volumes (the images of a LIF, the scenes
// of a CZI): the label its listing shows and --series names ("2", or "2.3" for the third
// tile of image 2), and one line saying what it holds.
struct ContainerEntry
{
    std::string label;
    std::string description;
};

// The entry of the container at path to convert: with several, they are listed ("<kind>
// <label>: <description>"); --series picks one by its label, else the first is converted with
// a warning naming the others. -1, with one plain line on the console, when --series names
// none of them.
int PickContainerEntry(const std::filesystem::path& path, const char* kind, const std::vector<ContainerEntry>& entries,
                       bool seriesGiven, const std::string& series);

// Applies --channels (counted from 0, at most four) to an opened source of any reader. Without
// it, a source of more channels than a project holds converts its first four, and a warning
// names each channel left out. False, with one plain line, for a channel the source does not
// hold, more than four, or a reader that does not select channels.
bool ChooseChannels(DataProvider& source, const std::filesystem::path& path, const std::vector<int>& chosen);
