#include "foundation/voxels/imageseriesplane.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sbframework/sblog.h"

namespace ImageSeries
{

std::string ImplausibleDecodedSize(uint64_t decodedBytes, uint64_t fileBytes)
{
    if (decodedBytes / MAX_EXPANSION <= fileBytes)
        return std::string();
    return "announces " + std::to_string(decodedBytes) + " decoded bytes in a file of " + std::to_string(fileBytes) +
           " bytes";
}

void WarnUnreadPlane(const std::string& path, const std::string& problem)
{
    Print(LOG_WARNING, "%s: %s; its plane is left black.", path.c_str(), problem.c_str());
}

void RefuseSeries(const std::string& path, const std::string& problem)
{
    throw std::runtime_error("The first file of the series " + problem + " (" + path + ")");
}

bool IsWholePlane(glm::ivec3 offset, glm::ivec3 size, int width, int height)
{
    return offset.x == 0 && offset.y == 0 && size.z == 1 && size.x == width && size.y == height;
}

void PlaceMismatchedPlane(Raster& target, const Raster& plane, const std::string& path)
{
    const glm::ivec3 a = target.GetSize();
    const glm::ivec3 b = plane.GetSize();
    if (!plane.Valid() || !target.Valid() || plane.GetDataType() != target.GetDataType())
    {
        Print(LOG_WARNING, "%s: %d x %d of voxel type %d does not match the series (%d x %d of type %d); "
                           "its plane is left black.",
              path.c_str(), b.x, b.y, static_cast<int>(plane.GetDataType()), a.x, a.y,
              static_cast<int>(target.GetDataType()));
        return;
    }
    Print(LOG_WARNING, "%s: %d x %d does not match the series' %d x %d; only the overlap is read.", path.c_str(),
          b.x, b.y, a.x, a.y);
    const int rows = std::min(a.y, b.y);
    const size_t bytes = static_cast<size_t>(std::min(a.x, b.x)) * target.GetBytesPerVoxel();
    for (int y = 0; y < rows; ++y)
        std::memcpy(target.GetScanLinePtr(y, 0), plane.GetScanLinePtr(y, 0), bytes);
}

} // namespace ImageSeries
