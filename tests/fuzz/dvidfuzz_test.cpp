// Mutation fuzzing of the DVID client's decoders of web answers: compressed label blocks
// (plain, in gzip, in LZ4), LZ4 and gzip payloads, JPEG blocks and block records. Each must
// return or raise libdvid::ErrMsg, never read outside its input nor allocate beyond what
// such inputs could need.

#include <string>

#include <gtest/gtest.h>

#include "dvidtestserver.h"
#include "fuzzsupport.h"
#include "libs/libdvid-cpp/binarydata.h"
#include "libs/libdvid-cpp/compressedblock.h"
#include "libs/libdvid-cpp/dvidexception.h"
#include "libs/libdvid-cpp/dvidlabelcodec.h"
#include "libs/libdvid-cpp/dvidnodeservice.h"

using libdvid::BinaryData;

namespace
{

// Decodes the bytes as the given encoding; a refusal is an ErrMsg and nothing else.
void Decode(const std::string& bytes, libdvid::BlockCompression compression, size_t blockSize, size_t typeSize)
{
    try
    {
        libdvid::CompressedBlock(BinaryData::create(bytes), {0, 0, 0}, blockSize, typeSize, compression)
            .uncompressed_data();
    }
    catch (const libdvid::ErrMsg&)
    {
    }
}

} // namespace

TEST(DvidFuzz, LabelBlocks)
{
    // Several labels per sub-block, so the tables and the packed values are all present.
    const std::string block = LvTest::EncodeLabelBlock(LvTest::LabelBlock(0, 1, 1, 0));
    const auto plain = [](const std::string& bytes) { Decode(bytes, libdvid::LABEL_CODEC, 64, 8); };
    Fuzz::FuzzBytes(block, 3201, 100, plain);
    Fuzz::SweepBoundaries(block, 0, 96, plain, 4);
    Fuzz::FuzzBytes(LvTest::EncodeLabelBlock(LvTest::LabelBlock(0, 0, 1, 0)).substr(0, 20000), 3202, 40, plain);
    Fuzz::FuzzBytes(LvTest::EncodeGzip(block), 3203, 40,
                    [](const std::string& bytes) { Decode(bytes, libdvid::GZIP_LABEL_CODEC, 64, 8); });
    Fuzz::FuzzBytes(LvTest::EncodeLz4(block), 3204, 40,
                    [](const std::string& bytes) { Decode(bytes, libdvid::LZ4_LABEL_CODEC, 64, 8); });
}

TEST(DvidFuzz, GrayBlocks)
{
    const std::string voxels = LvTest::GrayBlock(0, 0, 0, 0);
    Fuzz::FuzzBytes(LvTest::EncodeLz4(voxels), 3211, 300,
                    [](const std::string& bytes) { Decode(bytes, libdvid::LZ4, 32, 1); });
    Fuzz::FuzzBytes(LvTest::EncodeJpeg(voxels, 32, 1024), 3212, 300,
                    [](const std::string& bytes) { Decode(bytes, libdvid::JPEG, 32, 1); });
    Fuzz::FuzzBytes(LvTest::EncodeGzip(voxels), 3213, 300,
                    [](const std::string& bytes)
                    {
                        try
                        {
                            BinaryData::decompress_gzip(BinaryData::create(bytes), 32768);
                        }
                        catch (const libdvid::ErrMsg&)
                        {
                        }
                    });
}

TEST(DvidFuzz, BlockRecords)
{
    const std::string body = LvTest::Record(1, 2, 3, "abcdefgh") + LvTest::Record(-1, 0, 7, "") +
                             LvTest::Record(4, 4, 4, std::string(40, 'z'));
    const auto parse = [](const std::string& bytes)
    {
        try
        {
            const auto blocks =
                libdvid::parse_block_records(*BinaryData::create(bytes), 32, 1, libdvid::UNCOMPRESSED);
            size_t total = 0;
            for (const auto& block : blocks)
                total += block.get_data()->length() + 16;
            ASSERT_EQ(total, bytes.size()); // records account for every byte, no more
        }
        catch (const libdvid::ErrMsg&)
        {
        }
    };
    Fuzz::FuzzBytes(body, 3221, 1000, parse);
    Fuzz::SweepBoundaries(body, 0, body.size(), parse, 4);
}
