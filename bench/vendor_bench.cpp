// Vendor formats: whole-plane reads of a LIF container and of a CZI file stored as thousands
// of tile sub-blocks, each beside a raw read of the same bytes from the same file (the disk
// and page-cache limit); BossDB cutouts from a local service beside a raw GET of the same
// reply and blosc_decompress of it (the transport and codec limit).
//
// The files are written once per run into the temporary folder: a LIF container of
// 512 x 512 x 32 16-bit voxels (one memory block, planes in slice order) and a CZI file of
// 512 x 512 x 8 8-bit voxels in 16 x 16 tiles (8192 sub-blocks).

#include <benchmark/benchmark.h>

#include "benchfolder.h"

#include <blosc.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/voxels/bossdbreader.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/readerfactory.h"
#include "online/urlconnection.h"
#include "online/urlconnectionpool.h"
#include "online/urlrequest.h"
#include "online/urlresponse.h"

namespace
{

namespace fs = std::filesystem;

constexpr int Side = 512;
constexpr int LifDepth = 32;
constexpr int CziDepth = 8;
// Tile must divide Side evenly, because the tile loops step by it and would otherwise run past the
// edge; 512 / 16 gives 32 x 32 = 1024 tiles per plane.
constexpr int Tile = 16;

const fs::path& WorkFolder()
{
    static const fs::path folder = []
    {
        // Static, so the folder object outlives this lambda and stays alive while the benchmarks
        // use the files in it.
        static const Bench::TempFolder temporary("lumivox-vendor-bench-", false);
        return temporary.path;
    }();
    return folder;
}

// Copies the value's bytes in the machine's own order, so the files come out little-endian only on
// a little-endian machine. Callers name T explicitly where the field width matters, since a
// deduced type would shift every later field.
template <typename T> void Append(std::string& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Puts a zero byte after each character, which is UTF-16LE for ASCII text only; "M" becomes the
// two bytes 'M', 0.
std::string Wide(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += std::string{c, '\0'};
    return out;
}

void Save(const fs::path& path, const std::string& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a reader opens the path.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// The LIF file and the offset of its voxels.
const std::string& LifPath(uint64_t* dataStart = nullptr)
{
    // Filled by the lambda below while it builds the file, so it is meaningful only once path has
    // been initialised.
    static uint64_t start = 0;
    static const std::string path = []
    {
        // The element counts 512, 512 and 32 are written out by hand and must follow Side and
        // LifDepth.
        const std::string xml = Wide(
            "<LMSDataContainerHeader Version=\"2\"><Channels><ChannelDescription Resolution=\"16\"/></Channels>"
            "<Dimensions><DimensionDescription NumberOfElements=\"512\" Length=\"1e-004\"/>"
            "<DimensionDescription NumberOfElements=\"512\" Length=\"1e-004\"/>"
            "<DimensionDescription NumberOfElements=\"32\" Length=\"1e-005\"/></Dimensions>"
            "<TimeStampList>0</TimeStampList></LMSDataContainerHeader>");
        std::string out;
        Append<int32_t>(out, 112);
        // The length covers what follows it: one marker byte, the four-byte character count and
        // the text, hence the 5.
        Append<int32_t>(out, int32_t(xml.size() + 5));
        out += '\x2a';
        // Counted in characters, not bytes; Wide made two bytes of each.
        Append<uint32_t>(out, uint32_t(xml.size() / 2));
        out += xml;
        // Widened before multiplying; 512 x 512 x 32 x 2 is 16777216 bytes.
        const uint64_t bytes = uint64_t(Side) * Side * LifDepth * 2;
        Append<uint32_t>(out, 112);
        Append<uint32_t>(out, 0);
        out += '\x2a';
        Append<uint64_t>(out, bytes);
        out += '\x2a';
        // The length of the name after it, again in characters: one for "M".
        Append<uint32_t>(out, 1);
        out += Wide("M");
        // Must be taken after the last header byte and before the first voxel, as the raw read
        // seeks from here.
        start = out.size();
        // Multiplying by a large odd constant scatters the values: the cast keeps bits 16 to 31 of
        // the product, so voxel 1 is 40503 and voxel 2 is 15470.
        for (uint64_t i = 0; i < bytes / 2; ++i)
            Append<uint16_t>(out, uint16_t(i * 2654435761u >> 16));
        const std::string file = (WorkFolder() / "bench.lif").string();
        Save(file, out);
        return file;
    }();
    // Read after path, whose initialiser sets start, so even the first caller gets the real
    // offset.
    if (dataStart)
        *dataStart = start;
    return path;
}

// Pads the id to 16 bytes and adds the data size twice as 64-bit values, a 32-byte header in all.
// The position arithmetic in CziPath counts on that 32.
std::string Segment(const char* id, const std::string& data)
{
    std::string out(id);
    out.resize(16, '\0');
    Append<int64_t>(out, int64_t(data.size()));
    Append<int64_t>(out, int64_t(data.size()));
    return out + data;
}

// The CZI file and the pixel offsets of its sub-blocks, plane by plane.
const std::string& CziPath(std::vector<uint64_t>* tiles = nullptr)
{
    static std::vector<uint64_t> offsets;
    static const std::string path = []
    {
        // The sizes here repeat Side and CziDepth and must change with them.
        const std::string xml = "<ImageDocument><Metadata><SizeX>512</SizeX><SizeY>512</SizeY><SizeZ>8</SizeZ>"
                                "<SizeC>1</SizeC><PixelType>Gray8</PixelType></Metadata></ImageDocument>";
        std::string header(256, '\0');
        const uint32_t xmlSize = uint32_t(xml.size());
        std::memcpy(&header[0], &xmlSize, 4);
        const std::string metadata = Segment("ZISRAWMETADATA", header + xml);
        std::string blocks, entries;
        // File position of the first sub-block: the file header segment (32 + 512 bytes), then the
        // whole metadata segment. It holds only while the pieces are saved in that order.
        const uint64_t first = 32 + 512 + metadata.size();
        for (int z = 0; z < CziDepth; ++z)
            for (int y = 0; y < Side; y += Tile)
                for (int x = 0; x < Side; x += Tile)
                {
                    std::string entry = "DV";
                    Append<int32_t>(entry, 0);
                    // Position of this tile's own segment, so it has to be computed before the
                    // segment is appended to blocks.
                    Append<int64_t>(entry, int64_t(first + blocks.size()));
                    entry.append(14, '\0');
                    Append<int32_t>(entry, 4);
                    // Each dimension takes 20 bytes, its letter stored as a four-byte integer.
                    // With the 32 bytes before them, the four make an entry of 112 bytes.
                    const int dims[4][3] = {{'X', x, Tile}, {'Y', y, Tile}, {'Z', z, 1}, {'C', 0, 1}};
                    for (const auto& d : dims)
                    {
                        Append<int32_t>(entry, d[0]);
                        Append<int32_t>(entry, d[1]);
                        Append<int32_t>(entry, d[2]);
                        Append<float>(entry, float(d[1]));
                        Append<int32_t>(entry, d[2]);
                    }
                    // The same entry goes into the directory and, below, into the sub-block
                    // itself.
                    entries += entry;
                    std::string data;
                    Append<int32_t>(data, 0);
                    Append<int32_t>(data, 0);
                    Append<int64_t>(data, Tile * Tile);
                    data += entry;
                    // The 16 bytes of sizes and the 112-byte entry make 128; padding to 256 puts
                    // the pixels at a fixed distance from the segment start.
                    data.resize(256, '\0');
                    // Skips the 32-byte segment header and the 256 bytes before the pixels. A
                    // segment is 32 + 256 + 256 = 544 bytes, so the first tile's pixels lie at
                    // first + 288 and the second's at first + 832.
                    offsets.push_back(first + blocks.size() + 32 + 256);
                    for (int i = 0; i < Tile * Tile; ++i)
                        data += char(x + y + z + i);
                    blocks += Segment("ZISRAWSUBBLOCK", data);
                }
        std::string directoryHeader(128, '\0');
        const uint32_t count = uint32_t(offsets.size());
        std::memcpy(&directoryHeader[0], &count, 4);
        std::string fileHeader(512, '\0');
        // The directory follows the last sub-block, so its position is known only after the loops.
        const int64_t directory = int64_t(first + blocks.size());
        const int64_t metadataPosition = 32 + 512;
        std::memcpy(&fileHeader[52], &directory, 8);
        std::memcpy(&fileHeader[60], &metadataPosition, 8);
        const std::string file = (WorkFolder() / "bench.czi").string();
        // This order is what first, directory and metadataPosition were computed for; moving a
        // piece would break the stored positions.
        Save(file, Segment("ZISRAWFILE", fileHeader) + metadata + blocks +
                       Segment("ZISRAWDIRECTORY", directoryHeader + entries));
        return file;
    }();
    if (tiles)
        *tiles = offsets;
    return path;
}

void BM_LIFPlaneRead(benchmark::State& state)
{
    // Opened before the loop, so writing the file and parsing its header stay out of the timing.
    DataProvider provider = OpenLIF(LifPath());
    int z = 0;
    for (auto _ : state)
    {
        Raster plane = provider.ReadBlock({0, 0, z}, {Side, Side, 1}, 0);
        benchmark::DoNotOptimize(plane.GetData());
        // Moves to another plane each time and wraps from 31 to 0, in step with the raw read.
        z = (z + 1) % LifDepth;
    }
    state.SetBytesProcessed(state.iterations() * int64_t(Side) * Side * 2);
}
BENCHMARK(BM_LIFPlaneRead)->Unit(benchmark::kMicrosecond);

// The anchor: the plane's bytes read with one pread per row, as the reader reads them.
void BM_LIFRawPlaneRead(benchmark::State& state)
{
    uint64_t start = 0;
    FILE* file = std::fopen(LifPath(&start).c_str(), "rb");
    std::vector<uint8_t> plane(size_t(Side) * Side * 2);
    int z = 0;
    for (auto _ : state)
    {
        for (int y = 0; y < Side; ++y)
        {
            // Rows are 1024 bytes and planes 512 rows, so z = 1, y = 2 starts (512 + 2) x 1024 =
            // 526336 bytes after start.
            std::fseek(file, long(start + (uint64_t(z) * Side + y) * Side * 2), SEEK_SET);
            benchmark::DoNotOptimize(std::fread(plane.data() + size_t(y) * Side * 2, 1, Side * 2, file));
        }
        z = (z + 1) % LifDepth;
    }
    std::fclose(file);
    state.SetBytesProcessed(state.iterations() * int64_t(Side) * Side * 2);
}
BENCHMARK(BM_LIFRawPlaneRead)->Unit(benchmark::kMicrosecond);

void BM_CZIPlaneRead(benchmark::State& state)
{
    DataProvider provider = OpenCZI(CziPath());
    int z = 0;
    for (auto _ : state)
    {
        // One plane gathers 1024 sub-blocks, which is the cost this row measures.
        Raster plane = provider.ReadBlock({0, 0, z}, {Side, Side, 1}, 0);
        benchmark::DoNotOptimize(plane.GetData());
        z = (z + 1) % CziDepth;
    }
    state.SetBytesProcessed(state.iterations() * int64_t(Side) * Side);
}
BENCHMARK(BM_CZIPlaneRead)->Unit(benchmark::kMicrosecond);

// The anchor: every tile row of the plane read from its place in the file.
void BM_CZIRawTileRead(benchmark::State& state)
{
    std::vector<uint64_t> tiles;
    FILE* file = std::fopen(CziPath(&tiles).c_str(), "rb");
    std::vector<uint8_t> plane(size_t(Side) * Side);
    // Works because the offsets were stored plane by plane: 8192 / 8 = 1024, so plane z begins at
    // index z * 1024.
    const size_t perPlane = tiles.size() / CziDepth;
    int z = 0;
    for (auto _ : state)
    {
        for (size_t t = 0; t < perPlane; ++t)
            for (int row = 0; row < Tile; ++row)
            {
                std::fseek(file, long(tiles[z * perPlane + t] + uint64_t(row) * Tile), SEEK_SET);
                // Tiles are packed one after another, not put in their place in the image: tile 1,
                // row 0 goes to byte 256. The last row starts at 262128, below the plane's 262144
                // bytes, so the remainder changes nothing.
                benchmark::DoNotOptimize(std::fread(plane.data() + (t * Tile + size_t(row)) * Tile % plane.size(), 1, Tile, file));
            }
        z = (z + 1) % CziDepth;
    }
    std::fclose(file);
    state.SetBytesProcessed(state.iterations() * int64_t(Side) * Side);
}
BENCHMARK(BM_CZIRawTileRead)->Unit(benchmark::kMicrosecond);

// A local service answering every cutout of a 64 x 64 x 16 8-bit box with the same reply.
class CutoutServer
{
public:
    CutoutServer()
    {
        std::string raw(64 * 64 * 16, '\0');
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = char((i * 7) ^ (i >> 9));
        // Room for the worst case, where the data does not shrink; the next line cuts the buffer
        // to the size the compressor returns.
        reply.resize(raw.size() + BLOSC_MAX_OVERHEAD);
        reply.resize(size_t(blosc_compress_ctx(5, 1, 1, raw.size(), raw.data(), reply.data(), reply.size(), "blosclz", 0, 1)));
        // The handler keeps only the pointer to body, so it must be given string literals or other
        // text that outlives the server.
        const auto json = [this](const char* path, const char* body)
        {
            server.Get(path, [body](const httplib::Request&, httplib::Response& response)
                       { response.set_content(body, "application/json"); });
        };
        json("/v1/collection/c/experiment/e/", R"({"coord_frame": "f"})");
        json("/v1/coord/f/", R"({"x_start": 0, "x_stop": 1024, "y_start": 0, "y_stop": 1024, "z_start": 0, "z_stop": 64})");
        json("/v1/collection/c/experiment/e/channel/", R"({"channels": ["em"]})");
        json("/v1/collection/c/experiment/e/channel/em", R"({"datatype": "uint8", "base_resolution": 0})");
        server.Get(R"(/v1/cutout/.*)", [this](const httplib::Request&, httplib::Response& response)
                   { response.set_content(reply, "application/blosc"); });
        // Binding before the thread starts makes the port known to Address and lets early
        // connections queue. The handlers are registered and reply is complete by then, so the
        // serving thread only reads them.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~CutoutServer()
    {
        // Stopping ends the listening loop, so the join can return; destroying a thread that is
        // still joinable would end the program.
        server.stop();
        thread.join();
    }
    std::string Address() const { return "http://127.0.0.1:" + std::to_string(port) + "/v1"; }

    httplib::Server server;
    std::string reply;
    std::thread thread;
    int port = 0;
};

URLConnectionPool& Pool()
{
    // Never deleted, so no destructor runs at exit. Both cutout benchmarks share it and therefore
    // its settings.
    static URLConnectionPool* pool = []
    {
        auto* created = new URLConnectionPool();
        created->Init(2, URLConnectionSettings());
        return created;
    }();
    return *pool;
}

void BM_BossDBCutout(benchmark::State& state)
{
    CutoutServer server;
    // Declared after the server, so it is destroyed first, while the service still answers.
    BossDBReader reader(server.Address(), "abcdef", &Pool());
    reader.OpenExperiment("c", "e", "em", {0, 0, 0}, {1024, 1024, 64});
    for (auto _ : state)
    {
        // Origin plus size gives 64 to 128, 64 to 128 and 16 to 32, the ranges spelled out in the
        // anchor's URL.
        Raster box = reader.ReadBlock({64, 64, 16}, {64, 64, 16}, 0);
        benchmark::DoNotOptimize(box.GetData());
    }
    state.SetBytesProcessed(state.iterations() * 64 * 64 * 16);
}
// Real time, because the thread mostly waits for the reply and its CPU time would leave that out.
BENCHMARK(BM_BossDBCutout)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The anchor: the same GET on the same pool, waited for, and the reply decompressed.
void BM_RawGetAndBloscDecompress(benchmark::State& state)
{
    CutoutServer server;
    std::vector<uint8_t> voxels(64 * 64 * 16);
    const std::string url = server.Address() + "/cutout/c/e/em/0/64:128/64:128/16:32/0:1/";
    for (auto _ : state)
    {
        auto request = URLRequest::Create();
        request->SetURL(url);
        request->AddHeader("Accept", "application/blosc");
        std::mutex mutex;
        std::condition_variable ended;
        std::shared_ptr<URLResponse> response;
        request->SetCallback(
            [&](std::shared_ptr<URLResponse> r)
            {
                std::lock_guard<std::mutex> lock(mutex);
                response = std::move(r);
                // Notified under the lock, so the waiter cannot go on and destroy ended, a local
                // of this iteration, before the call returns.
                ended.notify_all();
            });
        Pool().RunRequest(request);
        // Taken only after the request is handed over, so the callback can get the mutex.
        std::unique_lock<std::mutex> lock(mutex);
        // The condition covers a reply that arrived before the wait began, as well as spurious
        // wake-ups.
        ended.wait(lock, [&] { return response != nullptr; });
        const uint8_t* body = nullptr;
        uint64_t count = 0;
        response->GetBody(body, count);
        benchmark::DoNotOptimize(blosc_decompress_ctx(body, voxels.data(), voxels.size(), 1));
    }
    state.SetBytesProcessed(state.iterations() * 64 * 64 * 16);
}
BENCHMARK(BM_RawGetAndBloscDecompress)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
