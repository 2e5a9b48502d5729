#pragma once
// WriteTiffImage stores one 2-D image, given as rows of pixel bytes, as an uncompressed
// single-page TIFF file through libtiff. It is the engine's one TIFF writer; the 2-D image
// writers (capture/saveimage.h) hand rasters to it.
//
// The file: BitsPerSample = bytes per voxel x 8 / samples per pixel (8, 16 or 32);
// photometric min-is-black for one or two samples and RGB for three or four, the second
// (grey) or fourth (RGB) sample being declared an unassociated alpha extra sample; the
// sample format given; contiguous samples; top-left orientation; strips of libtiff's default
// size; the Software tag "Lumivox", the engine's mark (IsOwnTiff). Source rows are at a stride of width x bytes per voxel rounded up to a multiple of 4
// (the Raster layout), bottom-up unless told otherwise: then the file's first row is the last
// source row. The file is encoded in memory and written to disk in one piece.
//
// Thread safety: any number of calls may run at once (no shared state).

#include <cstdint>
#include <filesystem>

enum TiffSampleFormat
{
    TIFF_SAMPLES_UNSIGNED = 1, // unsigned integers
    TIFF_SAMPLES_FLOAT = 3,    // IEEE floating point (16 or 32 bits)
};

enum TiffRowOrder
{
    TIFF_ROWS_BOTTOM_UP, // the last source row is the image's top row (pictures read back from the GPU)
    TIFF_ROWS_TOP_DOWN,  // the first source row is the image's top row (volume slices)
};

// Writes the image; returns 0 when the whole file was written. Returns 1, with an error
// logged and no file left behind, when the arguments do not describe an image of 8, 16 or
// 32 bits per sample and 1 to 4 samples, the file cannot be created ("TIFFOpen Error: %s"),
// or any write fails.
// REQUIRES: data holds height rows of the padded stride.
int WriteTiffImage(const uint8_t* data, int width, int height, int bytesPerVoxel, int samplesPerPixel,
                   const std::filesystem::path& path, TiffSampleFormat sampleFormat = TIFF_SAMPLES_UNSIGNED,
                   TiffRowOrder rowOrder = TIFF_ROWS_BOTTOM_UP);

// Whether the file is a TIFF the engine wrote: its first image's Software tag is "Lumivox".
// Where the engine names files itself (the slice export), a file without it is a user's and
// is never written over or removed.
bool IsOwnTiff(const std::filesystem::path& path);
