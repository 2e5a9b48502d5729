/*
 * Turns a grid of sample points into the blocks it touches and fills those blocks from one DVID
 * instance. The constructor reads the block size and metadata once and settles from them the
 * encoding and whether block lists are supported; the other methods only read these. SelectBlocks
 * yields blocks without data, which FetchBlocks then fills in place. It asks by coordinate list
 * or, where lists are switched off or unsupported, through FetchBox for one bounding box, and
 * matches the answer to the blocks by offset.
 */
#include "libs/lowtis/dvidblocksource.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include <json/json.h>

#include "libs/libdvid-cpp/dvidexception.h"
#include "libs/libdvid-cpp/dvidnodeservice.h"
#include "libs/lowtis/fetchconfig.h"
#include "libs/lowtis/lowtiserr.h"
#include "libs/lowtis/planewalk.h"

namespace lowtis
{

namespace
{

const char* const kLabelArray = "labelarray";

} // namespace

DVIDBlockSource::DVIDBlockSource(const DVIDFetchConfig& config)
    : m_bytesPerVoxel(config.bytesPerVoxel), m_instanceName(config.dataName), m_useSpecific(config.specificBlocks)
{
    m_service = std::make_unique<libdvid::DVIDNodeService>(config.server, config.uuid, config.userName, "lowtis");
    // Set before the block size and metadata are asked for, so that those requests already run
    // under the configured time-outs.
    m_service->set_transfer_limits(config.connectTimeoutSeconds, config.stallTimeoutSeconds);
    m_service->set_busy_retries(config.busyRetries, config.busyFirstWaitSeconds);
    const unsigned int blockSize = m_service->get_block_size(m_instanceName);
    m_blockSize[0] = m_blockSize[1] = m_blockSize[2] = blockSize;
    const Json::Value info = m_service->get_instance_info(m_instanceName);
    try
    {
        // A missing member reads as null, which gives an empty string or 0 here; only a value of
        // an unconvertible type throws and becomes the ErrMsg below.
        m_typeName = info["Base"]["TypeName"].asString();
        // Tested before the voxel size, so a labelarray gets its own codec whatever bytesPerVoxel
        // says.
        if (m_typeName == kLabelArray)
        {
            m_maxScale = info["Extended"]["MaxDownresLevel"].asInt();
            m_specificSupported = true;
            m_compression = libdvid::GZIP_LABEL_CODEC;
        }
        else if (m_bytesPerVoxel == 1)
        {
            m_specificSupported = true;
            const std::string compression = info["Base"]["Compression"].asString();
            // Only the prefix counts. UNCOMPRESSED also makes FetchBlocks ask for uncompressed
            // block lists, so the encoding noted here and the one requested must change together.
            m_compression =
                compression.size() >= 3 && compression.compare(0, 3, "LZ4") == 0 ? libdvid::UNCOMPRESSED : libdvid::JPEG;
        }
        else
            m_compression = libdvid::LZ4;
    }
    catch (const Json::Exception& error)
    {
        throw libdvid::ErrMsg(std::string("Unexpected instance metadata: ") + error.what());
    }
}

DVIDBlockSource::~DVIDBlockSource() = default;

std::vector<libdvid::CompressedBlock> DVIDBlockSource::SelectBlocks(const std::vector<int>& sizes,
                                                                    const std::vector<int>& start,
                                                                    const std::vector<double>& axis1,
                                                                    const std::vector<double>& axis2,
                                                                    const std::vector<double>& axis3) const
{
    if (sizes.size() != 3 || start.size() != 3 || axis1.size() != 3 || axis2.size() != 3 || axis3.size() != 3)
        throw LowtisErr("Block selection needs three values per vector");
    std::vector<libdvid::CompressedBlock> selected;
    std::set<std::tuple<int, int, int>> seen;
    const uint64_t b = m_blockSize[0];
    bool first = true;
    int32_t previous[3] = {0, 0, 0};
    WalkPlane(sizes.data(), start.data(), axis1.data(), axis2.data(), axis3.data(),
              [&](int, int, const int32_t voxel[3])
              {
                  // With blocks of 64, voxel 70 gives corner 64 and voxel -1 gives -64.
                  const int32_t corner[3] = {BlockCorner(voxel[0], b), BlockCorner(voxel[1], b),
                                             BlockCorner(voxel[2], b)};
                  // Neighbouring samples mostly stay in one block, so this comparison spares a set
                  // lookup for them. The flag is needed because the initial previous, (0, 0, 0),
                  // is itself a valid corner.
                  if (!first && corner[0] == previous[0] && corner[1] == previous[1] && corner[2] == previous[2])
                      return;
                  first = false;
                  std::copy(corner, corner + 3, previous);
                  // The set drops blocks that the walk re-enters on later rows, while the vector
                  // keeps the order of first contact.
                  if (seen.emplace(corner[0], corner[1], corner[2]).second)
                      selected.emplace_back(nullptr, std::vector<int>{corner[0], corner[1], corner[2]}, b,
                                            m_bytesPerVoxel, m_compression);
              });
    return selected;
}

std::string DVIDBlockSource::ScaledName(int scale) const
{
    // Level 2 of "seg" is the instance "seg_2"; level 0 is the plain name.
    return scale > 0 ? m_instanceName + "_" + std::to_string(scale) : m_instanceName;
}

std::vector<int> DVIDBlockSource::BlockCoordinates(const std::vector<libdvid::CompressedBlock>& blocks) const
{
    std::vector<int> coordinates;
    coordinates.reserve(blocks.size() * 3);
    for (const libdvid::CompressedBlock& block : blocks)
        for (int k = 0; k < 3; ++k)
            coordinates.push_back(int(int64_t(block.get_offset()[size_t(k)]) / int64_t(block.get_blocksize())));
    return coordinates;
}

void DVIDBlockSource::FetchBlocks(std::vector<libdvid::CompressedBlock>& blocks, int scale)
{
    // Without this return, the box branch would subtract the untouched extreme start values of low
    // and high.
    if (blocks.empty())
        return;
    std::vector<libdvid::CompressedBlock> received;
    const bool byList = m_useSpecific && m_specificSupported;
    if (byList)
    {
        const std::vector<int> coordinates = BlockCoordinates(blocks);
        if (m_typeName == kLabelArray)
        {
            // A labelarray holds its levels in one instance and takes the scale as a request
            // parameter, up to the maximum from the metadata. Other types put the level into the
            // instance name and pass scale 0.
            if (scale > m_maxScale)
                throw LowtisErr("Trying to request unknown scale level");
            m_service->fetch_specific_blocks(m_instanceName, coordinates, true, received, scale, false);
        }
        else
            m_service->fetch_specific_blocks(ScaledName(scale), coordinates, true, received, 0,
                                             m_compression == libdvid::UNCOMPRESSED);
    }
    else
    {
        // The box runs from the lowest corner to the far edge of the highest block. Blocks of 64
        // at 0 and 128 along an axis give low 0, high 192 and a size of 192, so the unasked block
        // at 64 is fetched too and ignored below.
        int64_t low[3], high[3];
        for (int k = 0; k < 3; ++k)
        {
            low[k] = std::numeric_limits<int64_t>::max();
            high[k] = std::numeric_limits<int64_t>::min();
        }
        for (const libdvid::CompressedBlock& block : blocks)
            for (int k = 0; k < 3; ++k)
            {
                const int64_t at = block.get_offset()[size_t(k)];
                low[k] = std::min(low[k], at);
                high[k] = std::max(high[k], at + int64_t(block.get_blocksize()));
            }
        received = FetchBox({unsigned(high[0] - low[0]), unsigned(high[1] - low[1]), unsigned(high[2] - low[2])},
                            {int(low[0]), int(low[1]), int(low[2])}, scale);
    }

    // The answer may lack blocks or hold extra ones, so it is matched by offset and not by
    // position. The pointers refer into received, which must not change while the map is in use.
    std::map<std::tuple<int, int, int>, const libdvid::CompressedBlock*> byKey;
    for (const libdvid::CompressedBlock& block : received)
    {
        const std::vector<int>& at = block.get_offset();
        byKey[{at[0], at[1], at[2]}] = &block;
    }
    for (libdvid::CompressedBlock& block : blocks)
    {
        const std::vector<int>& at = block.get_offset();
        const auto found = byKey.find({at[0], at[1], at[2]});
        if (found == byKey.end())
            continue;
        block.set_data(found->second->get_data());
        // A box comes in the encoding it was asked for (JPEG for gray data, LZ4 for labels),
        // which for an LZ4-stored gray instance is not the source's own; block lists come as
        // the source selected.
        if (!byList)
            block.set_compression(found->second->get_compression());
    }
}

void DVIDBlockSource::PrefetchBlocks(const std::vector<libdvid::CompressedBlock>& blocks, int scale)
{
    // Prefetching is for one-byte voxels only; for others the call does nothing and reports no
    // error.
    if (m_bytesPerVoxel != 1)
        return;
    m_service->prefetch_specific_blocks(ScaledName(scale), BlockCoordinates(blocks));
}

std::vector<libdvid::CompressedBlock> DVIDBlockSource::FetchBox(const std::vector<unsigned int>& sizes,
                                                                const std::vector<int>& offset, int scale)
{
    // Also reached from FetchBlocks when a labelarray source has block lists switched off, which
    // therefore ends in this error.
    if (m_typeName == kLabelArray)
        throw LowtisErr("labelarray only should use specific block interface");
    if (sizes.size() != 3 || offset.size() != 3)
        throw LowtisErr("A box needs three sizes and three offsets");
    std::vector<unsigned int> boxSizes = sizes;
    std::vector<int> boxOffset = offset;
    const uint64_t b = m_blockSize[0];
    for (size_t k = 0; k < 3; ++k)
    {
        const int32_t corner = BlockCorner(offset[k], b);
        // The size must grow by the distance the start moves back before it is rounded up, or the
        // result would not be a multiple of the block size. With blocks of 64, offset 70 and size
        // 100 become offset 64 and size 106, then 128, which covers the asked voxels 70 to 169.
        boxSizes[k] += unsigned(int64_t(offset[k]) - corner);
        boxOffset[k] = corner;
        boxSizes[k] = unsigned((uint64_t(boxSizes[k]) + b - 1) / b * b);
    }
    std::vector<libdvid::CompressedBlock> blocks;
    if (m_bytesPerVoxel == 1)
        m_service->fetch_gray_volume_blocks(ScaledName(scale), boxSizes, boxOffset, false, blocks);
    else
        m_service->fetch_label_volume_blocks(ScaledName(scale), boxSizes, boxOffset, false, blocks);
    return blocks;
}

} // namespace lowtis
