// Image and mask slice export (see maskoctreerasterextractor.h).

#include "foundation/maskoctreerasterextractor/maskoctreerasterextractor.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "capture/saveimage.h"
#include "core/core.h"
#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/projectiotypes.h"
#include "sbframework/sblog.h"
#include "vrwidgets/roommanager.h"

namespace
{

// Slices are read a slab at a time: a block spans many slices, and reading slice by slice
// would decode each block once per slice. A slab is one layer of blocks deep, or an even
// part of one when a layer across the whole volume would take more than this.
constexpr uint64_t MaxSlabBytes = uint64_t(128) << 20;

int SlabDepth(int slices, int blockDepth, uint64_t sliceBytes)
{
    const int layer = std::max(blockDepth, 1);
    const uint64_t fitting = std::max<uint64_t>(MaxSlabBytes / std::max<uint64_t>(sliceBytes, 1), 1);
    const int parts = int((uint64_t(layer) + fitting - 1) / fitting);
    return std::max(std::min(layer / parts, slices), 1);
}

} // namespace

MaskOctreeRasterExtractor::MaskOctreeRasterExtractor(Core* core)
    : m_core(core), m_reader(std::make_unique<MaskOctreeReader>())
{
}

MaskOctreeRasterExtractor::~MaskOctreeRasterExtractor() = default;

void MaskOctreeRasterExtractor::OpenReader(ProjectIO::Project project)
{
    // A fresh reader: the last export may have left it closed or open on another project.
    m_reader = std::make_unique<MaskOctreeReader>();
    m_reader->Init(project, int32_t(project.GetDataType()), int32_t(project.GetChannelCount()), project.GetBlockSize(),
                   0, project.GetPyramidHeight());
}

bool MaskOctreeRasterExtractor::ReadMaskBoxFromBlocks(ProjectIO::Project, int32_t t, int32_t level, glm::vec3 offset,
                                                      glm::vec3 size, const MaskOctreeReader::BoxVisitor& perBlock)
{
    return m_reader->ReadBoxFromBlocks(t, level, offset, size, perBlock);
}

Raster MaskOctreeRasterExtractor::GetCustomBlock(ProjectIO::Project project, int32_t t, int32_t level,
                                                 glm::vec3 offset, glm::vec3 size)
{
    OpenReader(project);
    return m_reader->GetCustomBlock(t, level, offset, size);
}

bool MaskOctreeRasterExtractor::ExportTiffFile(const std::string& folder)
{
    ProjectIO::Project project = m_project;
    const int height = project.GetPyramidHeight();
    const int channels = int(project.GetChannelCount());
    OpenReader(project);
    const glm::ivec3 dims = project.GetProjectDimensionsInUnitVoxels();
    RoomManager* room = m_core != nullptr ? m_core->GetRoom() : nullptr;
    if (room != nullptr)
        room->OpenProgressBar("Exporting Image and Mask Data");

    const std::string name = project.GetProjectName();
    const std::filesystem::path maskFolder = std::filesystem::path(folder) / "Mask";
    const std::filesystem::path imageFolder = std::filesystem::path(folder) / "Image";
    bool ok = true;
    if (dims.z > 0)
        for (const std::filesystem::path& made : {maskFolder, imageFolder})
        {
            std::error_code error;
            std::filesystem::create_directories(made, error);
            if (error || !std::filesystem::is_directory(made))
            {
                Print(LOG_ERROR, "Slice export: the folder \"%s\" cannot be made", made.string().c_str());
                ok = false;
            }
        }
    const auto fail = [&](const std::filesystem::path& file)
    {
        Print(LOG_ERROR, "Slice export: \"%s\" could not be written; the export stops", file.string().c_str());
        ok = false;
    };
    // Writes one stack, a slab of slices at a time; read fills a zeroed slab from slice z on.
    // A file's first row is the volume's row 0, as in the stacks the readers convert.
    const auto writeStack = [&](Raster::DataType type, int samples, const std::filesystem::path& into, const char* kind,
                                float progressFrom, const std::function<void(Raster&, int)>& read)
    {
        const int depth = SlabDepth(dims.z, project.GetBlockSize().z,
                                    Raster::GetPaddedDataSize(type, glm::ivec3(dims.x, dims.y, 1)));
        Raster slab;
        for (int z0 = 0; ok && z0 < dims.z; z0 += depth)
        {
            const int count = std::min(depth, dims.z - z0);
            if (slab.Valid() && slab.GetSize().z == count)
                std::memset(slab.GetData(), 0, slab.GetDataSize());
            else
                slab = Raster::ConstructEmpty(type, glm::ivec3(dims.x, dims.y, count));
            if (slab.Valid())
                read(slab, z0);
            for (int k = 0; ok && k < count; ++k)
            {
                const int z = z0 + k;
                const std::filesystem::path file = into / (name + "_" + kind + "_Z-" + std::to_string(z + 1) + ".tiff");
                if (!slab.Valid() || !WriteTiffSliceFile(slab, k, samples, file.string()))
                    fail(file);
                if (room != nullptr)
                    room->UpdateProgressBar((float(z) / float(dims.z) + progressFrom) * 0.5f);
            }
        }
    };

    writeStack(Raster::R16, 1, maskFolder, "Mask", 0.0f,
               [&](Raster& slab, int z0)
               {
                   const glm::vec3 offset(0.0f, 0.0f, float(z0));
                   ReadMaskBoxFromBlocks(project, 0, height, offset, glm::vec3(slab.GetSize()),
                                         [&](MaskBlock& block, Raster& crop, glm::vec3&, glm::vec3&, glm::vec3&)
                                         {
                                             slab.Place(crop, glm::ivec3(glm::max(block.offset - offset, glm::vec3(0.0f))));
                                             return true;
                                         });
               });
    const Raster::DataType imageType =
        ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
    writeStack(imageType, channels, imageFolder, "Image", 1.0f,
               [&](Raster& slab, int z0)
               {
                   ReadBoxInto(project, 0, height, glm::vec3(0.0f, 0.0f, float(z0)), glm::vec3(slab.GetSize()), true,
                               slab);
               });
    if (room != nullptr)
        room->CloseProgressBar();
    return ok;
}
