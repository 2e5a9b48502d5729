#pragma once
// Helpers of the image file tests (TIFF reader, image writers): running an outside program
// such as Python or tiffinfo with a time limit, and reading one channel value of a raster
// whatever its element type.

#include <cstdio>
#include <cstring>
#include <string>

#include <glm/gtc/packing.hpp>
#include <sys/wait.h>

#include "foundation/voxels/raster.h"
#include "projectfileio/projectiotypes.h"

namespace ImageTest
{

// Runs a shell command, stopped after two minutes; returns its exit status (-1 when it did
// not exit normally) and appends its standard output and error to output.
inline int RunCommand(const std::string& command, std::string& output)
{
    FILE* pipe = popen(("timeout 120 " + command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char chunk[512];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output.append(chunk, count);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Channel c of voxel (x, y) of the first slice, as a double.
inline double ChannelValue(const Raster& raster, int x, int y, int c)
{
    ProjectIO::DataType element;
    ProjectIO::Channels channels;
    ProjectIO::RasterTypeToDataTypeAndChannel(raster.GetDataType(), element, channels);
    const size_t bytes = raster.GetBytesPerVoxel() / channels;
    const uint8_t* at = raster.GetScanLinePtr(y, 0) + (size_t(x) * channels + c) * bytes;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    float f = 0;
    switch (element)
    {
    case ProjectIO::UINT8:
        return *at;
    case ProjectIO::UINT16:
        std::memcpy(&u16, at, 2);
        return u16;
    case ProjectIO::UINT32:
        std::memcpy(&u32, at, 4);
        return u32;
    case ProjectIO::FLOAT:
        std::memcpy(&f, at, 4);
        return f;
    case ProjectIO::HALF_FLOAT:
        std::memcpy(&u16, at, 2);
        return glm::unpackHalf1x16(u16);
    }
    return 0;
}

} // namespace ImageTest
