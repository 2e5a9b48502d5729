// Plane reads of the PNG and JPEG series readers beside the libraries decoding the same file
// on their own (the limit: our readers add the raster and its copy), and decorator reads
// beside the Raster operation on a block already read (the limit: the decorator adds the
// input's read).
//
// The files are written by the benchmark itself: a 1024 x 1024 RGB picture with smooth
// gradients and noise, as PNG (libpng's simplified writer) and as JPEG (quality 90).

#include <benchmark/benchmark.h>

#include "benchfolder.h"

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/emptyreader.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/readerdecorators.h"
#include "foundation/voxels/readerfactory.h"

namespace
{

namespace fs = std::filesystem;

// Both writers, the two library decoders' buffers and row offsets, and the box asked of the
// readers all take their size from this, so changing it here changes them together.
constexpr int Side = 1024;

// Fills tightly packed RGB rows, top row first, from a fixed seed, so every run compresses the
// same picture. The column adds up to 255, the row up to 127 and the noise up to 7; the sum can
// pass 255 and the cast then wraps it. At column 1020, row 512, that is 255 + 64 = 319 plus noise,
// stored as 63 plus noise.
std::vector<uint8_t> Picture()
{
    std::vector<uint8_t> rgb(static_cast<size_t>(Side) * Side * 3);
    uint32_t seed = 1;
    for (size_t i = 0; i < rgb.size(); ++i)
    {
        // The generator steps once per byte, not per pixel, so the three channels of a pixel get
        // separate noise; the top three bits give 0 to 7.
        seed = seed * 1664525u + 1013904223u;
        const size_t pixel = i / 3;
        rgb[i] = static_cast<uint8_t>((pixel % Side) / 4 + (pixel / Side) / 8 + (seed >> 29));
    }
    return rgb;
}

// The first call writes both files and later calls only return the path. The temporary folder
// object is itself static, so it outlives the lambda and lasts until the program exits.
const fs::path& Folder()
{
    static const fs::path folder = [] {
        static const Bench::TempFolder temporary("lumivox-imageseries-bench-", false);
        const fs::path path = temporary.path;
        const std::vector<uint8_t> rgb = Picture();
        // libpng needs the structure zeroed and its version set before use. In the write call, the
        // first 0 asks for no conversion to 8 bits and the second, the row stride, means rows
        // without padding.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = Side;
        image.height = Side;
        image.format = PNG_FORMAT_RGB;
        png_image_write_to_file(&image, (path / "plane.png").c_str(), 0, rgb.data(), 0, nullptr);

        jpeg_compress_struct info;
        jpeg_error_mgr errors;
        // The error manager has to be in place before the compressor is created, because creation
        // can already report errors through it.
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
        FILE* file = std::fopen((path / "plane.jpg").c_str(), "wb");
        jpeg_stdio_dest(&info, file);
        info.image_width = Side;
        info.image_height = Side;
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        // The defaults depend on the input colour space, so that is set first; they also set a
        // quality of their own, so the 90 has to come after them.
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 90, TRUE);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height)
        {
            // libjpeg advances next_scanline as it accepts rows, which ends the loop. Row 2 starts
            // at byte 2 * 1024 * 3 = 6144. The cast is there because the row type is not const,
            // though the compressor only reads from it.
            JSAMPROW row = const_cast<uint8_t*>(rgb.data()) + static_cast<size_t>(info.next_scanline) * Side * 3;
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        std::fclose(file);
        return path;
    }();
    return folder;
}

// The provider is opened before the loop, so the cost of opening stays out of the figure. The
// raster is made inside it, so its allocation counts, unlike in the library benchmarks, which
// reuse one buffer.
void ReaderPlane(benchmark::State& state, bool png)
{
    DataProvider provider = png ? OpenPNGs({(Folder() / "plane.png").string()})
                                : OpenJPEGs({(Folder() / "plane.jpg").string()});
    for (auto _ : state)
    {
        Raster plane = provider.ReadBlock({0, 0, 0}, {Side, Side, 1}, 0);
        benchmark::DoNotOptimize(plane.GetData());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(Side) * Side * 3);
}

void BM_PNGReaderPlane(benchmark::State& state)
{
    ReaderPlane(state, true);
}
BENCHMARK(BM_PNGReaderPlane)->Unit(benchmark::kMillisecond);

void BM_LibpngDecode(benchmark::State& state)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(Side) * Side * 3);
    for (auto _ : state)
    {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_file(&image, (Folder() / "plane.png").c_str());
        // Beginning the read fills in the file's own format; setting RGB afterwards chooses the
        // output layout, which has to match the three bytes per pixel the buffer was sized for.
        image.format = PNG_FORMAT_RGB;
        png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(buffer.size()));
}
BENCHMARK(BM_LibpngDecode)->Unit(benchmark::kMillisecond);

void BM_JPEGReaderPlane(benchmark::State& state)
{
    ReaderPlane(state, false);
}
BENCHMARK(BM_JPEGReaderPlane)->Unit(benchmark::kMillisecond);

// Each iteration covers the whole cycle, from opening the file and reading its header to closing
// it; only the output buffer is kept between iterations.
void BM_LibjpegDecode(benchmark::State& state)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(Side) * Side * 3);
    for (auto _ : state)
    {
        jpeg_decompress_struct info;
        jpeg_error_mgr errors;
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        FILE* file = std::fopen((Folder() / "plane.jpg").c_str(), "rb");
        jpeg_stdio_src(&info, file);
        jpeg_read_header(&info, TRUE);
        // output_height, which bounds the loop below, is valid only once decompression has
        // started.
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height)
        {
            JSAMPROW row = buffer.data() + static_cast<size_t>(info.output_scanline) * Side * 3;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(buffer.size()));
}
BENCHMARK(BM_LibjpegDecode)->Unit(benchmark::kMillisecond);

// A 16-bit two-channel block of 128^3 voxels (8 MiB) converted to 8 bits.
const glm::ivec3 Block(128, 128, 128);

void BM_DecoratorConvertTo8Bit(benchmark::State& state)
{
    DataProvider decorated =
        ConvertTo8Bit(OpenEmptyReader(Block, ProjectIO::TwoChannels, ProjectIO::UINT16, 1));
    for (auto _ : state)
    {
        Raster block = decorated.ReadBlock({0, 0, 0}, Block, 0);
        benchmark::DoNotOptimize(block.GetData());
    }
    // Counts input bytes, two channels of two bytes per voxel: 128 * 128 * 128 * 4 = 8388608 per
    // iteration. The Raster benchmark counts the same way, so the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * int64_t(Block.x) * Block.y * Block.z * 4);
}
BENCHMARK(BM_DecoratorConvertTo8Bit)->Unit(benchmark::kMillisecond);

void BM_RasterConvertTo8Bit(benchmark::State& state)
{
    const Raster source = Raster::ConstructEmpty(Raster::RG16, Block);
    for (auto _ : state)
    {
        Raster block = source.ConvertTo8Bit();
        benchmark::DoNotOptimize(block.GetData());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(Block.x) * Block.y * Block.z * 4);
}
BENCHMARK(BM_RasterConvertTo8Bit)->Unit(benchmark::kMillisecond);

} // namespace

// The files are written even when the benchmark filter selects none of the benchmarks that read
// them, since the flags are parsed afterwards.
int main(int argc, char** argv)
{
    Folder(); // the files are written before any timing starts
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
