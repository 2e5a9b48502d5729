#pragma once
// Mosaic images: MR scanners store the slices of one volume tiled in one plane (a Siemens
// MOSAIC, a UIH VFRAME), a grid of tiles row by row from the top left, each tile a slice, tiles
// per row the square root of the slice count rounded up, a tile the plane's size over the tiles
// of a row (and of a column: as many in a Siemens mosaic, those the slices fill in a UIH one),
// rounded down. The number of slices is not in the standard elements: a Siemens file states it
// in its CSA Image header (private element (0029,xx10) of the creator "SIEMENS CSA HEADER":
// NumberOfImagesInMosaic, and the slice normal's sense in SliceNormalVector; the count again in
// (0019,xx0A) of "SIEMENS MR HEADER"), a UIH file in its "Image Private Header" (0065,xx50) with
// each slice's Image Position in the items of (0065,xx51). Without them the Acquisition Matrix,
// the size of one tile, tells the grid (its empty tiles counted as slices).
//
// The Image Position of a Siemens mosaic is that of the whole tiled plane's first pixel: the
// first slice's lies half the difference of the mosaic's and the tile's sizes further along the
// row and column directions; the others follow at the slice spacing (Spacing Between Slices,
// else the Slice Thickness) along the normal. The functions here are pure: the reader gathers
// the facts (DICOMMosaicFacts) and reads the tiles as the layout (DICOMMosaic) places them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

// The elements of a CSA header by name, each with its values as text (binary numbers are text
// in a CSA header too), trailing NULs and blanks removed.
struct DICOMCSAElement
{
    std::string name;
    std::vector<std::string> values;
};

// Reads the elements named (all when names is empty) of a CSA header: the second form (starting
// "SV10") or the first (none), every count and length checked against the bytes given. Returns
// why the header cannot be read; empty when it was.
std::string ReadDICOMCSAHeader(std::string_view bytes, const std::vector<std::string>& names,
                               std::vector<DICOMCSAElement>& elements);

// What a mosaic file's header says about its layout.
struct DICOMMosaicFacts
{
    std::string kind; // the Image Type value: "MOSAIC" or "VFRAME"
    int columns = 0;  // the whole tiled plane
    int rows = 0;
    // From the CSA Image header (0 and unset where it does not say; the count as the header
    // writes it, however large); csaError: "the file holds no CSA Image header", or why it could
    // not be read.
    long long csaImages = 0;
    bool csaNormalGiven = false;
    glm::vec3 csaNormal = glm::vec3(0);
    std::string csaError;
    // The same count in the SIEMENS MR HEADER block ((0019,xx0A)); 0 without it.
    int headerImages = 0;
    // From a UIH file's private header: its slice count (as written) and each slice's Image Position.
    long long statedSlices = 0;
    std::vector<glm::vec3> statedPositions;
    // Acquisition Matrix (0018,1310): frequency rows, frequency columns, phase rows, phase columns.
    int acquisitionMatrix[4] = {0, 0, 0, 0};
    // Image Orientation and Position (of the whole plane), Pixel Spacing (column spacing x, row
    // spacing y) and the slice spacing (Spacing Between Slices, else the Slice Thickness; 0: none).
    bool oriented = false;
    glm::vec3 rowDirection = glm::vec3(1, 0, 0);
    glm::vec3 columnDirection = glm::vec3(0, 1, 0);
    bool positioned = false;
    glm::vec3 position = glm::vec3(0);
    float columnSpacing = 1;
    float rowSpacing = 1;
    float sliceSpacing = 0;
};

// A mosaic file's layout: its slices, where each tile lies and each slice's place.
struct DICOMMosaic
{
    int slices = 0;  // 0: no mosaic
    int columns = 0; // the whole tiled plane
    int rows = 0;
    int perRow = 0; // tiles in a row of the plane
    int tileColumns = 0;
    int tileRows = 0;
    // What told the slice count ("the NumberOfImagesInMosaic of its CSA Image header"); whether
    // no header stated it, and every tile of the Acquisition Matrix's size counts, empty or not.
    std::string from;
    bool guessed = false;
    // The slice normal (its sense from the CSA header where given), each slice's Image Position
    // (empty without a position) and the slice spacing (0: none given).
    glm::vec3 normal = glm::vec3(0, 0, 1);
    std::vector<glm::vec3> positions;
    float spacing = 0;
};

// Whether an Image Type value ("ORIGINAL\PRIMARY\M\ND\MOSAIC") marks a mosaic, and which kind
// ("MOSAIC", "VFRAME"); empty when none.
std::string DICOMMosaicKind(const std::string& imageType);

// The layout of the mosaic the facts describe. Returns why it cannot be told (the slice count
// is stated nowhere, or the tiles do not divide the plane); empty when told.
std::string DICOMMosaicLayout(const DICOMMosaicFacts& facts, DICOMMosaic& mosaic);

// The samples of tile `slice` out of the whole plane's (rows of columns x bytesPerPixel bytes).
std::vector<uint8_t> DICOMMosaicTile(const std::vector<uint8_t>& plane, const DICOMMosaic& mosaic, int slice,
                                     int bytesPerPixel);
