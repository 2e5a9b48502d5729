// Blocks files, opened as a project as the engine opens one from disk: the headers, the
// ending (hash, embedded metadata archive, index position), the block index, then the first
// blocks read and decoded (LZ4 or raw) and checked against the header's block size.
#include <algorithm>
#include <filesystem>
#include <string>

#include "foundation/memorymanagement/memoryreserver.h"
#include "fuzzsupport.h"
#include "projectfileio/projectio.h"

int FuzzBlocks(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    // A fresh project folder for every input: the metadata store of the one before must not
    // carry over.
    const std::filesystem::path folder = FuzzSupport::ScratchFolder() / "blocks";
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder / "b");
    FuzzSupport::WriteScratchFile("blocks/b/b.lvg", data, size);

    ProjectIO::Project project = ProjectIO::OpenProject(folder / "b" / "b.lvg");
    if (project.GetStatus() == ProjectIO::PS_VALID)
    {
        const glm::ivec3 blockSize = project.GetBlockSize();
        const int frames = project.GetFrameCount();
        for (int t : {0, std::max(frames - 1, 0)})
            for (int p = 0; p < 10; ++p)
            {
                const Raster block = project.GetBlockSynchronous(t, p, MemoryReservation(), false);
                FUZZ_REQUIRE(!block.Valid() || block.GetSize() == blockSize);
            }
    }
    project.Close();
    return 0;
}
