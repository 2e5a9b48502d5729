#pragma once
// The 16-bit TIFF stack the conversion benchmarks convert: one strip of 64 rows after another,
// uncompressed, each plane with structure in every direction and a little noise, so that LZ4
// shrinks its blocks somewhat and differently, as real data.

#include <cstdint>
#include <filesystem>
#include <vector>

#include <tiffio.h>

namespace LvBench
{

inline void FillStackPlane(std::vector<uint16_t>& plane, int width, int height, int z)
{
    uint32_t state = 2463534242u + static_cast<uint32_t>(z);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            plane[static_cast<size_t>(y) * width + x] =
                static_cast<uint16_t>((x * 7 + y * 13 + z * 101) % 4096 + ((x ^ y) & 255) + (state & 7));
        }
}

// Writes depth planes of width x height (height a multiple of 64); false when the file could
// not be made.
inline bool WriteStack(const std::filesystem::path& path, int width, int height, int depth)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return false;
    std::vector<uint16_t> plane(static_cast<size_t>(width) * height);
    for (int z = 0; z < depth; ++z)
    {
        FillStackPlane(plane, width, height, z);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
        for (int strip = 0; strip < height / 64; ++strip)
            TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(strip), &plane[static_cast<size_t>(strip) * 64 * width],
                                  static_cast<tmsize_t>(64) * width * 2);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}

} // namespace LvBench
