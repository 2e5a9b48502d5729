// Mask octrees, read beside a project as the analysis tools read painted regions: the
// headers and index of the ".lvk" file, every block of the first levels, a box across
// blocks and the blocks under a few points.
#include <filesystem>
#include <string>

#include "foundation/memorymanagement/memoryreserver.h"
#include "fuzzsupport.h"
#include "projectfileio/maskoctreereader.h"
#include "projectfileio/projectio.h"

namespace
{

const glm::ivec3 kBlock(8, 8, 4);
constexpr int kHeight = 1;

// The blocks file of the project the mask belongs to: one frame of empty 8 x 8 x 4 blocks,
// two levels, written once by the engine's own writer.
const std::filesystem::path& OwnerFile()
{
    static const std::filesystem::path path = []
    {
        const std::filesystem::path parent = FuzzSupport::ScratchFolder() / "maskowner";
        ProjectIO::Project created = ProjectIO::CreateProject(parent, "p");
        created.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, kBlock, 1, kHeight);
        for (int p = 0; p < 9; ++p)
            created.AddBlock(Raster::ConstructEmpty(Raster::R8, kBlock), 0, p, MemoryReservation(), false);
        created.FinilizeConversion();
        created.Close();
        return parent / "p" / "p.lvg";
    }();
    return path;
}

void ReadMask(ProjectIO::Project& project)
{
    MaskOctreeReader reader;
    reader.Init(project, ProjectIO::UINT16, ProjectIO::SingleChannel, kBlock, 1, kHeight);
    if (!reader.HasIndex())
        return;
    for (int p = 0; p < 9; ++p)
    {
        const Raster block = reader.GetBlock(0, p, MemoryReservation());
        FUZZ_REQUIRE(!block.Valid() || (block.GetSize() == kBlock && block.GetDataType() == Raster::R16));
    }
    const Raster box = reader.GetCustomBlock(0, 1, glm::vec3(4, 4, 2), glm::vec3(10, 10, 4));
    FUZZ_REQUIRE(!box.Valid() || box.GetSize() == glm::ivec3(10, 10, 4));
    for (const glm::vec3 point : {glm::vec3(0), glm::vec3(9, 1, 5), glm::vec3(-3, 40, 2)})
        reader.GetBlockByPoint(0, 1, point);
}

} // namespace

int FuzzMaskOctree(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    const std::filesystem::path& owner = OwnerFile();
    FuzzSupport::WriteScratchFile("maskowner/p/p.lvk", data, size);
    // The project is opened for every input and closed after it, as a session opens it: no
    // worker of its outlives the input.
    ProjectIO::Project project = ProjectIO::OpenProject(owner);
    ReadMask(project);
    project.Close();
    return 0;
}
