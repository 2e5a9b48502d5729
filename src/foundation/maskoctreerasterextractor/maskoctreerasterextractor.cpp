// Image and mask slice export (see maskoctreerasterextractor.h).

#include "foundation/maskoctreerasterextractor/maskoctreerasterextractor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "capture/saveimage.h"
#include "core/core.h"
#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/tiffwriter.h"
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

namespace fs = std::filesystem;

// Slice n (from 1) of one stack of the project.
std::string SliceName(const std::string& project, const char* kind, int n)
{
    return project + "_" + kind + "_Z-" + std::to_string(n) + ".tiff";
}

// The plane of a slice name "<project>_<kind>_Z-<n>.tiff" of any project (which is given in
// *project), or 0 for any other name.
int SlicePlane(const std::string& file, const char* kind, std::string* project)
{
    const std::string middle = std::string("_") + kind + "_Z-";
    const std::string suffix = ".tiff";
    const size_t at = file.rfind(middle);
    if (at == std::string::npos || file.size() <= at + middle.size() + suffix.size() ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string digits = file.substr(at + middle.size(), file.size() - suffix.size() - at - middle.size());
    if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    *project = file.substr(0, at);
    return std::atoi(digits.c_str());
}

// Whether a slice the export names may be written over or removed: a plain file of one name
// that the engine wrote (IsOwnTiff). A link, a user's file or anything else never is.
bool IsOwnSlice(const fs::path& path)
{
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 && IsOwnTiff(path);
}

// "a, b, c and 4 more": the first names of a sorted list.
std::string FirstNames(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    std::string text;
    for (size_t i = 0; i < names.size() && i < 3; ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    if (names.size() > 3)
        text += " and " + std::to_string(names.size() - 3) + " more";
    return text;
}

// After a whole export into folder, the slices of an earlier one that the new stack does not
// replace: the project's planes beyond its last go where the engine wrote them, so that the
// folder holds one stack; what stays is said, as a later conversion of the folder would take
// it in.
void SettleEarlierSlices(const fs::path& folder, const std::string& project, const char* kind, int planes)
{
    std::vector<std::string> removed, kept, others;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
    {
        const std::string file = entry.path().filename().string();
        std::string owner;
        const int plane = SlicePlane(file, kind, &owner);
        if (plane == 0 || (owner == project && plane <= planes))
            continue;
        const bool own = IsOwnSlice(entry.path());
        if (owner != project)
        {
            if (own)
                others.push_back(file);
        }
        else if (own && fs::remove(entry.path(), error))
            removed.push_back(file);
        else
            kept.push_back(file);
    }
    const std::string where = folder.string();
    if (!removed.empty())
        Print(LOG_WARNING, "Slice export: removed %s from %s, the planes beyond %d of an earlier export of \"%s\"",
              FirstNames(removed).c_str(), where.c_str(), planes, project.c_str());
    if (!kept.empty())
        Print(LOG_WARNING,
              "Slice export: kept %s in %s, planes beyond %d that this engine did not write; converting the folder "
              "would take them in",
              FirstNames(kept).c_str(), where.c_str(), planes);
    if (!others.empty())
        Print(LOG_WARNING,
              "Slice export: %s also holds %zu slice(s) of another export (%s), left as they were; converting the "
              "folder would mix them",
              where.c_str(), others.size(), FirstNames(others).c_str());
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
    // The export names its files itself: it writes over none but the slices it wrote before.
    // A user's file or a link at one of the names refuses it before anything is written.
    for (const auto& [into, kind] : {std::pair(maskFolder, "Mask"), std::pair(imageFolder, "Image")})
        for (int n = 1; ok && n <= dims.z; ++n)
        {
            const std::filesystem::path file = into / SliceName(name, kind, n);
            struct stat status{};
            if ((::lstat(file.c_str(), &status) == 0 || errno != ENOENT) && !IsOwnSlice(file))
            {
                Print(LOG_ERROR,
                      "Slice export: \"%s\" is not a slice this engine wrote (a file or link of the user's); nothing "
                      "was written",
                      file.string().c_str());
                ok = false;
            }
        }
    if (ok && dims.z > 0)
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
                const std::filesystem::path file = into / SliceName(name, kind, z + 1);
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
    if (ok && dims.z > 0)
    {
        SettleEarlierSlices(maskFolder, name, "Mask", dims.z);
        SettleEarlierSlices(imageFolder, name, "Image", dims.z);
    }
    if (room != nullptr)
        room->CloseProgressBar();
    return ok;
}
