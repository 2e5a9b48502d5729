// DICOM files, parsed and read plane by plane as the volume conversion reads a series: the
// header parser alone, then the file as a series with its pixel data decoded (uncompressed,
// JPEG, JPEG-LS or JPEG 2000 by its transfer syntax), a mosaic's slices cut from its plane; and
// the bytes given to the CSA header reader of the mosaics.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/voxels/dicomreader.h"
#include "fuzzsupport.h"

int FuzzDicom(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    static const bool codecs = (DICOMReader::RegisterDecoderCodecs(), true);
    (void)codecs;
    const std::string path = FuzzSupport::WriteScratchFile("fuzz.dcm", data, size).string();
    DICOMReader reader;
    DICOMFileInfo info;
    std::string error;
    // The bytes as a CSA header too (a mosaic's private element): read within them, whatever they state.
    std::vector<DICOMCSAElement> elements;
    ReadDICOMCSAHeader(std::string_view(reinterpret_cast<const char*>(data), size), {}, elements);
    if (!reader.GetDICOMFileInfo(path, info, error))
        return 0;
    try
    {
        reader.OpenFiles({path});
        const glm::ivec3 volume = reader.GetSize();
        // A few planes are enough: every frame is decoded the same way.
        for (int z = 0; z < std::min(volume.z, 3); ++z)
            reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(volume.x, volume.y, 1), 0);
    }
    catch (const std::logic_error&)
    {
        // A JPEG 2000 code stream the decoder refuses.
    }
    return 0;
}
