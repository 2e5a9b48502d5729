#include "foundation/voxels/tiffwriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <tiffio.h>

#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace
{

// libtiff's messages for one file, kept for the error line instead of going to stderr.
int OnWriteLibraryError(TIFF*, void* userData, const char*, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    *static_cast<std::string*>(userData) = text;
    return 1;
}

int OnWriteLibraryWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// The file as libtiff lays it out, built in memory (libtiff writes a strip at a time and goes
// back for the directory); the finished bytes then reach the disk in one write.
struct MemorySink
{
    std::vector<uint8_t>& bytes;
    uint64_t at = 0;
};

tmsize_t SinkRead(thandle_t handle, void* data, tmsize_t count)
{
    auto& sink = *static_cast<MemorySink*>(handle);
    if (count <= 0 || sink.at >= sink.bytes.size())
        return 0;
    const size_t n = std::min<uint64_t>(uint64_t(count), sink.bytes.size() - sink.at);
    std::memcpy(data, sink.bytes.data() + sink.at, n);
    sink.at += n;
    return tmsize_t(n);
}

tmsize_t SinkWrite(thandle_t handle, void* data, tmsize_t count)
{
    auto& sink = *static_cast<MemorySink*>(handle);
    if (count <= 0)
        return 0;
    if (sink.at + uint64_t(count) > sink.bytes.size())
        sink.bytes.resize(sink.at + uint64_t(count)); // a gap left by a seek past the end reads as zeros
    std::memcpy(sink.bytes.data() + sink.at, data, size_t(count));
    sink.at += uint64_t(count);
    return count;
}

toff_t SinkSeek(thandle_t handle, toff_t offset, int whence)
{
    auto& sink = *static_cast<MemorySink*>(handle);
    const uint64_t base = whence == SEEK_CUR ? sink.at : whence == SEEK_END ? sink.bytes.size() : 0;
    sink.at = base + offset;
    return sink.at;
}

int SinkClose(thandle_t)
{
    return 0;
}

toff_t SinkSize(thandle_t handle)
{
    return static_cast<MemorySink*>(handle)->bytes.size();
}

int SinkMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void SinkUnmap(thandle_t, void*, toff_t) {}

// Writes all the bytes to the open file and closes it; errno's text on failure.
int Failed(const std::filesystem::path& path, const char* what, const std::string& detail)
{
    Print(LOG_ERROR, "Cannot write the TIFF file %s: %s%s%s", path.string().c_str(), what, detail.empty() ? "" : ": ",
          detail.c_str());
    return 1;
}

constexpr const char* TIFF_MARK = "Lumivox";

// The largest encoding buffer a thread keeps between images.
constexpr size_t KeptBufferBytes = size_t(16) << 20;

} // namespace

int WriteTiffImage(const uint8_t* data, int width, int height, int bytesPerVoxel, int samplesPerPixel,
                   const std::filesystem::path& path, TiffSampleFormat sampleFormat, TiffRowOrder rowOrder)
{
    if (!data || width <= 0 || height <= 0 || samplesPerPixel < 1 || samplesPerPixel > 4 || bytesPerVoxel <= 0 ||
        (bytesPerVoxel * 8) % samplesPerPixel != 0)
        return Failed(path, "not an image of 1 to 4 whole samples", "");
    const int bits = bytesPerVoxel * 8 / samplesPerPixel;
    const bool bitsFit =
        sampleFormat == TIFF_SAMPLES_FLOAT ? (bits == 16 || bits == 32) : (bits == 8 || bits == 16 || bits == 32);
    if (!bitsFit)
        return Failed(path, "unsupported bits per sample", std::to_string(bits));

    // Encoded whole in memory, then written as a careful saver writes (FileSystem::
    // ReplaceWhole): a failed write leaves the file that was there as it was.
    // One buffer per thread, kept for the next image of about that size; a rare large one is
    // given back.
    thread_local std::vector<uint8_t> bytes;
    bytes.clear();
    MemorySink sink{bytes};
    std::string error;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnWriteLibraryError, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWriteLibraryWarning, nullptr);
    TIFF* tif = TIFFClientOpenExt(path.c_str(), "w", &sink, SinkRead, SinkWrite, SinkSeek, SinkClose, SinkSize, SinkMap,
                                  SinkUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif)
    {
        return Failed(path, "the encoder could not start", error);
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
    // The mark by which the engine knows a file as its own (IsOwnTiff).
    TIFFSetField(tif, TIFFTAG_SOFTWARE, TIFF_MARK);
    const uint32_t rowsPerStrip = std::max<uint32_t>(TIFFDefaultStripSize(tif, 0), 1);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);

    // Strips go to libtiff as they stand in the file: uncompressed samples in the machine's
    // byte order, which is the order of a file libtiff creates. Rows that do not already lie
    // in file order without padding are gathered into one strip at a time.
    const size_t rowBytes = size_t(width) * bytesPerVoxel;
    const size_t stride = (rowBytes + 3) & ~size_t(3);
    const bool inFileOrder = rowOrder == TIFF_ROWS_TOP_DOWN && stride == rowBytes;
    std::vector<uint8_t> gathered(inFileOrder ? 0 : rowBytes * std::min<uint32_t>(rowsPerStrip, uint32_t(height)));
    bytes.reserve(64 + stride * size_t(height) + 512); // header, samples, directory
    bool written = true;
    for (uint32_t y = 0, strip = 0; y < uint32_t(height) && written; y += rowsPerStrip, ++strip)
    {
        const uint32_t rows = std::min(rowsPerStrip, uint32_t(height) - y);
        const uint8_t* source = data + stride * y;
        if (!inFileOrder)
        {
            for (uint32_t i = 0; i < rows; ++i)
            {
                const uint32_t row = y + i;
                const uint8_t* from =
                    data + stride * size_t(rowOrder == TIFF_ROWS_TOP_DOWN ? row : uint32_t(height) - 1 - row);
                std::copy(from, from + rowBytes, gathered.begin() + ptrdiff_t(rowBytes * i));
            }
            source = gathered.data();
        }
        const tmsize_t size = tmsize_t(rowBytes * rows);
        written = TIFFWriteRawStrip(tif, strip, const_cast<uint8_t*>(source), size) == size;
    }
    // Closing writes the directory; a failure there is only seen through the flush.
    written = written && TIFFFlush(tif) == 1;
    TIFFClose(tif);
    std::string failure;
    if (written)
        written = SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, bytes.data(), bytes.size(), &failure);
    if (bytes.capacity() > KeptBufferBytes)
        std::vector<uint8_t>().swap(bytes);
    if (written)
        return 0;
    // A file that cannot be made at all is said as the library says it.
    if (failure.rfind("Cannot open ", 0) == 0)
    {
        Print(LOG_ERROR, "TIFFOpen Error: %s", failure.c_str());
        return 1;
    }
    error = failure;
    return Failed(path, "a write failed", error);
}

bool IsOwnTiff(const std::filesystem::path& path)
{
    // libtiff's complaints about a file that is no TIFF are no one's business here.
    std::string ignored;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnWriteLibraryError, &ignored);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWriteLibraryWarning, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (tif == nullptr)
        return false;
    const char* software = nullptr;
    const bool own = TIFFGetField(tif, TIFFTAG_SOFTWARE, &software) == 1 && software != nullptr &&
                     std::strcmp(software, TIFF_MARK) == 0;
    TIFFClose(tif);
    return own;
}
