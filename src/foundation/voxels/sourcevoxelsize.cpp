/*
 * Asks the source's reader for its voxel size by trying the concrete reader types in turn, then
 * accepts or discards the answer as a whole. An accepted unit passes through the spelling
 * conversion before it is returned.
 */
#include "foundation/voxels/sourcevoxelsize.h"

#include <glm/vector_relational.hpp>

#include "foundation/voxels/bossdbreader.h"
#include "foundation/voxels/czireader.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/hdf5reader.h"
#include "foundation/voxels/lifreader.h"
#include "foundation/voxels/tiffreader.h"

std::string StoredVoxelUnit(const std::string& unit)
{
    if (unit == "um" || unit == "\xC2\xB5m" || unit == "\xCE\xBCm")
        return "\xB5m";
    // A unit already in the Latin-1 form also ends here, so converting twice changes nothing.
    return unit;
}

bool GetSourceVoxelSize(DataProvider& source, glm::vec3& size, std::string& unit)
{
    size = glm::vec3(0.0f);
    unit.clear();
    // dynamic_cast of a null pointer yields null, so a null reader matches no branch and ends in
    // the false return with size still zero.
    IReader* reader = source.GetReader().get();
    if (auto* tiff = dynamic_cast<TIFFReader*>(reader))
        size = tiff->GetPhysicalVoxelSize(unit);
    else if (auto* lif = dynamic_cast<LIFReader*>(reader))
        size = lif->GetPhysicalVoxelSize(unit);
    else if (auto* czi = dynamic_cast<CZIReader*>(reader))
        size = czi->GetPhysicalVoxelSize(unit);
    else if (auto* dicom = dynamic_cast<DICOMReader*>(reader))
    {
        size = dicom->GetVoxelDimensions();
        unit = "mm";
    }
    else if (auto* imaris = dynamic_cast<HDF5Reader*>(reader))
    {
        size = imaris->GetVoxelDimensions();
        unit = imaris->GetUnits();
    }
    else if (auto* bossdb = dynamic_cast<BossDBReader*>(reader))
    {
        size = bossdb->GetVoxelDimensions();
        unit = bossdb->GetVoxelUnit();
    }
    // NaN compares false, so it is refused like zero or a negative size. One bad axis discards all
    // three and any unit a reader has filled in.
    if (!glm::all(glm::greaterThan(size, glm::vec3(0.0f))))
    {
        size = glm::vec3(0.0f);
        unit.clear();
        return false;
    }
    unit = StoredVoxelUnit(unit);
    return true;
}
