#pragma once
// Helpers of the conversion tests: volumes whose channel values follow a formula, a volume
// source over such a volume (with arbitrary reads or whole planes, and faults on demand), a
// TIFF stack writer, a CPU reference of the resolution pyramid, and bounded runs of the
// driver.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <glm/vec3.hpp>
#include <tiffio.h>

#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/ireader.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/project.h"
#include "projectfileio/projectiotypes.h"

namespace ConversionTest
{

// Channel value of voxel (x, y, z), channel c, frame f.
using ValueFunction = std::function<uint32_t(int x, int y, int z, int c, int f)>;

// A volume described by a formula.
struct Volume
{
    Raster::DataType type = Raster::R16;
    glm::ivec3 size = glm::ivec3(1);
    int frames = 1;
    ValueFunction value;

    int Channels() const
    {
        ProjectIO::DataType element;
        ProjectIO::Channels channels;
        ProjectIO::RasterTypeToDataTypeAndChannel(type, element, channels);
        return static_cast<int>(channels);
    }
    int ElementBytes() const { return static_cast<int>(Raster::GetBytesPerVoxel(type)) / Channels(); }
    uint32_t Mask() const { return ElementBytes() == 4 ? 0xFFFFFFFFu : (1u << (8 * ElementBytes())) - 1; }
    uint32_t At(int x, int y, int z, int c, int f) const { return value(x, y, z, c, f) & Mask(); }
};

// Values that vary in every direction, so averages are not trivial.
inline uint32_t Noise(int x, int y, int z, int c, int f)
{
    uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                 static_cast<uint32_t>(z) * 83492791u ^ static_cast<uint32_t>(c) * 2654435761u ^
                 static_cast<uint32_t>(f) * 40503u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    return v;
}

// Piecewise-constant labels with ties and clear winners, for the majority rule.
inline uint32_t Labels(int x, int y, int z, int c, int f)
{
    return static_cast<uint32_t>((x / 3 + 7 * (y / 2) + 13 * (z / 3) + f) % 5 + 100 * c);
}

// Writes channel value v of one element at p.
inline void Store(uint8_t* p, uint32_t v, int bytes)
{
    std::memcpy(p, &v, static_cast<size_t>(bytes)); // little-endian host
}

inline uint32_t Load(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    std::memcpy(&v, p, static_cast<size_t>(bytes));
    return v;
}

// A block of the volume at an offset; voxels outside the volume are 0.
inline Raster ReadVolume(const Volume& volume, glm::ivec3 offset, glm::ivec3 size, int frame)
{
    Raster raster = Raster::ConstructEmpty(volume.type, size);
    const int channels = volume.Channels();
    const int bytes = volume.ElementBytes();
    for (int z = 0; z < size.z; ++z)
    {
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
            {
                const glm::ivec3 at = offset + glm::ivec3(x, y, z);
                if (at.x < 0 || at.y < 0 || at.z < 0 || at.x >= volume.size.x || at.y >= volume.size.y ||
                    at.z >= volume.size.z)
                    continue;
                for (int c = 0; c < channels; ++c)
                    Store(row + (x * channels + c) * bytes, volume.At(at.x, at.y, at.z, c, frame), bytes);
            }
        }
    }
    return raster;
}

// A volume source over a Volume. With `arbitrary` it reads any box; without, conversion reads
// it plane by plane. `throwAtRead` (counting from 1) makes that read throw; `invalidAtRead`
// makes it return an invalid raster. Safe for concurrent reads.
class SyntheticReader : public IReader
{
public:
    SyntheticReader(Volume volume, bool arbitrary) : m_volume(std::move(volume)), m_arbitrary(arbitrary) {}

    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override
    {
        const int read = ++m_reads;
        if (read == throwAtRead)
            throw std::runtime_error("the disk went away");
        if (read == invalidAtRead || frame < 0 || frame >= m_volume.frames)
            return Raster();
        return ReadVolume(m_volume, offset, size, frame);
    }
    glm::ivec3 GetSize() const override { return m_volume.size; }
    int GetFrameCount() const override { return m_volume.frames; }
    ProjectIO::DataType GetDataType() const override
    {
        ProjectIO::DataType element;
        ProjectIO::Channels channels;
        ProjectIO::RasterTypeToDataTypeAndChannel(m_volume.type, element, channels);
        return element;
    }
    ProjectIO::Channels GetChannelsCount() const override
    {
        return static_cast<ProjectIO::Channels>(m_volume.Channels());
    }
    bool HasSupportOfArbitraryReads() const override { return m_arbitrary; }

    int Reads() const { return m_reads.load(); }

    int throwAtRead = -1;
    int invalidAtRead = -1;

private:
    Volume m_volume;
    bool m_arbitrary;
    std::atomic<int> m_reads{0};
};

// Writes frame `frame` of the volume as a multi-page TIFF (one page per z-plane, unsigned
// samples, contiguous channels, minimum-is-black or RGB).
inline bool WriteTiffStack(const std::filesystem::path& path, const Volume& volume, int frame = 0)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    const int channels = volume.Channels();
    const int bytes = volume.ElementBytes();
    bool ok = true;
    std::vector<uint8_t> row(static_cast<size_t>(volume.size.x) * channels * bytes);
    for (int z = 0; z < volume.size.z && ok; ++z)
    {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, volume.size.x);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, volume.size.y);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8 * bytes);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, z, volume.size.z);
        for (int y = 0; y < volume.size.y && ok; ++y)
        {
            for (int x = 0; x < volume.size.x; ++x)
                for (int c = 0; c < channels; ++c)
                    Store(&row[(x * channels + c) * bytes], volume.At(x, y, z, c, frame), bytes);
            ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) >= 0;
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// --- Reference pyramid ------------------------------------------------------------------------------

// One level of the reference: channel values of every voxel of the level, x fastest.
struct Level
{
    glm::ivec3 size = glm::ivec3(0);
    int channels = 1;
    std::vector<uint32_t> values;
    uint32_t& At(int x, int y, int z, int c)
    {
        return values[((static_cast<size_t>(z) * size.y + y) * size.x + x) * channels + c];
    }
    uint32_t At(int x, int y, int z, int c) const
    {
        return values[((static_cast<size_t>(z) * size.y + y) * size.x + x) * channels + c];
    }
};

// How many voxels of the block at grid position g (along one axis) of level k lie beyond the
// source: at the finest level what the block reaches past the source, above it half of what
// the upper child reports.
inline int Overhang(int k, int g, int height, int blockSize, int sourceSize)
{
    if (k == height)
        return std::max(0, (g + 1) * blockSize - sourceSize);
    return Overhang(k + 1, 2 * g + 1, height, blockSize, sourceSize) / 2;
}

// The most frequent value of eight (in sample order); on a tie the one that reached the
// winning count first, that is, whose last occurrence comes earliest.
inline uint32_t Majority(const uint32_t (&v)[8])
{
    uint32_t winner = v[0];
    int winnerCount = 0;
    int winnerReached = 8;
    for (int i = 0; i < 8; ++i)
    {
        int count = 0;
        int last = 0;
        for (int j = 0; j < 8; ++j)
        {
            if (v[j] == v[i])
            {
                ++count;
                last = j;
            }
        }
        if (count > winnerCount || (count == winnerCount && last < winnerReached))
        {
            winner = v[i];
            winnerCount = count;
            winnerReached = last;
        }
    }
    return winner;
}

// The pyramid a conversion of frame `frame` must produce: the finest level is the source with
// zeros beyond it; each coarser voxel is the rounded mean (or the majority) of its eight
// children, where a block takes only the lower child along an axis in its last ceil(edge / 2)
// voxels, edge being what its upper child reaches beyond the source (in the child's voxels). With `edges` false every edge is
// 0 (blocks rebuilt after an image fragment).
inline std::vector<Level> ReferencePyramid(const Volume& volume, int frame, glm::ivec3 blockSize, int height,
                                           bool majority, bool edges = true)
{
    const int channels = volume.Channels();
    std::vector<Level> levels(static_cast<size_t>(height) + 1);
    Level& finest = levels[static_cast<size_t>(height)];
    finest.size = (1 << height) * blockSize;
    finest.channels = channels;
    finest.values.assign(static_cast<size_t>(finest.size.x) * finest.size.y * finest.size.z * channels, 0);
    for (int z = 0; z < std::min(finest.size.z, volume.size.z); ++z)
        for (int y = 0; y < std::min(finest.size.y, volume.size.y); ++y)
            for (int x = 0; x < std::min(finest.size.x, volume.size.x); ++x)
                for (int c = 0; c < channels; ++c)
                    finest.At(x, y, z, c) = volume.At(x, y, z, c, frame);

    for (int k = height - 1; k >= 0; --k)
    {
        const Level& child = levels[static_cast<size_t>(k) + 1];
        Level& level = levels[static_cast<size_t>(k)];
        level.size = (1 << k) * blockSize;
        level.channels = channels;
        level.values.assign(static_cast<size_t>(level.size.x) * level.size.y * level.size.z * channels, 0);
        for (int z = 0; z < level.size.z; ++z)
        {
            for (int y = 0; y < level.size.y; ++y)
            {
                for (int x = 0; x < level.size.x; ++x)
                {
                    const glm::ivec3 p(x, y, z);
                    glm::ivec3 second;
                    for (int a = 0; a < 3; ++a)
                    {
                        const int g = p[a] / blockSize[a];
                        const int local = p[a] % blockSize[a];
                        const int edge = edges ? Overhang(k + 1, 2 * g + 1, height, blockSize[a], volume.size[a]) : 0;
                        // The edge counts child voxels: ceil(edge / 2) result voxels hold padding.
                        second[a] = local < blockSize[a] - (edge + 1) / 2 ? 2 * p[a] + 1 : 2 * p[a];
                    }
                    for (int c = 0; c < channels; ++c)
                    {
                        uint32_t samples[8];
                        for (int i = 0; i < 8; ++i)
                        {
                            const int sx = (i & 1) ? second.x : 2 * x;
                            const int sy = (i & 2) ? second.y : 2 * y;
                            const int sz = (i & 4) ? second.z : 2 * z;
                            samples[i] = child.At(sx, sy, sz, c);
                        }
                        if (majority)
                        {
                            // The rule looks at the first channel only (up to two bytes) and
                            // leaves the others 0.
                            if (c == 0)
                                level.At(x, y, z, c) = Majority(samples) & 0xFFFF;
                            continue;
                        }
                        uint64_t sum = 0;
                        for (const uint32_t s : samples)
                            sum += s;
                        level.At(x, y, z, c) = static_cast<uint32_t>((sum + 4) >> 3);
                    }
                }
            }
        }
    }
    return levels;
}

// The voxel offset of pyramid node `path` within its level, and that level.
inline glm::ivec3 NodeOffset(int path, glm::ivec3 blockSize, int& level)
{
    level = 0;
    int64_t first = 0;
    int64_t count = 1;
    while (path >= first + count)
    {
        first += count;
        count *= 8;
        ++level;
    }
    int64_t index = path - first;
    glm::ivec3 offset(0);
    for (int d = 0; d < level; ++d)
    {
        const int digit = static_cast<int>(index % 8);
        index /= 8;
        offset += (1 << d) * glm::ivec3(digit & 1, (digit >> 1) & 1, (digit >> 2) & 1) * blockSize;
    }
    return offset;
}

// The number of channel values of the block that differ from the reference level at the
// offset. Row padding is not compared.
inline int BlockMismatches(const Raster& block, const Level& level, glm::ivec3 offset, int elementBytes,
                           std::string* first = nullptr)
{
    int wrong = 0;
    const glm::ivec3 size = block.GetSize();
    for (int z = 0; z < size.z; ++z)
    {
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* row = block.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
            {
                for (int c = 0; c < level.channels; ++c)
                {
                    const uint32_t got = Load(row + (x * level.channels + c) * elementBytes, elementBytes);
                    const uint32_t want = level.At(offset.x + x, offset.y + y, offset.z + z, c);
                    if (got != want)
                    {
                        if (wrong == 0 && first)
                            *first = "at (" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) +
                                     ") channel " + std::to_string(c) + ": " + std::to_string(got) + " instead of " +
                                     std::to_string(want);
                        ++wrong;
                    }
                }
            }
        }
    }
    return wrong;
}

// Compares every block of the frame of an opened project with the reference pyramid.
inline void ExpectPyramid(ProjectIO::Project& project, int frame, const std::vector<Level>& reference, int elementBytes,
                          const std::string& label)
{
    const glm::ivec3 blockSize = project.GetBlockSize();
    const int height = project.GetPyramidHeight();
    ASSERT_EQ(static_cast<size_t>(height) + 1, reference.size()) << label;
    const int nodes = static_cast<int>(((int64_t(1) << (3 * (height + 1))) - 1) / 7);
    for (int path = 0; path < nodes; ++path)
    {
        int level = 0;
        const glm::ivec3 offset = NodeOffset(path, blockSize, level);
        const Raster block = project.GetBlockSynchronous(frame, path, project.GetReserver().Reserve(1 << 16), false);
        ASSERT_TRUE(block.Valid()) << label << ": block " << path << " of frame " << frame;
        ASSERT_EQ(block.GetSize(), blockSize) << label;
        std::string first;
        EXPECT_EQ(BlockMismatches(block, reference[static_cast<size_t>(level)], offset, elementBytes, &first), 0)
            << label << ": block " << path << " (level " << level << ", frame " << frame << ") " << first;
    }
}

// Waits for the end of a run already started, at most `limit`; a run that does not end is a
// failure, and the process is stopped rather than left hanging.
inline void WaitBounded(const ConversionDriver& driver, std::chrono::seconds limit = std::chrono::seconds(120))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (driver.GetPercentage() < 100.0f)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            std::fprintf(stderr, "The conversion did not end within %lld seconds (at %.1f %%).\n",
                         static_cast<long long>(limit.count()), driver.GetPercentage());
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Runs Start asynchronously and waits for the end, at most `limit`.
inline void RunBounded(ConversionDriver& driver, std::chrono::seconds limit = std::chrono::seconds(120))
{
    driver.StartAsynchronous();
    WaitBounded(driver, limit);
}

// Runs a synchronous operation on another thread and waits for it, at most `limit`.
inline void Bounded(const std::function<void()>& operation, std::chrono::seconds limit = std::chrono::seconds(120))
{
    std::atomic<bool> done{false};
    std::thread worker(
        [&]
        {
            operation();
            done.store(true);
        });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done.load())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            std::fprintf(stderr, "The operation did not end within %lld seconds.\n",
                         static_cast<long long>(limit.count()));
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    worker.join();
}

} // namespace ConversionTest
