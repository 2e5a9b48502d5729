// CZI files, opened and read plane by plane as the volume conversion reads them: the file
// header, the XML metadata segment and the sub-block directory, then the first planes of the
// first time points with every channel, and again with the second channel alone.
#include <algorithm>
#include <string>

#include "foundation/voxels/czireader.h"
#include "fuzzsupport.h"

namespace
{

void ReadPlanes(CZIReader& reader)
{
    const glm::ivec3 volume = reader.GetSize();
    for (int frame = 0; frame < std::min(reader.GetFrameCount(), 2); ++frame)
        for (int z = 0; z < std::min(volume.z, 3); ++z)
            reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(volume.x, volume.y, 1), frame);
}

} // namespace

int FuzzCzi(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    const std::string path = FuzzSupport::WriteScratchFile("fuzz.czi", data, size).string();
    CZIReader reader;
    if (!reader.OpenFile(path))
    {
        FUZZ_REQUIRE(reader.GetSize() == glm::ivec3(0) && reader.GetChannelsCount() == 0);
        return 0;
    }
    std::string unit;
    reader.GetPhysicalVoxelSize(unit);
    reader.GetChannelNames();
    ReadPlanes(reader);
    if (reader.GetChannelsCount() > 1)
    {
        reader.SetIncludedChannels({1});
        ReadPlanes(reader);
    }
    return 0;
}
