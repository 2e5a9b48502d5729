// The placement of a whole slide image's tiles fed header facts directly, as the reader reads them
// from the files of each layout: which file's frame lies at each tile place of each focal plane
// and optical path, which places hold none, the voxel size, and what the plan's lines, left-out
// files and refusals say. The layouts are those the host's layout table writes
// (tests/examples/host_dicom_layout_test.py: TILED_FULL, TILED_SPARSE, a pyramid, a concatenation,
// focal planes and optical paths, labels beside the slide) and those tedious to write as files
// (a part of a concatenation missing, tiles off the grid or on one place, a copy of a file).

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "foundation/voxels/dicomslideplan.h"

namespace
{

// A TILED_FULL image of `columns` x `rows` in 10 x 10 tiles, grey, one focal plane and optical
// path "1", at 0.5 x 0.25 um, 10 um thick; frames: all its tiles.
DICOMSlideFacts FullSlide(const std::string& name, int columns, int rows, int frames = 0)
{
    DICOMSlideFacts facts;
    facts.slide = true;
    facts.file = name;
    facts.instanceUID = "1.2.826.7." + name;
    facts.imageType = "ORIGINAL\\PRIMARY\\VOLUME\\NONE";
    facts.columns = columns;
    facts.rows = rows;
    facts.tileColumns = facts.tileRows = 10;
    facts.frames = frames > 0 ? frames : ((columns + 9) / 10) * ((rows + 9) / 10);
    facts.organization = "TILED_FULL";
    facts.focalPlanes = 1;
    facts.paths = {"1"};
    facts.pathDescriptions = {""};
    facts.spacingX = 0.0005f;
    facts.spacingY = 0.00025f;
    facts.thickness = 0.01f;
    return facts;
}

// The same image placed frame by frame: each frame's (column, row) from 1, z (um) and path.
DICOMSlideFacts SparseSlide(const std::string& name, int columns, int rows, std::vector<DICOMSlideFrame> frames)
{
    DICOMSlideFacts facts = FullSlide(name, columns, rows, int(frames.size()));
    facts.organization = "TILED_SPARSE";
    facts.frameFacts = std::move(frames);
    return facts;
}

DICOMSlideFacts TypedSlide(DICOMSlideFacts facts, const std::string& flavour)
{
    facts.imageType = "ORIGINAL\\PRIMARY\\" + flavour + "\\NONE";
    return facts;
}

struct SlideCase
{
    std::string layout;
    std::vector<DICOMSlideFacts> facts;
    size_t given = SIZE_MAX;
    // Each (focal plane, optical path)'s tiles, plane by plane: rows of "name#frame" ("-" for a
    // place without a tile) separated by " | ". Empty: no image read.
    std::vector<std::string> map;
    glm::vec3 voxel = glm::vec3(0.0005f, 0.00025f, 0.01f);
    // Words the plan's lines (or its refusal, or a file left out with its reason) hold.
    std::vector<std::string> words = {};
    std::vector<std::string> channels = {"1"};
    std::vector<float> planes = {0};
};

std::vector<SlideCase> SlideCases()
{
    std::vector<SlideCase> cases;
    const std::string full6 = "a#1 a#2 a#3 | a#4 a#5 a#6";
    // A slide of 25 x 20 in 3 x 2 tiles, the last column of tiles reaching past it.
    cases.push_back({"full", {FullSlide("a", 25, 20)}, SIZE_MAX, {full6}, {0.0005f, 0.00025f, 0.01f},
                     {"a: the file gives no z size; z takes 0.01 mm, its Slice Thickness."}});
    {
        // Two focal planes 2 um apart and two optical paths: the paths vary slowest, then planes.
        DICOMSlideFacts file = FullSlide("a", 25, 20, 24);
        file.focalPlanes = 2;
        file.focalSpacing = 0.002f;
        file.paths = {"DAPI", "FITC"};
        file.pathDescriptions = {"", "green"};
        cases.push_back({"fullplanespaths",
                         {file},
                         SIZE_MAX,
                         {"a#1 a#2 a#3 | a#4 a#5 a#6", "a#13 a#14 a#15 | a#16 a#17 a#18",
                          "a#7 a#8 a#9 | a#10 a#11 a#12", "a#19 a#20 a#21 | a#22 a#23 a#24"},
                         {0.0005f, 0.00025f, 0.002f},
                         {},
                         {"DAPI", "FITC"},
                         {0, 2}});
        // Planes numbered without a spacing: the Slice Thickness stands for one, said.
        file.focalSpacing = 0;
        file.paths = {"1"};
        file.frames = 12;
        cases.push_back({"fullplanesunspaced",
                         {file},
                         SIZE_MAX,
                         {"a#1 a#2 a#3 | a#4 a#5 a#6", "a#7 a#8 a#9 | a#10 a#11 a#12"},
                         {0.0005f, 0.00025f, 0.01f},
                         {"z takes 0.01 mm, its Slice Thickness"},
                         {"1"},
                         {0, 1}});
    }
    {
        // A concatenation of two parts given in reverse order: part 2's frames follow part 1's.
        DICOMSlideFacts one = FullSlide("a", 25, 20, 4), two = FullSlide("b", 25, 20, 2);
        one.concatenationUID = two.concatenationUID = "1.2.826.7.9";
        one.concatenationParts = two.concatenationParts = 2;
        one.concatenationPart = 1;
        two.concatenationPart = 2;
        two.frameOffset = 4;
        cases.push_back({"concatenation", {two, one}, SIZE_MAX, {"a#1 a#2 a#3 | a#4 b#1 b#2"}});
        cases.push_back({"concatenationpart",
                         {two},
                         SIZE_MAX,
                         {"- - - | - b#1 b#2"},
                         {0.0005f, 0.00025f, 0.01f},
                         {"is a concatenation of 2 files, of which part(s) 1 are not among the files given",
                          "4 of the 6 tile places of the whole slide image of 25 x 20 (3 x 2 tiles of 10 x 10, 1 focal "
                          "plane(s), 1 optical path(s)) hold no tile: they are 0"}});
    }
    {
        // Tiles placed frame by frame in any order; two places without one take the background.
        DICOMSlideFacts file = SparseSlide("a", 25, 20, {{11, 11, 0, -1}, {1, 1, 0, -1}, {21, 1, 0, -1}, {1, 11, 0, -1}});
        file.backgroundGiven = true;
        file.background[0] = 65535;
        file.background[1] = file.background[2] = 32896;
        cases.push_back({"sparse",
                         {file},
                         SIZE_MAX,
                         {"a#2 - a#3 | a#4 a#1 -"},
                         {0.0005f, 0.00025f, 0.01f},
                         {"2 of the 6 tile places", "they take its Recommended Absent Pixel CIELab Value (65535, "
                                                    "32896, 32896: grey 255 in 8 bits)"}});
        // Focal planes by their Z Offset, and optical paths by each frame's identifier.
        DICOMSlideFacts planes = SparseSlide("a", 15, 10, {{1, 1, 3.0f, 1}, {11, 1, 1.5f, 0}, {1, 1, 0, 0}, {11, 1, 0, 1}});
        planes.paths = {"488", "561"};
        planes.pathDescriptions = {"", ""};
        cases.push_back({"sparseplanespaths",
                         {planes},
                         SIZE_MAX,
                         {"a#3 -", "- a#4", "- a#2", "- -", "- -", "a#1 -"},
                         {0.0005f, 0.00025f, 0.0015f},
                         {"8 of the 12 tile places"},
                         {"488", "561"},
                         {0, 1.5f, 3.0f}});
    }
    {
        // A pyramid given from its coarsest: its finest level is read, the others named.
        const std::vector<DICOMSlideFacts> levels = {FullSlide("c", 7, 5), FullSlide("a", 25, 20), FullSlide("b", 13, 10)};
        cases.push_back({"pyramid",
                         levels,
                         SIZE_MAX,
                         {full6},
                         {0.0005f, 0.00025f, 0.01f},
                         {"holds 3 levels: 25 x 20, the finest, is read, and the project builds its own coarser "
                          "levels from it; left out are 13 x 10 (b); 7 x 5 (c)"}});
        cases.push_back({"pyramidgiven",
                         levels,
                         2,
                         {"b#1 b#2"},
                         {0.0005f, 0.00025f, 0.01f},
                         {"13 x 10, the level of the file given, is read"}});
    }
    {
        // The label, overview and thumbnail beside the slide are left out, each saying what it is.
        const std::vector<DICOMSlideFacts> files = {TypedSlide(FullSlide("label", 10, 10), "LABEL"), FullSlide("a", 25, 20),
                                                    TypedSlide(FullSlide("overview", 20, 10), "OVERVIEW"),
                                                    TypedSlide(FullSlide("thumb", 12, 10), "THUMBNAIL")};
        cases.push_back({"labels",
                         files,
                         SIZE_MAX,
                         {full6},
                         {0.0005f, 0.00025f, 0.01f},
                         {"label: it is the slide's label (Image Type ORIGINAL\\PRIMARY\\LABEL\\NONE), not an image of "
                          "the slide",
                          "overview: it is an overview of the slide",
                          "thumb: it is a thumbnail of the slide (Image Type ORIGINAL\\PRIMARY\\THUMBNAIL\\NONE); the "
                          "project builds its own coarser levels"}});
        cases.push_back({"labelgiven", files, 0, {}, {}, {"it is the slide's label"}});
        cases.push_back({"labelsonly", {files[0], files[2]}, SIZE_MAX, {}, {},
                         {"label: it is the slide's label", "overview: it is an overview of the slide"}});
        DICOMSlideFacts plain = FullSlide("ct", 25, 20);
        plain.slide = false;
        cases.push_back({"notslide", {plain, FullSlide("a", 25, 20)}, SIZE_MAX, {full6}, {0.0005f, 0.00025f, 0.01f},
                         {"ct: it is no whole slide image"}});
        DICOMSlideFacts copy = FullSlide("a", 25, 20);
        copy.file = "a-copy";
        cases.push_back({"copies", {FullSlide("a", 25, 20), copy}, SIZE_MAX, {full6}, {0.0005f, 0.00025f, 0.01f},
                         {"a-copy: it is a copy of a (one SOP Instance UID)"}});
    }
    {
        // Sizes without a Pixel Spacing: the Imaged Volume over the Total Pixel Matrix, else 1 mm.
        DICOMSlideFacts imaged = FullSlide("a", 25, 20);
        imaged.spacingX = imaged.spacingY = 0;
        imaged.imagedWidth = 0.025f;
        imaged.imagedHeight = 0.01f;
        cases.push_back({"imaged", {imaged}, SIZE_MAX, {full6}, {0.001f, 0.0005f, 0.01f}});
        imaged.imagedWidth = imaged.imagedHeight = imaged.thickness = 0;
        cases.push_back({"bare",
                         {imaged},
                         SIZE_MAX,
                         {full6},
                         {1, 1, 1},
                         {"a: the file gives no x and y size; x and y take 1 mm, the default.",
                          "a: the file gives no z size; z takes 1 mm, the default."}});
    }
    // Layouts whose tiles cannot be placed, refused naming why.
    cases.push_back({"offgrid", {SparseSlide("a", 25, 20, {{1, 1, 0, -1}, {6, 1, 0, -1}})}, SIZE_MAX, {}, {},
                     {"frame 2 of a places its tile at column 6, row 1, off the grid of its 10 x 10 tiles"}});
    cases.push_back({"outside", {SparseSlide("a", 25, 20, {{31, 1, 0, -1}})}, SIZE_MAX, {}, {},
                     {"frame 1 of a places its tile at column 31, row 1, outside the 25 x 20 Total Pixel Matrix"}});
    cases.push_back({"oneplace", {SparseSlide("a", 25, 20, {{1, 1, 0, -1}, {11, 1, 0, -1}, {1, 1, 0, -1}})}, SIZE_MAX,
                     {}, {},
                     {"frame 3 of a and frame 1 of a both place a tile at column 1, row 1 of the focal plane at 0 um, "
                      "optical path 1: which one holds is not told"}});
    cases.push_back({"beyond", {FullSlide("a", 25, 20, 7)}, SIZE_MAX, {}, {},
                     {"frame 7 of a is tile 7 of its TILED_FULL image, which holds 6 (3 x 2 tiles of 10 x 10, 1 focal "
                      "plane(s), 1 optical path(s))"}});
    {
        DICOMSlideFacts nowhere = FullSlide("a", 25, 20);
        nowhere.organization.clear();
        cases.push_back({"nowhere", {nowhere}, SIZE_MAX, {}, {},
                         {"a places its 6 tile(s) nowhere: it is not TILED_FULL, and its frames give no Plane "
                          "Position (Slide) each"}});
        DICOMSlideFacts colour = FullSlide("a", 25, 20, 12);
        colour.samples = 3;
        colour.paths = {"1", "2"};
        cases.push_back({"rgbpaths", {colour}, SIZE_MAX, {}, {},
                         {"its RGB tiles come in 2 optical paths: one colour image of one optical path is read"}});
        DICOMSlideFacts wide = FullSlide("b", 25, 20, 1);
        wide.tileColumns = wide.tileRows = 32;
        cases.push_back({"tilesdiffer", {FullSlide("a", 25, 20), wide}, SIZE_MAX, {}, {},
                         {"the files of its image of 25 x 20 differ in their tiles: a has tiles of 10 x 10 of 1 "
                          "sample(s), b of 32 x 32 of 1"}});
    }
    return cases;
}

void PrintTo(const SlideCase& row, std::ostream* out)
{
    *out << row.layout;
}

class DicomSlidePlanTable : public ::testing::TestWithParam<SlideCase>
{
};

TEST_P(DicomSlidePlanTable, EveryLayoutPlacesItsTilesAsTheStandardSays)
{
    const SlideCase& row = GetParam();
    const DICOMSlidePlan plan = PlanDICOMSlide(row.facts, row.given);
    std::string said = plan.refusal + "\n";
    for (const std::string& line : plan.lines)
        said += line + "\n";
    for (const auto& [path, reason] : plan.leftOut)
        said += path + ": " + reason + "\n";
    for (const std::string& words : row.words)
        EXPECT_NE(said.find(words), std::string::npos) << "missing: " << words << "\nin:\n" << said;
    if (row.map.empty())
    {
        // Refused, or every file left out with its reason.
        EXPECT_NE(!plan.refusal.empty(), plan.leftOut.size() == row.facts.size()) << said;
        return;
    }
    ASSERT_TRUE(plan.refusal.empty()) << said;
    std::vector<std::string> map;
    size_t empty = 0;
    for (int plane = 0; plane < int(plan.planes.size()); ++plane)
        for (int channel = 0; channel < int(plan.channels.size()); ++channel)
        {
            std::string tiles;
            for (int y = 0; y < plan.down; ++y)
                for (int x = 0; x < plan.across; ++x)
                {
                    const DICOMSlideTile& tile = plan.Tile(plane, channel, y, x);
                    empty += tile.file < 0 ? 1 : 0;
                    tiles += std::string(x > 0 ? " " : y > 0 ? " | " : "") +
                             (tile.file < 0 ? "-"
                                            : row.facts[size_t(tile.file)].file + "#" + std::to_string(tile.frame + 1));
                }
            map.push_back(tiles);
        }
    EXPECT_EQ(map, row.map) << said;
    EXPECT_EQ(plan.empty, empty);
    EXPECT_EQ(plan.channels, row.channels);
    EXPECT_EQ(plan.planes, row.planes);
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(plan.voxelSize[axis], row.voxel[axis], 1e-7) << "axis " << axis << "\n" << said;
}

INSTANTIATE_TEST_SUITE_P(Layouts, DicomSlidePlanTable, ::testing::ValuesIn(SlideCases()),
                         [](const ::testing::TestParamInfo<SlideCase>& info) { return info.param.layout; });

// A place without a tile: the Recommended Absent Pixel CIELab Value in its DICOM encoding (L from
// 0 to 65535, a and b with 32896 for 0) as scikit-image's lab2rgb gives the neutral colours
// (their sRGB values are the same from a D50 and a D65 white), in 8 and 16 bits.
TEST(DicomSlideBackground, NeutralColoursAreTheirSrgbGrey)
{
    struct Row
    {
        uint16_t lab[3];
        int samples;
        int bits;
        std::vector<uint16_t> values;
    };
    const Row rows[] = {
        {{65535, 32896, 32896}, 3, 8, {255, 255, 255}}, {{0, 32896, 32896}, 3, 8, {0, 0, 0}},
        {{32768, 32896, 32896}, 3, 8, {119, 119, 119}}, {{16384, 32896, 32896}, 1, 8, {59}},
        {{32768, 32896, 32896}, 1, 16, {30561}},        {{65535, 32896, 32896}, 1, 16, {65535}},
        // A grey image takes the lightness alone, whatever the chroma.
        {{65535, 0, 65535}, 1, 8, {255}},
    };
    for (const Row& row : rows)
    {
        const std::vector<uint16_t> values = DICOMSlideBackground(row.lab, row.samples, row.bits);
        ASSERT_EQ(values.size(), row.values.size());
        for (size_t c = 0; c < values.size(); ++c)
            EXPECT_NEAR(values[c], row.values[c], row.bits == 16 ? 2 : 0)
                << row.lab[0] << ", " << row.lab[1] << ", " << row.lab[2] << " sample " << c;
    }
}

} // namespace
