// The serialised form of a Raster (see raster.h): the project store's "raster" value and the
// shared world state's raster items.

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbserialise.h"

namespace SB
{

// The stream holds the type, three extents and then the raw voxel buffer. No byte count is
// written, so Deserialise must rebuild it from the type and extents. A change to the field order
// or to the row padding has to be made on both sides.
void Serialise(FileHandle file, const Raster& raster)
{
    Serialise(file, int32_t(raster.GetDataType()));
    const glm::ivec3 size = raster.GetSize();
    for (int i = 0; i < 3; ++i)
        Serialise(file, int32_t(size[i]));
    const uint64_t bytes = raster.GetDataSize();
    if (bytes != 0 && raster.GetData() != nullptr)
        LVASSERT(file.Write(raster.GetData(), bytes), "IO Error");
}

void Deserialise(FileHandle file, Raster& raster)
{
    int32_t type = 0;
    glm::ivec3 size(0);
    Deserialise(file, type);
    for (int i = 0; i < 3; ++i)
        Deserialise(file, size[i]);
    // Tested before the type check, so an empty raster is accepted whatever type 0 means there.
    const bool emptyRaster = type == 0 && size == glm::ivec3(0);
    if (emptyRaster)
    {
        raster = Raster();
        return;
    }
    const bool knownType = Raster::GetBytesPerVoxel(Raster::DataType(type)) != 0;
    const bool sizeValid = size.x >= 0 && size.y >= 0 && size.z >= 0;
    // Checked step by step so that no product can overflow: row stride, then rows, then slices.
    const uint64_t left = file.BytesLeft();
    bool fits = knownType && sizeValid;
    // A zero extent skips this block, which keeps both divisions below from dividing by zero.
    if (fits && size.x != 0 && size.y != 0 && size.z != 0)
    {
        const uint64_t bytesPerVoxel = Raster::GetBytesPerVoxel(Raster::DataType(type));
        const uint64_t stride = (uint64_t(size.x) * bytesPerVoxel + 3) & ~uint64_t(3);
        // With 100 bytes left, a stride of 16 and 3 rows, 3 <= 100 / 16 = 6 passes, then at most
        // 100 / 48 = 2 slices fit.
        fits = stride <= left && uint64_t(size.y) <= left / stride &&
               uint64_t(size.z) <= left / (stride * uint64_t(size.y));
    }
    LVASSERT(fits, "IO Error: a raster of type %d and size %d x %d x %d does not fit in the %llu bytes left", type,
             size.x, size.y, size.z, static_cast<unsigned long long>(left));
    // Reached when execution continues past the assertion; the caller's raster keeps its old
    // contents.
    if (!fits)
        return;
    Raster read = Raster::ConstructEmpty(Raster::DataType(type), size);
    const uint64_t bytes = read.GetDataSize();
    if (bytes != 0)
        LVASSERT(file.Read(read.GetData(), bytes), "IO Error");
    raster = read;
}

} // namespace SB
