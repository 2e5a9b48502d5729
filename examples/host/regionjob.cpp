// The host's region options (see regionjob.h).

#include "regionjob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include <glm/common.hpp>

#include "core/core.h"
#include "foundation/maskoctreerasterextractor/maskoctreerasterextractor.h"
#include "foundation/maskstatscalculator/maskstatscalculator.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/tiffreader.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projectiotypes.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "console.h"

namespace
{

// Accepts a whole decimal number from -1000000 to 1000000 and leaves value untouched on failure.
// The range test also covers overflow, because strtol then returns LONG_MIN or LONG_MAX, so errno
// need not be read.
bool ParseInt(const char* text, int& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    // end == text means that no digit was found, as for an empty argument. Anything left at *end
    // refuses texts such as "12x" or "1.5".
    if (end == text || *end != '\0' || parsed < -1000000 || parsed > 1000000)
        return false;
    value = int(parsed);
    return true;
}

// A voxel corner of the volume (0 .. dimensions) in the project's model coordinates.
glm::vec3 ToModel(VoxelProject& volume, glm::vec3 voxel)
{
    // The model origin lies at the centre of the volume. With 100 voxels of size 0.5 along an
    // axis, corner 0 becomes (0 - 50) * 0.5 = -25 and corner 100 becomes 25.
    ProjectIO::Project file = volume.GetProjectFile();
    const glm::vec3 dims(file.GetProjectDimensionsInUnitVoxels());
    return (voxel - dims * 0.5f) * file.GetVoxelSize();
}

// Inverse of ToModel, for printing boxes in the units that --roi takes: with 100 voxels of size
// 0.5, model -25 gives -25 / 0.5 + 50 = 0. Nothing is rounded, so a box that lies between voxel
// corners prints with fractions.
glm::vec3 ToVoxels(VoxelProject& volume, glm::vec3 model)
{
    ProjectIO::Project file = volume.GetProjectFile();
    const glm::vec3 dims(file.GetProjectDimensionsInUnitVoxels());
    return model / file.GetVoxelSize() + dims * 0.5f;
}

// The label stack as a 16-bit raster of the project's extent (labels beyond it are dropped,
// the rest of the extent is 0); an invalid raster when it cannot be read (reported).
Raster ReadLabels(const std::string& path, glm::ivec3 extent)
{
    TIFFReader reader;
    try
    {
        reader.OpenFile(path);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "lumivox-host: --mask: %s: %s\n", path.c_str(), error.what());
        return Raster();
    }
    // Checked before any plane is read, because the copy loop below handles one sample per pixel
    // and just two sample widths.
    if (reader.GetChannelsCount() != 1 ||
        (reader.GetDataType() != ProjectIO::UINT8 && reader.GetDataType() != ProjectIO::UINT16))
    {
        std::fprintf(stderr, "lumivox-host: --mask: %s is not a one-channel 8- or 16-bit stack\n", path.c_str());
        return Raster();
    }
    // The copied part is the overlap on each axis: a 120 x 80 x 10 stack in a 100 x 100 x 50
    // project copies 100 x 80 x 10 labels.
    const glm::ivec3 size = glm::min(reader.GetSize(), extent);
    Raster labels = Raster::ConstructEmpty(Raster::R16, extent);
    // The reader serves whole planes.
    for (int z = 0; z < size.z; ++z)
    {
        // The request uses the stack's own width and height, not the clamped size; the clamp takes
        // effect in the row loops.
        const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(reader.GetSize().x, reader.GetSize().y, 1), 0);
        if (!plane.Valid())
        {
            std::fprintf(stderr, "lumivox-host: --mask: %s could not be read\n", path.c_str());
            return Raster();
        }
        // Tells how to read the row bytes. 8-bit labels are widened on copying, so both input
        // types end up in the same 16-bit raster.
        const bool wide = plane.GetDataType() == Raster::R16;
        for (int y = 0; y < size.y; ++y)
        {
            // The block holds a single plane, so the source row is in slice 0 while the target row
            // is in slice z. Going through row pointers lets the two rasters differ in width.
            const uint8_t* from = plane.GetScanLinePtr(y, 0);
            auto* to = reinterpret_cast<uint16_t*>(labels.GetScanLinePtr(y, z));
            for (int x = 0; x < size.x; ++x)
                to[x] = wide ? reinterpret_cast<const uint16_t*>(from)[x] : from[x];
        }
    }
    return labels;
}

// Called as the last step of RunRegionJob, so the list includes what --roi and --mask have just
// stored. The boxes are kept in model coordinates and are turned back into voxels here.
void PrintRegions(VoxelProject& volume, ROIManager& roi)
{
    const int channels = volume.GetChannelCount();
    HostLine("%d stored region(s), region %d selected", roi.GetROICount(), roi.GetSelectedRoiID());
    for (const ROIManager::RoiMeta& meta : roi.GetRoiList())
    {
        const glm::vec3 low = ToVoxels(volume, meta.bb.first), high = ToVoxels(volume, meta.bb.second);
        HostLine("region %d: voxels (%g, %g, %g) to (%g, %g, %g), %s", meta.id, low.x, low.y, low.z, high.x,
                 high.y, high.z, ROIManager::ConvertROIDataSizeToString(roi.GetROIDataSize(meta.id, channels)).c_str());
    }
}

} // namespace

// The result counts the option itself: 2 for an option with a path or for the comma form of --roi,
// 7 for --roi with six numbers. A failing --roi may leave some corners changed, but the roi flag
// is set only after all six were read.
int ParseRegionArgument(int argc, char** argv, int i, RegionJobOptions& options)
{
    const char* argument = argv[i];
    // Refuses an empty path because RunRegionJob and Requested() take an empty string to mean that
    // the option was not given.
    const auto single = [&](std::string& target) -> int
    {
        if (i + 1 >= argc || argv[i + 1][0] == '\0')
        {
            std::fprintf(stderr, "lumivox-host: %s takes a path\n", argument);
            return -1;
        }
        target = argv[i + 1];
        return 2;
    };
    if (std::strcmp(argument, "--roi") == 0)
    {
        // Six arguments, as documented; one argument of six comma-separated corners is the
        // form earlier scripts use, accepted as well.
        int consumed = 0;
        // %n stores the number of characters read and does not count in sscanf's result, hence the
        // comparison with 6. For "1,2,3,4,5,6" consumed is 11, where the text ends, so it matches;
        // "1,2,3,4,5,6,7" has a comma there and does not.
        if (i + 1 < argc && std::sscanf(argv[i + 1], "%d,%d,%d,%d,%d,%d%n", &options.corners[0], &options.corners[1],
                                        &options.corners[2], &options.corners[3], &options.corners[4],
                                        &options.corners[5], &consumed) == 6 &&
            argv[i + 1][consumed] == '\0')
        {
            options.roi = true;
            return 2;
        }
        // Overwrites whatever the attempt above left in the corners. With i = 1 the values are
        // argv[2] to argv[7]; the bounds test stands first so that ParseInt never gets an argument
        // past the end.
        for (int k = 0; k < 6; ++k)
            if (i + 1 + k >= argc || !ParseInt(argv[i + 1 + k], options.corners[k]))
            {
                std::fprintf(stderr, "lumivox-host: --roi takes six voxel coordinates X0 Y0 Z0 X1 Y1 Z1\n");
                return -1;
            }
        options.roi = true;
        return 7;
    }
    if (std::strcmp(argument, "--mask") == 0)
        return single(options.mask);
    if (std::strcmp(argument, "--mask-stats") == 0)
        return single(options.maskStats);
    if (std::strcmp(argument, "--export-slices") == 0)
        return single(options.exportSlices);
    return 0;
}

void PrintRegionUsage()
{
    std::printf("  --roi X0 Y0 Z0 X1 Y1 Z1\n"
                "              show a region box between two voxel corners of the opened volume and\n"
                "              store it as a region (with --open or the conversion job); the one\n"
                "              argument X0,Y0,Z0,X1,Y1,Z1 of earlier scripts is accepted too\n"
                "  --mask LABELS.tif\n"
                "              store a one-channel 8- or 16-bit label stack as the mask of a new\n"
                "              whole-volume region and select it\n"
                "  --mask-stats OUT.csv\n"
                "              write per-mask statistics (voxels, volume, centroid, intensities) of\n"
                "              the selected region, or of the painted mask octree, as CSV\n"
                "  --export-slices DIR\n"
                "              write the volume and its painted masks as TIFF slices in DIR/Image\n"
                "              and DIR/Mask; only slices an earlier export wrote are written over\n"
                "              (a user's file or link of a slice's name refuses the export), and an\n"
                "              earlier export's planes beyond the last go, each said\n"
                "              (each prints the stored regions with their data sizes)\n");
}

// The steps run in a fixed order that matters: --mask selects its new region, and --mask-stats
// measures whichever region is selected at that moment, so giving both measures the new mask. The
// first failing step ends the job; what earlier steps stored stays, and the region list is not
// printed.
bool RunRegionJob(const RegionJobOptions& options, VoxelProject& volume)
{
    ROIManager* roi = volume.GetROIManager();
    Core* core = volume.GetCore();
    if (roi == nullptr || core == nullptr)
        return false;
    ProjectIO::Project file = volume.GetProjectFile();
    if (options.roi)
    {
        const int* c = options.corners;
        // The corners come in voxels while region boxes are held in model coordinates, so they are
        // converted first. The box has to be set before SaveRoiMeta stores it.
        roi->SetRoiBB(ToModel(volume, glm::vec3(c[0], c[1], c[2])), ToModel(volume, glm::vec3(c[3], c[4], c[5])), true);
        roi->SetIsRoiDrawn(true);
        roi->SaveRoiMeta(false);
        roi->SetPerformRoi(true);
        HostLine("region %d stored: %s of data", roi->GetSelectedRoiID(),
                 ROIManager::ConvertROIDataSizeToString(roi->GetROIDataSize(0, volume.GetChannelCount())).c_str());
    }
    if (!options.mask.empty())
    {
        // Read before the region is created, so that an unreadable stack does not leave a region
        // without its mask behind.
        const Raster labels = ReadLabels(options.mask, file.GetProjectDimensionsInUnitVoxels());
        if (!labels.Valid())
            return false;
        // The bounding box of the whole volume matches the raster, which ReadLabels sized to the
        // project's full extent.
        const ITransformation::Box box = volume.GetTransformation()->GetBoundingBox();
        roi->SetRoiBB(box.min, box.max, true);
        roi->SaveRoiMeta(false);
        // Read after SaveRoiMeta, because this id ties the mask to its region: for region 3 the
        // raster goes under the scoped form of the key "roiMask::3".
        const int id = roi->GetSelectedRoiID();
        ProjectIO::DBAccessor store = file.GetDBAccessor();
        if (!store.SetRaster(store.ScopedKey("roiMask::" + std::to_string(id)), labels))
        {
            std::fprintf(stderr, "lumivox-host: --mask: the mask could not be stored\n");
            return false;
        }
        // Selected by id only once the raster is in the store, so the selection happens with the
        // mask already in place.
        roi->SelectRoiByID(id);
        HostLine("mask of %s stored as region %d and selected", options.mask.c_str(), id);
    }
    if (!options.maskStats.empty())
    {
        MaskStatsCalculator& stats = *core->GetMaskStatsCalculator();
        stats.SetProject(file);
        const int region = roi->GetSelectedRoiID();
        // Id 0 stands for no selected region, and the painted mask octree is measured instead.
        const bool octree = region == 0;
        // A false result does not stop the step: the results are still exported, and the printed
        // line adds that the region was not covered completely.
        const bool whole = stats.Calculate(file.GetDBAccessor().GetExperiment(), octree, region);
        if (!stats.ExportResultsToCSV(options.maskStats))
        {
            std::fprintf(stderr, "lumivox-host: --mask-stats: %s could not be written\n", options.maskStats.c_str());
            return false;
        }
        // The string built for the region's name is a temporary that lives until the end of this
        // full statement, so its c_str() stays valid while the line is formatted.
        HostLine("mask statistics of %s: %zu mask id(s) over %llu voxels%s, written to %s",
                 octree ? "the mask octree" : ("region " + std::to_string(region)).c_str(), stats.GetResults().size(),
                 static_cast<unsigned long long>(stats.GetNumVoxelsProcessed()),
                 whole ? "" : " (the region was not covered completely)", options.maskStats.c_str());
        // The calculator is obtained from the core and outlives this call, so its results are
        // dropped, but only after the line above has read the counts.
        stats.Clear();
    }
    if (!options.exportSlices.empty())
    {
        MaskOctreeRasterExtractor& extractor = *core->GetMaskOctreeExtractor();
        extractor.SetProject(file);
        if (!extractor.ExportTiffFile(options.exportSlices))
        {
            std::fprintf(stderr, "lumivox-host: --export-slices: the export to %s stopped (see the log)\n",
                         options.exportSlices.c_str());
            return false;
        }
        // The number is the volume's depth in voxels, not a count returned by the export.
        HostLine("%d image and mask slice(s) written to %s", file.GetProjectDimensionsInUnitVoxels().z,
                 options.exportSlices.c_str());
    }
    PrintRegions(volume, *roi);
    return true;
}
