#include "dvidslicejob.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <json/json.h>

#include "capture/saveimage.h"
#include "foundation/voxels/raster.h"
#include "libs/libdvid-cpp/dvidexception.h"
#include "libs/libdvid-cpp/dvidnodeservice.h"
#include "libs/lowtis/slicefetcher.h"
#include "console.h"

namespace
{

constexpr unsigned kSide = 512;

// The middle of the instance's extent, where its metadata tells it.
std::vector<int> Middle(const DvidSliceOptions& options)
{
    try
    {
        libdvid::DVIDNodeService service(options.server, options.uuid, "anonymous", "lumivox-host");
        const Json::Value extended = service.get_instance_info(options.instance)["Extended"];
        const Json::Value& low = extended["MinPoint"];
        const Json::Value& high = extended["MaxPoint"];
        if (low.isArray() && high.isArray() && low.size() == 3 && high.size() == 3)
            return {(low[0].asInt() + high[0].asInt()) / 2, (low[1].asInt() + high[1].asInt()) / 2,
                    (low[2].asInt() + high[2].asInt()) / 2};
    }
    catch (const std::exception& error)
    {
        HostLine("DVID instance extent unknown (%s); the plane passes through the origin", error.what());
    }
    return {0, 0, 0};
}

} // namespace

int ParseDvidSliceArgument(int argc, char** argv, int i, DvidSliceOptions& options)
{
    if (std::strcmp(argv[i], "--dvid-slice") != 0)
        return 0;
    if (i + 3 >= argc)
    {
        std::fprintf(stderr, "lumivox-host: --dvid-slice takes SERVER UUID INSTANCE\n");
        return -1;
    }
    options.requested = true;
    options.server = argv[i + 1];
    options.uuid = argv[i + 2];
    options.instance = argv[i + 3];
    return 4;
}

int RunDvidSliceJob(const DvidSliceOptions& options)
{
    lowtis::DVIDFetchConfig config;
    config.server = options.server;
    config.uuid = options.uuid;
    config.dataName = options.instance;
    config.userName = "anonymous";
    config.bytesPerVoxel = 1;
    config.refreshSeconds = 0;
    config.cacheMegabytes = 1000;
    config.decodedCacheMegabytes = 1000;
    config.specificBlocks = true;

    const std::vector<int> center = Middle(options);
    lowtis::SliceFetcher fetcher(config);
    if (!fetcher.HasSources())
    {
        HostLine("DVID slice: the server did not serve %s of node %s", options.instance.c_str(),
                 options.uuid.c_str());
        return 1;
    }
    // An oblique plane: tilted about both the z and the x axis.
    const std::vector<double> across = {1, 1, 0}, down = {-1, 1, 2};
    const size_t rowBytes = (kSide + 3) / 4 * 4;
    std::shared_ptr<uint8_t[]> pixels(new uint8_t[rowBytes * kSide]);
    std::vector<uint8_t> image(size_t(kSide) * kSide);
    try
    {
        fetcher.FetchSlice(kSide, kSide, center, across, down, image.data());
    }
    catch (const std::exception& error)
    {
        HostLine("DVID slice refused: %s", error.what());
        return 1;
    }
    for (unsigned row = 0; row < kSide; ++row)
        std::memcpy(pixels.get() + row * rowBytes, image.data() + size_t(row) * kSide, kSide);
    const Raster raster = Raster::ConstructFromData(Raster::R8, glm::ivec3(kSide, kSide, 1), pixels);
    const std::string path = "dvid-slice.png";
    if (!WritePngFile(raster, path, SB::Location::WorkingDir, false))
    {
        HostLine("DVID slice: could not write %s", path.c_str());
        return 1;
    }
    HostLine("wrote %s (%u x %u) through (%d, %d, %d)", path.c_str(), kSide, kSide, center[0], center[1], center[2]);
    return 0;
}
