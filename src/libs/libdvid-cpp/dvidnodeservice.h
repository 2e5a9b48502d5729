#pragma once
// DVIDNodeService: the request layer of the DVID client, bound to one server and one version
// node (UUID) of a repository. It offers the node's general requests, a data instance's
// metadata and block size, blocks by block coordinates, their prefetching, and all blocks of
// a block-aligned box. Blocks come back as CompressedBlock records, still encoded.
//
// The constructor confirms the repository with the server (DVIDException when it cannot).
// Ordinary requests are limited to 120 s; volume-block requests have no whole-transfer limit
// but, like every transfer, a connect time-out and a no-progress limit (DVIDConnection). Every
// answer is bounded in size by what its request can need: metadata to 64 MB, block answers to
// each asked block's record at twice its voxels' bytes; a longer answer is refused. A
// busy server (503) to a volume-block request is asked again a bounded number of times.
// Answers are checked against their own length: a block record that claims more bytes than
// remain, a negative length, or metadata of an unexpected shape raise ErrMsg and append
// nothing.
//
// Thread safety: none; one thread at a time per service.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "libs/libdvid-cpp/compressedblock.h"
#include "libs/libdvid-cpp/dvidconnection.h"

namespace Json
{
class Value;
}

namespace libdvid
{

// The block records of a specific-block or volume-block answer, each as a block of the given
// size, type size and encoding at its coordinates times the block size. Raises ErrMsg (and
// returns nothing) when a record's length is negative or runs past the answer, or a record
// header is cut short.
std::vector<CompressedBlock> parse_block_records(const BinaryData& answer, unsigned int blocksize, size_t typesize,
                                                 BlockCompression compression);

class DVIDNodeService
{
public:
    // Sends GET /repo/<uuid>/info; raises DVIDException unless it answers 200.
    DVIDNodeService(std::string web_addr, std::string uuid, std::string user = "anonymous",
                    std::string app = "libdvidcpp");
    ~DVIDNodeService();

    // GET/POST/... /node/<uuid><endpoint>; accepts 200 and 206. With compress, the query asks
    // for LZ4 and a GET's answer is decoded, a POST's or PUT's payload encoded. An answer longer
    // than max_answer_bytes (before decoding) raises DVIDException.
    BinaryDataPtr node_request(std::string endpoint, BinaryDataPtr payload, ConnectionMethod method,
                               bool compress = false,
                               uint64_t max_answer_bytes = DVIDConnection::DEFAULT_ANSWER_LIMIT);
    Json::Value get_instance_info(const std::string& instance);
    // Edge length of the instance's cubic blocks, asked once per instance.
    unsigned int get_block_size(const std::string& instance);
    // The block size of an instance's info answer; raises DVIDException when the answer is
    // no JSON or names no usable cubic block size.
    static unsigned int read_block_size(const BinaryDataPtr& info);

    // REQUIRES: three coordinates per block. Appends the blocks the server returned.
    void fetch_specific_blocks(const std::string& instance, const std::vector<int>& blockcoords, bool gray,
                               std::vector<CompressedBlock>& blocks, int scale = 0, bool uncompressed = false);
    void prefetch_specific_blocks(const std::string& instance, const std::vector<int>& blockcoords);
    // REQUIRES: sizes and offset of three values each, multiples of the block size.
    void fetch_volume_blocks(const std::string& instance, const std::vector<unsigned int>& sizes,
                             const std::vector<int>& offset, bool throttle, bool gray,
                             std::vector<CompressedBlock>& blocks, BlockCompression compression, int scale);
    void fetch_gray_volume_blocks(const std::string& instance, const std::vector<unsigned int>& sizes,
                                  const std::vector<int>& offset, bool throttle, std::vector<CompressedBlock>& blocks);
    void fetch_label_volume_blocks(const std::string& instance, const std::vector<unsigned int>& sizes,
                                   const std::vector<int>& offset, bool throttle,
                                   std::vector<CompressedBlock>& blocks);

    // Bounds of the transfers (DVIDConnection::set_transfer_limits).
    void set_transfer_limits(int connect_seconds, int stall_seconds);
    // A busy volume-block request is asked again up to retries times, after a random wait
    // below first_limit_seconds, doubled each time (defaults 2 and 20).
    void set_busy_retries(int retries, int first_limit_seconds);

private:
    DVIDConnection m_connection;
    std::string m_uuid;
    std::vector<char> m_scratch;
    std::unordered_map<std::string, unsigned int> m_blockSizes;
    int m_busyRetries = 2;
    int m_busyFirstLimit = 20;
};

} // namespace libdvid
