#pragma once
// Where the planes of a TIFF file lie by the layout its writer follows, read as tifffile reads
// each (its series kinds): ImageJ's stacks of one directory followed by every image, ScanImage's
// frames placed by its SI. metadata, Zeiss LSM files by their CZ_LSMINFO dimensions, MetaMorph
// STK files by their UIC tags. Each layout is one function of the facts the reader takes from the
// file's first page (its texts and private blocks, the bytes its first plane holds, its page
// count): pure, so that a table of facts tests it without writing a file. The TIFF reader asks
// them in tifffile's order (OME, ImageJ, ScanImage, LSM, STK) and reads every page as a plane of
// z only when none recognises the file.
//
// A count a file claims (images, slices, frames, planes) is weighed against what the file holds
// before the reader allocates or loops in proportion to it: these functions compare, they never
// loop over a claimed count.
//
// Thread safety: free functions without state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

namespace TiffLayouts
{

// How a layout places its planes: slices, channels stored as pages of their own, time points,
// and the plane number of slice z, channel c, time point t: z * zStride + c * cStride +
// t * tStride (planes counted as the reader counts them: the full-resolution pages, or the
// images of a contiguous run). voxelSize is in micrometres, (0, 0, 0) where none is given.
struct Placement
{
    int64_t slices = 1;
    int64_t channels = 1;
    int64_t frames = 1;
    int64_t zStride = 1;
    int64_t cStride = 1;
    int64_t tStride = 0;
    glm::dvec3 voxelSize = glm::dvec3(0.0);
    // What the reader tells beside the planes (a line each, without the file's name).
    std::vector<std::string> warnings;
};

// A layout's answer for one file: not its layout (neither set), its placement, or why the
// file, which is of that layout, is not read (refusal, a sentence without the file's name).
struct Reading
{
    std::optional<Placement> placement;
    std::string refusal;
};

// The data of a file's first full-resolution page, as its directory gives them.
struct FirstPlane
{
    // Uncompressed, in strips (not tiles), and each pixel's samples together (or one sample).
    bool plain = false;
    // Its strips lie one after the other and hold exactly the plane's bytes.
    bool adjacent = false;
    // Where its data begin, and their length: the stride of a contiguous run of images.
    uint64_t offset = 0;
    uint64_t bytes = 0;
};

// Whether a file holds `images` images in one run from its first page's data on, each `bytes`
// long, as ImageJ writes stacks past 4 GiB (one directory, or fewer directories than images)
// and MetaMorph STK files (one directory, its UIC2 tag counting the planes): true when the first
// page is plain and adjacent, the pages after it that the file has (their first data offsets in
// laterPages, page 1 first) lie at their places in the run, and the file holds the whole run.
// A run the file ends inside refuses the file naming the shortfall (`declares` begins the
// sentence: "its ImageJ description declares"); a file whose pages are not such a run gives
// false without a refusal.
struct Run
{
    bool contiguous = false;
    std::string refusal;
};
Run ContiguousImages(const std::string& declares, uint64_t images, const FirstPlane& first,
                     const std::vector<uint64_t>& laterPages, uint64_t fileSize);

// Whether the first page's Software tag holds ScanImage's SI. metadata (ScanImage 2016 and
// later), as tifffile recognises the format.
bool IsScanImage(const std::string& software);
// The planes of a ScanImage file of `pages` pages by its SI. metadata (the text of the static
// block after the header, else the Software tag's): channels (hChannels.channelSave) fastest,
// then the frames of a slice (hStackManager.framesPerSlice, over hScan2D.logAverageFactor when
// frames are averaged before they are saved), then slices (hStackManager.actualNumSlices, else
// numSlices), then volumes (hFastZ.numVolumes, or hStackManager's of a stack it enables). The
// pages count the outermost axis, as tifffile counts them; frames or volumes are the time points,
// slices z. Refused: pages that are no whole number of the inner axes, more pages than the
// metadata declares, volumes of several frames a slice (two axes of time), and volumes that keep
// their flyback frames.
Reading ScanImage(const std::string& metadata, uint64_t pages);

// The planes of a Zeiss LSM file by its CZ_LSMINFO block (`info`, as many of its bytes as the
// file holds, up to its StructureSize), whose full-resolution pages (`planePages`, the
// thumbnails left out) hold `samples` channels of width x height pixels: DimensionZ slices of
// DimensionTime time points, in the order its ScanType gives. Refused: a damaged block, sizes
// other than the pages', scan types other than x-y stacks and x-y time series, positions or
// mosaic tiles, fewer pages than the dimensions declare, and files past 4 GiB (whose 32-bit
// offsets wrap). The voxel size is VoxelSizeX, Y, Z (metres), in micrometres.
Reading Lsm(const std::vector<uint8_t>& info, uint64_t planePages, int samples, uint32_t width, uint32_t height,
            uint64_t fileSize);

// The facts of a MetaMorph STK file's UIC tags: whether UIC1 (33628) is there, UIC2's (33629)
// plane count (-1 without the tag) and, of each plane, its ZDistance and creation time.
struct StkFacts
{
    bool uic1 = false;
    int64_t planes = -1;
    std::vector<double> zDistance;
    std::vector<uint32_t> timeCreated;
};
// Whether the file carries STK's tags (UIC1 or UIC2).
bool IsStk(const StkFacts& facts);
// The planes of an STK file, as tifffile reads them: a z-stack when every plane has a z
// distance, time points when every plane was made at another time than the one before, else
// planes of no stated axis, read as z. Refused: no UIC2 plane count.
Reading Stk(const StkFacts& facts);

} // namespace TiffLayouts
