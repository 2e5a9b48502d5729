#pragma once
// The slice fetcher's configuration: FetchConfig holds what every fetcher uses (caches, the
// empty value, the output's bytes per voxel, the centre-cut square, prefetching);
// DVIDFetchConfig adds the DVID server, node, data instance, the choice of block-list
// requests and the bounds of every transfer. Plain values, copied by their users.

#include <cstdint>
#include <string>

namespace lowtis
{

struct FetchConfig
{
    virtual ~FetchConfig() = default;

    // A block stored this many seconds ago or earlier is fetched again; 0 keeps blocks
    // until they are evicted.
    int refreshSeconds = 120;
    int cacheMegabytes = 1000;
    // 0: no cache of decoded blocks.
    int decodedCacheMegabytes = 0;
    // Written into every byte of a pixel that no block covers.
    uint8_t emptyValue = 0;
    std::string userName = "anonymous";
    // Bytes of one voxel of the instance and of one output pixel (1 gray, 8 labels).
    uint64_t bytesPerVoxel = 1;
    int centerCutSize = 0;
    bool prefetch = false;
};

struct DVIDFetchConfig : FetchConfig
{
    std::string server;
    std::string uuid;
    std::string dataName;
    bool specificBlocks = true;
    // Bounds of every transfer: connecting, and a transfer that makes no progress.
    int connectTimeoutSeconds = 10;
    int stallTimeoutSeconds = 60;
    // A busy server (503) to a box request is asked again this often, after random waits
    // below a limit that starts here and doubles.
    int busyRetries = 2;
    int busyFirstWaitSeconds = 20;
};

} // namespace lowtis
