// DICOM series written by pydicom, DCMTK's tools and opj_compress (dicomfixtures.py): each is
// read plane by plane and converted into a project, and both equal, voxel by voxel, the
// independent reading the script made (8, 12, 16 bits, signed series shifted by the series
// minimum, big endian, implicit, data sets without a meta group or encoded otherwise than it
// says, RGB interleaved and planar, multi-frame files, lossless JPEG,
// JPEG-LS, baseline JPEG in grey and colour, JPEG 2000, signed files of unsigned code streams,
// RLE in grey and RGB, MONOCHROME1, YBR_FULL, YBR_FULL_422, PALETTE COLOR). Ordering by number,
// position and name; voxel sizes from Pixel Spacing in its row and column order (a
// radiograph's Imager Pixel Spacing, GDCM's reading the oracle), positions along the normal
// (the gap most files have), locations and thickness, uneven gaps named; enhanced and legacy
// multi-frame files by the spacing they state (GDCM's reading the oracle); files, and frames
// of one enhanced file, at one position split by what tells them apart, or refused; series as
// scanners write them (a slice scanned again, a capture without a position, slices 0.8 um apart,
// PET slices of a Rescale Slope each, on one scale); deflated data sets and unread
// Photometric Interpretations refused by name;
// planes of another size; the JPEG 2000 decoder on bare code streams; concurrent JPEG decodes
// of several readers; localizer series that share a number never stacked into one volume.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "conversiontesthelpers.h"
#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/directorydescription.h"
#include "foundation/voxels/j2khelper/j2khelper.h"
#include "foundation/voxels/readerfactory.h"
#include "projectfileio/projectio.h"
#include "scopedenv.h"
#include "testsupport.h"
#include "tifftesthelpers.h"

namespace fs = std::filesystem;

namespace
{

struct SeriesCase
{
    std::string name;
    std::string element; // "u1" or "u2"
    int channels = 1;
    glm::ivec3 size{0};
    glm::vec3 voxel{0};
};

class DicomReaderTest : public ::testing::Test
{
protected:
    // The series are written once for every test program of the build (each suite runs as a process).
    static void SetUpTestSuite()
    {
        const LvTest::SharedFixture fixture = LvTest::WriteSharedFixture(LUMIVOX_DICOM_FIXTURES);
        s_folder = fixture.folder;
        s_status = fixture.status;
        s_output = fixture.output;
    }

    void SetUp() override
    {
        ASSERT_EQ(s_status, 0) << "the DICOM fixtures (pydicom, dcmtk, libopenjp2-tools) could not be written:\n"
                               << s_output;
    }

    static fs::path Path(const std::string& name) { return s_folder / name; }

    static std::vector<SeriesCase> Cases()
    {
        std::vector<SeriesCase> cases;
        std::istringstream lines(LvTest::ReadWholeFile(Path("cases.txt")));
        SeriesCase c;
        while (lines >> c.name >> c.element >> c.channels >> c.size.x >> c.size.y >> c.size.z >> c.voxel.x >>
               c.voxel.y >> c.voxel.z)
            cases.push_back(c);
        return cases;
    }

    // Compares a raster's rows with the packed expected rows of plane z; counts mismatches.
    static int Mismatches(const Raster& raster, int rasterZ, const std::string& expected, const SeriesCase& c, int z)
    {
        const size_t row = size_t(c.size.x) * c.channels * (c.element == "u2" ? 2 : 1);
        int wrong = 0;
        for (int y = 0; y < c.size.y; ++y)
        {
            const char* want = expected.data() + (size_t(z) * c.size.y + y) * row;
            if (std::memcmp(raster.GetScanLinePtr(y, rasterZ), want, row) != 0)
                ++wrong;
        }
        return wrong;
    }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_recorder;
    LvTest::ScopedLogCapture m_log;

private:
    static inline fs::path s_folder;
    static inline int s_status = -1;
    static inline std::string s_output;
};

} // namespace

TEST_F(DicomReaderTest, EverySeriesReadsAsTheIndependentReading)
{
    const std::vector<SeriesCase> cases = Cases();
    ASSERT_GE(cases.size(), 21u);
    for (const SeriesCase& c : cases)
    {
        DataProvider provider = OpenDICOMs({Path(c.name).string()});
        ASSERT_TRUE(provider.Valid()) << c.name;
        ASSERT_EQ(provider.GetSize(), c.size) << c.name;
        EXPECT_EQ(provider.GetDataType(), c.element == "u2" ? ProjectIO::UINT16 : ProjectIO::UINT8) << c.name;
        EXPECT_EQ(int(provider.GetChannelsCount()), c.channels) << c.name;
        const glm::vec3 voxel = provider.GetVoxelDimensions();
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(voxel[i], c.voxel[i], 1e-5f) << c.name << " axis " << i;
        const std::string expected = LvTest::ReadWholeFile(Path(c.name) / "expected.raw");
        for (int z = 0; z < c.size.z; ++z)
        {
            const Raster plane = provider.ReadBlock({0, 0, z}, {c.size.x, c.size.y, 1}, 0);
            ASSERT_TRUE(plane.Valid()) << c.name << " plane " << z;
            EXPECT_EQ(Mismatches(plane, 0, expected, c, z), 0) << c.name << " plane " << z;
        }
    }
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
    // The inverted grey scale of MONOCHROME1 is said once for its series.
    EXPECT_NE(m_log.Text().find("m1.dcm is MONOCHROME1 (its lowest value shows white), as are 2 of the series' 2 "
                                "file(s): their samples are stored inverted"),
              std::string::npos)
        << m_log.Text();
}

// A series without a pixel spacing says the 1 mm its x and y take, also from a reader that read a
// series of another spacing before.
TEST_F(DicomReaderTest, APixelSpacingTheFilesDoNotGiveIsSaid)
{
    DICOMReader reader;
    reader.OpenFiles({(Path("monochrome1") / "m1.dcm").string()});
    EXPECT_NEAR(reader.GetVoxelDimensions().x, 0.75f, 1e-5f);
    EXPECT_EQ(m_log.Text().find("gives no"), std::string::npos) << m_log.Text();
    reader.OpenFiles({(Path("unspaced") / "plain.dcm").string()});
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(1.0f));
    EXPECT_NE(m_log.Text().find("plain.dcm: the file gives no x and y size; x and y take 1 mm, the default."),
              std::string::npos)
        << m_log.Text();
    // Planes nothing places along their normal: the slice spacing is no size the files give.
    for (const auto& [name, z, from] : {std::tuple{"unplacedthick", 2.5f, "2.5 mm, its Slice Thickness."},
                                        std::tuple{"unplacedbare", 1.0f, "1 mm, the default."}})
    {
        reader.OpenFiles({(Path(name) / "s1.dcm").string(), (Path(name) / "s2.dcm").string(),
                          (Path(name) / "s3.dcm").string()});
        EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(0.75f, 0.5f, z)) << name;
        EXPECT_NE(m_log.Text().find(std::string(name) + "/s1.dcm: the file gives no z size; z takes " + from),
                  std::string::npos)
            << m_log.Text();
    }
}

// A JPEG 2000 file whose header calls its samples unsigned while its code stream codes them
// signed is read as its header says (the table above checks the values) and the disagreement
// is logged, once in the process however often the file is read (the table read these files
// before: fresh copies are read here).
TEST_F(DicomReaderTest, PixelRepresentationOverridesTheCodeStreamAndIsLogged)
{
    const LvTest::TempDir temp;
    fs::copy(Path("j2kstreamsigned"), temp.Path());
    const std::string said = ": its Pixel Representation says unsigned samples, its JPEG 2000 code stream holds "
                             "signed ones; the Pixel Representation is followed";
    for (int open = 0; open < 2; ++open)
    {
        DataProvider provider = OpenDICOMs({temp.Path().string()});
        ASSERT_TRUE(provider.Valid());
        // The series minimum, and with it the look at the code streams, comes with the first read.
        ASSERT_TRUE(provider.ReadBlock({0, 0, 0}, {provider.GetSize().x, provider.GetSize().y, 1}, 0).Valid());
    }
    const std::string log = m_log.Text();
    for (const char* file : {"k1.dcm", "k2.dcm"})
    {
        const size_t first = log.find(file + said);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(file + said, first + 1), std::string::npos) << log;
    }
}

// A host that sets a comma-decimal locale (a Python script calling setlocale, a front end)
// still gets the spacing the files' decimal strings give, not their integer parts.
TEST_F(DicomReaderTest, VoxelSizesReadTheSameUnderACommaDecimalLocale)
{
    LvTest::ScopedLocale locale(LvTest::kCommaDecimalLocale);
    if (!locale.Active())
        GTEST_SKIP() << LvTest::kCommaDecimalLocale << " is not installed";
    int fractional = 0;
    for (const SeriesCase& c : Cases())
    {
        DataProvider provider = OpenDICOMs({Path(c.name).string()});
        ASSERT_TRUE(provider.Valid()) << c.name;
        const glm::vec3 voxel = provider.GetVoxelDimensions();
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(voxel[i], c.voxel[i], 1e-5f) << c.name << " axis " << i;
            fractional += c.voxel[i] != std::floor(c.voxel[i]);
        }
    }
    EXPECT_GT(fractional, 0) << "no series has a fractional spacing: the test proves nothing";
}

// The whole path a user takes: the series converted into a project, reopened, and the finest
// level read back as one box.
TEST_F(DicomReaderTest, SeriesConvertIntoProjectsVoxelForVoxel)
{
    for (const SeriesCase& c : Cases())
    {
        const fs::path parent = m_root.Path() / "projects";
        {
            ProjectIO::Project project = ProjectIO::CreateProject(parent, c.name);
            ConversionDriver driver(false);
            driver.SetInput(OpenDICOMs({Path(c.name).string()}));
            driver.SetOutput(project);
            ConversionTest::RunBounded(driver);
            ASSERT_EQ(driver.GetError(), "") << c.name;
        }
        ProjectIO::Project project = ProjectIO::OpenProject(parent / c.name);
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID) << c.name;
        const Raster box =
            GetCustomBlock(project, 0, project.GetPyramidHeight(), glm::vec3(0), glm::vec3(c.size), true);
        ASSERT_TRUE(box.Valid()) << c.name;
        ASSERT_EQ(box.GetSize(), c.size) << c.name;
        const std::string expected = LvTest::ReadWholeFile(Path(c.name) / "expected.raw");
        for (int z = 0; z < c.size.z; ++z)
            EXPECT_EQ(Mismatches(box, z, expected, c, z), 0) << c.name << " plane " << z;
    }
}

TEST_F(DicomReaderTest, OrderingKeepsEveryFile)
{
    DICOMReader reader;
    reader.OpenFiles({Path("u8/a.dcm").string(), Path("u8/b.dcm").string(), Path("u8/c.dcm").string()});
    const std::vector<std::string> numbered = reader.GetFiles();
    ASSERT_EQ(numbered.size(), 3u);
    EXPECT_EQ(fs::path(numbered[0]).filename(), "b.dcm"); // numbers 3, 1, 2 in a, b, c
    EXPECT_EQ(fs::path(numbered[2]).filename(), "a.dcm");

    // No numbers: by position along the normal (a at 5, b at -3, c at 1).
    reader.OpenFiles({Path("u16/a.dcm").string(), Path("u16/b.dcm").string(), Path("u16/c.dcm").string()});
    const std::vector<std::string> positioned = reader.GetFiles();
    ASSERT_EQ(positioned.size(), 3u);
    EXPECT_EQ(fs::path(positioned[0]).filename(), "b.dcm");
    EXPECT_EQ(fs::path(positioned[1]).filename(), "c.dcm");

    // A file that is not DICOM is left out by name; the others stay.
    LvTest::WriteWholeFile(m_root.Path() / "notes.txt", std::string(400, 'n'));
    reader.OpenFiles({(m_root.Path() / "notes.txt").string(), Path("u8/a.dcm").string(), Path("u8/b.dcm").string()});
    EXPECT_EQ(reader.GetFiles().size(), 2u);
    EXPECT_EQ(reader.GetSize().z, 2);
    EXPECT_NE(m_log.Text().find("notes.txt is left out"), std::string::npos) << m_log.Text();
}

// A folder of localizers: seven files of three series that share one Series Number, one
// orientation each. Opened whole, only one series makes the volume (the axial one, the most
// planes), with its own slice spacing; the others are left out with a warning. A file of the
// coronal series stands for its two files only.
TEST_F(DicomReaderTest, SeriesSharingANumberAndOrientationsNeverStack)
{
    DataProvider provider = OpenDICOMs({Path("localizer").string()});
    ASSERT_TRUE(provider.Valid());
    ASSERT_EQ(provider.GetSize(), glm::ivec3(16, 16, 3));
    const glm::vec3 voxel = provider.GetVoxelDimensions();
    EXPECT_NEAR(voxel.x, 0.5f, 1e-5f);
    EXPECT_NEAR(voxel.y, 0.5f, 1e-5f);
    EXPECT_NEAR(voxel.z, 2.0f, 1e-5f);
    const SeriesCase axial{"localizer", "u2", 1, {16, 16, 3}, voxel};
    const std::string expected = LvTest::ReadWholeFile(Path("localizer-axial.raw"));
    for (int z = 0; z < 3; ++z)
    {
        const Raster plane = provider.ReadBlock({0, 0, z}, {16, 16, 1}, 0);
        ASSERT_TRUE(plane.Valid()) << "plane " << z;
        EXPECT_EQ(Mismatches(plane, 0, expected, axial, z), 0) << "plane " << z;
    }
    EXPECT_NE(m_log.Text().find("hold 3 series or orientations"), std::string::npos) << m_log.Text();
    EXPECT_NE(m_log.Text().find("4 other file(s) are left out"), std::string::npos) << m_log.Text();

    DirectoryDescription coronal;
    coronal.InspectByReferenceFile(Path("localizer/loc2").string());
    ASSERT_EQ(coronal.GetFileType(), DirectoryDescription::DICOM);
    std::vector<std::string> files;
    for (const std::string& file : coronal.GetFileList())
        files.push_back(fs::path(file).filename().string());
    EXPECT_EQ(files, (std::vector<std::string>{"loc2", "loc7"}));
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

// A scout 202.5 mm before the series and a missing slice, along an oblique normal: every file
// stays, the slice spacing is the gap most gaps have (the table above checks it against the
// gaps pydicom's positions give), and the warning names the other gaps by their files.
TEST_F(DicomReaderTest, UnevenGapsAreNamedAndTheCommonGapIsTheSpacing)
{
    DataProvider provider = OpenDICOMs({Path("uneven").string()});
    ASSERT_TRUE(provider.Valid());
    EXPECT_EQ(provider.GetSize().z, 7);
    const std::string log = m_log.Text();
    EXPECT_NE(log.find("not evenly spaced along the slice normal, as their Image Positions place them: 4 of its 6 "
                       "gaps are 1.25 mm, the others 202.5 mm between u1.dcm and u2.dcm, 2.5 mm between u3.dcm and "
                       "u4.dcm; the slice spacing is taken as 1.25 mm"),
              std::string::npos)
        << log;
}

// Files at one Image Position are other acquisitions of that place, never neighbouring slices.
// Told apart by their Echo Number (or their b-value, though every file has its own Acquisition
// Number), the group of the most files is read (the table above checks its planes and the
// spacing GDCM's sorter gives it) and the others are named; a file given alone stands for its
// own group. A pair that nothing tells apart is refused naming both, as GDCM's sorter refuses it.
// The frames of one Enhanced MR file, two echoes interleaved at three positions, split alike by
// their Effective Echo Time: the first frame's echo is read (the table above checks its planes
// against pydicom's reading of those frames, and the spacing of their positions); frames at one
// position that nothing tells apart refuse the file, naming them.
TEST_F(DicomReaderTest, FilesSharingAPositionAreSplitOrRefused)
{
    DataProvider echoes = OpenDICOMs({Path("echoes").string()});
    ASSERT_EQ(echoes.GetSize().z, 3);
    EXPECT_NE(m_log.Text().find("told apart by their Echo Number, Echo Number 1 (3 file(s)) is read, and left out are "
                                "Echo Number 2 (2 file(s): e1.dcm, e3.dcm)"),
              std::string::npos)
        << m_log.Text();
    m_log.Clear();
    DataProvider diffusion = OpenDICOMs({Path("bvalues").string()});
    ASSERT_EQ(diffusion.GetSize().z, 3);
    EXPECT_NE(m_log.Text().find("told apart by their Diffusion b-value, Diffusion b-value 0 (3 file(s)) is read, and "
                                "left out are Diffusion b-value 1000 (2 file(s): s0b1000.dcm, s3b1000.dcm)"),
              std::string::npos)
        << m_log.Text();

    // The second echo's file stands for its own group: its two files, 2.5 mm apart.
    DirectoryDescription second;
    second.InspectByReferenceFile(Path("echoes/e3.dcm").string());
    ASSERT_EQ(second.GetFileType(), DirectoryDescription::DICOM);
    std::vector<std::string> names;
    for (const std::string& file : second.GetFileList())
        names.push_back(fs::path(file).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"e1.dcm", "e3.dcm"}));
    DataProvider echo2 = OpenDICOMs(second.GetFileList());
    ASSERT_EQ(echo2.GetSize().z, 2);
    EXPECT_NEAR(echo2.GetVoxelDimensions().z, 2.5f, 1e-5f);

    DICOMReader pair;
    pair.OpenFiles({Path("samepair/p1.dcm").string(), Path("samepair/p2.dcm").string(),
                    Path("samepair/p3.dcm").string()});
    EXPECT_EQ(pair.GetSize().z, 0);
    EXPECT_NE(pair.GetRefusal().find("files lie at one Image Position along the slice normal (p1.dcm and p2.dcm at 4 "
                                     "mm) and nothing tells them apart"),
              std::string::npos)
        << pair.GetRefusal();
    EXPECT_NE(pair.GetRefusals().Text(3).find("(p1.dcm, p2.dcm: files lie at one Image Position"), std::string::npos)
        << pair.GetRefusals().Text(3);

    m_log.Clear();
    DataProvider frames = OpenDICOMs({Path("enhancedechoes/me.dcm").string()});
    ASSERT_EQ(frames.GetSize().z, 3);
    EXPECT_NE(m_log.Text().find("The frames of DICOM file me.dcm lie at shared positions as several acquisitions of "
                                "one place; told apart by their Effective Echo Time, Effective Echo Time 12.5 (3 "
                                "frame(s)) is read, and left out are Effective Echo Time 30 (3 frame(s): 2, 4, 6)"),
              std::string::npos)
        << m_log.Text();
    EXPECT_EQ(m_log.Text().find("not evenly spaced"), std::string::npos) << m_log.Text();
    DICOMReader same;
    same.OpenFiles({Path("enhancedsame/same.dcm").string()});
    EXPECT_EQ(same.GetSize().z, 0);
    EXPECT_NE(same.GetRefusal().find("the frames of DICOM file same.dcm lie at one Plane Position along the slice "
                                     "normal (frames 1 and 2 at 4 mm) and nothing tells them apart"),
              std::string::npos)
        << same.GetRefusal();
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

// Every reason is named with its files, the files of one reason together: the first three and
// how many more, so that a series of hundreds of files is refused in one short line.
TEST(DicomRefusals, EveryReasonIsNamedWithItsFiles)
{
    DICOMRefusals refusals;
    refusals.Add("/in/a.dcm", "the transfer syntax Deflated is not supported");
    refusals.Add("/in/b.dcm", "32 bits allocated");
    refusals.Add("/in/c.dcm", "the transfer syntax Deflated is not supported");
    refusals.Add("/in/d.dcm", "it holds no image");
    refusals.Add("/in/e.dcm", "1 bits allocated");
    refusals.Add("/in/a.dcm", "another reason");
    EXPECT_EQ(refusals.Text(6), "none of its 6 file(s) holds a readable image (a.dcm, c.dcm: the transfer syntax "
                                "Deflated is not supported; b.dcm: 32 bits allocated; d.dcm: it holds no image; "
                                "e.dcm: 1 bits allocated)");
    DICOMRefusals one;
    one.Add("/in/a.dcm", "it holds no image");
    EXPECT_EQ(one.Text(1), "it holds no image");
    DICOMRefusals many;
    for (int i = 0; i < 544; ++i)
        many.Add("/dwi/IM_" + std::to_string(i), "they lie at one Image Position");
    many.Add("/dwi/XX_0", "it holds no image");
    EXPECT_EQ(many.Text(545), "none of its 545 file(s) holds a readable image (IM_0, IM_1, IM_2 and 541 more: they lie "
                              "at one Image Position; XX_0: it holds no image)");
}

// Positions that are no number take no part in the spacing (the table above checks it): the
// warning names their gaps as such.
TEST_F(DicomReaderTest, GapsThatAreNoNumberAreNamedAndLeftOutOfTheSpacing)
{
    DataProvider provider = OpenDICOMs({Path("nanposition").string()});
    ASSERT_TRUE(provider.Valid());
    EXPECT_EQ(provider.GetSize().z, 20);
    EXPECT_NEAR(provider.GetVoxelDimensions().z, 2.5f, 1e-5f);
    EXPECT_NE(m_log.Text().find("15 of its 19 gaps are 2.5 mm, the others not a number between n06.dcm and n07.dcm, "
                                "not a number between n07.dcm and n08.dcm, not a number between n13.dcm and "
                                "n14.dcm, not a number between n14.dcm and n15.dcm; the slice spacing is taken as "
                                "2.5 mm"),
              std::string::npos)
        << m_log.Text();
}

TEST_F(DicomReaderTest, SyntaxesWithoutADecoderAreRefusedByName)
{
    DataProvider provider = OpenDICOMs({Path("deflated").string()});
    EXPECT_EQ(provider.GetSize().z, 0);
    EXPECT_NE(m_log.Text().find("Deflated Explicit VR Little Endian"), std::string::npos) << m_log.Text();
    EXPECT_NE(m_log.Text().find("r.dcm"), std::string::npos) << m_log.Text();

    // Hierarchical JPEG parses, but no decoder handles it: an error naming the file and the
    // syntax, not a plane of zeros.
    m_log.Clear();
    DataProvider hierarchical = OpenDICOMs({Path("hierarchical").string()});
    EXPECT_EQ(hierarchical.GetSize().z, 0);
    EXPECT_NE(m_log.Text().find("h.dcm cannot be decoded: no decoder handles the transfer syntax"), std::string::npos)
        << m_log.Text();
    EXPECT_NE(m_log.Text().find("1.2.840.10008.1.2.4.58"), std::string::npos) << m_log.Text();
}

// A JPEG file whose markers would stall the decoder's scan before decoding (a TEM marker where
// a quantisation table belonged) is refused at once, naming the file and the frame; a series of
// it and a good file keeps the good one.
TEST_F(DicomReaderTest, JpegDataThatWouldStallTheDecoderAreRefusedNamingTheFrame)
{
    DICOMReader reader;
    reader.OpenFiles({Path("jpegtem/t.dcm").string()});
    EXPECT_EQ(reader.GetSize().z, 0);
    const std::string refusal = reader.GetRefusal();
    EXPECT_NE(refusal.find("t.dcm cannot be decoded: the JPEG data of frame 1 of 1 hold a TEM marker (FF01) at "
                           "byte 4 before the frame header"),
              std::string::npos)
        << refusal;

    // Later in a series: that plane fails with an assertion naming the file, the others read.
    DICOMReader series;
    series.OpenFiles({Path("jpegbaseline/j1.dcm").string(), Path("jpegtem/t.dcm").string()});
    ASSERT_EQ(series.GetSize(), glm::ivec3(20, 14, 2));
    EXPECT_TRUE(series.ReadBlock({0, 0, 0}, {20, 14, 1}, 0).Valid());
    EXPECT_FALSE(series.ReadBlock({0, 0, 1}, {20, 14, 1}, 0).Valid());
    EXPECT_EQ(m_recorder->CountAssertions("TEM marker"), 1u);
    m_recorder->Clear();
}

// Files the reader does not read say why, in the words GetRefusal hands the host.
TEST_F(DicomReaderTest, RefusalsSayTheReasonTheReaderKnows)
{
    DICOMReader deflated;
    deflated.OpenFiles({Path("deflated/r.dcm").string()});
    EXPECT_NE(deflated.GetRefusal().find("the transfer syntax 1.2.840.10008.1.2.1.99"), std::string::npos)
        << deflated.GetRefusal();
    DICOMReader two;
    two.OpenFiles({Path("deflated/r.dcm").string(), Path("hierarchical/h.dcm").string()});
    EXPECT_NE(two.GetRefusal().find("h.dcm cannot be decoded: no decoder handles"), std::string::npos)
        << two.GetRefusal();
    DICOMReader hsv;
    hsv.OpenFiles({Path("hsv/h.dcm").string()});
    EXPECT_EQ(hsv.GetSize().z, 0);
    EXPECT_NE(hsv.GetRefusal().find("the Photometric Interpretation HSV is not read"), std::string::npos)
        << hsv.GetRefusal();
    DICOMReader good;
    good.OpenFiles({Path("u8/b.dcm").string()});
    EXPECT_EQ(good.GetRefusal(), "");
}

// A later file of another plane size or pixel layout: only the common part is copied, at each
// buffer's own stride, the rest stays zero, and the file is named in the log.
TEST_F(DicomReaderTest, PlanesOfAnotherSizeCopyOnlyTheCommonPart)
{
    // The first file is 8-bit 20 x 14 mono; the second an RGB 20 x 14 plane (three bytes a pixel).
    DICOMReader reader;
    reader.OpenFiles({Path("u8/b.dcm").string(), Path("rgb/c2.dcm").string()});
    ASSERT_EQ(reader.GetSize(), glm::ivec3(20, 14, 2));
    const Raster plane = reader.ReadBlock({0, 0, 1}, {20, 14, 1}, 0);
    ASSERT_TRUE(plane.Valid());
    EXPECT_EQ(plane.GetDataType(), Raster::R8);
    const std::string rgb = LvTest::ReadWholeFile(Path("rgb/expected.raw"));
    // Pixel x of the mono raster takes the first byte of RGB pixel x.
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(plane.GetScanLinePtr(y, 0)[x], uint8_t(rgb[(size_t(20 * 14) + y * 20 + x) * 3])) << x << "," << y;
    EXPECT_NE(m_log.Text().find("c2.dcm holds a 20 x 14 plane of 3-byte pixels"), std::string::npos) << m_log.Text();

    // The reverse: a mono plane in an RGB series fills the first channel only.
    DICOMReader colour;
    colour.OpenFiles({Path("rgb/c1.dcm").string(), Path("u8/b.dcm").string()});
    const Raster mono = colour.ReadBlock({0, 0, 1}, {20, 14, 1}, 0);
    ASSERT_TRUE(mono.Valid());
    const std::string u8 = LvTest::ReadWholeFile(Path("u8/expected.raw"));
    for (int x = 0; x < 20; ++x)
    {
        EXPECT_EQ(mono.GetScanLinePtr(3, 0)[3 * x], uint8_t(u8[3 * 20 + x]));
        EXPECT_EQ(mono.GetScanLinePtr(3, 0)[3 * x + 1], 0);
    }
}

TEST_F(DicomReaderTest, TheJpeg2000DecoderOnBareCodeStreams)
{
    auto stream = [&](const std::string& name) { return LvTest::ReadWholeFile(Path("j2kstreams") / (name + ".j2k")); };
    auto decode = [&](const std::string& bytes)
    {
        DICOMReader::Description d = J2KHelper::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return std::make_pair(d, std::unique_ptr<uint8_t[]>(d.m_pData));
    };

    // 12 bits: 4095 gives 255, 2048 gives 127; 10 bits map 1023 to 255 instead of wrapping.
    {
        auto [d, data] = decode(stream("g12"));
        EXPECT_EQ(d.m_dataType, ProjectIO::UINT8);
        EXPECT_EQ(d.m_channels, 1);
        EXPECT_EQ(data[0], 255);
        EXPECT_EQ(data[1], 127);
        EXPECT_EQ(data[2], 0);
        auto [d10, data10] = decode(stream("g10"));
        EXPECT_EQ(d10.m_dataType, ProjectIO::UINT8);
        EXPECT_EQ(data10[0], 255);
        EXPECT_EQ(data10[1], 0);
    }
    // Signed 16 bits with the minimum -1000: raised by 1000.
    {
        auto [d, data] = decode(stream("s16"));
        EXPECT_EQ(d.m_dataType, ProjectIO::UINT16);
        const std::string source = LvTest::ReadWholeFile(Path("j2kstreams/s16.rawl"));
        for (int i = 0; i < 20 * 14; ++i)
        {
            int16_t in;
            uint16_t out;
            std::memcpy(&in, source.data() + 2 * i, 2);
            std::memcpy(&out, data.get() + 2 * i, 2);
            ASSERT_EQ(int(out), int(in) + 1000) << i;
        }
    }
    // Three components interleaved; five components report four channels, pixels 5 bytes apart.
    {
        auto [d, data] = decode(stream("rgb8"));
        EXPECT_EQ(d.m_channels, 3);
        const std::string source = LvTest::ReadWholeFile(Path("j2kstreams/rgb8.rawl"));
        for (int i = 0; i < 20 * 14; ++i)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(data[3 * i + c], uint8_t(source[c * 280 + i]));
        auto [d5, data5] = decode(stream("five8"));
        EXPECT_EQ(d5.m_channels, 4);
        EXPECT_EQ(d5.m_colorchannels, 4);
        const std::string five = LvTest::ReadWholeFile(Path("j2kstreams/five8.rawl"));
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(data5[5 * 17 + c], uint8_t(five[c * 280 + 17]));
    }
    // Unequal components, a truncated stream, no data: errors, no leak (see the sanitizer build).
    const std::string whole = stream("g12");
    EXPECT_THROW(decode(stream("sub8")), std::logic_error);
    try
    {
        decode(stream("sub8"));
    }
    catch (const std::logic_error& error)
    {
        EXPECT_STREQ(error.what(), "Components have different sizes or precisions.");
    }
    for (size_t size : {size_t(0), size_t(10), whole.size() / 2, whole.size() - 3})
        EXPECT_THROW(decode(whole.substr(0, size)), std::logic_error) << size;
    EXPECT_THROW(J2KHelper::Decode(nullptr, 10), std::logic_error);
}

// Several readers decode JPEG, JPEG-LS and JPEG 2000 series at once: every plane stays right
// (no shared temporary files, the decoder registration guarded).
TEST_F(DicomReaderTest, ConcurrentDecodesOfSeveralReaders)
{
    DICOMReader::CleanupDecoderCodecs(); // the first decode registers them again
    std::vector<SeriesCase> compressed;
    for (const SeriesCase& c : Cases())
        if (c.name.rfind("jpeg", 0) == 0 || c.name.rfind("j2k", 0) == 0)
            compressed.push_back(c);
    ASSERT_GE(compressed.size(), 6u);
    std::vector<std::thread> threads;
    std::vector<int> wrong(compressed.size() * 2, -1);
    for (size_t t = 0; t < wrong.size(); ++t)
        threads.emplace_back(
            [&, t]
            {
                const SeriesCase& c = compressed[t % compressed.size()];
                DataProvider provider = OpenDICOMs({Path(c.name).string()});
                const std::string expected = LvTest::ReadWholeFile(Path(c.name) / "expected.raw");
                int mismatches = 0;
                for (int round = 0; round < 3; ++round)
                    for (int z = 0; z < c.size.z; ++z)
                    {
                        const Raster plane = provider.ReadBlock({0, 0, z}, {c.size.x, c.size.y, 1}, 0);
                        mismatches += plane.Valid() ? Mismatches(plane, 0, expected, c, z) : 1;
                    }
                wrong[t] = mismatches;
            });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < wrong.size(); ++t)
        EXPECT_EQ(wrong[t], 0) << compressed[t % compressed.size()].name;
}
