// TIFF stacks and pages, opened and read plane by plane as the volume conversion reads them:
// the file alone as a stack (or an ImageJ hyperstack), then twice over as a series of
// single-page files.
#include <exception>
#include <string>

#include "foundation/voxels/tiffreader.h"
#include "fuzzsupport.h"

int FuzzTiff(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    const std::string path = FuzzSupport::WriteScratchFile("fuzz.tif", data, size).string();
    try
    {
        TIFFReader reader;
        reader.OpenFile(path);
        FuzzSupport::ReadFirstPlanes(reader);
    }
    catch (const std::exception&)
    {
        // The reader's refusal of the file.
    }
    try
    {
        TIFFReader reader;
        reader.OpenFiles({path, path}, false);
        FuzzSupport::ReadFirstPlanes(reader);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
