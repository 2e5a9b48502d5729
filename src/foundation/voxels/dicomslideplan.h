#pragma once
// Whole slide images (VL Whole Slide Microscopy, SOP Class 1.2.840.10008.5.1.4.1.1.77.1.6): a
// slide scanned as the tiles of one large image, the Total Pixel Matrix, each frame of a file one
// tile; the slide at several resolutions (a pyramid: an image a level, each at its own Pixel
// Spacing), with a label, an overview and a thumbnail beside them; an image may span several files
// (a Concatenation, the frames of each part at its Concatenation Frame Offset Number), and hold
// several focal planes and optical paths.
//
// Where a tile lies: in a TILED_FULL image its frame number tells it (the frames of all parts of
// a concatenation counted together run along a row of tiles from the left, then the rows from the
// top, then the focal planes from the glass upwards, then the optical paths in the order of the
// Optical Path Sequence); otherwise (TILED_SPARSE, or no Dimension Organization Type) each frame's
// Plane Position (Slide) gives its tile's Column and Row Position In Total Image Pixel Matrix (from
// 1) and its focal plane's Z Offset, and its Optical Path Identification its path.
//
// The plan (PlanDICOMSlide) is a pure function of the header facts (DICOMSlideFacts, which the DICOM
// reader reads from each file): which files make the image read, where every tile of it lies,
// which places hold no tile, at what voxel size, and what is left out and why, in lines for the
// user; or why the tiles cannot be placed. It opens no file and logs nothing; the reader decodes
// the tiles the plan places. Safe to call from any thread.
//
// The image read is one plane per focal plane at the level's own pixel spacing, its optical paths
// the channels: never the tiles stacked as planes. Of a pyramid the finest level is read (or the
// level of the file the user gave); the project builds its own coarser levels from it, and the
// other levels are named in a line. Labels, overviews and thumbnails are left out, each naming why.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

// One frame of an image whose tiles are placed frame by frame: where its tile's top left pixel
// lies in the Total Pixel Matrix (column and row from 1), its focal plane's Z Offset in the Slide
// Coordinate System (um), and its optical path (an index into DICOMSlideFacts::paths; -1: the
// file's first).
struct DICOMSlideFrame
{
    int32_t column = 0;
    int32_t row = 0;
    float z = 0;
    int32_t path = -1;
};

// What one file's header says of the slide (see the top).
struct DICOMSlideFacts
{
    // The SOP class is VL Whole Slide Microscopy Image Storage.
    bool slide = false;
    std::string file;
    std::string instanceUID; // SOP Instance UID
    std::string imageType;   // Image Type as written ("ORIGINAL\PRIMARY\VOLUME\NONE")
    // Total Pixel Matrix Columns and Rows; a tile's Columns and Rows; Number of Frames; Samples
    // per Pixel.
    int columns = 0;
    int rows = 0;
    int tileColumns = 0;
    int tileRows = 0;
    int frames = 0;
    int samples = 1;
    std::string organization; // Dimension Organization Type: TILED_FULL, TILED_SPARSE, empty
    int focalPlanes = 0;      // Total Pixel Matrix Focal Planes; 0 when not given
    // The Optical Path Sequence's identifiers and descriptions, in its order.
    std::vector<std::string> paths;
    std::vector<std::string> pathDescriptions;
    // The Concatenation UID (empty outside one), the Concatenation Frame Offset Number, and this
    // file's In-concatenation Number of the In-concatenation Total Number (0 when not given).
    std::string concatenationUID;
    uint32_t frameOffset = 0;
    int concatenationPart = 0;
    int concatenationParts = 0;
    // Pixel Measures: the Pixel Spacing (x the column spacing, its second value; y the row
    // spacing), Slice Thickness and Spacing Between Slices, in mm; 0 when not given. Imaged Volume
    // Width and Height (mm).
    float spacingX = 0;
    float spacingY = 0;
    float thickness = 0;
    float focalSpacing = 0;
    float imagedWidth = 0;
    float imagedHeight = 0;
    // Recommended Absent Pixel CIELab Value: the colour of a place that holds no tile.
    bool backgroundGiven = false;
    uint16_t background[3] = {0, 0, 0};
    // Each frame's place, where the file gives one (empty otherwise).
    std::vector<DICOMSlideFrame> frameFacts;
};

// Why a file of a slide is no image of it to read (a label, an overview, a thumbnail: by the third
// value of its Image Type); empty for an image of the slide (Image Type VOLUME, or none).
std::string DICOMSlideLeftOut(const DICOMSlideFacts& facts);

// Whether two files are images of one level of a slide: both slides of one Total Pixel Matrix.
bool DICOMSlideSameLevel(const DICOMSlideFacts& a, const DICOMSlideFacts& b);

// The value a place without a tile takes, per sample of the tiles (3 for RGB, else 1) and bits (8
// or 16): the file's Recommended Absent Pixel CIELab Value as sRGB (D50 white adapted to D65), or
// its lightness as grey for monochrome tiles.
std::vector<uint16_t> DICOMSlideBackground(const uint16_t lab[3], int samples, int bits);

// One file's tile of the image: its index (into the facts given) and frame (from 0); file -1: no
// tile there.
struct DICOMSlideTile
{
    int32_t file = -1;
    int32_t frame = -1;
};

// One level of the slide: its Total Pixel Matrix and files.
struct DICOMSlideLevel
{
    int columns = 0;
    int rows = 0;
    std::vector<size_t> files;
};

struct DICOMSlidePlan
{
    // Every level of the slide among the files, finest first, and the one read.
    std::vector<DICOMSlideLevel> levels;
    size_t level = 0;
    // The files of the image read (indices into the facts), in the order given.
    std::vector<size_t> files;
    // The image: its Total Pixel Matrix, its tiles' size and how many across and down.
    int columns = 0;
    int rows = 0;
    int tileColumns = 0;
    int tileRows = 0;
    int across = 0;
    int down = 0;
    int samples = 1;
    // The focal planes by their Z Offset (um, from the glass up; a TILED_FULL image without a
    // spacing numbers them), and the optical paths (their identifiers and descriptions).
    std::vector<float> planes;
    std::vector<std::string> channels;
    std::vector<std::string> channelDescriptions;
    // Every place's tile, (plane, channel, tile row, tile column) row-major; see Tile.
    std::vector<DICOMSlideTile> tiles;
    // Places without a tile, and the value they take (see DICOMSlideBackground): the first
    // file's Recommended Absent Pixel CIELab Value where given, else 0.
    size_t empty = 0;
    bool backgroundGiven = false;
    uint16_t background[3] = {0, 0, 0};
    // x (the column spacing), y and z in mm.
    glm::vec3 voxelSize = glm::vec3(1);
    // Files left out, each with why; what the plan leaves out or assumes, a warning line each.
    std::vector<std::pair<std::string, std::string>> leftOut;
    std::vector<std::string> lines;
    // Why no image is read: its tiles cannot be placed, or the file given is no image of the
    // slide. Empty when one is, and where every file is left out (each with its reason above).
    std::string refusal;

    // The index into tiles of a place.
    size_t Index(int plane, int channel, int tileRow, int tileColumn) const
    {
        return ((size_t(plane) * channels.size() + size_t(channel)) * size_t(down) + size_t(tileRow)) * size_t(across) +
               size_t(tileColumn);
    }
    const DICOMSlideTile& Tile(int plane, int channel, int tileRow, int tileColumn) const
    {
        return tiles[Index(plane, channel, tileRow, tileColumn)];
    }
};

// The plan of the files whose facts are given (slides and others, in any order). given: the index
// of the file the user gave (SIZE_MAX: none), whose level is read; a label, overview or thumbnail
// given is refused naming why.
DICOMSlidePlan PlanDICOMSlide(const std::vector<DICOMSlideFacts>& facts, size_t given = SIZE_MAX);
