// MouseLight tiled octrees, opened in place as the engine opens a dataset from its
// description: the JSON description (levels, tile file name, voxel size, origin, skeleton
// offset) and the root tile (a raster file) that gives the brick size and voxel type, then
// the root brick and a child brick that is missing.
// Input: the description's u16 size (little-endian), the description, then the root tile.
#include <cstring>
#include <filesystem>
#include <string>

#include "foundation/memorymanagement/memoryreserver.h"
#include "fuzzsupport.h"
#include "projectfileio/projectio.h"

int FuzzMouselight(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    if (size < 2)
        return 0;
    uint16_t descriptionSize = 0;
    std::memcpy(&descriptionSize, data, 2);
    data += 2;
    size -= 2;
    const size_t description = std::min<size_t>(descriptionSize, size);
    // A fresh dataset folder for every input: the metadata store of the one before must not
    // carry over.
    const std::filesystem::path folder = FuzzSupport::ScratchFolder() / "mouselight";
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder / "1");
    FuzzSupport::WriteScratchFile("mouselight/dataset.json", data, description);
    FuzzSupport::WriteScratchFile("mouselight/tile.lvr", data + description, size - description);
    // A child tile that is no raster file.
    FuzzSupport::WriteScratchFile("mouselight/1/tile.lvr", data, description);

    ProjectIO::Project project = OpenMouselight(folder / "dataset.json");
    if (project.GetStatus() == ProjectIO::PS_VALID)
    {
        project.GetSWCTransform();
        project.GetVoxelSize();
        project.GetBlockSynchronous(0, 0, MemoryReservation(), false);
        project.GetBlockSynchronous(0, 1, MemoryReservation(), false);
        project.GetBlockSynchronous(0, 2, MemoryReservation(), false);
    }
    project.Close();
    return 0;
}
