/*
 * Talks to one DVID node for instance metadata and blocks. Most requests pass through
 * node_request, which adds the node's path and judges the status; fetch_volume_blocks uses the
 * connection directly, because it retries while the server is busy and sets no whole-transfer
 * time-out. Both block fetches cut their answers with parse_block_records and hand out blocks
 * still encoded, for CompressedBlock to decode later. The connection, the block size cache and the
 * scratch buffer are shared by the calls without a lock, so an object serves one thread at a time.
 */
#include "libs/libdvid-cpp/dvidnodeservice.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>

#include <json/json.h>

#include "libs/libdvid-cpp/dvidexception.h"
#include "misc/jsontext.h"

namespace libdvid
{

namespace
{

// Seconds for a whole transfer.
constexpr int kRequestTimeout = 120;
// Metadata (a repository's or an instance's info) is JSON of a few kilobytes; this leaves room
// for repositories of many versions and instances.
constexpr uint64_t kMetadataLimit = uint64_t(64) << 20;

// The most answer bytes a request for that many blocks can need: each record's header and its
// block, which no encoding makes more than twice the voxels' bytes (plus its own headers).
uint64_t BlockAnswerLimit(uint64_t blocks, unsigned int blocksize, size_t typesize)
{
    // For 64^3 labels of 8 bytes this is 2097152, so one block may take 16 + 4194304 + 4096 =
    // 4198416 answer bytes.
    const uint64_t voxels = uint64_t(blocksize) * blocksize * blocksize * typesize;
    return blocks * (16 + 2 * voxels + 4096);
}

std::string JoinCoordinates(const std::vector<int>& coordinates)
{
    std::string text;
    for (size_t i = 0; i < coordinates.size(); ++i)
        text += (i ? "," : "") + std::to_string(coordinates[i]);
    return text;
}

template <typename T> std::string JoinUnderscore(const std::vector<T>& values)
{
    // Needs at least three values and uses the first three: 64, 64, 128 gives "64_64_128".
    return std::to_string(values[0]) + "_" + std::to_string(values[1]) + "_" + std::to_string(values[2]);
}

// Turns a parse failure into ErrMsg, so callers need not know the JSON library. The answer must be
// non-null.
Json::Value ParseJson(const BinaryDataPtr& answer)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    Json::Value root;
    std::string errors;
    const char* begin = answer->get_data().data();
    if (!ParseJsonText(builder, begin, begin + answer->length(), root, &errors))
        throw ErrMsg("Could not decode JSON: " + errors);
    return root;
}

int32_t ReadInt32(const uint8_t* bytes)
{
    // Gathers the bytes unsigned, since shifting into the sign bit of a signed value is best
    // avoided; four 0xFF bytes come out as -1.
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(bytes[i]) << (8 * i);
    return int32_t(value);
}

// Gives the name the server expects in the query, which for GZIP_LABEL_CODEC is "blocks". The
// encodings in the default branch have no name here.
const char* CompressionName(BlockCompression compression)
{
    switch (compression)
    {
    case JPEG:
        return "jpeg";
    case LZ4:
        return "lz4";
    case GZIP_LABEL_CODEC:
        return "blocks";
    default:
        return "";
    }
}

} // namespace

DVIDNodeService::DVIDNodeService(std::string web_addr, std::string uuid, std::string user, std::string app)
    : m_connection(std::move(web_addr), std::move(user), std::move(app)), m_uuid(std::move(uuid))
{
    // Asks for the repository's info only to learn that server and repository answer: any status
    // but 200 raises out of the constructor, and the answer is dropped.
    BinaryDataPtr results = BinaryData::create();
    std::string error;
    m_connection.send_request("/repo/" + m_uuid + "/info", GET, nullptr, results, error, UNSPECIFIED,
                              kRequestTimeout, true, kMetadataLimit);
}

DVIDNodeService::~DVIDNodeService() = default;

void DVIDNodeService::set_transfer_limits(int connect_seconds, int stall_seconds)
{
    // The constructor's own request has already run under the connection's default limits by the
    // time this can be called.
    m_connection.set_transfer_limits(connect_seconds, stall_seconds);
}

void DVIDNodeService::set_busy_retries(int retries, int first_limit_seconds)
{
    // A negative number counts as 0, which makes the first busy answer final. The limit is kept at
    // 1 or more because fetch_volume_blocks takes a random number modulo it.
    m_busyRetries = std::max(0, retries);
    m_busyFirstLimit = std::max(1, first_limit_seconds);
}

// With compress, a POST or PUT body is sent as one LZ4 block and a GET answer is unpacked from
// one; answers to other methods come back as received.
BinaryDataPtr DVIDNodeService::node_request(std::string endpoint, BinaryDataPtr payload, ConnectionMethod method,
                                            bool compress, uint64_t max_answer_bytes)
{
    if (!endpoint.empty() && endpoint[0] != '/')
        endpoint = "/" + endpoint;
    if (compress)
    {
        endpoint += endpoint.find('?') != std::string::npos ? "&compression=lz4" : "?compression=lz4";
        if (method == POST || method == PUT)
        {
            if (!payload)
                throw ErrMsg("A compressed request needs a payload");
            payload = BinaryData::compress_lz4(payload);
        }
    }
    const std::string nodeEndpoint = "/node/" + m_uuid + endpoint;
    BinaryDataPtr results = BinaryData::create();
    std::string error;
    // Passes false for the status check because 206 is accepted here beside 200.
    const int status = m_connection.send_request(nodeEndpoint, method, payload, results, error, OCTET_STREAM,
                                                 kRequestTimeout, false, max_answer_bytes);
    if (status != 200 && status != 206)
        throw DVIDException("DVIDException for " + nodeEndpoint + "\n" + error + "\n" + results->get_data(), status);
    if (compress && method == GET)
    {
        // LZ4 expands at most about 255 times; the scratch grows to what the answer may need.
        const uint64_t bound = std::min<uint64_t>(uint64_t(results->length()) * 255 + 16, uint64_t(INT_MAX));
        // Only ever grows and is reused by later calls, which saves an allocation for each answer.
        // An answer of 1000 bytes asks for 255016.
        if (m_scratch.size() < bound)
            m_scratch.resize(size_t(bound));
        // The scratch size bounds the output, so no decoded size is given. The result is a copy,
        // which the next request cannot overwrite.
        return BinaryData::decompress_lz4(results, 0, m_scratch.data(), int(bound));
    }
    return results;
}

Json::Value DVIDNodeService::get_instance_info(const std::string& instance)
{
    // Not cached, unlike the block size: each call asks the server.
    return ParseJson(node_request("/" + instance + "/info", nullptr, GET, false, kMetadataLimit));
}

unsigned int DVIDNodeService::get_block_size(const std::string& instance)
{
    const auto cached = m_blockSizes.find(instance);
    if (cached != m_blockSizes.end())
        return cached->second;
    const unsigned int size =
        read_block_size(node_request("/" + instance + "/info", nullptr, GET, false, kMetadataLimit));
    // Stored only after read_block_size has accepted the answer, so a failure is asked again next
    // time. An entry is not refreshed by later calls.
    m_blockSizes[instance] = size;
    return size;
}

unsigned int DVIDNodeService::read_block_size(const BinaryDataPtr& answer)
{
    const Json::Value info = ParseJson(answer);
    unsigned int sizes[3];
    // The JSON library throws for a value of the wrong kind, such as a text in place of a number;
    // that becomes ErrMsg below. The ErrMsg thrown inside is no Json::Exception and passes through
    // unchanged.
    try
    {
        if (info["Extended"].isNull() || info["Extended"]["BlockSize"].isNull())
            throw ErrMsg("Instance does not contain blocksize information");
        const Json::Value& blockSize = info["Extended"]["BlockSize"];
        // A missing element reads as null and converts to 0, so a list of only 64, 64 fails the
        // equality test below.
        for (Json::ArrayIndex i = 0; i < 3; ++i)
            sizes[i] = blockSize[i].asUInt();
    }
    catch (const Json::Exception& error)
    {
        throw ErrMsg(std::string("Unexpected instance metadata: ") + error.what());
    }
    if (sizes[0] != sizes[1] || sizes[0] != sizes[2])
        throw ErrMsg("Instance does not have a block size with equal dimensions");
    // A block size of 0 would make every block offset a division by zero; sizes far beyond
    // any server's make the voxels of one block exceed what a payload can hold.
    if (sizes[0] == 0 || sizes[0] > 1024)
        throw ErrMsg("Instance does not have a usable block size: " + std::to_string(sizes[0]));
    return sizes[0];
}

// Cuts an answer into records of a 16-byte header (block x, y, z and byte count n, little-endian)
// followed by n bytes. An empty answer gives no blocks, and n = 0 gives a block with an empty
// payload. The compression is the caller's word for what was requested; nothing in a record states
// it.
std::vector<CompressedBlock> parse_block_records(const BinaryData& answer, unsigned int blocksize, size_t typesize,
                                                 BlockCompression compression)
{
    std::vector<CompressedBlock> parsed;
    const uint8_t* bytes = answer.get_raw();
    const size_t length = answer.length();
    size_t at = 0;
    while (at < length)
    {
        if (length - at < 16)
            throw ErrMsg("Block records end inside a record header");
        const int32_t x = ReadInt32(bytes + at), y = ReadInt32(bytes + at + 4), z = ReadInt32(bytes + at + 8);
        const int32_t n = ReadInt32(bytes + at + 12);
        at += 16;
        // Compares n with what remains instead of adding it to the position, so a huge n cannot
        // overflow.
        if (n < 0 || size_t(n) > length - at)
            throw ErrMsg("Block record of " + std::to_string(n) + " bytes where " + std::to_string(length - at) +
                         " remain");
        // Turns block coordinates into voxel offsets: block (-1, 0, 2) of size 64 starts at (-64,
        // 0, 128).
        const std::vector<int> offset = {int(int64_t(x) * blocksize), int(int64_t(y) * blocksize),
                                         int(int64_t(z) * blocksize)};
        // Each block gets its own copy of its bytes, so it does not keep the whole answer alive.
        parsed.emplace_back(BinaryData::create(reinterpret_cast<const char*>(bytes + at), size_t(n)), offset,
                            blocksize, typesize, compression);
        at += size_t(n);
    }
    return parsed;
}

void DVIDNodeService::fetch_specific_blocks(const std::string& instance, const std::vector<int>& blockcoords,
                                            bool gray, std::vector<CompressedBlock>& blocks, int scale,
                                            bool uncompressed)
{
    // Looked up before the list is checked, so even an empty list may cost one metadata request.
    const unsigned int blocksize = get_block_size(instance);
    // The coordinates are a flat list of x, y, z triples counted in blocks, not voxels.
    if (blockcoords.size() % 3 != 0)
        throw ErrMsg("Did not specify a multiple of 3 block coords");
    if (blockcoords.empty())
        return;
    std::string endpoint = "/" + instance + "/specificblocks?blocks=" + JoinCoordinates(blockcoords);
    if (scale > 0)
        endpoint += "&scale=" + std::to_string(scale);
    if (uncompressed)
        endpoint += "&compression=uncompressed";
    const BinaryDataPtr answer =
        node_request(endpoint, nullptr, GET, false, BlockAnswerLimit(blockcoords.size() / 3, blocksize, gray ? 1 : 8));
    // Must agree with the query: without an explicit compression, gray blocks are taken as JPEG
    // and labels as gzip label blocks.
    const BlockCompression compression = uncompressed ? UNCOMPRESSED : (gray ? JPEG : GZIP_LABEL_CODEC);
    std::vector<CompressedBlock> parsed = parse_block_records(*answer, blocksize, gray ? 1 : 8, compression);
    // Appends only after the whole answer has parsed, so a malformed one leaves the caller's
    // blocks as they were.
    blocks.insert(blocks.end(), parsed.begin(), parsed.end());
}

// Waits for the server's answer like any request, and a refused status raises.
void DVIDNodeService::prefetch_specific_blocks(const std::string& instance, const std::vector<int>& blockcoords)
{
    if (blockcoords.size() % 3 != 0)
        throw ErrMsg("Did not specify a multiple of 3 block coords");
    if (blockcoords.empty())
        return;
    // The answer of a prefetch is not used.
    node_request("/" + instance + "/specificblocks?prefetch=on&blocks=" + JoinCoordinates(blockcoords), nullptr,
                 GET, false, kMetadataLimit);
}

void DVIDNodeService::fetch_volume_blocks(const std::string& instance, const std::vector<unsigned int>& sizes,
                                          const std::vector<int>& offset, bool throttle, bool gray,
                                          std::vector<CompressedBlock>& blocks, BlockCompression compression,
                                          int scale)
{
    if (sizes.size() != 3 || offset.size() != 3)
        throw ErrMsg("Did not correctly specify 3D volume");
    const unsigned int blocksize = get_block_size(instance);
    for (const int value : offset)
        if (int64_t(value) % int64_t(blocksize) != 0)
            throw ErrMsg("Label block GET error: Not block aligned");
    for (const unsigned int value : sizes)
        if (value % blocksize != 0)
            throw ErrMsg("Label block GET error: Region is not a multiple of block size");

    // Carries the node's path itself, since this request bypasses node_request. Sizes and offset
    // are in voxels and joined by underscores, as in "/blocks/64_64_128/0_0_64?compression=lz4".
    std::string endpoint = "/node/" + m_uuid + "/" + instance + (gray ? "/subvolblocks/" : "/blocks/") +
                           JoinUnderscore(sizes) + "/" + JoinUnderscore(offset) +
                           "?compression=" + CompressionName(compression);
    if (throttle)
        endpoint += "&throttle=on";
    endpoint += "&scale=" + std::to_string(scale);

    // A region of 128 x 64 x 64 with blocks of 64 counts 2 blocks.
    const uint64_t blockCount =
        uint64_t(sizes[0] / blocksize) * uint64_t(sizes[1] / blocksize) * uint64_t(sizes[2] / blocksize);
    const uint64_t answerLimit = BlockAnswerLimit(blockCount, blocksize, gray ? 1 : 8);
    // Seeded anew for each call, so clients turned away together do not all come back together.
    std::mt19937 random(std::random_device{}());
    int limit = m_busyFirstLimit;
    // The attempt number counts the retries already made: with m_busyRetries at 2, at most three
    // requests go out.
    for (int attempt = 0;; ++attempt)
    {
        // A new payload for each attempt, because a 503 answer's body has been appended to the
        // previous one.
        BinaryDataPtr answer = BinaryData::create();
        std::string error;
        try
        {
            // The 0 lifts the whole-transfer bound, since a large volume may take long; the
            // connection's no-progress limit still ends a stalled one. A 206 raises here, unlike
            // in node_request.
            m_connection.send_request(endpoint, GET, nullptr, answer, error, OCTET_STREAM, 0, true, answerLimit);
        }
        catch (const DVIDException& busy)
        {
            // Only 503 is worth a wait. Other statuses, and failures without a response (status
            // 0), go straight to the caller, as does the last 503.
            if (busy.getStatus() != 503 || attempt >= m_busyRetries)
                throw;
            // Waits a whole number of seconds from 0 to limit - 1.
            std::this_thread::sleep_for(std::chrono::seconds(random() % unsigned(limit)));
            // Doubles while below 600, so a first limit of 15 grows through 480 to 960 and stays
            // there.
            if (limit < 600)
                limit *= 2;
            continue;
        }
        std::vector<CompressedBlock> parsed = parse_block_records(*answer, blocksize, gray ? 1 : 8, compression);
        blocks.insert(blocks.end(), parsed.begin(), parsed.end());
        return;
    }
}

void DVIDNodeService::fetch_gray_volume_blocks(const std::string& instance, const std::vector<unsigned int>& sizes,
                                               const std::vector<int>& offset, bool throttle,
                                               std::vector<CompressedBlock>& blocks)
{
    // Full resolution (scale 0), one byte per voxel.
    fetch_volume_blocks(instance, sizes, offset, throttle, true, blocks, JPEG, 0);
}

void DVIDNodeService::fetch_label_volume_blocks(const std::string& instance, const std::vector<unsigned int>& sizes,
                                                const std::vector<int>& offset, bool throttle,
                                                std::vector<CompressedBlock>& blocks)
{
    // Asks for LZ4 and tags the blocks with it, so CompressedBlock later unpacks each to 8 bytes
    // per voxel without the label codec.
    fetch_volume_blocks(instance, sizes, offset, throttle, false, blocks, LZ4, 0);
}

} // namespace libdvid
