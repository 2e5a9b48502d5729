/*
 * Checks the binary decoders of libdvid (LZ4, gzip, JPEG and the label block codec) against data
 * that the test server's encoders produce. Each test packs known voxels, decodes them and compares
 * the bytes, then feeds cut, altered or wrongly sized input and compares the text of the error
 * raised. The label tests work on blocks of 64 x 64 x 64 eight-byte labels and reach into the
 * encoded form at computed offsets, so they depend on its exact layout. The last tests cover the
 * voxel container's dimension checks and the choice of decoder by compression type.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dvidtestserver.h"
#include "libs/libdvid-cpp/binarydata.h"
#include "libs/libdvid-cpp/compressedblock.h"
#include "libs/libdvid-cpp/dvidexception.h"
#include "libs/libdvid-cpp/dvidlabelcodec.h"

using libdvid::BinaryData;
using libdvid::BinaryDataPtr;
using libdvid::ErrMsg;

namespace
{

BinaryDataPtr Data(const std::string& bytes)
{
    return BinaryData::create(bytes);
}

// The message of the ErrMsg that call raises ("" when none).
template <typename Call> std::string ErrorOf(Call call)
{
    try
    {
        call();
    }
    catch (const ErrMsg& error)
    {
        return error.what();
    }
    return "";
}

// The labels as they lie in memory, 8 bytes each in the host's byte order, to compare with a
// decoder's raw output.
std::string Labels(const std::vector<uint64_t>& labels)
{
    return std::string(reinterpret_cast<const char*>(labels.data()), labels.size() * 8);
}

// Overwrites four bytes in place without growing the string, so at + 4 must not pass its end.
void PutU32At(std::string& bytes, size_t at, uint32_t value)
{
    std::memcpy(&bytes[at], &value, 4);
}

} // namespace

TEST(BinaryData, Lz4BlockOfGrayVoxelsRoundTrips)
{
    const std::string voxels = LvTest::GrayBlock(0, 0, 0, 0);
    ASSERT_EQ(voxels.size(), 32768u);
    const BinaryDataPtr packed = BinaryData::compress_lz4(Data(voxels));
    EXPECT_EQ(LvTest::EncodeLz4(voxels), packed->get_data()); // the library's own default block
    EXPECT_EQ(BinaryData::decompress_lz4(packed, 32768)->get_data(), voxels);

    // Here the caller supplies the scratch memory and the expected size is 0. The buffer is larger
    // than the 32768 bytes decoded, and the result must still have the decoded length, not 40000.
    std::vector<char> buffer(40000);
    EXPECT_EQ(BinaryData::decompress_lz4(packed, 0, buffer.data(), int(buffer.size()))->get_data(), voxels);
    // An expected size below the real one must fail rather than return the first 100 bytes.
    EXPECT_EQ(ErrorOf([&] { BinaryData::decompress_lz4(packed, 100); }), "Decompression of LZ4 failed");
    EXPECT_EQ(ErrorOf([&] { BinaryData::decompress_lz4(Data(packed->get_data().substr(0, 50)), 32768); }),
              "Decompression of LZ4 failed");
}

// Even empty input has a packed form of one byte, so a packed length of 0 never comes from the
// compressor here.
TEST(BinaryData, Lz4OfNothingIsOneByte)
{
    const BinaryDataPtr packed = BinaryData::compress_lz4(BinaryData::create());
    EXPECT_EQ(packed->length(), 1u);
    EXPECT_EQ(BinaryData::decompress_lz4(packed, 0)->length(), 0u);
}

// The expected size is an upper limit, not an exact length: 6000 for 5000 bytes yields 5000. Too
// little room gives zlib's -5 (Z_BUF_ERROR), while damaged or cut input gives -3 (Z_DATA_ERROR).
TEST(BinaryData, GzipNeedsItsHeaderAllItsInputAndRoom)
{
    const std::string text(5000, 'g');
    const std::string gzip = LvTest::EncodeGzip(text);
    EXPECT_EQ(BinaryData::decompress_gzip(Data(gzip), 5000)->get_data(), text);
    EXPECT_EQ(BinaryData::decompress_gzip(Data(gzip), 6000)->get_data(), text);
    EXPECT_EQ(ErrorOf([&] { BinaryData::decompress_gzip(Data(gzip + "xx"), 5000); }),
              "decompress_gzip(): Did not consume all input data.");
    EXPECT_EQ(ErrorOf([&] { BinaryData::decompress_gzip(Data(gzip), 4000); }), "zlib decompression failed: -5");
    EXPECT_EQ(ErrorOf([&] { BinaryData::decompress_gzip(Data(gzip.substr(0, gzip.size() / 2)), 5000); }),
              "zlib decompression failed: -3");
    // A zlib stream (header 78 9c) is not a gzip stream.
    EXPECT_EQ(ErrorOf([&] { BinaryData::decompress_gzip(Data(std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)), 10); }),
              "zlib decompression failed: -3");
    // An expected size of 0 accepts a stream of at most one byte and yields nothing.
    EXPECT_EQ(BinaryData::decompress_gzip(Data(LvTest::EncodeGzip("a")), 0)->length(), 0u);
    EXPECT_EQ(ErrorOf([&] { BinaryData::decompress_gzip(Data(LvTest::EncodeGzip("ab")), 0); }),
              "zlib decompression failed: -5");
}

TEST(BinaryData, JpegOfATallGrayImage)
{
    // Values run up to 63 * 2 + 6 = 132, which a signed char holds as a negative number; the
    // comparison below therefore goes through uint8_t.
    std::string gray(64 * 4096, '\0');
    for (size_t i = 0; i < gray.size(); ++i)
        gray[i] = char((i % 64) * 2 + (i / 64) % 7);
    unsigned int width = 0, height = 0;
    const BinaryDataPtr image = BinaryData::decompress_jpeg(Data(LvTest::EncodeJpeg(gray, 64, 4096)), width, height);
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(height, 4096u);
    ASSERT_EQ(image->length(), 262144u);
    int worst = 0;
    for (size_t i = 0; i < gray.size(); ++i)
        worst = std::max(worst, std::abs(int(uint8_t(gray[i])) - int(image->get_raw()[i])));
    EXPECT_LE(worst, 8); // quality 95 of a smooth image

    EXPECT_EQ(ErrorOf([&] { BinaryData::decompress_jpeg(Data("not a jpeg"), width, height); }), "Invalid JPEG");
    const std::string jpeg = LvTest::EncodeJpeg(gray, 64, 4096);
    // Twenty bytes keep the JPEG signature but not a whole header, so this is refused later than
    // the plain text above.
    EXPECT_EQ(ErrorOf([&] { BinaryData::decompress_jpeg(Data(jpeg.substr(0, 20)), width, height); }), "Invalid JPEG");
}

TEST(LabelCodec, BlocksOfOneThreeAndThreeHundredLabels)
{
    // The block coordinates select the pattern that LabelBlock makes. A labelCount of 0 only skips
    // the check of the stored count; that block is still decoded in all three forms.
    const struct
    {
        int bx, by;
        size_t labelCount;
    } cases[] = {{0, 0, 1}, {1, 0, 3}, {0, 1, 300}, {1, 1, 0}};
    for (const auto& c : cases)
    {
        const std::vector<uint64_t> labels = LvTest::LabelBlock(0, c.bx, c.by, 0);
        const std::string encoded = LvTest::EncodeLabelBlock(labels);
        if (c.labelCount)
        {
            // The label count is the fourth 32-bit value of the header, after the three grid
            // dimensions. It is copied out because the string's bytes need not be aligned for a
            // uint32_t.
            uint32_t n;
            std::memcpy(&n, &encoded[12], 4);
            EXPECT_EQ(n, c.labelCount);
        }
        const libdvid::Voxels3D voxels = libdvid::decode_label_block(encoded.data(), encoded.size());
        EXPECT_EQ(voxels.get_dims(), (std::vector<unsigned int>{64, 64, 64}));
        EXPECT_EQ(voxels.get_binary()->get_data(), Labels(labels)) << c.bx << "," << c.by;
        EXPECT_EQ(BinaryData::decompress_gzip_label_block(Data(LvTest::EncodeGzip(encoded)), 64)->get_data(),
                  Labels(labels));
        EXPECT_EQ(BinaryData::decompress_lz4_label_block(Data(LvTest::EncodeLz4(encoded)), 64)->get_data(),
                  Labels(labels));
    }
}

TEST(LabelCodec, NineBitValuesCrossTwoBytes)
{
    // 300 labels per sub-block: 9 bits per voxel, 576 bytes per sub-block.
    const std::vector<uint64_t> labels = LvTest::LabelBlock(0, 0, 1, 0);
    const std::string encoded = LvTest::EncodeLabelBlock(labels);
    // Header, label table, 512 two-byte counts, 300 four-byte indices per sub-block, then the
    // packed values. Eight bits tell only 256 labels apart, so 300 need nine, and 512 voxels * 9 /
    // 8 = 576 bytes. The sum is 912752.
    EXPECT_EQ(encoded.size(), 16 + 300 * 8 + 1024 + 512 * 300 * 4 + 512 * 576);
    EXPECT_EQ(libdvid::decode_label_block(encoded.data(), encoded.size()).get_binary()->get_data(), Labels(labels));
}

TEST(LabelCodec, OneLabelIgnoresWhatFollows)
{
    std::string encoded = LvTest::EncodeLabelBlock(std::vector<uint64_t>(262144, 42));
    encoded += "trailing junk";
    const BinaryDataPtr voxels = libdvid::decode_label_block(encoded.data(), encoded.size()).get_binary();
    EXPECT_EQ(voxels->get_data(), Labels(std::vector<uint64_t>(262144, 42)));
}

TEST(LabelCodec, MalformedBlocksRaiseAndReadNothingOutside)
{
    const std::string good = LvTest::EncodeLabelBlock(LvTest::LabelBlock(0, 1, 0, 0)); // three labels
    // The counts follow the 16-byte header and three 8-byte labels, at 40; the index lists follow
    // 512 two-byte counts, at 1064. Both offsets hold only for a block of exactly three labels.
    const size_t counts = 16 + 3 * 8;
    const size_t lists = counts + 1024;
    std::string grid = good;
    PutU32At(grid, 0, 4);
    std::string noLabels = good;
    PutU32At(noLabels, 12, 0);
    std::string zeroCount = good;
    zeroCount[counts] = 0;
    zeroCount[counts + 1] = 0;
    std::string bigCount = good;
    // 513 is one more than the 512 voxels of a sub-block, so no sub-block can have that many
    // labels. It is written low byte first: 1, then 2.
    bigCount[counts] = char(513 & 0xFF);
    bigCount[counts + 1] = char(513 >> 8);
    std::string badIndex = good;
    // Three labels allow the indices 0 to 2, so 3 is the first one out of range.
    PutU32At(badIndex, lists, 3);
    std::string hugeN = good;
    // A size reckoned in 32 bits, 16 + 0xFFFFFFFF * 8, would wrap to 8 and seem to fit the data;
    // the decoder must still find the data too short.
    PutU32At(hugeN, 12, 0xFFFFFFFFu);

    const struct
    {
        std::string bytes;
        std::string message;
    } cases[] = {
        {grid, "Invalid grid dimensions: (4, 8, 8)"},
        {noLabels, "Label block has no labels"},
        {zeroCount, "Label block sub-block count out of range: 0"},
        {bigCount, "Label block sub-block count out of range: 513"},
        {badIndex, "Label block index out of range: 3"},
        {hugeN, "Label block data ends early"},
        {good.substr(0, 10), "Label block data ends early"},
        {good.substr(0, counts + 100), "Label block data ends early"},
        {good.substr(0, good.size() - 1), "Label block data ends early"},
    };
    for (const auto& c : cases)
    {
        // A copy of exactly the bytes, so that AddressSanitizer sees any read beyond them.
        std::vector<char> exact(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(ErrorOf([&] { libdvid::decode_label_block(exact.data(), exact.size()); }), c.message);
    }
    // The block holds 64 voxels a side, so a caller that expects 32 must get an error; its wording
    // is left open.
    EXPECT_NE(ErrorOf([&] { BinaryData::decompress_label_block(Data(good), 32); }), "");
}

TEST(LabelCodec, ValueAboveItsSubBlockCountIsRefused)
{
    // Sub-blocks of two labels use one bit; make one with three labels use two bits and
    // write the value 3 into it.
    std::vector<uint64_t> labels(262144, 5);
    labels[0] = 6;
    labels[1] = 7;
    std::string encoded = LvTest::EncodeLabelBlock(labels);
    // The first sub-block lists three indices and the other 511 one each, which puts the first
    // packed value right after 3 + 511 four-byte entries.
    const size_t values = 16 + 3 * 8 + 1024 + 4 * (3 + 511);
    // All bits set gives 3 for the first two-bit value in either bit order, while a count of 3
    // allows only 0 to 2.
    encoded[values] = char(0xFF); // first voxel value 3, count 3
    EXPECT_EQ(ErrorOf([&] { libdvid::decode_label_block(encoded.data(), encoded.size()); }),
              "Label block value out of range: 3");
}

TEST(Voxels3D, DimensionsMustMatchTheValues)
{
    const uint64_t values[6] = {};
    EXPECT_EQ(ErrorOf([&] { libdvid::Voxels3D(values, 6, {1, 2}); }), "Incorrect dimensions provided");
    // 1 * 2 * 4 asks for 8 values, or 64 bytes, where six values give 48.
    EXPECT_EQ(ErrorOf([&] { libdvid::Voxels3D(values, 6, {1, 2, 4}); }),
              "Dimensions ( 1 2 4 ) do not match buffer size (48).");
    // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits, so the limit has to be checked before
    // such a product is used.
    EXPECT_EQ(ErrorOf([&] { libdvid::Voxels3D(values, 6, {65536, 65536, 1}); }), "Cannot allocate larger than INT_MAX");
    EXPECT_EQ(libdvid::Voxels3D(values, 6, {1, 2, 3}).get_binary()->length(), 48u);
}

TEST(CompressedBlock, DecodesByItsCompression)
{
    const std::string voxels = LvTest::GrayBlock(0, 1, 0, 0);
    const BinaryDataPtr raw = Data(voxels);
    const std::vector<int> offset = {32, 0, 0};
    EXPECT_EQ(libdvid::CompressedBlock(Data(LvTest::EncodeLz4(voxels)), offset, 32, 1, libdvid::LZ4)
                  .uncompressed_data()
                  ->get_data(),
              voxels);
    // This compares the pointers, not the bytes: an uncompressed block hands back the very object
    // it was given, without a copy.
    EXPECT_EQ(libdvid::CompressedBlock(raw, offset, 32, 1, libdvid::UNCOMPRESSED).uncompressed_data(), raw);
    const std::vector<uint64_t> labels = LvTest::LabelBlock(0, 1, 1, 0);
    const std::string encoded = LvTest::EncodeLabelBlock(labels);
    const struct
    {
        libdvid::BlockCompression compression;
        std::string bytes;
    } labelCases[] = {{libdvid::LABEL_CODEC, encoded},
                      {libdvid::LZ4_LABEL_CODEC, LvTest::EncodeLz4(encoded)},
                      {libdvid::GZIP_LABEL_CODEC, LvTest::EncodeGzip(encoded)}};
    for (const auto& c : labelCases)
        EXPECT_EQ(libdvid::CompressedBlock(Data(c.bytes), {64, 64, 0}, 64, 8, c.compression)
                      .uncompressed_data()
                      ->get_data(),
                  Labels(labels));
    EXPECT_EQ(ErrorOf([&] {
                  // The cast makes a value that matches no known compression, which must raise an
                  // error instead of passing the bytes through.
                  libdvid::CompressedBlock(raw, offset, 32, 1, libdvid::BlockCompression(6)).uncompressed_data();
              }),
              "Unknown compression type");
}
