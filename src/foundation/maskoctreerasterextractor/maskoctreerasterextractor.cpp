// Image and mask slice export (see maskoctreerasterextractor.h).

#include "foundation/maskoctreerasterextractor/maskoctreerasterextractor.h"

#include <filesystem>
#include <system_error>

#include "capture/saveimage.h"
#include "core/core.h"
#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/projectiotypes.h"
#include "sbframework/sblog.h"
#include "vrwidgets/roommanager.h"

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
    // The TIFF writer takes its rows bottom-up (as pictures read back from the GPU come): the
    // slices are mirrored first, so that a file's first row is the volume's row 0, as in the
    // stacks the readers convert.
    const auto fail = [&](const std::filesystem::path& file)
    {
        Print(LOG_ERROR, "Slice export: \"%s\" could not be written; the export stops", file.string().c_str());
        ok = false;
    };

    for (int z = 0; ok && z < dims.z; ++z)
    {
        Raster slice = Raster::ConstructEmpty(Raster::R16, glm::ivec3(dims.x, dims.y, 1));
        const glm::vec3 offset(0.0f, 0.0f, float(z));
        ReadMaskBoxFromBlocks(project, 0, height, offset, glm::vec3(dims.x, dims.y, 1),
                              [&](MaskBlock& block, Raster& crop, glm::vec3&, glm::vec3&, glm::vec3&)
                              {
                                  slice.Place(crop, glm::ivec3(glm::max(block.offset - offset, glm::vec3(0.0f))));
                                  return true;
                              });
        const std::filesystem::path file = maskFolder / (name + "_Mask_Z-" + std::to_string(z + 1) + ".tiff");
        if (!WriteTiffFile(slice.MirrorY(), 1, file.string(), false))
            fail(file);
        if (room != nullptr)
            room->UpdateProgressBar(float(z) / float(dims.z) * 0.5f);
    }
    for (int z = 0; ok && z < dims.z; ++z)
    {
        const Raster slice = ::GetCustomBlock(project, 0, height, glm::vec3(0.0f, 0.0f, float(z)),
                                              glm::vec3(dims.x, dims.y, 1), true);
        const std::filesystem::path file = imageFolder / (name + "_Image_Z-" + std::to_string(z + 1) + ".tiff");
        if (!slice.Valid() || !WriteTiffFile(slice.MirrorY(), channels, file.string(), false))
            fail(file);
        if (room != nullptr)
            room->UpdateProgressBar((float(z) / float(dims.z) + 1.0f) * 0.5f);
    }
    if (room != nullptr)
        room->CloseProgressBar();
    return ok;
}
