// The DICOM header parser on files written byte by byte: the preamble-less implicit file,
// 16-bit and 32-bit lengths of every VR that has them (UN, OD, UC... over 64 KiB, in little
// and big endian), nested undefined-length items, a missing meta group length; refusals with
// a clear message for lying lengths, overflowing sizes, every truncation of a small file and
// a deflated data set; the position and size of the pixel data; and plane reads of such files (several frames,
// out-of-range planes, files cut after opening).

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dicomtesthelpers.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/readerfactory.h"
#include "testsupport.h"

using DicomTest::DicomBytes;
namespace fs = std::filesystem;

namespace
{

class DicomParserTest : public ::testing::Test
{
protected:
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const fs::path path = m_temp / name;
        LvTest::WriteWholeFile(path, bytes);
        return path.string();
    }

    // Parses bytes written to a file; the error text when refused.
    bool Parse(const std::string& bytes, DICOMFileInfo& info, std::string& error)
    {
        return m_reader.GetDICOMFileInfo(Write("parse.dcm", bytes), info, error);
    }

    LvTest::TempDir m_temp;
    LvTest::ScopedDialogRecorder m_recorder;
    LvTest::ScopedLogCapture m_log;
    DICOMReader m_reader;
};

// The image elements of a one-frame 8-bit columns x rows image, then its pixel data.
void AddImage(DicomBytes& d, int columns, int rows, bool implicit, const std::string& pixels)
{
    auto us = [&](uint16_t element, uint16_t value)
    {
        if (implicit)
            d.Implicit(0x0028, element, d.U16(value));
        else
            d.Explicit(0x0028, element, "US", d.U16(value));
    };
    us(0x0010, uint16_t(rows));
    us(0x0011, uint16_t(columns));
    us(0x0100, 8);
    us(0x0101, 8);
    if (implicit)
        d.Implicit(0x7FE0, 0x0010, pixels);
    else
        d.Explicit(0x7FE0, 0x0010, "OB", pixels);
}

} // namespace

TEST_F(DicomParserTest, AFileWithoutPreambleInImplicitLittleEndianIsAccepted)
{
    DicomBytes d;
    d.Implicit(0x0008, 0x0005, DicomBytes::Text("ISO_IR 100"));
    d.Implicit(0x0008, 0x1030, DicomBytes::Text(std::string(120, 'x')));
    AddImage(d, 4, 2, true, "ABCDEFGH");
    DICOMFileInfo info;
    std::string error;
    ASSERT_TRUE(Parse(d.Bytes(), info, error)) << error;
    EXPECT_EQ(info.m_ivSize, glm::ivec3(4, 2, 1));
    EXPECT_EQ(info.m_iOffsetToData, d.Size() - 8);
    EXPECT_EQ(info.m_iDataSize, 8u);
    EXPECT_EQ(info.m_strDesc, std::string(120, 'x'));

    // Without the prefix the first element must be of group 0x0008.
    DicomBytes other;
    other.Implicit(0x0010, 0x0010, DicomBytes::Text(std::string(140, 'y')));
    EXPECT_FALSE(Parse(other.Bytes(), info, error));
    EXPECT_NE(error.find("0010"), std::string::npos) << error;
}

// Lengths of every kind are passed over exactly: a 16-bit length of 40000, 32-bit lengths of
// UN and of the VRs a short table forgets, over 64 KiB, in little and big endian.
TEST_F(DicomParserTest, EveryLengthIsPassedOverExactly)
{
    const std::string big(70000, 'z');
    struct Case
    {
        const char* label;
        bool bigEndian;
        const char* vr;
        size_t length;
    };
    const Case cases[] = {
        {"LT of 40000 (16-bit length)", false, "LT", 40000}, {"UN over 64 KiB", false, "UN", 70000},
        {"UN over 64 KiB, big endian", true, "UN", 70000},   {"OD", false, "OD", 70000},
        {"OL", false, "OL", 65540},                          {"OV", true, "OV", 65544},
        {"UC", false, "UC", 70000},                          {"UR", false, "UR", 70000},
        {"SV", true, "SV", 65536},                           {"UV", false, "UV", 65536},
        {"UT", false, "UT", 70000},
    };
    for (const Case& c : cases)
    {
        DicomBytes d;
        d.bigEndian = c.bigEndian;
        d.Preamble().Meta(c.bigEndian ? "1.2.840.10008.1.2.2" : "1.2.840.10008.1.2.1");
        d.Explicit(0x0009, 0x1010, c.vr, big.substr(0, c.length));
        // A US value above 32767 reads as itself.
        d.Explicit(0x0028, 0x0006, "US", d.U16(40000));
        AddImage(d, 2, 2, false, "abcd");
        DICOMFileInfo info;
        std::string error;
        ASSERT_TRUE(Parse(d.Bytes(), info, error)) << c.label << ": " << error;
        EXPECT_EQ(info.m_iPlanarConfig, 40000) << c.label;
        EXPECT_EQ(info.m_ivSize, glm::ivec3(2, 2, 1)) << c.label;
        EXPECT_EQ(info.m_iOffsetToData, d.Size() - 4) << c.label;
        EXPECT_EQ(info.m_bIsBigEndian, c.bigEndian) << c.label;
    }
}

TEST_F(DicomParserTest, NestedUndefinedLengthSequencesArePassedOver)
{
    const std::string bytes = DicomTest::SmallImage(5, 3, 2);
    DICOMFileInfo info;
    std::string error;
    ASSERT_TRUE(Parse(bytes, info, error)) << error;
    EXPECT_EQ(info.m_ivSize, glm::ivec3(5, 3, 2));
    EXPECT_EQ(info.m_iImageIndex, 7);
    EXPECT_TRUE(info.m_hasImageIndex);
    EXPECT_EQ(info.m_iDataSize, 5u * 3 * 2 * 2);
    EXPECT_EQ(info.m_iOffsetToData, bytes.size() - 60);
    EXPECT_EQ(info.m_fvfAspect, glm::vec3(0.25f, 0.5f, 1.0f));
    EXPECT_EQ(m_reader.GetVoxelDimensions(), glm::vec3(0.25f, 0.5f, 1.0f));

    // Without the meta group length, and with an empty (0002,0001).
    DicomBytes d;
    d.Preamble();
    d.Explicit(0x0002, 0x0001, "OB", "");
    d.Explicit(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2\0", 18));
    AddImage(d, 2, 1, true, "xy");
    ASSERT_TRUE(Parse(d.Bytes(), info, error)) << error;
    EXPECT_EQ(info.m_ivSize, glm::ivec3(2, 1, 1));
}

TEST_F(DicomParserTest, APlainCtSliceHasItsPixelDataRightAfterTheHeader)
{
    DicomBytes d;
    d.Preamble().Meta("1.2.840.10008.1.2.1");
    d.Explicit(0x0028, 0x0010, "US", d.U16(512));
    d.Explicit(0x0028, 0x0011, "US", d.U16(512));
    d.Explicit(0x0028, 0x0100, "US", d.U16(16));
    d.Explicit(0x0028, 0x0101, "US", d.U16(16));
    const size_t header = d.Size() + 12;
    d.Explicit(0x7FE0, 0x0010, "OW", std::string(524288, '\x01'));
    DICOMFileInfo info;
    std::string error;
    ASSERT_TRUE(Parse(d.Bytes(), info, error)) << error;
    EXPECT_EQ(info.m_iOffsetToData, header);
    EXPECT_EQ(info.m_iDataSize, 524288u);
}

// Damaged or hostile headers are refused with a message saying why, never read as zeros.
TEST_F(DicomParserTest, LyingLengthsAndOverflowingSizesAreRefused)
{
    struct Case
    {
        const char* label;
        std::string bytes;
        const char* message;
    };
    std::vector<Case> cases;
    {
        DicomBytes d;
        d.Preamble().Meta("1.2.840.10008.1.2.1");
        d.ExplicitLength(0x0009, 0x0010, "UN", 0xFFFFFFF0u, "short");
        AddImage(d, 2, 2, false, "abcd");
        cases.push_back({"length 0xFFFFFFF0", d.Bytes(), "past the end"});
    }
    {
        DicomBytes d;
        d.Preamble().Meta("1.2.840.10008.1.2.1");
        d.Explicit(0x0028, 0x0008, "IS", DicomBytes::Text("2147483647"));
        AddImage(d, 65535, 65535, false, "abcd");
        cases.push_back({"65535 x 65535 x 2^31 - 1 frames", d.Bytes(), "cut short"});
    }
    {
        DicomBytes d;
        d.Preamble().Meta("1.2.840.10008.1.2.1");
        d.Explicit(0x0028, 0x0002, "US", d.U16(65535));
        d.Explicit(0x0028, 0x0008, "IS", DicomBytes::Text("-5"));
        AddImage(d, 3, 3, false, "abcdefghi ");
        cases.push_back({"negative frames", d.Bytes(), "frames"});
    }
    {
        DicomBytes d;
        d.Preamble().Meta("1.2.840.10008.1.2.1.99");
        AddImage(d, 2, 2, false, "abcd");
        cases.push_back({"deflated", d.Bytes(),
                         "the transfer syntax 1.2.840.10008.1.2.1.99 (Deflated Explicit VR Little Endian) is not "
                         "supported"});
    }
    {
        DicomBytes d;
        d.Preamble();
        d.Explicit(0x0002, 0x0000, "UL", std::string("\x10\0", 2));
        AddImage(d, 2, 2, false, "abcd");
        cases.push_back({"meta group length of 2 bytes", d.Bytes(), "not 4"});
    }
    {
        DicomBytes d;
        d.Preamble().Meta("1.2.840.10008.1.2.1");
        d.ExplicitLength(0x0008, 0x1140, "SQ", 0xFFFFFFFFu, "").Item();
        d.Explicit(0x0008, 0x1150, "UI", "12");
        AddImage(d, 2, 2, false, "abcd");
        cases.push_back({"a sequence that never ends", d.Bytes(), "ends"});
    }
    {
        DicomBytes d;
        d.Preamble().Meta("1.2.840.10008.1.2.1");
        for (int i = 0; i < 100; ++i)
            d.ExplicitLength(0x0008, 0x1140, "SQ", 0xFFFFFFFFu, "").Item();
        cases.push_back({"sequences nested 100 deep", d.Bytes(), "nested"});
    }
    {
        DicomBytes d;
        d.Preamble().Meta("1.2.840.10008.1.2.1");
        d.Explicit(0x0008, 0x0060, "CS", "CT");
        d.Explicit(0x0010, 0x0010, "PN", std::string(40, 'n'));
        cases.push_back({"no pixel data", d.Bytes(), "before its pixel data"});
    }
    for (const Case& c : cases)
    {
        DICOMFileInfo info;
        std::string error;
        EXPECT_FALSE(Parse(c.bytes, info, error)) << c.label;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.label << ": " << error;
    }
}

TEST_F(DicomParserTest, EveryTruncationOfASmallFileIsRefused)
{
    const std::string bytes = DicomTest::SmallImage(3, 2, 2);
    DICOMFileInfo info;
    std::string error;
    ASSERT_TRUE(Parse(bytes, info, error)) << error;
    for (size_t size = 0; size < bytes.size(); ++size)
    {
        EXPECT_FALSE(Parse(bytes.substr(0, size), info, error)) << size << " bytes";
        EXPECT_FALSE(error.empty()) << size;
    }
}

// Plane reads: every frame of the file in order; outside the series an invalid raster; a file
// cut after opening gives an assertion naming it and an invalid raster, not zeros.
TEST_F(DicomParserTest, PlanesAreTheFramesAndDamageIsReported)
{
    const std::string path = Write("frames.dcm", DicomTest::SmallImage(5, 3, 2));
    DataProvider provider = OpenDICOMs({path});
    ASSERT_TRUE(provider.Valid());
    ASSERT_EQ(provider.GetSize(), glm::ivec3(5, 3, 2));
    EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);
    for (int z = 0; z < 2; ++z)
    {
        const Raster plane = provider.ReadBlock({0, 0, z}, {5, 3, 1}, 0);
        ASSERT_TRUE(plane.Valid());
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
            {
                uint16_t v;
                std::memcpy(&v, plane.GetScanLinePtr(y, 0) + 2 * x, 2);
                EXPECT_EQ(v, x + 7 * y + 50 * z);
            }
    }
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
    EXPECT_FALSE(provider.ReadBlock({0, 0, 2}, {5, 3, 1}, 0).Valid());
    EXPECT_FALSE(provider.ReadBlock({0, 0, -1}, {5, 3, 1}, 0).Valid());
    EXPECT_FALSE(provider.ReadBlock({0, 0, 0}, {4, 3, 1}, 0).Valid());
    EXPECT_EQ(m_recorder->CountAssertions("Reading arbitrary block from dicom not supported"), 1u);
    m_recorder->Clear();

    fs::resize_file(path, fs::file_size(path) - 10);
    EXPECT_TRUE(provider.ReadBlock({0, 0, 0}, {5, 3, 1}, 0).Valid());
    EXPECT_FALSE(provider.ReadBlock({0, 0, 1}, {5, 3, 1}, 0).Valid());
    EXPECT_EQ(m_recorder->CountAssertions("frames.dcm"), 1u);

    // An empty list and a list of files that are not DICOM give an empty series.
    EXPECT_EQ(OpenDICOMs({}).GetSize(), glm::ivec3(0));
    DataProvider none = OpenDICOMs({Write("text.dcm", std::string(300, 't'))});
    EXPECT_EQ(none.GetSize(), glm::ivec3(0));
    EXPECT_FALSE(none.ReadBlock({0, 0, 0}, {0, 0, 1}, 0).Valid());
    // One error line names the file with its reason (no warning before it says the same).
    EXPECT_NE(m_log.Text().find("text.dcm holds no readable image: "), std::string::npos) << m_log.Text();
    EXPECT_EQ(m_log.Text().find("text.dcm is left out"), std::string::npos) << m_log.Text();
}

// Parsing writes the reader's voxel size while another thread reads it (run under TSan).
TEST_F(DicomParserTest, VoxelSizeIsSharedSafelyBetweenParsingAndReaders)
{
    const std::string path = Write("spacing.dcm", DicomTest::SmallImage(4, 2, 1));
    std::atomic<bool> done{false};
    std::thread parser(
        [&]
        {
            for (int i = 0; i < 200; ++i)
            {
                DICOMFileInfo info;
                m_reader.GetDICOMFileInfo(path, info);
            }
            done = true;
        });
    int readings = 0;
    while (!done)
    {
        const glm::vec3 size = m_reader.GetVoxelDimensions();
        EXPECT_TRUE(size == glm::vec3(1.0f) || size == glm::vec3(0.25f, 0.5f, 1.0f));
        ++readings;
    }
    parser.join();
    EXPECT_GT(readings, 0);
    EXPECT_EQ(m_reader.GetVoxelDimensions(), glm::vec3(0.25f, 0.5f, 1.0f));
}
