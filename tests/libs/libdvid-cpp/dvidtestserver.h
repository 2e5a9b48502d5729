#pragma once
// A DVID-like server of the tests, on 127.0.0.1 with a port picked by the system, and the
// encoders the tests build payloads with (LZ4, gzip, JPEG, compressed label blocks).
//
// Repository "abc123" holds these instances, their voxels given by Gray() and Label():
//   "gray"      8-bit, stored with LZ4 (block lists may ask for uncompressed blocks),
//               block size 32, blocks -2..1 along x and y and -1..0 along z; down-scaled
//               levels as "gray_1", "gray_2" (same block range)
//   "grayjpeg"  8-bit, stored as JPEG, block size 32, the same blocks and values
//   "labels"    "labelarray", block size 64, MaxDownresLevel 1, blocks 0..1 along x and y,
//               0 along z; block (0,0,0) has one label, (1,0,0) three, (0,1,0) 300 and
//               (1,1,0) several per sub-block
// It answers /api/repo/<uuid>/info, /api/node/<uuid>/<instance>/info, specificblocks
// (with prefetch, scale and compression), subvolblocks (JPEG boxes) and blocks (label boxes
// as "lz4" or "blocks"). On demand block requests answer a status, stall, drop the
// connection or send a record that claims more bytes than follow. Every request's target
// is recorded in arrival order.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib
{
class Server;
}

namespace LvTest
{

// Voxel of an 8-bit instance at a level (full voxel coordinates of that level).
uint8_t Gray(int level, int x, int y, int z);
// Label of "labels" at a level.
uint64_t Label(int level, int x, int y, int z);
// Whether the gray instances have the block holding voxel (x, y, z).
bool GrayHasVoxel(int x, int y, int z);
bool LabelHasVoxel(int x, int y, int z);

std::string EncodeLz4(const std::string& bytes);
std::string EncodeGzip(const std::string& bytes);
// A gray JPEG image (quality 95).
std::string EncodeJpeg(const std::string& gray, int width, int height);
// DVID's compressed label block of 64^3 labels (x fastest).
std::string EncodeLabelBlock(const std::vector<uint64_t>& labels);
// One block record: coordinates, length, data.
std::string Record(int x, int y, int z, const std::string& data);
// The voxels of one block as bytes (x fastest).
std::string GrayBlock(int level, int bx, int by, int bz);
std::vector<uint64_t> LabelBlock(int level, int bx, int by, int bz);

// A port of 127.0.0.1 on which nothing listens (a server's, just stopped).
int ClosedPort();

class DvidTestServer
{
public:
    enum class Failure
    {
        None,
        Status404,
        Status503,
        Stall,
        Drop,
        Truncate,
    };

    DvidTestServer();
    ~DvidTestServer();

    std::string Address() const;
    int Port() const { return m_port; }
    // The next count block requests fail as given (count < 0: all of them).
    void Fail(Failure failure, int count = -1);
    void ReleaseStalls();
    // Block requests answer these bytes as they are (empty: the normal answers).
    void SetRawBlocks(std::string body);
    std::vector<std::string> Arrivals() const;
    // The last request's path and query without the user and application ("anonymous").
    std::string LastRequest() const;
    std::vector<std::string> HostHeaders() const;
    // Block requests (specificblocks, subvolblocks, blocks) since the last call.
    int TakeBlockRequests();
    void Stop();

private:
    bool TakeFailure(Failure& failure);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_releaseStalls = false;
    Failure m_failure = Failure::None;
    int m_failureCount = 0;
    std::vector<std::string> m_arrivals;
    std::vector<std::string> m_hosts;
    std::string m_rawBlocks;
    std::atomic<int> m_blockRequests{0};
};

} // namespace LvTest
