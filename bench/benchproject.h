#pragma once
// A native project written once per benchmark run into a private folder under /tmp (every
// known folder of the engine is redirected there too), with one frame of blocks of one size
// made by the caller, and removed again when the run ends. Used from the main thread only.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"

struct BenchProject
{
    std::filesystem::path root;
    // The project's own folder ("<root>/bench"), which OpenProject takes.
    std::filesystem::path folder;

    // mkdtemp pattern, e.g. "/tmp/lumivox-name-XXXXXX"; blocks 0 to nodes - 1 of frame 0 come
    // from makeBlock(block + 1), UINT16 of the channel count.
    BenchProject(std::string pattern, glm::ivec3 blockSize, int height, int nodes,
                 const std::function<Raster(uint32_t)>& makeBlock,
                 ProjectIO::Channels channels = ProjectIO::SingleChannel)
    {
        root = mkdtemp(pattern.data());
        setenv("LUMIVOX_ROOT", (root / "home").c_str(), 1);
        ProjectIO::Project project = ProjectIO::CreateProject(root, "bench");
        project.Init(ProjectIO::UINT16, channels, blockSize, 1, height);
        for (int p = 0; p < nodes; ++p)
            project.AddBlock(makeBlock(static_cast<uint32_t>(p + 1)), 0, p, MemoryReservation(), false);
        project.FinilizeConversion();
        folder = root / "bench";
    }
    BenchProject(const BenchProject&) = delete;
    BenchProject& operator=(const BenchProject&) = delete;
    ~BenchProject()
    {
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
};
