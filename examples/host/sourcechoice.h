#pragma once
// How the host reads a path given to --convert, decided before anything is written: a
// missing path, or a file no registered reader opens, is one plain line naming the cause and
// the formats that are read. A DICOM file stands for the series it belongs to (the folder
// description groups the folder's files by series number). A folder is looked at file by
// file: DICOM files are grouped by series; with several series they are listed (number,
// description, files, size) and the one --series names is converted, else the largest with
// a warning naming the others; a folder whose files are mostly images of another kind (TIFF,
// PNG, JPEG) is converted as that image series, the other files named as left out.
//
// Thread safety: the host's thread only.

#include <filesystem>
#include <string>
#include <vector>

struct SourcePlan
{
    enum Kind
    {
        // The DICOM files of one series.
        DicomSeries,
        // One file of a TIFF stack or of a numbered TIFF, PNG or JPEG series.
        Image,
        // A single-file container: Imaris, LIF, CZI, ND2.
        Container,
    };
    Kind kind = Image;
    std::vector<std::string> files;
    // The image file, or the container.
    std::filesystem::path path;
    // The unit of the source's voxel size when the format fixes one ("mm" for DICOM).
    std::string unit;
};

// The formats the host converts, for messages: "TIFF stacks (.tif, .tiff), ...".
const char* FormatsRead();

// Decides how to read the path. False, with one plain line on the console, when it cannot
// be read (missing, not a format read, a folder without images, no such --series).
bool PlanSource(const std::filesystem::path& path, bool seriesGiven, int series, SourcePlan& plan);
