#pragma once
// SliceFetcher: 2-D images of arbitrarily oriented planes through a remote DVID volume (gray
// or label data) at a resolution level. For each request it selects the blocks the plane
// crosses, takes those it holds from its cache of fetched blocks, fetches the others through
// its block source in one request, decodes them (on every hardware thread when it keeps a
// decoded-block cache) and samples the plane voxel by voxel into the caller's buffer. In the
// centre-cut mode it composes the whole plane from the next coarser level, fetched on a second
// connection at the same time, with a sharp square of centerCutSize pixels in the middle.
//
// Failures never leave the fetcher: a server that cannot be reached at construction leaves a
// fetcher without sources ("DVID Error: ..." on standard output), whose every image is the
// error pattern, a 5-pixel checkerboard. A failed transfer (bounded by the configuration's
// time-outs) prints the same line and answers the error pattern; nothing of that request is
// cached. Other errors (malformed answers) are logged and also answer the error pattern; a
// block that cannot be decoded, or decodes to the wrong size, is dropped (its pixels hold the
// empty value). Threads started by a request are joined before it returns.
//
// FetchSlice raises LowtisErr only for a caller's broken limits (vectors of three, orthogonal
// axes, sizes of at least 1, a zoom of 0 to 30, a centre square within the image).
//
// Thread safety: any thread may request; requests run one at a time.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "libs/libdvid-cpp/compressedblock.h"
#include "libs/lowtis/fetchconfig.h"

namespace lowtis
{

class DVIDBlockSource;
class SliceBlockCache;

// p moved by a × axis1 + b × axis2 + c × axis3, each component rounded half away from zero.
std::vector<int> OffsetAlongAxes(const std::vector<int>& p, int a, int b, int c, const std::vector<double>& axis1,
                                 const std::vector<double>& axis2, const std::vector<double>& axis3);

class SliceFetcher
{
public:
    explicit SliceFetcher(const DVIDFetchConfig& config);
    ~SliceFetcher();

    // Fills width × height × bytesPerVoxel bytes of buffer with the plane through centerloc
    // (full-resolution voxels) spanned by dim1vec (left to right) and dim2vec (top to bottom)
    // at zoom level zoom (0: full resolution).
    void FetchSlice(unsigned int width, unsigned int height, const std::vector<int>& centerloc,
                    const std::vector<double>& dim1vec, const std::vector<double>& dim2vec, unsigned char* buffer,
                    int zoom = 0, bool centerCut = false);

    // The fetched-block cache (for tests and the cache's bounds).
    SliceBlockCache* GetCache() const { return m_cache.get(); }
    bool HasSources() const { return m_source != nullptr; }

private:
    void FetchImage(unsigned int width, unsigned int height, const std::vector<int>& corner, unsigned char* buffer,
                    int zoom, bool centerCut, const std::vector<double>& u, const std::vector<double>& v);
    void FetchTile(unsigned int width, unsigned int height, std::vector<int> corner, unsigned char* buffer, int level,
                   DVIDBlockSource* source, const std::vector<double>& u, const std::vector<double>& v);
    void FetchTileUnguarded(unsigned int width, unsigned int height, std::vector<int> corner, unsigned char* buffer,
                            int level, DVIDBlockSource* source, const std::vector<double>& u,
                            const std::vector<double>& v);
    void DecodeBlocksWorker(std::vector<libdvid::CompressedBlock>& blocks, size_t thread, size_t threads, int level);

    std::shared_ptr<DVIDBlockSource> m_source;
    std::shared_ptr<DVIDBlockSource> m_coarseSource;
    FetchConfig m_config;
    std::mutex m_requestMutex;
    std::shared_ptr<SliceBlockCache> m_cache;
    std::shared_ptr<SliceBlockCache> m_decodedCache;
};

// The error pattern: byte j × w + i is 255 when exactly one of j / 5 and i / 5 is odd.
void FillErrorPattern(unsigned int width, unsigned int height, unsigned char* buffer);

} // namespace lowtis
