// TIFF stacks and pages, opened and read plane by plane as the volume conversion reads them:
// the file alone as a stack (or an ImageJ hyperstack), then twice over as a series of
// single-page files.
#include <algorithm>
#include <exception>
#include <string>

#include "foundation/voxels/tiffreader.h"
#include "fuzzsupport.h"

namespace
{

// A few planes are enough: every page is checked the same way.
void ReadPlanes(TIFFReader& reader)
{
    const glm::ivec3 size = reader.GetSize();
    for (int frame = 0; frame < std::min(reader.GetFrameCount(), 2); ++frame)
        for (int z = 0; z < std::min(size.z, 3); ++z)
            reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
}

} // namespace

int FuzzTiff(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    const std::string path = FuzzSupport::WriteScratchFile("fuzz.tif", data, size).string();
    try
    {
        TIFFReader reader;
        reader.OpenFile(path);
        ReadPlanes(reader);
    }
    catch (const std::exception&)
    {
        // The reader's refusal of the file.
    }
    try
    {
        TIFFReader reader;
        reader.OpenFiles({path, path}, false);
        ReadPlanes(reader);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
