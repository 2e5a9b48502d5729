/*
 * Decoding goes straight to the BinaryData codec that the compression tag selects; no result is
 * kept, so a block asked twice is decoded twice.
 */
#include "libs/libdvid-cpp/compressedblock.h"

#include <climits>

#include "libs/libdvid-cpp/dvidexception.h"

namespace libdvid
{

BinaryDataPtr CompressedBlock::uncompressed_data() const
{
    if (!m_data)
        throw ErrMsg("Block has no data");
    // The first factor is widened, so the product is taken in 64 bits: 64 * 8 * 64 * 64 gives
    // 2097152 bytes. Raw LZ4 does not record its decoded size, hence the need for it there.
    const uint64_t size = uint64_t(m_blocksize) * m_typesize * m_blocksize * m_blocksize;
    switch (m_compression)
    {
    case LZ4:
        if (size > uint64_t(INT_MAX))
            throw ErrMsg("Block larger than INT_MAX");
        return BinaryData::decompress_lz4(m_data, int(size));
    case JPEG:
    {
        unsigned int width = 0, height = 0;
        return BinaryData::decompress_jpeg(m_data, width, height);
    }
    case LABEL_CODEC:
        return BinaryData::decompress_label_block(m_data, int(m_blocksize));
    case LZ4_LABEL_CODEC:
        return BinaryData::decompress_lz4_label_block(m_data, int(m_blocksize));
    case GZIP_LABEL_CODEC:
        return BinaryData::decompress_gzip_label_block(m_data, int(m_blocksize));
    case UNCOMPRESSED:
        return m_data;
    }
    // Reached when the tag holds a number that is no enumerator.
    throw ErrMsg("Unknown compression type");
}

} // namespace libdvid
