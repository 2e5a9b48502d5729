// The BossDB reader against a local service on 127.0.0.1: JSON routes for the collections,
// experiments, coordinate frames and channels, and cutouts compressed with Blosc whose voxels
// follow a formula. Boxes read equal to the served voxels, whole or in the parts a "too large"
// answer asks for; failures, garbage and stalls end in an error within a bounded time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <blosc.h>
#include <httplib.h>

#include "configsettings/configmanager.h"
#include "foundation/voxels/bossdbreader.h"
#include "foundation/voxels/dataprovider.h"
#include "online/urlconnection.h"
#include "online/urlconnectionpool.h"
#include "testsupport.h"
#include "localhttpserver.h"

namespace
{

// The served value of voxel (x, y, z) of time point t of a channel.
uint32_t Served(const std::string& channel, int x, int y, int z, int t)
{
    // The salt keeps the channels apart, so a block read from the wrong channel does not match. It
    // is also added at the end, so voxel (0, 0, 0) at time 0 of em is 1 and not the 0 that a
    // cleared buffer would hold.
    const uint32_t salt = channel == "em" ? 1u : channel == "em2" ? 7u : 13u;
    // The sum becomes unsigned before the multiplication, so large or negative coordinates wrap
    // instead of overflowing. Voxel (12, 3, 6) of em at time 0 gives 36 + 87 + 606 = 729, times 1
    // plus 1 = 730; a one-byte channel serves the low byte, 218.
    return uint32_t(x * 3 + y * 29 + z * 101 + t * 57) * salt + salt;
}

// Bytes per served voxel. It has to agree with the datatype in the channel records of em, em2 and
// labels, because both the cutout handler and Mismatches size their voxels with it.
int BytesOf(const std::string& channel)
{
    return channel == "labels" ? 2 : 1;
}

class BossServer
{
public:
    BossServer()
    {
        Json("/v1/collection/", R"({"collections": ["col1", "col2"]})");
        Json("/v1/collection/col1/experiment/", R"({"experiments": ["exp1", "exp2"]})");
        Json("/v1/collection/col1/experiment/exp1/",
             R"({"channels": ["big", "em", "em2", "labels"], "coord_frame": "frame1", "name": "exp1"})");
        // The y axis starts at 10, so the frame's extent is stop minus start: 40 x 30 x 12. A
        // reader that took the stop values as the size would report 40 rows.
        Json("/v1/coord/frame1/", R"({"voxel_unit": "micrometers", "x_start": 0, "x_stop": 40, "y_start": 10,
             "y_stop": 40, "z_start": 0, "z_stop": 12, "x_voxel_size": 4.5, "y_voxel_size": 0.5, "z_voxel_size": 2})");
        Json("/v1/collection/col1/experiment/exp1/channel/", R"({"channels": ["big", "em", "em2", "labels"]})");
        // A uint64 channel placed first: the reader leaves it out of its channel names, so usable
        // channel 0 is em although big heads the list.
        Json("/v1/collection/col1/experiment/exp1/channel/big", R"({"datatype": "uint64", "base_resolution": 0})");
        Json("/v1/collection/col1/experiment/exp1/channel/em", R"({"datatype": "uint8", "base_resolution": 0})");
        // The base resolution differs per channel because it becomes a part of the cutout path: 0
        // for em, 2 for em2 and 1 for labels.
        Json("/v1/collection/col1/experiment/exp1/channel/em2", R"({"datatype": "uint8", "base_resolution": 2})");
        Json("/v1/collection/col1/experiment/exp1/channel/labels", R"({"datatype": "uint16", "base_resolution": 1})");
        // With the trailing slash this is a separate route, the one GetChannelBitDepth asks for;
        // OpenExperiment uses the path without it. The upper-case type name must still give 16
        // bits.
        Json("/v1/collection/col1/experiment/exp1/channel/labels/", R"({"datatype": "UINT16"})");
        Json("/v1/collection/col1/experiment/exp2/", R"({"channels": "not an array", "coord_frame": 7})");
        // Group 1 is the channel, group 2 the resolution, and groups 3 to 10 are the start and
        // stop of x, y, z and time. Spatial bounds may be negative, time bounds may not.
        m_server.Get(R"(/v1/cutout/col1/exp1/(\w+)/(\d+)/(-?\d+):(-?\d+)/(-?\d+):(-?\d+)/(-?\d+):(-?\d+)/(\d+):(\d+)/)",
                     [this](const httplib::Request& request, httplib::Response& response)
                     { Cutout(request, response); });
        // Recorded on arrival, before the reply can reach the reader.
        m_server.set_pre_routing_handler(
            [this](const httplib::Request& request, httplib::Response&)
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_paths.push_back(request.path);
                m_tokens.push_back(request.get_header_value("Authorization"));
                m_accepts.push_back(request.get_header_value("Accept"));
                // Unhandled passes the request on to the normal routes; the hook only records it.
                return httplib::Server::HandlerResponse::Unhandled;
            });
        // Started last, so that the routes and the recording hook are in place before the first
        // request can arrive.
        m_port = LvTest::ServeInBackground(m_server, m_thread);
    }

    ~BossServer()
    {
        // Set before stopping: a stalled handler looks at this flag between its 10 ms sleeps, and
        // would otherwise hold up the shutdown for as long as 10 seconds. The join must follow,
        // since destroying a joinable std::thread terminates the process.
        m_release = true;
        m_server.stop();
        m_thread.join();
    }

    // Ends without a slash. MakeReader appends one and the factory test does not, so both
    // spellings of the address are exercised.
    std::string Address() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v1"; }

    std::vector<std::string> Paths()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_paths;
    }
    std::vector<std::string> Cutouts()
    {
        std::vector<std::string> cutouts;
        // Paths() locks and returns a copy, so this loop runs without the lock. Taking m_mutex
        // here as well would deadlock, because std::mutex is not recursive.
        for (const std::string& path : Paths())
            if (path.rfind("/v1/cutout/", 0) == 0)
                cutouts.push_back(path);
        return cutouts;
    }
    void Clear()
    {
        // The three lists are emptied under one lock, as they are filled under one, so equal
        // indices keep belonging to the same request.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paths.clear();
        m_tokens.clear();
        m_accepts.clear();
    }
    std::vector<std::string> Tokens()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tokens;
    }
    std::vector<std::string> Accepts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_accepts;
    }

    // Boxes of more voxels are answered with code 2000.
    std::atomic<int> maxVoxels{1 << 30};
    // The next n cutouts answer 500; -1 answers every one so.
    std::atomic<int> failures{0};
    // Cutout tests its switches in a fixed order: stall, failures, maxVoxels, endless, garbage,
    // wrongSize. An earlier one that answers hides the later ones, while stall only delays the
    // reply.
    std::atomic<bool> garbage{false};
    std::atomic<bool> wrongSize{false};
    std::atomic<bool> stall{false};
    std::atomic<bool> endless{false};

private:
    void Json(const std::string& path, const std::string& body)
    {
        // The body is captured by value, because the handler outlives the constructor's temporary
        // string.
        m_server.Get(path, [body](const httplib::Request&, httplib::Response& response)
                     { response.set_content(body, "application/json"); });
    }

    void Cutout(const httplib::Request& request, httplib::Response& response)
    {
        const std::string channel = request.matches[1];
        // Holds x start, x stop, y start, y stop, z start, z stop, time start, time stop. The path
        // end 12:20/3:9/6:9/0:1/ gives 12, 20, 3, 9, 6, 9, 0, 1.
        int v[8];
        for (int i = 0; i < 8; ++i)
            v[i] = std::stoi(request.matches[size_t(i) + 3]);
        // Stops are exclusive, so the bounds 12:20, 3:9 and 6:9 make a box of 8 x 6 x 3 voxels.
        const int sx = v[1] - v[0], sy = v[3] - v[2], sz = v[5] - v[4];
        if (stall)
        {
            // Waits about 10 seconds at the longest, then goes on to an ordinary answer. A reader
            // that simply waited would therefore get a valid block, which the timeout test would
            // notice.
            for (int i = 0; i < 1000 && !m_release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const int failing = failures.load();
        if (failing != 0)
        {
            // Only a positive count is used up; -1 stays as it is, so the failure lasts until the
            // test resets it.
            if (failing > 0)
                --failures;
            response.status = 500;
            response.set_content(R"({"code": 500, "message": "The service is down for a moment"})", "application/json");
            return;
        }
        // Computed in 64 bits so that a huge box cannot overflow. A box of exactly maxVoxels is
        // served, and a limit of 0 refuses even a single voxel.
        if (int64_t(sx) * sy * sz > maxVoxels)
        {
            response.status = 400;
            response.set_content(R"({"code": 2000, "message": "Cutout too large"})", "application/json");
            return;
        }
        if (endless)
        {
            // 64 MB in 64 KB pieces for a box of a few bytes, or until the reader hangs up.
            response.set_chunked_content_provider(
                "application/blosc",
                [](size_t offset, httplib::DataSink& sink)
                {
                    static const std::string piece(size_t(64) << 10, 'e');
                    // The offset is the number of bytes already sent, so the stream ends after
                    // 1024 pieces of 64 KB.
                    if (offset >= (size_t(64) << 20))
                    {
                        sink.done();
                        return true;
                    }
                    // A false result from write, once the connection is gone, is handed back and
                    // ends the stream early.
                    return sink.write(piece.data(), piece.size());
                });
            return;
        }
        // The status and content type are those of a good answer, so the reader can only notice
        // the fault when it unpacks the body.
        if (garbage)
        {
            response.set_content("this is not a blosc buffer at all, not even nearly", "application/blosc");
            return;
        }
        const int bytes = BytesOf(channel);
        // Voxels are packed without row padding, x running fastest, then y, then z. Only the first
        // time point of the range is served.
        std::string raw;
        for (int z = 0; z < sz; ++z)
            for (int y = 0; y < sy; ++y)
                for (int x = 0; x < sx; ++x)
                {
                    // Copies the low bytes of the value, which relies on a little-endian machine.
                    // For labels, voxel (1, 2, 0) at time 0 is 61 * 13 + 13 = 806, stored as 0x26
                    // 0x03.
                    const uint32_t value = Served(channel, v[0] + x, v[2] + y, v[4] + z, v[6]);
                    raw.append(reinterpret_cast<const char*>(&value), size_t(bytes));
                }
        // Added before compression, so the buffer is valid Blosc and only its unpacked size is
        // wrong: 34 bytes for a box of 32 one-byte voxels.
        if (wrongSize)
            raw += "xx";
        // Blosc's stated overhead is added so that data which does not compress still fits.
        std::string packed(raw.size() + BLOSC_MAX_OVERHEAD, '\0');
        // The context variant uses no global Blosc state, so several handlers can compress at once
        // without any library initialisation.
        const int written = blosc_compress_ctx(5, 1, size_t(bytes), raw.size(), raw.data(), packed.data(),
                                               packed.size(), "blosclz", 0, 1);
        // A negative error code is raised to 0 before the cast; cast directly it would become an
        // enormous size.
        packed.resize(size_t(std::max(written, 0)));
        response.set_content(packed, "application/blosc");
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_release{false};
    // Guards the three lists below, which grow together by one entry per request.
    std::mutex m_mutex;
    std::vector<std::string> m_paths;
    std::vector<std::string> m_tokens;
    std::vector<std::string> m_accepts;
};

// Gives each test its own server, pool and log capture. Tests create readers through MakeReader
// and compare their blocks with the served formula through Mismatches.
class BossDBTest : public testing::Test
{
protected:
    BossDBTest()
    {
        URLConnectionSettings settings;
        // Much longer than the per-attempt limits set through SetRequestPolicy, so a stalled
        // request ends by the reader's own timeout and not by this one.
        settings.timeoutSeconds = 20;
        m_pool.Init(2, settings);
    }

    BossDBReader MakeReader()
    {
        // The reader gets a plain pointer to the fixture's pool, so it must not outlive the test
        // body. The extra slash must not show up doubled in the request paths.
        BossDBReader reader(m_server.Address() + "/", "abcdef", &m_pool);
        // Three attempts, each limited to 2000 ms. The failure test counts on the 3, and shortens
        // both values for the stalled service.
        reader.SetRequestPolicy(3, 10, 2000);
        return reader;
    }

    // The number of voxels of the block that differ from the served voxels of the channels.
    static int Mismatches(const Raster& block, glm::ivec3 origin, int frame, const std::vector<std::string>& channels)
    {
        // Distinct from any count, so an invalid block fails a comparison with 0 instead of
        // passing as a block without differences.
        if (!block.Valid())
            return -1;
        // Taken from the first channel for the whole block, so the channels passed in must share
        // one element size.
        const int bytes = BytesOf(channels[0]);
        const int count = int(channels.size());
        int wrong = 0;
        for (int z = 0; z < block.GetSize().z; ++z)
            for (int y = 0; y < block.GetSize().y; ++y)
                for (int x = 0; x < block.GetSize().x; ++x)
                    for (int c = 0; c < count; ++c)
                    {
                        uint32_t value = 0;
                        // Channels are interleaved within a voxel: with two one-byte channels, x =
                        // 3 and c = 1 lies at byte 7 of its row. Rows are addressed through
                        // GetScanLinePtr because they may be padded.
                        std::memcpy(&value, block.GetScanLinePtr(y, z) + (x * count + c) * bytes, size_t(bytes));
                        // Cuts the expected value to the stored width, 0xff for one byte and
                        // 0xffff for two. Four bytes need their own case, as shifting a 32-bit
                        // value by 32 is undefined.
                        const uint32_t mask = bytes == 4 ? 0xffffffffu : (1u << (8 * bytes)) - 1;
                        wrong += value != (Served(channels[size_t(c)], origin.x + x, origin.y + y, origin.z + z, frame) & mask);
                    }
        return wrong;
    }

    // Members are destroyed in reverse order: the pool goes first, then the server it talks to,
    // and the log capture last.
    LvTest::ScopedLogCapture m_log;
    BossServer m_server;
    URLConnectionPool m_pool;
};

} // namespace

TEST_F(BossDBTest, ListingsAndTheirPaths)
{
    BossDBReader reader = MakeReader();
    EXPECT_EQ(reader.GetCollections(), (std::vector<std::string>{"col1", "col2"}));
    EXPECT_EQ(reader.GetCollectionExperiments("col1"), (std::vector<std::string>{"exp1", "exp2"}));
    EXPECT_EQ(reader.GetCollectionExperimentsChannels("col1", "exp1"),
              (std::vector<std::string>{"big", "em", "em2", "labels"}));
    EXPECT_EQ(reader.GetChannelBitDepth("col1", "exp1", "labels"), 16);
    // The exact list also shows that each of the four queries costs a single request, and that the
    // channel names come from the experiment's own record.
    EXPECT_EQ(m_server.Paths(), (std::vector<std::string>{"/v1/collection/", "/v1/collection/col1/experiment/",
                                                          "/v1/collection/col1/experiment/exp1/",
                                                          "/v1/collection/col1/experiment/exp1/channel/labels/"}));
    for (const std::string& token : m_server.Tokens())
        EXPECT_EQ(token, "Token abcdef");
    // Failures and members of another type read as nothing.
    EXPECT_TRUE(reader.GetCollectionExperiments("nowhere").empty());
    // This path has no route, so the server answers 404 and the depth reads as 0.
    EXPECT_EQ(reader.GetChannelBitDepth("col1", "exp1", "nothing"), 0);
    EXPECT_TRUE(reader.GetCollectionExperimentsChannels("col1", "exp2").empty());
    EXPECT_NE(m_log.Text().find("Not connected to a network or bad request"), std::string::npos);
}

TEST_F(BossDBTest, OpenExperimentDescribesTheBox)
{
    BossDBReader reader = MakeReader();
    // The box starts at (10, 0, 5) of the frame. GetSize reports the box, while GetTotalSize
    // reports the whole frame.
    reader.OpenExperiment("col1", "exp1", "em", {10, 0, 5}, {24, 20, 6});
    EXPECT_EQ(reader.GetSize(), glm::ivec3(24, 20, 6));
    EXPECT_EQ(reader.GetTotalSize(), glm::ivec3(40, 30, 12));
    EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"em", "em2", "labels"}));
    EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT8);
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::SingleChannel);
    // The service's word "micrometers" becomes the micro sign, two bytes in UTF-8, followed by m.
    EXPECT_EQ(reader.GetVoxelUnit(), "\xC2\xB5m");
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(4.5f, 0.5f, 2.0f));
    EXPECT_EQ(reader.GetFrameCount(), 1);
    EXPECT_EQ(reader.GetResolutionLayersCount(), 1);
    EXPECT_TRUE(reader.HasSupportOfArbitraryReads());
    const std::vector<std::string> paths = m_server.Paths();
    // Asserted, not expected, because the indexing below would run past a shorter list. Requests
    // after the fourth are left open.
    ASSERT_GE(paths.size(), 4u);
    EXPECT_EQ(paths[0], "/v1/collection/col1/experiment/exp1/");
    EXPECT_EQ(paths[1], "/v1/coord/frame1/");
    EXPECT_EQ(paths[2], "/v1/collection/col1/experiment/exp1/channel/");
    EXPECT_EQ(paths[3], "/v1/collection/col1/experiment/exp1/channel/big");

    // The element type is the opened channel's, not the first record's.
    BossDBReader labels = MakeReader();
    // labels is uint16 and comes after a uint64 and two uint8 channels, so a type taken from any
    // of those records would show.
    labels.OpenExperiment("col1", "exp1", "labels", {0, 0, 0}, {4, 4, 1});
    EXPECT_EQ(labels.GetDataType(), ProjectIO::UINT16);
    m_server.Clear();
    // The path holds offset and offset plus size: 1:4 and 2:4. The frame's y start of 10 is not
    // added, so box coordinates count from the frame's corner.
    EXPECT_EQ(Mismatches(labels.ReadBlock({1, 2, 0}, {3, 2, 1}, 0), {1, 2, 0}, 0, {"labels"}), 0);
    EXPECT_EQ(m_server.Cutouts(), (std::vector<std::string>{"/v1/cutout/col1/exp1/labels/1/1:4/2:4/0:1/0:1/"}));
}

TEST_F(BossDBTest, BlocksEqualTheServedVoxels)
{
    BossDBReader reader = MakeReader();
    reader.OpenExperiment("col1", "exp1", "em", {10, 0, 5}, {24, 20, 6});
    m_server.Clear();
    struct Case
    {
        glm::ivec3 offset, size;
        int frame;
    };
    // Rows of 8, 5 (padded) and 1 voxel.
    for (const Case& c : {Case{{2, 3, 1}, {8, 6, 3}, 0}, Case{{0, 0, 0}, {5, 7, 2}, 2}, Case{{4, 4, 4}, {1, 1, 1}, 1}})
        EXPECT_EQ(Mismatches(reader.ReadBlock(c.offset, c.size, c.frame), c.offset + glm::ivec3(10, 0, 5), c.frame, {"em"}),
                  0);
    const std::vector<std::string> cutouts = m_server.Cutouts();
    ASSERT_EQ(cutouts.size(), 3u);
    // Block offset plus box offset: x is 10 + 2 = 12 up to 20, y is 0 + 3 = 3 up to 9, z is 5 + 1
    // = 6 up to 9.
    EXPECT_EQ(cutouts[0], "/v1/cutout/col1/exp1/em/0/12:20/3:9/6:9/0:1/");
    EXPECT_EQ(cutouts[1], "/v1/cutout/col1/exp1/em/0/10:15/0:7/5:7/2:3/");
    for (const std::string& accept : m_server.Accepts())
        EXPECT_EQ(accept, "application/blosc");

    // A selection: index c is usable channel c, each named in its own cutout.
    reader.SetIncludedChannels({0, 1});
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::TwoChannels);
    m_server.Clear();
    EXPECT_EQ(Mismatches(reader.ReadBlock({0, 0, 0}, {4, 3, 2}, 0), {10, 0, 5}, 0, {"em", "em2"}), 0);
    EXPECT_EQ(m_server.Cutouts(), (std::vector<std::string>{"/v1/cutout/col1/exp1/em/0/10:14/0:3/5:7/0:1/",
                                                            "/v1/cutout/col1/exp1/em2/2/10:14/0:3/5:7/0:1/"}));
    // Only indices 0 to 2 exist. The bad index shows up as an invalid block at the read.
    reader.SetIncludedChannels({5});
    EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {4, 3, 2}, 0).Valid());
    reader.SetIncludedChannels({0, 1, 0, 1, 0});
    // The count is reported as four for five selected channels, yet the read is refused, so the
    // count alone does not tell whether a selection can be read.
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::FourChannels);
    EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {4, 3, 2}, 0).Valid());
}

TEST_F(BossDBTest, TooLargeBoxesAreFetchedInParts)
{
    BossDBReader reader = MakeReader();
    reader.OpenExperiment("col1", "exp1", "em", {0, 0, 0}, {40, 30, 12});
    // The box of 5 x 4 x 1 has 20 voxels. One refusal halves x and y together, giving parts of 2 x
    // 2 and 3 x 2; the larger holds exactly 6 voxels and is served.
    m_server.maxVoxels = 6;
    m_server.Clear();
    EXPECT_EQ(Mismatches(reader.ReadBlock({0, 0, 0}, {5, 4, 1}, 0), {0, 0, 0}, 0, {"em"}), 0);
    EXPECT_EQ(m_server.Cutouts(), (std::vector<std::string>{
                                      "/v1/cutout/col1/exp1/em/0/0:5/0:4/0:1/0:1/", "/v1/cutout/col1/exp1/em/0/0:2/0:2/0:1/0:1/",
                                      "/v1/cutout/col1/exp1/em/0/0:2/2:4/0:1/0:1/", "/v1/cutout/col1/exp1/em/0/2:5/0:2/0:1/0:1/",
                                      "/v1/cutout/col1/exp1/em/0/2:5/2:4/0:1/0:1/"}));
    // Deeper splits still assemble the box.
    m_server.maxVoxels = 3;
    EXPECT_EQ(Mismatches(reader.ReadBlock({3, 1, 2}, {7, 6, 3}, 0), {3, 1, 2}, 0, {"em"}), 0);
    // Not even one voxel is small enough: an error, not an endless split.
    m_server.maxVoxels = 0;
    m_server.Clear();
    EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {2, 1, 1}, 0).Valid());
    // The first half is a single voxel and is refused too. The read gives up there, without asking
    // for the second half.
    EXPECT_EQ(m_server.Cutouts().size(), 2u) << "the box, then its first half";
    EXPECT_NE(m_log.Text().find("even one voxel too large"), std::string::npos);
}

TEST_F(BossDBTest, FailuresEndInAnErrorInBoundedTime)
{
    BossDBReader reader = MakeReader();
    reader.OpenExperiment("col1", "exp1", "em", {0, 0, 0}, {40, 30, 12});
    struct Case
    {
        const char* name;
        int failures;
        bool garbage, wrongSize, endless;
        bool valid;
        size_t cutouts;
        const char* logged;
    };
    // The count before the log text is the number of cutout requests: two when the retry succeeds,
    // three when the attempts run out. The box of 32 voxels needs far less than the 65536 bytes at
    // which the reader stops listening.
    const Case cases[] = {
        {"one failure, then an answer", 1, false, false, false, true, 2, ""},
        {"failing for ever", -1, false, false, false, false, 3, ""},
        {"garbage", 0, true, false, false, false, 3, ""},
        {"a buffer of other bytes", 0, false, true, false, false, 3, ""},
        {"an answer far longer than the box", 0, false, false, true, false, 3, "it is longer than 65536 bytes"},
    };
    for (const Case& c : cases)
    {
        // Each case sets all four switches, so a fault from the previous round cannot leak into
        // the next.
        m_server.failures = c.failures;
        m_server.garbage = c.garbage;
        m_server.wrongSize = c.wrongSize;
        m_server.endless = c.endless;
        m_server.Clear();
        m_log.Clear();
        const Raster block = reader.ReadBlock({1, 1, 1}, {4, 4, 2}, 0);
        EXPECT_EQ(block.Valid(), c.valid) << c.name;
        if (c.valid)
            EXPECT_EQ(Mismatches(block, {1, 1, 1}, 0, {"em"}), 0) << c.name;
        else
            EXPECT_NE(m_log.Text().find("failed 3 times"), std::string::npos) << c.name;
        EXPECT_NE(m_log.Text().find(c.logged), std::string::npos) << c.name << ": " << m_log.Text();
        EXPECT_EQ(m_server.Cutouts().size(), c.cutouts) << c.name;
    }
    // The other faults are switched off so that the stall alone can make the next read fail.
    m_server.failures = 0;
    m_server.garbage = false;
    m_server.wrongSize = false;
    m_server.endless = false;
    // A stalled service: each attempt is cancelled after the timeout.
    m_server.stall = true;
    reader.SetRequestPolicy(2, 10, 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {2, 2, 1}, 0).Valid());
    // Two attempts of 300 ms take well under a second; the wide limit leaves room for slow
    // machines.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_NE(m_log.Text().find("did not end within 300 ms"), std::string::npos);
}

TEST_F(BossDBTest, ConcurrentReadsAreEqual)
{
    // One reader is shared by the four threads, so its reads must not disturb each other.
    BossDBReader reader = MakeReader();
    reader.OpenExperiment("col1", "exp1", "em", {0, 10, 0}, {40, 20, 12});
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 6; ++i)
                {
                    // Boxes are 6 wide but start 5 apart, so neighbouring threads share a column
                    // when their y and z ranges meet. The largest offset, (15, 5, 2), stays inside
                    // the opened box.
                    const glm::ivec3 offset(t * 5, i, i % 3);
                    // The comparison adds 0 or 1 per read. Adding the raw result would let the -1
                    // of an invalid block cancel a mismatch elsewhere.
                    wrong += Mismatches(reader.ReadBlock(offset, {6, 5, 2}, 0), offset + glm::ivec3(0, 10, 0), 0, {"em"}) != 0;
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(BossDBTest, FactoryRefusesBoxesOutsideTheFrame)
{
    // These settings are process-wide and stay set after the test, although this server's port is
    // gone by then.
    ConfigManager::m_variables.SetStringVariable("bossDBAddress", m_server.Address());
    ConfigManager::m_variables.SetStringVariable("bossDBToken", "qwerty");
    // The factory's reader uses the process-wide pool: not started, nothing can be asked.
    m_log.Clear();
    // Has to run before the Init below: once the shared pool is started, this error can no longer
    // be provoked.
    EXPECT_FALSE(GetBossDBDataProvider("col1", "exp1", "em", {0, 0, 0}, {4, 4, 4}).Valid());
    EXPECT_NE(m_log.Text().find("the HTTP connection pool has not been started"), std::string::npos);
    URLConnectionSettings settings;
    URLConnectionPool::GetInstance()->Init(2, settings);
    struct Case
    {
        glm::ivec3 offset, size;
        bool valid;
    };
    // The frame is 40 x 30 x 12. The second box ends exactly on its far corner and is accepted;
    // the refused ones are a column too wide, a plane too deep (1 + 12 = 13), start below zero, or
    // have an empty side.
    const Case cases[] = {
        {{0, 0, 0}, {40, 30, 12}, true},  {{10, 10, 2}, {30, 20, 10}, true}, {{0, 0, 0}, {41, 30, 12}, false},
        {{0, 0, 1}, {40, 30, 12}, false}, {{-4, 0, 0}, {8, 8, 8}, false},    {{0, 0, 0}, {0, 8, 8}, false},
    };
    for (const Case& c : cases)
    {
        DataProvider provider = GetBossDBDataProvider("col1", "exp1", "em", c.offset, c.size);
        EXPECT_EQ(provider.Valid(), c.valid) << c.offset.x << " " << c.size.x << " " << c.offset.z;
        if (c.valid)
        {
            EXPECT_EQ(provider.GetSize(), c.size);
        }
    }
    // The refused call before the pool was started sent nothing, so the first recorded request
    // belongs to the first box of the table.
    EXPECT_EQ(m_server.Tokens().front(), "Token qwerty");
    // An unknown channel: no type, so the frame stays unknown and the box is refused.
    EXPECT_FALSE(GetBossDBDataProvider("col1", "exp1", "nothing", {0, 0, 0}, {1, 1, 1}).Valid());
}
