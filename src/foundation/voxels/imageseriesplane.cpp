/*
 * Holds the checks and fallbacks the image-series readers share for files that do not fit their
 * series. ImplausibleDecodedSize and RefuseSeries serve a file that must be turned down, while
 * WarnUnreadPlane and PlaceMismatchedPlane let reading go on with a black or partly filled plane.
 * Both of these report through the caller's Warnings, the only state kept between calls.
 */
#include "foundation/voxels/imageseriesplane.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sbframework/sblog.h"

namespace ImageSeries
{

std::string ImplausibleDecodedSize(uint64_t decodedBytes, uint64_t fileBytes)
{
    // Dividing the announced size, rather than multiplying the file size, cannot overflow. It
    // rounds down, so a file of 100 bytes may announce up to 101 * 65536 - 1 = 6619135 bytes.
    if (decodedBytes / MAX_EXPANSION <= fileBytes)
        return std::string();
    return "announces " + std::to_string(decodedBytes) + " decoded bytes in a file of " + std::to_string(fileBytes) +
           " bytes";
}

void Warnings::Warn(const std::string& text)
{
    {
        // The lock covers the set alone and is released before printing, so a slow log does not
        // hold up other threads.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_said.insert(text).second)
            return;
    }
    Print(LOG_WARNING, "%s", text.c_str());
}

void WarnUnreadPlane(Warnings& warnings, const std::string& path, const std::string& problem)
{
    warnings.Warn(path + ": " + problem + "; its plane is left black.");
}

void RefuseSeries(const std::string& path, const std::string& problem)
{
    throw std::runtime_error("The first file of the series " + problem + " (" + path + ")");
}

bool IsWholePlane(glm::ivec3 offset, glm::ivec3 size, int width, int height)
{
    return offset.x == 0 && offset.y == 0 && size.z == 1 && size.x == width && size.y == height;
}

void PlaceMismatchedPlane(Raster& target, const Raster& plane, const std::string& path, Warnings& warnings)
{
    const glm::ivec3 a = target.GetSize();
    const glm::ivec3 b = plane.GetSize();
    const std::string sizes = std::to_string(b.x) + " x " + std::to_string(b.y);
    const std::string series = std::to_string(a.x) + " x " + std::to_string(a.y);
    if (!plane.Valid() || !target.Valid() || plane.GetDataType() != target.GetDataType())
    {
        warnings.Warn(path + ": " + sizes + " of voxel type " + std::to_string(static_cast<int>(plane.GetDataType())) +
                      " does not match the series (" + series + " of type " +
                      std::to_string(static_cast<int>(target.GetDataType())) + "); its plane is left black.");
        return;
    }
    warnings.Warn(path + ": " + sizes + " does not match the series' " + series + "; only the overlap is read.");
    const int rows = std::min(a.y, b.y);
    // The voxel types are equal here, so target's bytes per voxel measure both rows.
    const size_t bytes = static_cast<size_t>(std::min(a.x, b.x)) * target.GetBytesPerVoxel();
    for (int y = 0; y < rows; ++y)
        std::memcpy(target.GetScanLinePtr(y, 0), plane.GetScanLinePtr(y, 0), bytes);
}

} // namespace ImageSeries
