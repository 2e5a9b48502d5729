/*
 * Implements an HTTP server on the local machine that answers the DVID requests used by the tests
 * with computed data and can fail on demand. Voxels and labels come from fixed formulas, so a test
 * can recompute what an answer must hold. Block answers are rows of records, each encoded as gzip,
 * LZ4, JPEG or raw bytes. Handlers run on the server's threads and share the arrivals, the failure
 * setting and the replacement body with the test thread under m_mutex. A block request first
 * passes the failure step, then builds its body, and last goes through the finish step, which may
 * replace or shorten it.
 */
#include "dvidtestserver.h"

#include "localhttpserver.h"

#include <chrono>
#include <cstring>
#include <map>
#include <sstream>

#include <httplib.h>
#include <jpeglib.h>
#include <lz4.h>
#include <zlib.h>

namespace LvTest
{

namespace
{

// Ends a stall that nobody releases. Tests that expect the client to give up must allow less time
// than this, or the server's answer could end the wait first.
constexpr auto kStallBound = std::chrono::seconds(15);
constexpr int kGrayBlock = 32;
constexpr int kLabelBlock = 64;

// Rounds towards minus infinity, unlike C++ division, so negative voxels fall into the right
// block. With d = 32, -1 and -32 give -1, and -33 gives -2.
int FloorDiv(int v, int d)
{
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}

// Writes the lowest byte first whatever the machine's byte order, so 1 becomes 01 00 00 00.
void PutU32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

void PutU64(std::string& out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

// Turns "1,-1,2" into three numbers. Text that is not a number makes std::stoi throw.
std::vector<int> ParseList(const std::string& text)
{
    std::vector<int> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        values.push_back(std::stoi(item));
    return values;
}

// Besides usable instances this offers odd ones: a block that is not a cube, a missing, textual or
// zero block size, an array as the root, and text that is no JSON. An unknown name gives an empty
// string, which the info route turns into a 404.
std::string InfoJson(const std::string& instance)
{
    // Every name beginning with "gray" is accepted, including those with a level such as "gray_1".
    // The points must agree with GrayHasBlock: blocks -2 to 1 of 32 voxels span -64 to 63, and
    // blocks -1 to 0 span -32 to 31.
    if (instance.rfind("gray", 0) == 0)
        return std::string(R"({"Base":{"TypeName":"uint8blk","Compression":")") +
               (instance == "grayjpeg" ? "jpeg" : "LZ4 compression") +
               R"("},"Extended":{"BlockSize":[32,32,32],"MinPoint":[-64,-64,-32],"MaxPoint":[63,63,31]}})";
    if (instance == "labels")
        return R"({"Base":{"TypeName":"labelarray","Compression":"gzip"},"Extended":{"BlockSize":[64,64,64],"MaxDownresLevel":1}})";
    if (instance == "flat")
        return R"({"Base":{"TypeName":"uint8blk"},"Extended":{"BlockSize":[64,64,32]}})";
    if (instance == "noblocksize")
        return R"({"Base":{"TypeName":"uint8blk"},"Extended":{}})";
    if (instance == "arrayroot")
        return R"([1, 2, 3])";
    if (instance == "textsize")
        return R"({"Base":{"TypeName":"uint8blk"},"Extended":{"BlockSize":["a","b","c"]}})";
    if (instance == "zerosize")
        return R"({"Base":{"TypeName":"uint8blk"},"Extended":{"BlockSize":[0,0,0]}})";
    if (instance == "notjson")
        return "this is not JSON";
    return "";
}

// The level of a gray instance is the number after the last underscore: "gray_2" gives 2 and
// "gray" gives 0.
int GrayLevel(const std::string& instance)
{
    const size_t underscore = instance.rfind('_');
    return underscore == std::string::npos ? 0 : std::stoi(instance.substr(underscore + 1));
}

bool GrayHasBlock(int bx, int by, int bz)
{
    return bx >= -2 && bx <= 1 && by >= -2 && by <= 1 && bz >= -1 && bz <= 0;
}

// The labels fill 2 by 2 by 1 blocks, which is voxels 0 to 127 in x and y and 0 to 63 in z.
bool LabelHasBlock(int bx, int by, int bz)
{
    return bx >= 0 && bx <= 1 && by >= 0 && by <= 1 && bz == 0;
}

// Copies the labels as eight bytes each in the machine's own byte order.
std::string RawLabels(const std::vector<uint64_t>& labels)
{
    return std::string(reinterpret_cast<const char*>(labels.data()), labels.size() * 8);
}

} // namespace

// Hashes the level and the position into a repeatable gray value. The arithmetic is unsigned, so
// negative coordinates and overflow wrap in a defined way.
uint8_t Gray(int level, int x, int y, int z)
{
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(z) * 83492791u ^
                 uint32_t(level) * 2654435761u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return uint8_t(h & 0xFF);
}

// Gives each of the four blocks its own pattern, so that the encoder meets different table sizes
// and bit widths. The base keeps the levels apart: the first block holds only 1007 at level 0 and
// 2007 at level 1.
uint64_t Label(int level, int x, int y, int z)
{
    const uint64_t base = 1000 * uint64_t(level + 1);
    const int bx = x / kLabelBlock, by = y / kLabelBlock;
    if (bx == 0 && by == 0)
        return base + 7;
    // Three labels in every sub-block need 2 bits per voxel.
    if (bx == 1 && by == 0)
        return base + uint64_t((x + y + z) % 3);
    // The position within a sub-block runs from 0 to 511, so the remainder gives 300 labels in
    // each sub-block. That needs 9 bits per voxel and a count that does not fit in one byte.
    if (bx == 0 && by == 1)
        return base + 100 + uint64_t(((x % 8) + 8 * (y % 8) + 64 * (z % 8)) % 300);
    // Within a sub-block only z % 5 varies, so each one uses 5 labels out of a larger table.
    return base + 5000 + uint64_t(x / 8 + (y / 8) * 3 + z % 5);
}

bool GrayHasVoxel(int x, int y, int z)
{
    // Plain division would put voxel -1 into block 0. FloorDiv puts it into block -1, and -65 into
    // block -3, which is outside.
    return GrayHasBlock(FloorDiv(x, kGrayBlock), FloorDiv(y, kGrayBlock), FloorDiv(z, kGrayBlock));
}

bool LabelHasVoxel(int x, int y, int z)
{
    return LabelHasBlock(FloorDiv(x, kLabelBlock), FloorDiv(y, kLabelBlock), FloorDiv(z, kLabelBlock));
}

std::string EncodeLz4(const std::string& bytes)
{
    // LZ4_compressBound gives the largest possible result, so the compression cannot run out of
    // room. The raw LZ4 block does not store the decoded length, so a reader has to know it.
    std::string out(size_t(LZ4_compressBound(int(bytes.size()))), '\0');
    out.resize(size_t(LZ4_compress_default(bytes.data(), out.data(), int(bytes.size()), int(out.size()))));
    return out;
}

std::string EncodeGzip(const std::string& bytes)
{
    z_stream stream{};
    // The 31 means a 32 KB window (15) plus 16, which selects a gzip header and trailer instead of
    // the zlib ones.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // With a buffer of at least deflateBound bytes, the single deflate call with Z_FINISH can
    // complete the stream. The string is then cut to the bytes written.
    std::string out(deflateBound(&stream, uLong(bytes.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string EncodeJpeg(const std::string& gray, int width, int height)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &memory, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 1;
    // jpeg_set_defaults chooses its settings from the input colour space, so this has to be set
    // first. The quality comes after it, or the defaults would overwrite it.
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    // The library advances next_scanline with each row written. JPEG loses some detail even at
    // quality 95, so decoded voxels can differ a little from Gray.
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<char*>(gray.data()) + size_t(info.next_scanline) * width);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char*>(memory), size);
    // jpeg_mem_dest allocated this buffer with malloc and jpeg_destroy_compress does not release
    // it. It is freed here, after the copy.
    free(memory);
    return out;
}

// Expects 64 by 64 by 64 labels with x running fastest. Writes the sub-block counts, the table of
// distinct labels, the number of table indices per sub-block, those indices, and last the packed
// voxel values.
std::string EncodeLabelBlock(const std::vector<uint64_t>& labels)
{
    std::vector<uint64_t> table;
    std::map<uint64_t, uint32_t> indexOf;
    // emplace reports true only for a label not seen before, and the table's size at that moment
    // is the index it receives. The table therefore keeps the order of first appearance.
    for (const uint64_t label : labels)
        if (indexOf.emplace(label, uint32_t(table.size())).second)
            table.push_back(label);
    std::string out;
    PutU32(out, 8);
    PutU32(out, 8);
    PutU32(out, 8);
    PutU32(out, uint32_t(table.size()));
    for (const uint64_t label : table)
        PutU64(out, label);
    // A block of one label ends after the table, at 12 + 4 + 8 = 24 bytes, since no voxel needs a
    // value.
    if (table.size() == 1)
        return out;
    // Per sub-block (z, y, x order): its own list of indices into the table.
    std::vector<std::vector<uint32_t>> lists(512);
    std::vector<std::vector<uint32_t>> values(512);
    for (int sub = 0; sub < 512; ++sub)
    {
        // Unpacks the sub-block number with x running fastest: 75 is x 3, y 1, z 1.
        const int sx = sub % 8, sy = (sub / 8) % 8, sz = sub / 64;
        std::map<uint32_t, uint32_t> local;
        for (int v = 0; v < 512; ++v)
        {
            const int x = sx * 8 + v % 8, y = sy * 8 + (v / 8) % 8, z = sz * 8 + v / 64;
            const uint32_t index = indexOf[labels[size_t(z) * 4096 + size_t(y) * 64 + size_t(x)]];
            // Yields the position of the index in this sub-block's own list, whether it was just
            // added or already there. The packed values are these positions, not table indices.
            const auto found = local.emplace(index, uint32_t(lists[size_t(sub)].size()));
            if (found.second)
                lists[size_t(sub)].push_back(index);
            values[size_t(sub)].push_back(found.first->second);
        }
    }
    for (const auto& list : lists)
    {
        // Counts take two bytes, low byte first, because a sub-block can hold up to 512 labels.
        // 300 is written as 2C 01.
        out += char(list.size() & 0xFF);
        out += char(list.size() >> 8);
    }
    for (const auto& list : lists)
        for (const uint32_t index : list)
            PutU32(out, index);
    for (int sub = 0; sub < 512; ++sub)
    {
        const size_t count = lists[size_t(sub)].size();
        // A sub-block with one label is fully described by its list and adds no packed bytes. A
        // reader has to skip it in the same way.
        if (count < 2)
            continue;
        int bits = 0;
        // Finds the fewest bits that can number the list: 2 entries need 1 bit, 3 need 2, 5 need 3
        // and 300 need 9.
        while ((size_t(1) << bits) < count)
            ++bits;
        // Most significant bit first, each sub-block padded to a whole byte.
        uint32_t accumulator = 0;
        int held = 0;
        for (const uint32_t value : values[size_t(sub)])
        {
            // At most 7 bits are left over and at most 9 are added, so the held bits always fit in
            // 32. Older bits stay above them and are masked away on output. With 2 bits, the
            // values 0, 1, 2, 0 give the byte 0x18.
            accumulator = (accumulator << bits) | value;
            held += bits;
            while (held >= 8)
            {
                out += char((accumulator >> (held - 8)) & 0xFF);
                held -= 8;
            }
        }
        if (held > 0)
            out += char((accumulator << (8 - held)) & 0xFF);
    }
    return out;
}

// Builds one record of a block answer: a 16-byte header with the block coordinates and the data
// length, then the data. Negative coordinates are stored as two's complement, so -1 is four FF
// bytes.
std::string Record(int x, int y, int z, const std::string& data)
{
    std::string out;
    PutU32(out, uint32_t(x));
    PutU32(out, uint32_t(y));
    PutU32(out, uint32_t(z));
    PutU32(out, uint32_t(data.size()));
    return out + data;
}

// Lists the block's voxels with x fastest and z slowest, the order the encoders rely on. Block -1
// starts at voxel -32.
std::string GrayBlock(int level, int bx, int by, int bz)
{
    std::string bytes;
    bytes.reserve(kGrayBlock * kGrayBlock * kGrayBlock);
    for (int z = 0; z < kGrayBlock; ++z)
        for (int y = 0; y < kGrayBlock; ++y)
            for (int x = 0; x < kGrayBlock; ++x)
                bytes += char(Gray(level, bx * kGrayBlock + x, by * kGrayBlock + y, bz * kGrayBlock + z));
    return bytes;
}

std::vector<uint64_t> LabelBlock(int level, int bx, int by, int bz)
{
    std::vector<uint64_t> labels;
    labels.reserve(size_t(kLabelBlock) * kLabelBlock * kLabelBlock);
    for (int z = 0; z < kLabelBlock; ++z)
        for (int y = 0; y < kLabelBlock; ++y)
            for (int x = 0; x < kLabelBlock; ++x)
                labels.push_back(Label(level, bx * kLabelBlock + x, by * kLabelBlock + y, bz * kLabelBlock + z));
    return labels;
}

DvidTestServer::DvidTestServer() : m_server(std::make_unique<httplib::Server>())
{
    httplib::Server& server = *m_server;
    // Runs before any route is chosen, so requests that end in a 404 are recorded too. Returning
    // Unhandled lets the normal routing go on.
    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response&)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_arrivals.push_back(request.target);
            m_hosts.push_back(request.get_header_value("Host"));
            return httplib::Server::HandlerResponse::Unhandled;
        });

    server.Get(R"(/api/repo/([^/]+)/info)",
               [](const httplib::Request& request, httplib::Response& response)
               {
                   if (request.matches[1] != "abc123")
                   {
                       response.status = 404;
                       response.set_content("no such repository", "text/plain");
                       return;
                   }
                   response.set_content(R"({"Root":"abc123"})", "application/json");
               });
    server.Get(R"(/api/node/abc123/partial)",
               [](const httplib::Request&, httplib::Response& response)
               {
                   // A successful status other than 200, for testing how callers treat it.
                   response.status = 206;
                   response.set_content("part", "text/plain");
               });
    server.Get(R"(/api/node/abc123/lz4text)",
               [](const httplib::Request& request, httplib::Response& response)
               {
                   std::string text;
                   for (int i = 0; i < 100; ++i)
                       text += "dvid text ";
                   response.set_content(request.get_param_value("compression") == "lz4" ? EncodeLz4(text) : text,
                                        "application/octet-stream");
               });
    server.Post(R"(/api/node/abc123/echo)",
                [](const httplib::Request& request, httplib::Response& response)
                { response.set_content(request.body, "application/octet-stream"); });
    server.Get(R"(/api/node/abc123/([^/]+)/info)",
               [](const httplib::Request& request, httplib::Response& response)
               {
                   const std::string info = InfoJson(request.matches[1]);
                   if (info.empty())
                   {
                       response.status = 404;
                       response.set_content("no such instance", "text/plain");
                       return;
                   }
                   response.set_content(info, "application/json");
               });

    // Counts the block request and applies a pending failure. Returns true when the response is
    // settled and the route must stop. It is captured by value in the routes, since they outlive
    // this constructor.
    const auto failed = [this](httplib::Response& response) -> bool
    {
        ++m_blockRequests;
        Failure failure;
        if (!TakeFailure(failure))
            return false;
        switch (failure)
        {
        case Failure::Status404:
            response.status = 404;
            response.set_content("no such block", "text/plain");
            return true;
        case Failure::Status503:
            response.status = 503;
            response.set_content("busy", "text/plain");
            return true;
        case Failure::Stall:
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Waiting gives up the mutex, so the test thread can still read arrivals and release
            // the stall. The flag in the condition guards against early wake-ups.
            m_released.wait_for(lock, kStallBound, [this] { return m_releaseStalls; });
            return true;
        }
        case Failure::Drop:
            // Promises 1000 bytes but delivers ten. The second call comes with offset 10 and
            // returns false, which breaks off the transfer, so the client sees an incomplete body.
            response.set_content_provider(1000, "application/octet-stream",
                                          [](size_t offset, size_t, httplib::DataSink& sink)
                                          {
                                              if (offset > 0)
                                                  return false;
                                              sink.write("0123456789", 10);
                                              return true;
                                          });
            return true;
        default:
            return false; // Truncate is applied to the body
        }
    };
    // Sends the built body, or the replacement set by SetRawBlocks when there is one. The shared
    // fields are read under the lock, and the response is filled after it is released.
    const auto finish = [this](httplib::Response& response, std::string body)
    {
        Failure failure;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            failure = m_failure;
            if (!m_rawBlocks.empty())
                body = m_rawBlocks;
        }
        // Truncate is not counted down by TakeFailure, so it applies to each block answer until
        // Fail sets something else. Bodies shorter than one header are left alone.
        if (failure == Failure::Truncate && body.size() >= 16)
            body.resize(body.size() - 1); // the last record now claims one byte more than follows
        response.set_content(body, "application/octet-stream");
    };

    server.Get(R"(/api/node/abc123/([^/]+)/specificblocks)",
               [this, failed, finish](const httplib::Request& request, httplib::Response& response)
               {
                   if (failed(response))
                       return;
                   const std::string instance = request.matches[1];
                   // A prefetch gets an empty success answer, though it has already been counted
                   // as a block request.
                   if (request.get_param_value("prefetch") == "on")
                       return;
                   const std::vector<int> coordinates = ParseList(request.get_param_value("blocks"));
                   const int scale = request.has_param("scale") ? std::stoi(request.get_param_value("scale")) : 0;
                   const bool uncompressed = request.get_param_value("compression") == "uncompressed";
                   std::string body;
                   // Takes the coordinates in threes and ignores an incomplete group at the end.
                   for (size_t i = 0; i + 2 < coordinates.size(); i += 3)
                   {
                       const int bx = coordinates[i], by = coordinates[i + 1], bz = coordinates[i + 2];
                       if (instance == "labels")
                       {
                           // Blocks outside the stored range are left out without an error, so an
                           // answer may hold fewer records than were asked for.
                           if (LabelHasBlock(bx, by, bz))
                               body += Record(bx, by, bz, EncodeGzip(EncodeLabelBlock(LabelBlock(scale, bx, by, bz))));
                       }
                       else if (GrayHasBlock(bx, by, bz))
                       {
                           const std::string voxels = GrayBlock(GrayLevel(instance), bx, by, bz);
                           // The JPEG is one image 32 wide and 1024 high, with the 32 z slices
                           // stacked from top to bottom.
                           body += Record(bx, by, bz,
                                          uncompressed ? voxels : EncodeJpeg(voxels, kGrayBlock, kGrayBlock * kGrayBlock));
                       }
                   }
                   finish(response, std::move(body));
               });
    server.Get(R"(/api/node/abc123/([^/]+)/(subvolblocks|blocks)/(\d+)_(\d+)_(\d+)/(-?\d+)_(-?\d+)_(-?\d+))",
               [this, failed, finish](const httplib::Request& request, httplib::Response& response)
               {
                   if (failed(response))
                       return;
                   const std::string instance = request.matches[1];
                   // The instance name or the route can select labels, so "labels" gets label
                   // blocks from subvolblocks too.
                   const bool labels = instance == "labels" || request.matches[2] == "blocks";
                   const int b = labels ? kLabelBlock : kGrayBlock;
                   int size[3], offset[3];
                   for (int k = 0; k < 3; ++k)
                   {
                       size[k] = std::stoi(request.matches[size_t(3 + k)]);
                       offset[k] = std::stoi(request.matches[size_t(6 + k)]);
                   }
                   const std::string compression = request.get_param_value("compression");
                   std::string body;
                   // Size and offset are in voxels and are expected to be multiples of the block
                   // size. The division is then exact for negative offsets as well: offset -64
                   // with size 64 covers gray blocks -2 and -1.
                   for (int bz = offset[2] / b; bz < (offset[2] + size[2]) / b; ++bz)
                       for (int by = offset[1] / b; by < (offset[1] + size[1]) / b; ++by)
                           for (int bx = offset[0] / b; bx < (offset[0] + size[0]) / b; ++bx)
                           {
                               if (labels)
                               {
                                   if (!LabelHasBlock(bx, by, bz))
                                       continue;
                                   const std::vector<uint64_t> voxels = LabelBlock(0, bx, by, bz);
                                   // LZ4 answers hold the plain 64-bit labels, while other
                                   // compressions get the sub-block encoding inside gzip.
                                   body += Record(bx, by, bz,
                                                  compression == "lz4" ? EncodeLz4(RawLabels(voxels))
                                                                       : EncodeGzip(EncodeLabelBlock(voxels)));
                               }
                               else if (GrayHasBlock(bx, by, bz))
                                   body += Record(bx, by, bz,
                                                  EncodeJpeg(GrayBlock(GrayLevel(instance), bx, by, bz), kGrayBlock,
                                                             kGrayBlock * kGrayBlock));
                           }
                   finish(response, std::move(body));
               });

    // Starts only after the routes are registered, so the first request already finds them.
    m_port = LvTest::ServeInBackground(server, m_thread);
}

DvidTestServer::~DvidTestServer()
{
    // The handlers use this object's members, so the serving thread has to end before those are
    // destroyed.
    Stop();
}

void DvidTestServer::Stop()
{
    // Stalled handlers are woken first, or stopping could wait up to the stall bound for them. The
    // joinable check lets Stop be called again, as happens when ClosedPort's server is destroyed.
    ReleaseStalls();
    if (m_thread.joinable())
    {
        m_server->stop();
        m_thread.join();
    }
}

std::string DvidTestServer::Address() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

// Replaces any earlier failure. A positive count limits how many block requests fail, and a
// negative one never runs out.
void DvidTestServer::Fail(Failure failure, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failure = failure;
    m_failureCount = count;
    // The flag stays set after a release, so without this reset a new stall would end at once.
    if (failure == Failure::Stall)
        m_releaseStalls = false;
}

// Hands out the pending failure and uses up one of its count. With a count of 2, two requests fail
// and the third is served normally. Truncate is left for the finish step.
bool DvidTestServer::TakeFailure(Failure& failure)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failure == Failure::None || m_failure == Failure::Truncate || m_failureCount == 0)
        return false;
    failure = m_failure;
    if (m_failureCount > 0 && --m_failureCount == 0)
        m_failure = Failure::None;
    return true;
}

void DvidTestServer::SetRawBlocks(std::string body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rawBlocks = std::move(body);
}

void DvidTestServer::ReleaseStalls()
{
    {
        // The flag changes under the mutex, so a handler about to wait cannot miss it. All waiting
        // handlers are then woken, not just one.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_releaseStalls = true;
    }
    m_released.notify_all();
}

std::vector<std::string> DvidTestServer::Arrivals() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so the caller can go through it while new requests are being recorded.
    return m_arrivals;
}

std::string DvidTestServer::LastRequest() const
{
    const std::string target = Arrivals().back();
    // Removes the user parameter, all that follows it, and the "?" or "&" before it. It needs at
    // least one recorded request and the user "anonymous".
    return target.substr(0, target.find("u=anonymous") - 1);
}

// Lets a server take a port and then stops it, which leaves a port number that nothing of this
// server listens on.
int ClosedPort()
{
    DvidTestServer server;
    const int port = server.Port();
    server.Stop();
    return port;
}

std::vector<std::string> DvidTestServer::HostHeaders() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entries match those of Arrivals by position, since both are added under one lock.
    return m_hosts;
}

int DvidTestServer::TakeBlockRequests()
{
    // Reads and resets in one step, so a request counted at the same moment is not lost between
    // the two.
    return m_blockRequests.exchange(0);
}

} // namespace LvTest
