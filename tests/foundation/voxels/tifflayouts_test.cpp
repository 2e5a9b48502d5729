// The TIFF layouts fed the facts a file's first page gives, as the reader reads them: where
// ImageJ's and STK's runs of images lie and what a run the file ends inside lacks; how
// ScanImage's SI. metadata, an LSM information block and STK's UIC tags place the pages, and
// which of their layouts are refused and why. The files of these layouts, against tifffile's
// reading, are the reader's and the host's tables (tests/support/tifflayoutfiles.py).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/voxels/tifflayouts.h"

namespace
{

using TiffLayouts::Placement;
using TiffLayouts::Reading;

// What a placement is expected to be: slices, channels, frames and the strides of z, c and t;
// or the words of a refusal; and the words of a warning where one is said.
struct ExpectedReading
{
    // The strides give an image's place in the file as z * zStride + c * cStride + t * tStride.
    // For 3 slices, 2 channels and 2 frames with strides 2, 1 and 6, the last image is 2 * 2 + 1 +
    // 6 = 11, the last of 12 pages. The cases fill these fields by position, so their order
    // matters. With a single frame tStride places nothing, yet it is still compared.
    int64_t slices = 1, channels = 1, frames = 1, zStride = 1, cStride = 1, tStride = 0;
    // When set, the reading must be refused with a text that contains these words, and the numbers
    // above are not looked at.
    const char* refusal = nullptr;
    // Null means that no warning at all may be given, not that warnings are ignored.
    const char* warning = nullptr;
};

// Checks a reading against one of the two outcomes, a refusal or a placement. Texts are compared
// by substring, so a case need only hold the words that matter to it.
void ExpectReading(const Reading& reading, const ExpectedReading& expected, const std::string& what)
{
    if (expected.refusal != nullptr)
    {
        EXPECT_FALSE(reading.placement.has_value()) << what;
        EXPECT_NE(reading.refusal.find(expected.refusal), std::string::npos) << what << ": " << reading.refusal;
        return;
    }
    // Stops this function before the placement is dereferenced, but returns to a caller that goes
    // on with its next case.
    ASSERT_TRUE(reading.placement.has_value()) << what << ": " << reading.refusal;
    const Placement& p = *reading.placement;
    EXPECT_EQ(p.slices, expected.slices) << what;
    EXPECT_EQ(p.channels, expected.channels) << what;
    EXPECT_EQ(p.frames, expected.frames) << what;
    EXPECT_EQ(p.zStride, expected.zStride) << what;
    EXPECT_EQ(p.cStride, expected.cStride) << what;
    EXPECT_EQ(p.tStride, expected.tStride) << what;
    // Only the first warning is compared, so an expected one has to come first.
    const std::string said = p.warnings.empty() ? std::string() : p.warnings.front();
    if (expected.warning != nullptr)
        EXPECT_NE(said.find(expected.warning), std::string::npos) << what << ": " << said;
    else
        EXPECT_TRUE(p.warnings.empty()) << what << ": " << said;
}

TEST(TiffLayoutsTest, ARunOfImagesMustLieWhereTheFirstPageSaysAndFitTheFile)
{
    // Image k of the run is expected at byte 1000 + 100 * k, so six images end at byte 1600. The
    // two copies each clear one flag that a run depends on.
    TiffLayouts::FirstPlane plane;
    plane.plain = plane.adjacent = true;
    plane.offset = 1000;
    plane.bytes = 100;
    TiffLayouts::FirstPlane compressed = plane;
    compressed.plain = false;
    TiffLayouts::FirstPlane scattered = plane;
    scattered.adjacent = false;
    // There are three outcomes: a run that can be read, no run but also no refusal, and a refusal
    // because the file ends too early. The second has contiguous false and refusal null.
    struct Case
    {
        const char* what;
        uint64_t images;
        TiffLayouts::FirstPlane first;
        std::vector<uint64_t> later;
        uint64_t fileSize;
        bool contiguous;
        const char* refusal;
    };
    // Later pages at 1100 and 1200 are where images 1 and 2 belong; 1300 is not, since image 2
    // belongs at 1200. Two images with one later page are already covered by pages, so no run is
    // reported. In the last case 10^18 images of 100 bytes exceed 64 bits, and the size must still
    // be found too large rather than wrap to a small one.
    const Case cases[] = {
        {"six images that end with the file", 6, plane, {}, 1600, true, nullptr},
        {"pages present at their places in the run", 6, plane, {1100, 1200}, 1600, true, nullptr},
        {"a page elsewhere than its place", 6, plane, {1100, 1300}, 1600, false, nullptr},
        {"a compressed first page", 6, compressed, {}, 1600, false, nullptr},
        {"strips of the first page apart", 6, scattered, {}, 1600, false, nullptr},
        {"no more images than pages", 2, plane, {1100}, 1600, false, nullptr},
        {"one byte short",
         6,
         plane,
         {},
         1599,
         false,
         "File is truncated: its X declares 6 images of 100 bytes each from byte 1000 on, which end at byte 1600, "
         "but the file ends at byte 1599 (1 bytes short)"},
        {"a billion billion images",
         1000000000000000000ull,
         plane,
         {},
         1600,
         false,
         "declares 1000000000000000000 images of 100 bytes each"},
    };
    for (const Case& c : cases)
    {
        // The first argument is the phrase that the message is built around, as the expected "its
        // X declares 6 images" shows.
        const TiffLayouts::Run run =
            TiffLayouts::ContiguousImages("its X declares", c.images, c.first, c.later, c.fileSize);
        EXPECT_EQ(run.contiguous, c.contiguous) << c.what;
        if (c.refusal == nullptr)
            EXPECT_TRUE(run.refusal.empty()) << c.what << ": " << run.refusal;
        else
            EXPECT_NE(run.refusal.find(c.refusal), std::string::npos) << c.what << ": " << run.refusal;
    }
}

TEST(TiffLayoutsTest, ScanImageMetadataPlacesThePages)
{
    // The SI. keys make the metadata ScanImage's; neither another program's name nor keys under
    // state. do.
    EXPECT_TRUE(TiffLayouts::IsScanImage("SI.VERSION_MAJOR = '2016b'\nSI.hChannels.channelSave = 1"));
    EXPECT_FALSE(TiffLayouts::IsScanImage("tifffile.py"));
    EXPECT_FALSE(TiffLayouts::IsScanImage("state.configPath = 'C:\\\\'"));
    struct Case
    {
        const char* what;
        const char* metadata;
        // The number of pages in the file, against which the declared slices, frames, channels and
        // volumes are weighed.
        uint64_t pages;
        ExpectedReading expected;
    };
    // Channels vary fastest, then the frames of a slice, then slices, then volumes. Averaging 10
    // frames by 5 leaves 2, so 2 slices fill 4 pages with a z stride of 2. Endless frames are
    // counted from the pages: 6 pages of 2 channels make 3 frames, which works only for a single
    // slice. Fewer pages than declared give a warning and the slices that are there, 6 pages / 2
    // frames = 3; more pages than declared are refused. The actual counts win over the planned
    // ones.
    const Case cases[] = {
        {"a stack of 2 channels",
         "SI.hChannels.channelSave = [1;2]\nSI.hStackManager.numSlices = 5\n"
         "SI.hStackManager.framesPerSlice = 1",
         10,
         {5, 2, 1, 2, 1, 2}},
        {"actualNumSlices over numSlices",
         "SI.hChannels.channelSave = 1\nSI.hStackManager.numSlices = 9\n"
         "SI.hStackManager.actualNumSlices = 3",
         3,
         {3, 1, 1, 1, 1, 1}},
        {"endless frames of 2 channels",
         "SI.hChannels.channelSave = [1 2]\nSI.hStackManager.numSlices = 1\n"
         "SI.hStackManager.framesPerSlice = Inf",
         6,
         {1, 2, 3, 2, 1, 2}},
        {"a stack turned off keeps its slice count aside",
         "SI.hChannels.channelSave = 1\nSI.hStackManager.enable = false\nSI.hStackManager.numSlices = 5\n"
         "SI.hStackManager.framesPerSlice = 4",
         4,
         {1, 1, 4, 1, 1, 1}},
        {"volumes of a stack (2019 and later)",
         "SI.hChannels.channelSave = [1;2]\nSI.hStackManager.enable = true\nSI.hStackManager.numSlices = 3\n"
         "SI.hStackManager.numVolumes = 9\nSI.hStackManager.actualNumVolumes = 2\nSI.hStackManager.framesPerSlice = 1",
         12,
         {3, 2, 2, 2, 1, 6}},
        {"frames averaged 5 to 1",
         "SI.hChannels.channelSave = 1\nSI.hStackManager.numSlices = 2\n"
         "SI.hStackManager.framesPerSlice = 10\nSI.hScan2D.logAverageFactor = 5",
         4,
         {2, 1, 2, 2, 1, 1}},
        {"a stack stopped after 3 of its 5 slices",
         "SI.hChannels.channelSave = 1\nSI.hStackManager.numSlices = 5\nSI.hStackManager.framesPerSlice = 2",
         6,
         {3, 1, 2, 2, 1, 1, nullptr,
          "its ScanImage metadata declares 5 slices of 2 frames of 1 channel; its 6 pages "
          "hold 3, which are read"}},
        {"more pages than its slices",
         "SI.hChannels.channelSave = 1\nSI.hStackManager.numSlices = 2",
         6,
         {.refusal = "Its 6 pages hold 6 slices of 1 frame of 1 channel, more than the 2 its ScanImage metadata "
                     "declares"}},
        {"no channels saved",
         "SI.hChannels.channelSave = []\nSI.hStackManager.numSlices = 2",
         2,
         {.refusal = "Its ScanImage metadata gives SI.hChannels.channelSave = [], which places no frames"}},
        {"no channel list",
         "SI.hStackManager.numSlices = 2",
         2,
         {.refusal = "SI.hChannels.channelSave = , which places no frames"}},
        {"a slice count of no whole number",
         "SI.hChannels.channelSave = 1\nSI.hStackManager.numSlices = 2.5",
         2,
         {.refusal = "SI.hStackManager.numSlices = 2.5"}},
        {"a slice count past any file",
         "SI.hChannels.channelSave = 1\nSI.hStackManager.numSlices = 1e12",
         2,
         {.refusal = "SI.hStackManager.numSlices = 1e12"}},
        {"volumes of 2 frames a slice",
         "SI.hChannels.channelSave = 1\nSI.hFastZ.enable = true\nSI.hFastZ.numVolumes = 2\n"
         "SI.hStackManager.numSlices = 3\nSI.hStackManager.framesPerSlice = 2",
         12,
         {.refusal = "declares 2 volumes of 2 frames a slice: two axes of time"}},
        {"slices of endless frames",
         "SI.hChannels.channelSave = 1\nSI.hStackManager.numSlices = 3\nSI.hStackManager.framesPerSlice = Inf",
         9,
         {.refusal = "declares 3 slices of endless frames"}},
        {"no pages", "SI.hChannels.channelSave = 1", 0, {.refusal = "Its 0 pages are no whole number of frames"}},
    };
    // Accepted and refused metadata take the same path; the expected reading alone tells them
    // apart.
    for (const Case& c : cases)
        ExpectReading(TiffLayouts::ScanImage(c.metadata, c.pages), c.expected, c.what);
}

// A CZ_LSMINFO block of version 1.5: its dimensions, scan type, voxel size (metres) and, where
// given, positions and mosaic tiles.
std::vector<uint8_t> LsmBlock(int32_t x, int32_t y, int32_t z, int32_t c, int32_t t, uint16_t scanType,
                              double vz = 1.5e-6, int32_t positions = 0)
{
    // Bytes not written below stay zero. The 512 bytes reach past the last field set, the
    // positions at 264 to 267.
    std::vector<uint8_t> block(512, 0);
    // The magic number and the block's own size come first, then the five dimensions, 32 bytes in
    // all. They are copied in the host's byte order, which has to be little-endian for the block
    // to be valid.
    const int32_t head[] = {0x0400494C, 512, x, y, z, c, t, 1};
    std::memcpy(block.data(), head, sizeof(head));
    // Three doubles at bytes 40 to 63, in metres. The placement gives micrometres, so 0.2e-6 here
    // is expected as 0.2.
    const double voxel[] = {0.2e-6, 0.25e-6, vz};
    std::memcpy(block.data() + 40, voxel, sizeof(voxel));
    std::memcpy(block.data() + 88, &scanType, 2);
    std::memcpy(block.data() + 264, &positions, 4);
    return block;
}

TEST(TiffLayoutsTest, LsmInformationPlacesThePages)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> block;
        uint64_t pages;
        int samples;
        uint64_t fileSize;
        ExpectedReading expected;
    };
    // Byte 0 is part of the magic number, so clearing it spoils the block while its dimensions
    // stay plausible.
    std::vector<uint8_t> damaged = LsmBlock(8, 6, 2, 1, 1, 0);
    damaged[0] = 0;
    // The same 2 slices and 3 time points are placed in two ways: scan type 6 stores whole stacks,
    // with z stride 1 and t stride 2, and scan type 3 stores the times of each slice together,
    // with z stride 3 and t stride 1. Three channels that match three samples a pixel lie within
    // one page, so the placement has one channel. Spare pages are left unread, but 11 pages for 3
    // * 4 = 12 images are refused. The last case multiplies to 10^18, which needs 64-bit
    // arithmetic.
    const Case cases[] = {
        {"a stack of time points", LsmBlock(8, 6, 2, 3, 3, 6), 6, 3, 4096, {2, 1, 3, 1, 1, 2}},
        {"a time series of planes", LsmBlock(8, 6, 2, 1, 3, 3), 6, 1, 4096, {2, 1, 3, 3, 1, 1}},
        {"more pages than images: the declared are read", LsmBlock(8, 6, 4, 1, 1, 0), 5, 1, 4096, {4, 1, 1, 1, 1, 4}},
        {"no z size",
         LsmBlock(8, 6, 4, 1, 1, 0, 0.0),
         4,
         1,
         4096,
         {4, 1, 1, 1, 1, 4, nullptr, "gives no z size; z takes 1"}},
        {"a damaged block", damaged, 2, 1, 4096, {.refusal = "information block (CZ_LSMINFO) is damaged"}},
        {"a block cut short",
         std::vector<uint8_t>(damaged.begin(), damaged.begin() + 60),
         2,
         1,
         4096,
         {.refusal = "damaged or cut short"}},
        {"sizes other than the pages'",
         LsmBlock(9, 6, 2, 1, 1, 0),
         2,
         1,
         4096,
         {.refusal = "differ from its pages' 8 x 6 pixels of 1 channel(s)"}},
        {"channels other than the samples", LsmBlock(8, 6, 2, 2, 1, 0), 2, 3, 4096, {.refusal = "differ"}},
        {"a line scan",
         LsmBlock(8, 6, 1, 1, 1, 2),
         1,
         1,
         4096,
         {.refusal = "It is a Zeiss LSM file of a line scan (ScanType 2), which is not read"}},
        {"positions",
         LsmBlock(8, 6, 2, 1, 1, 0, 1.5e-6, 3),
         2,
         1,
         4096,
         {.refusal = "It is a Zeiss LSM file of 3 positions"}},
        {"past 4 GiB", LsmBlock(8, 6, 2, 1, 1, 0), 2, 1, (uint64_t(1) << 32) + 1, {.refusal = "past 4 GiB"}},
        {"fewer pages than images",
         LsmBlock(8, 6, 3, 1, 4, 6),
         11,
         1,
         4096,
         {.refusal = "declare 3 slice(s) of 4 time point(s), 12 images, but the file holds 11 full-resolution pages"}},
        {"a billion slices",
         LsmBlock(8, 6, 1000000000, 1, 1000000000, 0),
         4,
         1,
         4096,
         {.refusal = "1000000000000000000 images"}},
    };
    for (const Case& c : cases)
    {
        // 8 and 6 are the width and height of the pages, which the block's own x and y have to
        // match.
        const Reading reading = TiffLayouts::Lsm(c.block, c.pages, c.samples, 8, 6, c.fileSize);
        ExpectReading(reading, c.expected, c.what);
        // ExpectReading returns here even after a failed assertion, so the placement is tested
        // again before use. The case with a warning has no z size in its block and is left out,
        // since its z would not be 1.5.
        if (reading.placement && c.expected.warning == nullptr)
        {
            EXPECT_NEAR(reading.placement->voxelSize.x, 0.2, 1e-9) << c.what;
            EXPECT_NEAR(reading.placement->voxelSize.y, 0.25, 1e-9) << c.what;
            EXPECT_NEAR(reading.placement->voxelSize.z, 1.5, 1e-9) << c.what;
        }
    }
}

TEST(TiffLayoutsTest, StkTagsPlaceThePlanes)
{
    using Facts = TiffLayouts::StkFacts;
    // Either fact is enough to make a file STK: the leading flag or a count of planes. A count of
    // -1 stands for a missing UIC2 tag, and 0 for an empty one.
    EXPECT_FALSE(TiffLayouts::IsStk(Facts{}));
    EXPECT_TRUE(TiffLayouts::IsStk(Facts{true, -1, {}, {}}));
    EXPECT_TRUE(TiffLayouts::IsStk(Facts{false, 3, {}, {}}));
    struct Case
    {
        const char* what;
        Facts facts;
        ExpectedReading expected;
    };
    // Z distances make the planes slices. With all distances zero, times that all differ make them
    // frames: 0, 10, 20 give 3 frames with t stride 1. A repeated time, as in 0, 10, 10, cannot
    // order them, so they are read as slices again, as are planes without any facts. Without a
    // usable count nothing can be placed and the file is refused.
    const Case cases[] = {
        {"z distances on every plane", {true, 3, {0.5, 0.5, 0.5}, {0, 0, 0}}, {3, 1, 1, 1, 1, 0}},
        {"times that differ plane by plane", {true, 3, {0, 0, 0}, {0, 10, 20}}, {1, 1, 3, 1, 1, 1}},
        {"a time repeated: planes of no axis", {true, 3, {0, 0, 0}, {0, 10, 10}}, {3, 1, 1, 1, 1, 0}},
        {"planes whose facts lie beyond the file", {true, 4, {}, {}}, {4, 1, 1, 1, 1, 0}},
        {"one plane", {true, 1, {0}, {5}}, {1, 1, 1, 1, 1, 0}},
        {"no UIC2 tag", {true, -1, {}, {}}, {.refusal = "whose UIC2 tag, which counts its planes, is missing"}},
        {"an empty UIC2 tag", {true, 0, {}, {}}, {.refusal = "is empty"}},
    };
    for (const Case& c : cases)
        ExpectReading(TiffLayouts::Stk(c.facts), c.expected, c.what);
}

} // namespace
