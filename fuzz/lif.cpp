// LIF containers, opened and read plane by plane as the volume conversion reads them: the
// header and its UTF-16 XML description, the memory blocks behind it, then the first planes
// of the first frames.
#include <algorithm>
#include <string>

#include "foundation/voxels/lifreader.h"
#include "fuzzsupport.h"

int FuzzLif(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    const std::string path = FuzzSupport::WriteScratchFile("fuzz.lif", data, size).string();
    LIFReader reader;
    reader.OpenFile(path);
    if (!reader.Opened())
    {
        FUZZ_REQUIRE(reader.GetSize() == glm::ivec3(0) && reader.GetChannelsCount() == 0);
        return 0;
    }
    std::string unit;
    reader.GetPhysicalVoxelSize(unit);
    const glm::ivec3 volume = reader.GetSize();
    // A few planes are enough: every plane is found the same way.
    for (int frame = 0; frame < std::min(reader.GetFrameCount(), 2); ++frame)
        for (int z = 0; z < std::min(volume.z, 3); ++z)
            reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(volume.x, volume.y, 1), frame);
    // A box inside a plane takes the path of the steps from an offset.
    if (volume.x > 1 && volume.y > 1)
        reader.ReadBlock(glm::ivec3(1, 1, volume.z - 1), glm::ivec3(volume.x - 1, volume.y - 1, 1), 0);
    return 0;
}
