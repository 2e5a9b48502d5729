// PNG and JPEG image series, opened and read plane by plane as the volume conversion reads
// them. First byte: bit 0 chooses JPEG over PNG; then the u16 size of the first plane's file,
// that file, and the second plane's file (the rest), so a second plane that does not match
// the first is placed too.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/voxels/jpegreader.h"
#include "foundation/voxels/pngreader.h"
#include "fuzzsupport.h"

namespace
{

template <typename Reader> void ReadSeries(const std::vector<std::string>& paths)
{
    Reader reader;
    reader.OpenFiles(paths);
    const glm::ivec3 size = reader.GetSize();
    for (int z = 0; z < size.z; ++z)
        reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), 0);
}

} // namespace

int FuzzImageSeries(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    if (size < 3)
        return 0;
    const bool jpeg = data[0] & 1;
    const size_t first = std::min(size_t(data[1] | data[2] << 8), size - 3);
    const char* extension = jpeg ? ".jpg" : ".png";
    const std::vector<std::string> paths = {
        FuzzSupport::WriteScratchFile(std::string("plane0") + extension, data + 3, first).string(),
        FuzzSupport::WriteScratchFile(std::string("plane1") + extension, data + 3 + first, size - 3 - first).string()};
    if (jpeg)
        ReadSeries<JPEGReader>(paths);
    else
        ReadSeries<PNGReader>(paths);
    return 0;
}
