// Mosaic images: the CSA header reader over the CSA headers nibabel ships in its tests (the values
// nibabel's csareader reads from them), and the layout of the tiled plane from the header facts
// of the scanners' mosaics: the slice count each vendor states, the Acquisition Matrix where none
// is stated, the refusals where nothing tells it, and the first slice's position.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "foundation/voxels/dicommosaic.h"

namespace
{

namespace fs = std::filesystem;

const fs::path kNibabelData = "/usr/lib/python3/dist-packages/nibabel/nicom/tests/data";

struct CSACase
{
    std::string file;
    // An element and the values nibabel reads of it; empty values: the element is absent.
    std::string name;
    std::vector<std::string> values;
    // Words of the refusal; empty: the header reads.
    std::string refusal;
};

void PrintTo(const CSACase& row, std::ostream* out)
{
    *out << row.file << " " << row.name;
}

class DicomCSAHeaderTable : public ::testing::TestWithParam<CSACase>
{
};

TEST_P(DicomCSAHeaderTable, ReadsTheValuesNibabelReads)
{
    const CSACase& row = GetParam();
    std::ifstream in(kNibabelData / row.file, std::ios::binary);
    if (!in)
        GTEST_SKIP() << "no " << row.file << " (python3-nibabel)";
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<DICOMCSAElement> elements;
    const std::string refusal = ReadDICOMCSAHeader(bytes, {}, elements);
    if (!row.refusal.empty())
    {
        EXPECT_NE(refusal.find(row.refusal), std::string::npos) << refusal;
        return;
    }
    ASSERT_EQ(refusal, "");
    std::vector<std::string> values;
    for (const DICOMCSAElement& element : elements)
        if (element.name == row.name)
            values = element.values;
    EXPECT_EQ(values, row.values);
    // Every cut of the header is refused or read, never read past its end.
    for (size_t length = 0; length < bytes.size(); length += 97)
        ReadDICOMCSAHeader(std::string_view(bytes).substr(0, length), {"NumberOfImagesInMosaic"}, elements);
}

INSTANTIATE_TEST_SUITE_P(
    Nibabel, DicomCSAHeaderTable,
    ::testing::Values(
        CSACase{"csa2_b0.bin", "NumberOfImagesInMosaic", {"48"}, ""},
        CSACase{"csa2_b0.bin", "SliceNormalVector", {"0.00000000", "0.00523632", "0.99998629"}, ""},
        CSACase{"csa2_b0.bin", "DiffusionGradientDirection", {}, ""},
        CSACase{"csa2_b1000.bin", "B_value", {"1000"}, ""},
        CSACase{"csa2_b1000.bin", "DiffusionGradientDirection", {"0.99997449", "0.00505012", "-0.00505012"}, ""},
        CSACase{"csa_str_1001n_items.bin", "", {}, "states 1001 items"}),
    [](const ::testing::TestParamInfo<CSACase>& info) { return "case" + std::to_string(info.index); });

struct LayoutCase
{
    std::string layout;
    DICOMMosaicFacts facts;
    // The layout told: slices, tiles per row, tile columns and rows; or words of the refusal.
    int slices = 0, perRow = 0, tileColumns = 0, tileRows = 0;
    std::string refusal;
    glm::vec3 first = glm::vec3(0); // the first slice's position, where the facts place the plane
};

void PrintTo(const LayoutCase& row, std::ostream* out)
{
    *out << row.layout;
}

// The Siemens EPI mosaic of the shared samples: 35 slices of 64 x 64 in 384 x 384 pixels.
DICOMMosaicFacts Siemens()
{
    DICOMMosaicFacts facts;
    facts.kind = "MOSAIC";
    facts.columns = facts.rows = 384;
    facts.csaImages = 35;
    facts.acquisitionMatrix[0] = facts.acquisitionMatrix[3] = 64;
    facts.oriented = true;
    facts.rowDirection = glm::vec3(1, 0, 0);
    facts.columnDirection = glm::vec3(0, 0.99415096f, -0.10799935f);
    facts.positioned = true;
    facts.position = glm::vec3(-624, -661.82659f, -6.5255018f);
    facts.columnSpacing = facts.rowSpacing = 3.25f;
    facts.sliceSpacing = 3.6f;
    return facts;
}

std::vector<LayoutCase> LayoutCases()
{
    std::vector<LayoutCase> cases;
    // The first slice as dcm2niix places it: half of 384 - 64 pixels along the rows and columns.
    cases.push_back({"siemens", Siemens(), 35, 6, 64, 64, "", glm::vec3(-104, -144.86810f, -62.685167f)});
    DICOMMosaicFacts facts = Siemens();
    facts.csaImages = 0;
    facts.headerImages = 35;
    cases.push_back({"mrheader", facts, 35, 6, 64, 64, "", glm::vec3(-104, -144.86810f, -62.685167f)});
    facts.headerImages = 0;
    facts.csaError = "the file holds no CSA Image header";
    cases.push_back({"matrix", facts, 36, 6, 64, 64, "", glm::vec3(-104, -144.86810f, -62.685167f)});
    facts.acquisitionMatrix[0] = facts.acquisitionMatrix[3] = 0;
    cases.push_back({"untold", facts, 0, 0, 0, 0,
                     "whose number of slices cannot be told: the file holds no CSA Image header, nor its SIEMENS MR "
                     "HEADER, and its Acquisition Matrix 0\\0\\0\\0 does not divide it into tiles"});
    // 48 slices in 256 x 256 pixels (nibabel's test mosaics): tiles of 36, the last 4 pixels of no tile, the
    // first slice placed by the unrounded tile (256 / 7), as dcm2niix places it.
    facts = Siemens();
    facts.columns = facts.rows = 256;
    facts.csaImages = 48;
    cases.push_back({"rounded", facts, 48, 7, 36, 36, "", glm::vec3(-267.42857f, -307.34076f, -45.034984f)});
    facts.columns = 5;
    cases.push_back({"untiled", facts, 0, 0, 0, 0,
                     "its 48 slices (by the NumberOfImagesInMosaic of its CSA Image "
                     "header) do not tile it in 7 rows of 7 tiles"});
    // A UIH VFRAME: 20 slices in 5 x 4 tiles, each slice's position stated.
    DICOMMosaicFacts uih;
    uih.kind = "VFRAME";
    uih.columns = 320;
    uih.rows = 256;
    uih.statedSlices = 20;
    for (int slice = 0; slice < 20; ++slice)
        uih.statedPositions.emplace_back(-154.647507f, -58.5786934f, -9.21860886f + 4.2f * float(slice));
    cases.push_back({"vframe", uih, 20, 5, 64, 64, "", glm::vec3(-154.647507f, -58.5786934f, -9.21860886f)});
    uih.statedSlices = 0;
    uih.statedPositions.clear();
    cases.push_back({"vframeuntold", uih, 0, 0, 0, 0, "its Image Private Header gives no slice count"});
    return cases;
}

class DicomMosaicLayoutTable : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(DicomMosaicLayoutTable, TilesAndPlacesTheSlices)
{
    const LayoutCase& row = GetParam();
    DICOMMosaic mosaic;
    const std::string refusal = DICOMMosaicLayout(row.facts, mosaic);
    if (!row.refusal.empty())
    {
        EXPECT_NE(refusal.find(row.refusal), std::string::npos) << refusal;
        EXPECT_EQ(mosaic.slices, 0);
        return;
    }
    ASSERT_EQ(refusal, "");
    EXPECT_EQ(mosaic.slices, row.slices);
    EXPECT_EQ(mosaic.perRow, row.perRow);
    EXPECT_EQ(mosaic.tileColumns, row.tileColumns);
    EXPECT_EQ(mosaic.tileRows, row.tileRows);
    EXPECT_EQ(mosaic.guessed, row.layout == "matrix");
    ASSERT_EQ(mosaic.positions.size(), size_t(row.slices));
    EXPECT_LT(glm::distance(mosaic.positions.front(), row.first), 1e-3f);
    // The slices follow one another at the spacing along the normal.
    EXPECT_NEAR(glm::dot(mosaic.positions[1] - mosaic.positions[0], mosaic.normal),
                row.facts.statedPositions.empty() ? row.facts.sliceSpacing : 4.2f, 1e-4f);
    // Tile k of the plane is the slice: its first sample is the plane's at the tile's corner.
    std::vector<uint8_t> plane(size_t(mosaic.columns) * size_t(mosaic.rows) * 2);
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = uint8_t(i * 7 + i / 640);
    const int last = mosaic.slices - 1;
    const std::vector<uint8_t> tile = DICOMMosaicTile(plane, mosaic, last, 2);
    ASSERT_EQ(tile.size(), size_t(mosaic.tileColumns) * size_t(mosaic.tileRows) * 2);
    const size_t corner = (size_t(last / mosaic.perRow) * size_t(mosaic.tileRows) * size_t(mosaic.columns) +
                           size_t(last % mosaic.perRow) * size_t(mosaic.tileColumns)) *
                          2;
    EXPECT_EQ(tile[0], plane[corner]);
    const size_t lastRow = corner + size_t(mosaic.tileRows - 1) * size_t(mosaic.columns) * 2;
    EXPECT_EQ(tile[tile.size() - 1], plane[lastRow + size_t(mosaic.tileColumns) * 2 - 1]);
    EXPECT_TRUE(DICOMMosaicTile(plane, mosaic, mosaic.slices, 2).empty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, DicomMosaicLayoutTable, ::testing::ValuesIn(LayoutCases()),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.layout; });

} // namespace
