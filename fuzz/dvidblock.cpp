// Compressed label and image blocks as a DVID server answers them, through the block decoder
// the DVID reader uses. The first byte chooses the encoding.
#include <string>

#include "fuzzsupport.h"
#include "libs/libdvid-cpp/binarydata.h"
#include "libs/libdvid-cpp/compressedblock.h"
#include "libs/libdvid-cpp/dvidexception.h"

int FuzzDvidBlock(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    if (size == 0)
        return 0;
    struct Encoding
    {
        libdvid::BlockCompression compression;
        size_t blockSize, typeSize;
    };
    static const Encoding encodings[] = {{libdvid::LABEL_CODEC, 64, 8},
                                         {libdvid::GZIP_LABEL_CODEC, 64, 8},
                                         {libdvid::LZ4_LABEL_CODEC, 64, 8},
                                         {libdvid::LZ4, 32, 1},
                                         {libdvid::JPEG, 32, 1},
                                         {libdvid::UNCOMPRESSED, 32, 1}};
    const Encoding& encoding = encodings[data[0] % 6];
    try
    {
        libdvid::CompressedBlock(
            libdvid::BinaryData::create(std::string(reinterpret_cast<const char*>(data) + 1, size - 1)), {0, 0, 0},
            encoding.blockSize, encoding.typeSize, encoding.compression)
            .uncompressed_data();
    }
    catch (const libdvid::ErrMsg&)
    {
        // The decoder's refusal of a damaged block.
    }
    return 0;
}
