/*
 * Answers a request for one plane image by finding the corner voxel, gathering the blocks the
 * plane meets and copying one voxel per pixel out of them. FetchSlice checks and normalises its
 * arguments, FetchImage takes the request lock and fetches either one tile or a coarse and a sharp
 * one, and FetchTile turns exceptions from FetchTileUnguarded into the error pattern. Within a
 * tile the order is cache lookup, fetch of the misses, store, decode, sampling and optional
 * prefetch. Both tiles of a request share the caches, whose keys include the level, so blocks of
 * different resolutions stay apart.
 */
#include "libs/lowtis/slicefetcher.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "libs/libdvid-cpp/dvidexception.h"
#include "libs/lowtis/dvidblocksource.h"
#include "libs/lowtis/lowtiserr.h"
#include "libs/lowtis/planewalk.h"
#include "libs/lowtis/sliceblockcache.h"
#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"

namespace lowtis
{

namespace
{

void PrintDvidError(const std::exception& error)
{
    std::printf("DVID Error: %s\n", error.what());
    // Standard output may be buffered when it is not a terminal; flushing makes the line appear at
    // once.
    std::fflush(stdout);
}

void Require(bool condition, const char* text)
{
    if (!condition)
        throw LowtisErr(std::string("Slice request refused: ") + text);
}

} // namespace

std::vector<int> OffsetAlongAxes(const std::vector<int>& p, int a, int b, int c, const std::vector<double>& axis1,
                                 const std::vector<double>& axis2, const std::vector<double>& axis3)
{
    // The sum stays in floating point and is rounded once per component, so the three steps do not
    // add up separate rounding errors. p and the axes must each hold three components.
    std::vector<int> moved(3);
    for (size_t k = 0; k < 3; ++k)
        moved[k] = int(std::lround(p[k] + a * axis1[k] + b * axis2[k] + c * axis3[k]));
    return moved;
}

// Pixel (7, 2) lies in cell column 1 and row 0, whose parities differ, so it is 255; pixel (7, 6)
// lies in column 1 and row 1 and is 0.
void FillErrorPattern(unsigned int width, unsigned int height, unsigned char* buffer)
{
    for (unsigned int j = 0; j < height; ++j)
        for (unsigned int i = 0; i < width; ++i)
            buffer[size_t(j) * width + i] = ((j / 5) % 2 != (i / 5) % 2) ? 255 : 0;
}

SliceFetcher::SliceFetcher(const DVIDFetchConfig& config) : m_config(config)
{
    m_cache = std::make_shared<SliceBlockCache>();
    m_cache->SetExpirySeconds(config.refreshSeconds);
    m_cache->SetMaxMegabytes(uint64_t(std::max(0, config.cacheMegabytes)));
    // With a size of 0 there is no decoded cache at all and blocks are decoded one after another
    // while a tile is assembled. A negative size still creates the cache, with its limit clamped
    // to 0.
    if (config.decodedCacheMegabytes != 0)
    {
        m_decodedCache = std::make_shared<SliceBlockCache>();
        m_decodedCache->SetExpirySeconds(config.refreshSeconds);
        m_decodedCache->SetMaxMegabytes(uint64_t(std::max(0, config.decodedCacheMegabytes)));
    }
    // The sources are made together or not at all: if the second constructor throws, the first
    // source is dropped too, so HasSources speaks for both. The DVIDException handler has to come
    // first, because the std::exception handler would otherwise take its exceptions as well.
    try
    {
        m_source = std::make_shared<DVIDBlockSource>(config);
        m_coarseSource = std::make_shared<DVIDBlockSource>(config);
    }
    catch (const libdvid::DVIDException& error)
    {
        PrintDvidError(error);
        m_source.reset();
        m_coarseSource.reset();
    }
    catch (const std::exception& error)
    {
        // Metadata the client cannot use leaves a fetcher that answers the error pattern,
        // like one that could not reach its server.
        Print(LOG_ERROR, "DVID slice fetcher: %s", error.what());
        m_source.reset();
        m_coarseSource.reset();
    }
}

SliceFetcher::~SliceFetcher() = default;

void SliceFetcher::FetchSlice(unsigned int width, unsigned int height, const std::vector<int>& centerloc,
                              const std::vector<double>& dim1vec, const std::vector<double>& dim2vec,
                              unsigned char* buffer, int zoom, bool centerCut)
{
    LVASSERT(centerloc.size() == 3, "centerloc.size() == 3");
    // The vector sizes are checked before the first indexing below. Each assertion is paired with
    // a Require, so bad input raises LowtisErr whatever the assertion macro does.
    Require(centerloc.size() == 3, "centerloc.size() == 3");
    LVASSERT(dim1vec.size() == 3, "dim1vec.size() == 3");
    Require(dim1vec.size() == 3, "dim1vec.size() == 3");
    LVASSERT(dim2vec.size() == 3, "dim2vec.size() == 3");
    Require(dim2vec.size() == 3, "dim2vec.size() == 3");
    // The tolerance applies to the axes as passed, before they are scaled, so long vectors must be
    // closer to perpendicular: (100, 0, 0) and (0.00001, 100, 0) give 0.001 and are refused. A NaN
    // component fails both comparisons and is refused too.
    const double dotprod = dim1vec[0] * dim2vec[0] + dim1vec[1] * dim2vec[1] + dim1vec[2] * dim2vec[2];
    LVASSERT(dotprod > -0.0001 && dotprod < 0.0001, "dotprod > -0.0001 && dotprod < 0.0001");
    Require(dotprod > -0.0001 && dotprod < 0.0001, "dotprod > -0.0001 && dotprod < 0.0001");
    Require(buffer != nullptr, "a buffer");
    Require(width >= 1 && height >= 1, "width and height of at least 1");
    Require(zoom >= 0 && zoom <= 30, "a zoom level of 0 to 30");
    // The size is compared with 1 before the cast to unsigned, so a negative setting cannot pass
    // as a huge number. The upper bound keeps the subtractions for the square's position in
    // FetchImage from wrapping.
    if (centerCut)
        Require(m_config.centerCutSize >= 1 && unsigned(m_config.centerCutSize) <= std::min(width, height),
                "a centre square within the image");

    const double length1 = std::sqrt(dim1vec[0] * dim1vec[0] + dim1vec[1] * dim1vec[1] + dim1vec[2] * dim1vec[2]);
    const double length2 = std::sqrt(dim2vec[0] * dim2vec[0] + dim2vec[1] * dim2vec[1] + dim2vec[2] * dim2vec[2]);
    Require(length1 > 0 && length2 > 0, "axes of non-zero length");
    std::vector<double> u(3), v(3);
    for (size_t k = 0; k < 3; ++k)
    {
        u[k] = dim1vec[k] * (1.0 / length1);
        v[k] = dim2vec[k] * (1.0 / length2);
    }
    // The extent is measured in full-resolution voxels, in 64 bits because a shift by up to 30
    // soon exceeds 32. A width of 100 at zoom 2 spans 400 voxels, so with u = (1, 0, 0) and a
    // centre x of 1000 the corner x is 800.
    const int64_t fullWidth = int64_t(width) << zoom;
    const int64_t fullHeight = int64_t(height) << zoom;
    std::vector<int> corner(3);
    for (size_t k = 0; k < 3; ++k)
        corner[k] = int(std::lround(centerloc[k] - double(fullWidth / 2) * u[k] - double(fullHeight / 2) * v[k]));
    FetchImage(width, height, corner, buffer, zoom, centerCut, u, v);
}

void SliceFetcher::FetchImage(unsigned int width, unsigned int height, const std::vector<int>& corner,
                              unsigned char* buffer, int zoom, bool centerCut, const std::vector<double>& u,
                              const std::vector<double>& v)
{
    if (!centerCut)
    {
        // The lock is held for the whole fetch, not just for the cache accesses; this is what
        // makes requests run one at a time.
        std::lock_guard<std::mutex> lock(m_requestMutex);
        FetchTile(width, height, corner, buffer, zoom, m_source.get(), u, v);
        return;
    }
    const size_t bytes = m_config.bytesPerVoxel;
    const unsigned int d = unsigned(m_config.centerCutSize);
    // The coarse tile has half the pixels at twice the voxel step, so from the same corner it
    // covers the same extent. An image one pixel wide or high has no coarse tile, and its fetch is
    // skipped below.
    const unsigned int coarseWidth = width / 2, coarseHeight = height / 2;
    std::vector<unsigned char> centre(size_t(d) * d * bytes);
    std::vector<unsigned char> coarse(std::max<size_t>(1, size_t(coarseWidth) * coarseHeight * bytes));
    const unsigned int shiftX = (width - d) / 2, shiftY = (height - d) / 2;
    const std::vector<double> none = {0, 0, 0};
    // The square's position is in pixels, while the corner is in full-resolution voxels, hence the
    // shift by zoom. For a width of 10 and a square of 4, shiftX is 3, which at zoom 1 moves the
    // corner 6 voxels along u.
    const std::vector<int> centreCorner =
        OffsetAlongAxes(corner, int(int64_t(shiftX) << zoom), int(int64_t(shiftY) << zoom), 0, u, v, none);
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        // FetchTile never throws, so both threads always reach their join.
        std::thread sharp([&] { FetchTile(d, d, centreCorner, centre.data(), zoom, m_source.get(), u, v); });
        if (coarseWidth > 0 && coarseHeight > 0)
            FetchTile(coarseWidth, coarseHeight, corner, coarse.data(), zoom + 1, m_coarseSource.get(), u, v);
        sharp.join();
    }
    // Each coarse pixel is copied to a 2 × 2 group of output pixels: coarse pixel (3, 1) fills
    // columns 6 and 7 of rows 2 and 3.
    for (unsigned int y = 0; y < coarseHeight; ++y)
        for (unsigned int x = 0; x < coarseWidth; ++x)
        {
            const unsigned char* from = coarse.data() + (size_t(y) * coarseWidth + x) * bytes;
            for (unsigned int dy = 0; dy < 2; ++dy)
                for (unsigned int dx = 0; dx < 2; ++dx)
                    std::memcpy(buffer + ((size_t(2 * y + dy)) * width + 2 * x + dx) * bytes, from, bytes);
        }
    // The sharp square is written last because it replaces the enlarged coarse pixels beneath it.
    for (unsigned int y = 0; y < d; ++y)
        std::memcpy(buffer + ((size_t(shiftY + y)) * width + shiftX) * bytes, centre.data() + size_t(y) * d * bytes,
                    size_t(d) * bytes);
}

void SliceFetcher::FetchTile(unsigned int width, unsigned int height, std::vector<int> corner, unsigned char* buffer,
                             int level, DVIDBlockSource* source, const std::vector<double>& u,
                             const std::vector<double>& v)
{
    // An exception leaving a std::thread function ends the program, and FetchImage runs this
    // method on such a thread, so everything is caught here. The pattern overwrites whatever part
    // of the tile was already sampled.
    try
    {
        FetchTileUnguarded(width, height, std::move(corner), buffer, level, source, u, v);
        return;
    }
    catch (const libdvid::DVIDException& error)
    {
        PrintDvidError(error);
    }
    catch (const std::exception& error)
    {
        Print(LOG_ERROR, "DVID slice fetch failed: %s", error.what());
    }
    catch (...)
    {
        Print(LOG_ERROR, "DVID slice fetch failed");
    }
    FillErrorPattern(width, height, buffer);
}

void SliceFetcher::FetchTileUnguarded(unsigned int width, unsigned int height, std::vector<int> corner,
                                      unsigned char* buffer, int level, DVIDBlockSource* source,
                                      const std::vector<double>& u, const std::vector<double>& v)
{
    if (!source)
    {
        FillErrorPattern(width, height, buffer);
        return;
    }
    // The corner arrives in full-resolution voxels and is halved once per level, each time
    // truncating toward zero: at level 2, 103 becomes 51 and then 25. The parameter is a copy, so
    // the caller's corner is unchanged.
    for (int i = 0; i < level; ++i)
        for (int& value : corner)
            value /= 2;

    const std::vector<double> none = {0, 0, 0};
    // A depth of 1 with a zero third axis restricts the selection to the plane itself.
    std::vector<libdvid::CompressedBlock> selected =
        source->SelectBlocks({int(width), int(height), 1}, corner, u, v, none);
    std::vector<libdvid::CompressedBlock> found, missing;
    for (libdvid::CompressedBlock& block : selected)
    {
        const std::vector<int>& at = block.get_offset();
        if (m_cache->Lookup(BlockCoords{at[0], at[1], at[2], level}, block))
            found.push_back(block);
        else
            missing.push_back(block);
    }
    // A failed fetch leaves here by exception: nothing of this request reaches the cache.
    source->FetchBlocks(missing, level);
    found.insert(found.end(), missing.begin(), missing.end());
    for (const libdvid::CompressedBlock& block : missing)
        m_cache->Store(block, level);

    if (m_decodedCache && !found.empty())
    {
        // hardware_concurrency may return 0 when the count is unknown. Capping at the number of
        // blocks avoids starting workers with nothing to do.
        size_t threads = std::thread::hardware_concurrency();
        if (threads == 0)
            threads = 8;
        threads = std::min(threads, found.size());
        std::vector<std::thread> workers;
        for (size_t t = 0; t < threads; ++t)
            workers.emplace_back([&, t] { DecodeBlocksWorker(found, t, threads, level); });
        for (std::thread& worker : workers)
            worker.join();
    }

    const size_t bytes = m_config.bytesPerVoxel;
    // The first block's edge length stands for all of them; 1 is a non-zero placeholder for when
    // no block was selected. One-byte voxels with an edge of 32 make 32768 bytes per block.
    const uint64_t s = found.empty() ? 1 : found.front().get_blocksize();
    const uint64_t blockBytes = s * s * s * bytes;
    std::map<std::array<int, 3>, libdvid::BinaryDataPtr> decoded;
    for (const libdvid::CompressedBlock& block : found)
    {
        const std::vector<int>& at = block.get_offset();
        libdvid::BinaryDataPtr data;
        if (block.get_data())
        {
            try
            {
                data = block.uncompressed_data();
            }
            catch (const std::exception& error)
            {
                Print(LOG_ERROR, "DVID block (%d, %d, %d) not decoded: %s", at[0], at[1], at[2], error.what());
            }
            if (data && data->length() != blockBytes)
            {
                Print(LOG_ERROR, "DVID block (%d, %d, %d) has %zu bytes instead of %llu", at[0], at[1], at[2],
                      data->length(), static_cast<unsigned long long>(blockBytes));
                data.reset();
            }
        }
        // A block without usable data is entered as null, so the sampling below treats it like one
        // that is absent from the map.
        decoded[{at[0], at[1], at[2]}] = data;
    }

    // The fill must come before the walk, which writes only pixels whose block has data. It works
    // byte by byte, so a wider voxel gets the empty value in each of its bytes.
    std::memset(buffer, m_config.emptyValue, size_t(width) * height * bytes);
    const int sizes[3] = {int(width), int(height), 1};
    const libdvid::BinaryData* current = nullptr;
    std::array<int, 3> currentOffset{};
    bool haveOffset = false;
    WalkPlane(sizes, corner.data(), u.data(), v.data(), none.data(),
              [&](int column, int row, const int32_t voxel[3])
              {
                  std::array<int, 3> offset;
                  uint64_t r[3];
                  for (int k = 0; k < 3; ++k)
                  {
                      offset[size_t(k)] = BlockCorner(voxel[k], s);
                      r[k] = uint64_t(int64_t(voxel[k]) - offset[size_t(k)]);
                  }
                  // Neighbouring pixels mostly fall in the same block, so the map is searched only
                  // when the block changes. The flag is needed because the initial offset (0, 0,
                  // 0) is also a real block position.
                  if (!haveOffset || offset != currentOffset)
                  {
                      haveOffset = true;
                      currentOffset = offset;
                      const auto at = decoded.find(offset);
                      current = at != decoded.end() ? at->second.get() : nullptr;
                  }
                  // Voxels are stored with x running fastest, then y, then z: with an edge of 32,
                  // r = (3, 2, 1) is voxel (1 × 32 + 2) × 32 + 3 = 1091.
                  if (current)
                      std::memcpy(buffer + (size_t(row) * width + size_t(column)) * bytes,
                                  current->get_raw() + ((r[2] * s + r[1]) * s + r[0]) * bytes, bytes);
              });

    if (m_config.prefetch)
    {
        // The cross product of the two unit axes is the plane's normal, along which the prefetch
        // box gets its thickness.
        const std::vector<double> n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                       u[0] * v[1] - u[1] * v[0]};
        // The box adds a tenth of the image on each side and ten voxels before and behind the
        // plane: a width of 200 starts 20 earlier and spans 240, and the depth of 21 runs from -10
        // to +10.
        const std::vector<int> boxCorner =
            OffsetAlongAxes(corner, -int(width / 10), -int(height / 10), -10, u, v, n);
        std::vector<libdvid::CompressedBlock> around =
            source->SelectBlocks({int(width + width / 5), int(height + height / 5), 21}, boxCorner, u, v, n);
        std::vector<libdvid::CompressedBlock> absent;
        for (libdvid::CompressedBlock& block : around)
        {
            const std::vector<int>& at = block.get_offset();
            // The lookup works on a copy because only its answer matters here; the contents of a
            // hit are not used.
            libdvid::CompressedBlock held = block;
            if (!m_cache->Lookup(BlockCoords{at[0], at[1], at[2], level}, held))
                absent.push_back(block);
        }
        source->PrefetchBlocks(absent, level);
    }
}

void SliceFetcher::DecodeBlocksWorker(std::vector<libdvid::CompressedBlock>& blocks, size_t thread, size_t threads,
                                      int level)
{
    // Workers take interleaved blocks: with 10 blocks and 4 threads, thread 1 handles 1, 5 and 9.
    // No two workers touch the same element and the vector keeps its size, so the list itself
    // needs no lock.
    for (size_t i = thread; i < blocks.size(); i += threads)
    {
        libdvid::CompressedBlock& block = blocks[i];
        if (!block.get_data())
            continue;
        const std::vector<int>& at = block.get_offset();
        if (m_decodedCache->Lookup(BlockCoords{at[0], at[1], at[2], level}, block))
            continue;
        try
        {
            // The block is replaced by an uncompressed copy with the same offset and sizes, so the
            // assembly in FetchTileUnguarded can read it like any other and the next request can
            // skip the decoding.
            libdvid::CompressedBlock decoded(block.uncompressed_data(), at, block.get_blocksize(),
                                             block.get_typesize(), libdvid::UNCOMPRESSED);
            m_decodedCache->Store(decoded, level);
            block = decoded;
        }
        catch (const std::exception& error)
        {
            // The block is dropped from this image; its pixels keep the empty value.
            Print(LOG_ERROR, "DVID block (%d, %d, %d) not decoded: %s", at[0], at[1], at[2], error.what());
            block.set_data(nullptr);
        }
    }
}

} // namespace lowtis
