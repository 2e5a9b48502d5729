// CZI files, opened and read plane by plane as the volume conversion reads them: the file
// header, the XML metadata segment and the sub-block directory, then the first planes of the
// first time points with every channel, and again with the second channel alone.
#include <string>

#include "foundation/voxels/czireader.h"
#include "fuzzsupport.h"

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
    FuzzSupport::ReadFirstPlanes(reader);
    if (reader.GetChannelsCount() > 1)
    {
        reader.SetIncludedChannels({1});
        FuzzSupport::ReadFirstPlanes(reader);
    }
    return 0;
}
