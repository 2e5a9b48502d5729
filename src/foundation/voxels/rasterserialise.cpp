// The database's "raster" value (see raster.h).

#include <algorithm>

#include "foundation/voxels/raster.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sblog.h"

namespace SB
{

void Serialise(FileHandle file, const Raster& raster)
{
    const glm::ivec3 size = raster.Valid() ? raster.GetSize() : glm::ivec3(0);
    const int32_t header[4] = {int32_t(raster.GetDataType()), size.x, size.y, size.z};
    file.Write(header, sizeof(header));
    if (raster.Valid())
        file.Write(raster.GetData(), raster.GetDataSize());
}

void Deserialise(FileHandle file, Raster& raster)
{
    raster = Raster();
    int32_t header[4] = {0, 0, 0, 0};
    for (int32_t& value : header)
        if (!file.ReadInt(value))
        {
            Print(LOG_WARNING, "A stored raster is cut short in its header.");
            return;
        }
    const glm::ivec3 size(header[1], header[2], header[3]);
    if (size == glm::ivec3(0))
        return;
    if (header[0] < int32_t(Raster::R8) || header[0] > int32_t(Raster::RGBAHF) || size.x <= 0 || size.y <= 0 ||
        size.z <= 0)
    {
        Print(LOG_WARNING, "A stored raster has type %d and size %d x %d x %d: not read.", header[0], size.x, size.y,
              size.z);
        return;
    }
    const Raster::DataType type = Raster::DataType(header[0]);
    const uint64_t bytes = Raster::GetPaddedDataSize(type, size);
    // The size comes from the stored value: it must be backed by the bytes present before
    // anything is allocated for it.
    if (bytes > file.GetSize() - std::min(file.GetSize(), file.Tell()))
    {
        Print(LOG_WARNING, "A stored raster of %d x %d x %d lacks its voxel bytes.", size.x, size.y, size.z);
        return;
    }
    Raster read = Raster::ConstructEmpty(type, size);
    if (!file.Read(read.GetData(), bytes))
        return;
    raster = read;
}

} // namespace SB
