#include "foundation/voxels/tiffwriter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include <tiffio.h>

#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace
{

// libtiff's messages for one file, kept for the error line instead of going to stderr.
int OnLibraryError(TIFF*, void* userData, const char*, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    *static_cast<std::string*>(userData) = text;
    return 1;
}

int OnLibraryWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

int Failed(const std::filesystem::path& path, const char* what, const std::string& detail)
{
    Print(LOG_ERROR, "Cannot write the TIFF file %s: %s%s%s", path.string().c_str(), what, detail.empty() ? "" : ": ",
          detail.c_str());
    return 1;
}

} // namespace

int WriteTiffImage(const uint8_t* data, int width, int height, int bytesPerVoxel, int samplesPerPixel,
                   const std::filesystem::path& path, TiffSampleFormat sampleFormat)
{
    if (!data || width <= 0 || height <= 0 || samplesPerPixel < 1 || samplesPerPixel > 4 || bytesPerVoxel <= 0 ||
        (bytesPerVoxel * 8) % samplesPerPixel != 0)
        return Failed(path, "not an image of 1 to 4 whole samples", "");
    const int bits = bytesPerVoxel * 8 / samplesPerPixel;
    const bool bitsFit =
        sampleFormat == TIFF_SAMPLES_FLOAT ? (bits == 16 || bits == 32) : (bits == 8 || bits == 16 || bits == 32);
    if (!bitsFit)
        return Failed(path, "unsupported bits per sample", std::to_string(bits));

    std::string error;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnLibraryError, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnLibraryWarning, nullptr);
    // Written whole beside the target, then renamed over it: a failed write leaves the file
    // that was there as it was.
    const std::filesystem::path temporary = SB::FileSystem::TemporarySibling(path);
    TIFF* tif = TIFFOpenExt(temporary.c_str(), "w", options);
    TIFFOpenOptionsFree(options);
    if (!tif)
    {
        Print(LOG_ERROR, "TIFFOpen Error: %s", path.string().c_str());
        return 1;
    }

    const bool colour = samplesPerPixel >= 3;
    const bool alpha = samplesPerPixel == 2 || samplesPerPixel == 4;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samplesPerPixel));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(sampleFormat));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (alpha)
    {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));

    // libtiff may modify the row it is handed (byte swapping), so rows go through a copy.
    const size_t rowBytes = size_t(width) * bytesPerVoxel;
    const size_t stride = (rowBytes + 3) & ~size_t(3);
    std::vector<uint8_t> row(std::max<size_t>(rowBytes, TIFFScanlineSize64(tif)));
    bool written = true;
    for (int y = 0; y < height && written; ++y)
    {
        const uint8_t* source = data + stride * size_t(height - 1 - y);
        std::copy(source, source + rowBytes, row.begin());
        written = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
    }
    // Closing writes the directory; a failure there is only seen through the flush.
    written = written && TIFFFlush(tif) == 1;
    TIFFClose(tif);
    std::error_code renameError;
    if (written)
    {
        std::filesystem::rename(temporary, path, renameError);
        if (!renameError)
            return 0;
        error = renameError.message();
    }
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return Failed(path, "a write failed", error);
}
