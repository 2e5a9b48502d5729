/*
 * Checks DVIDNodeService against a local DvidTestServer: the request lines it sends, the arguments
 * it refuses, how it splits block answers into CompressedBlocks, and how it bounds long, busy or
 * stalled answers. Each test builds its own server and service, and the constructor already sends
 * one request. Request lines are compared through LastRequest, which cuts off the user parameter
 * and what follows it. Answers are shaped beforehand with SetRawBlocks or Fail, and both settings
 * last beyond a single request unless a failure count is given.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "dvidtestserver.h"
#include "libs/libdvid-cpp/dvidexception.h"
#include "libs/libdvid-cpp/dvidnodeservice.h"
#include "watchdog.h"

using libdvid::CompressedBlock;
using libdvid::DVIDNodeService;
using Failure = LvTest::DvidTestServer::Failure;

namespace
{

// Runs the call and returns the text of the ErrMsg it throws, or an empty string when it
// completes. Other exception types pass through and fail the test in gtest.
template <typename Call> std::string NodeErrorOf(Call call)
{
    try
    {
        call();
    }
    catch (const libdvid::ErrMsg& error)
    {
        return error.what();
    }
    return "";
}


} // namespace

TEST(DVIDNodeService, ConstructionConfirmsTheRepository)
{
    LvTest::DvidTestServer server;
    DVIDNodeService service(server.Address(), "abc123");
    // The constructor asks for the repository's info, with "anonymous" and "libdvidcpp" as the
    // default user and application.
    EXPECT_EQ(server.Arrivals(), (std::vector<std::string>{"/api/repo/abc123/info?u=anonymous&app=libdvidcpp"}));
    try
    {
        // The constructor itself must throw, so reaching the next line is a failure.
        DVIDNodeService missing(server.Address(), "nosuchnode");
        ADD_FAILURE();
    }
    catch (const libdvid::DVIDException& error)
    {
        EXPECT_EQ(error.getStatus(), 404);
    }
}

TEST(DVIDNodeService, NodeRequests)
{
    LvTest::DvidTestServer server;
    // The user must be "anonymous", because LastRequest looks for exactly that parameter to find
    // where to cut.
    DVIDNodeService service(server.Address(), "abc123", "anonymous");
    // The endpoint may come with or without a leading slash; one slash is put before it either
    // way.
    service.node_request("gray/info", nullptr, libdvid::GET);
    EXPECT_EQ(server.LastRequest(), "/api/node/abc123/gray/info");
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "dvid text ";
    // With compression on, the service adds compression=lz4 and decodes the answer, so the caller
    // gets the 1000 plain bytes back.
    EXPECT_EQ(service.node_request("/lz4text", nullptr, libdvid::GET, true)->get_data(), text);
    EXPECT_EQ(server.LastRequest(), "/api/node/abc123/lz4text?compression=lz4");
    EXPECT_EQ(service.node_request("/lz4text?a=b", nullptr, libdvid::GET, true)->get_data(), text);
    EXPECT_EQ(server.LastRequest(), "/api/node/abc123/lz4text?a=b&compression=lz4");
    // A compressed POST sends the payload LZ4-encoded.
    const auto echoed =
        service.node_request("/echo", libdvid::BinaryData::create(text), libdvid::POST, true)->get_data();
    // The echo route returns the body as received, and the service hands a POST answer back
    // undecoded, so the encoded payload is visible here.
    EXPECT_EQ(echoed, LvTest::EncodeLz4(text));
    // Status 206 is accepted here, unlike in a send_request with its status check on.
    EXPECT_EQ(service.node_request("/partial", nullptr, libdvid::GET)->get_data(), "part");
    try
    {
        service.node_request("/nosuch/info", nullptr, libdvid::GET);
        ADD_FAILURE();
    }
    catch (const libdvid::DVIDException& error)
    {
        EXPECT_EQ(error.getStatus(), 404);
        const std::string message = error.what();
        // The server's own explanation is the last line of the message.
        EXPECT_EQ(message.substr(message.rfind('\n') + 1), "no such instance");
    }
}

TEST(DVIDNodeService, BlockRequestsAndTheirChecks)
{
    LvTest::DvidTestServer server;
    DVIDNodeService service(server.Address(), "abc123", "anonymous");
    std::vector<CompressedBlock> blocks;
    service.fetch_specific_blocks("gray", {1, 2, 3, 4, 5, 6}, true, blocks, 2, true);
    // The fifth argument becomes the scale and the last one asks for uncompressed voxels. With
    // scale 0 and false, as in the next call, neither parameter is sent.
    EXPECT_EQ(server.LastRequest(), "/api/node/abc123/gray/specificblocks?blocks=1,2,3,4,5,6&scale=2&compression=uncompressed");
    service.fetch_specific_blocks("gray", {1, 2, 3}, true, blocks, 0, false);
    EXPECT_EQ(server.LastRequest(), "/api/node/abc123/gray/specificblocks?blocks=1,2,3");
    const size_t before = server.Arrivals().size();
    // An empty coordinate list must not reach the server, so the number of arrivals stays the
    // same.
    service.fetch_specific_blocks("gray", {}, true, blocks);
    EXPECT_EQ(server.Arrivals().size(), before);
    EXPECT_EQ(NodeErrorOf([&] { service.fetch_specific_blocks("gray", {1, 2, 3, 4, 5}, true, blocks); }),
              "Did not specify a multiple of 3 block coords");
    EXPECT_EQ(NodeErrorOf([&] { service.prefetch_specific_blocks("gray", {1, 2}); }),
              "Did not specify a multiple of 3 block coords");

    // Block size 64: a gray box asks for subvolblocks as JPEG, always with a scale.
    service.fetch_volume_blocks("labels", {128, 64, 64}, {0, 64, 128}, false, true, blocks, libdvid::JPEG, 0);
    EXPECT_EQ(server.LastRequest(), "/api/node/abc123/labels/subvolblocks/128_64_64/0_64_128?compression=jpeg&scale=0");
    service.fetch_volume_blocks("labels", {64, 64, 64}, {0, 0, 0}, true, false, blocks, libdvid::GZIP_LABEL_CODEC, 1);
    EXPECT_EQ(server.LastRequest(), "/api/node/abc123/labels/blocks/64_64_64/0_0_0?compression=blocks&throttle=on&scale=1");
    // An offset of 32 lies in the middle of a 64-voxel block. The size of 96 below covers one and
    // a half blocks, and the last case gives only two dimensions.
    EXPECT_EQ(NodeErrorOf([&] { service.fetch_label_volume_blocks("labels", {64, 64, 64}, {32, 0, 0}, false, blocks); }),
              "Label block GET error: Not block aligned");
    EXPECT_EQ(NodeErrorOf([&] { service.fetch_label_volume_blocks("labels", {96, 64, 64}, {0, 0, 0}, false, blocks); }),
              "Label block GET error: Region is not a multiple of block size");
    EXPECT_EQ(NodeErrorOf([&] { service.fetch_label_volume_blocks("labels", {64, 64}, {0, 0, 0}, false, blocks); }),
              "Did not correctly specify 3D volume");
}

TEST(DVIDNodeService, LabelBoxAsLz4DecodesToTheServersLabels)
{
    LvTest::DvidTestServer server;
    DVIDNodeService service(server.Address(), "abc123");
    std::vector<CompressedBlock> blocks;
    // A box of 128 by 64 by 64 voxels covers label blocks (0,0,0) and (1,0,0), both of which the
    // server holds.
    service.fetch_label_volume_blocks("labels", {128, 64, 64}, {0, 0, 0}, false, blocks);
    ASSERT_EQ(blocks.size(), 2u);
    for (const CompressedBlock& block : blocks)
    {
        EXPECT_EQ(block.get_compression(), libdvid::LZ4);
        EXPECT_EQ(block.get_typesize(), 8u);
        // Offsets are in voxels, so dividing by 64 gives back the block index, 0 or 1 here.
        const std::vector<uint64_t> labels = LvTest::LabelBlock(0, block.get_offset()[0] / 64, 0, 0);
        EXPECT_EQ(block.uncompressed_data()->get_data(),
                  std::string(reinterpret_cast<const char*>(labels.data()), labels.size() * 8));
    }
}

TEST(DVIDNodeService, BlockRecordsAreCheckedAgainstTheBody)
{
    LvTest::DvidTestServer server;
    DVIDNodeService service(server.Address(), "abc123");
    std::vector<CompressedBlock> blocks;
    // Replaces the generated answer. The second record has no data, which is valid and must still
    // give a block.
    server.SetRawBlocks(LvTest::Record(1, -1, 2, std::string(10, 'a')) + LvTest::Record(3, 4, 5, ""));
    service.fetch_specific_blocks("gray", {1, -1, 2, 3, 4, 5}, true, blocks);
    ASSERT_EQ(blocks.size(), 2u);
    // Block coordinates are multiplied by the block size of 32: (1,-1,2) becomes (32,-32,64). The
    // ten letters are no JPEG image, so this also shows that fetching does not decode the data.
    EXPECT_EQ(blocks[0].get_offset(), (std::vector<int>{32, -32, 64}));
    EXPECT_EQ(blocks[0].get_data()->length(), 10u);
    EXPECT_EQ(blocks[1].get_data()->length(), 0u);
    EXPECT_EQ(blocks[1].get_compression(), libdvid::JPEG);

    std::string negative = LvTest::Record(0, 0, 0, "abcd");
    // A record header has four 32-bit numbers, x, y, z and the data length, so the length occupies
    // bytes 12 to 15.
    negative[12] = char(0xFF);
    negative[13] = negative[14] = negative[15] = char(0xFF); // length -1
    // Two of these bodies begin with a complete record. Even that one must not be handed out when
    // a later record does not fit.
    const std::string cases[] = {
        LvTest::Record(0, 0, 0, "abc") + LvTest::Record(1, 0, 0, "long").substr(0, 18), // claims 4, 2 follow
        negative,
        LvTest::Record(0, 0, 0, "abc") + std::string(7, '\0'), // a header cut short
    };
    for (const std::string& body : cases)
    {
        server.SetRawBlocks(body);
        blocks.clear();
        EXPECT_NE(NodeErrorOf([&] { service.fetch_specific_blocks("gray", {0, 0, 0}, true, blocks); }), "");
        EXPECT_TRUE(blocks.empty()); // nothing appended
        // The box request must refuse the same bodies as the request by coordinates.
        EXPECT_NE(NodeErrorOf([&] { service.fetch_gray_volume_blocks("gray", {32, 32, 32}, {0, 0, 0}, false, blocks); }),
                  "");
        EXPECT_TRUE(blocks.empty());
    }
}

// A server that answers a request for one block with forty is refused in one line, before
// the answer is taken whole, and the service goes on serving.
TEST(DVIDNodeService, AnswersLongerThanTheirRequestCanNeedAreRefused)
{
    LvTest::DvidTestServer server;
    DVIDNodeService service(server.Address(), "abc123");
    std::string forty;
    // Each record takes 16 + 32768 = 32784 bytes, so forty make 1311360, far beyond the bound for
    // one block.
    for (int i = 0; i < 40; ++i)
        forty += LvTest::Record(i, 0, 0, std::string(32 * 32 * 32, 'g'));
    server.SetRawBlocks(forty);
    std::vector<CompressedBlock> blocks;
    // Both ways of asking for a single block must apply the same bound.
    for (const auto& fetch : std::vector<std::function<void()>>{
             [&] { service.fetch_specific_blocks("gray", {0, 0, 0}, true, blocks); },
             [&] { service.fetch_gray_volume_blocks("gray", {32, 32, 32}, {0, 0, 0}, false, blocks); }})
    {
        const std::string error = NodeErrorOf(fetch);
        EXPECT_NE(error.find("passed its bound of 69648 bytes"), std::string::npos) << error;
        // The error holds no line break, so none of the answer's body is appended on lines of its
        // own.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_TRUE(blocks.empty());
    }
    // Two blocks may bring twice as much.
    server.SetRawBlocks(forty.substr(0, 2 * (16 + 32 * 32 * 32)));
    service.fetch_specific_blocks("gray", {0, 0, 0, 1, 0, 0}, true, blocks);
    EXPECT_EQ(blocks.size(), 2u);
    // An empty body ends the replacement, so the server generates block (0,0,0) again and the same
    // service can fetch it.
    server.SetRawBlocks("");
    blocks.clear();
    service.fetch_specific_blocks("gray", {0, 0, 0}, true, blocks);
    EXPECT_EQ(blocks.size(), 1u);
}

TEST(DVIDNodeService, BusyAndStalledBoxRequestsAreBounded)
{
    LvTest::Watchdog watchdog(std::chrono::seconds(60));
    LvTest::DvidTestServer server;
    DVIDNodeService service(server.Address(), "abc123");
    // Two retries allow three attempts in all. Two busy answers are thus overcome, while a lasting
    // 503 reaches the caller after the third.
    service.set_busy_retries(2, 1);
    service.set_transfer_limits(2, 1);
    std::vector<CompressedBlock> blocks;
    // Sets the counter back to zero, so that the next reading covers only the box request.
    server.TakeBlockRequests();
    server.Fail(Failure::Status503, 2);
    service.fetch_gray_volume_blocks("gray", {32, 32, 32}, {0, 0, 0}, false, blocks);
    EXPECT_EQ(blocks.size(), 1u);
    EXPECT_EQ(server.TakeBlockRequests(), 3);

    server.Fail(Failure::Status503);
    try
    {
        service.fetch_gray_volume_blocks("gray", {32, 32, 32}, {0, 0, 0}, false, blocks);
        ADD_FAILURE();
    }
    catch (const libdvid::DVIDException& error)
    {
        EXPECT_EQ(error.getStatus(), 503);
    }
    EXPECT_EQ(server.TakeBlockRequests(), 3);

    // Replaces the lasting 503. The stall is not released in this test; the server's destructor
    // does that, so it need not wait out the stall.
    server.Fail(Failure::Stall);
    const auto start = std::chrono::steady_clock::now();
    const std::string stalled =
        NodeErrorOf([&] { service.fetch_gray_volume_blocks("gray", {32, 32, 32}, {0, 0, 0}, false, blocks); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(stalled.find("CURLE_OPERATION_TIMEDOUT"), std::string::npos) << stalled;
}
