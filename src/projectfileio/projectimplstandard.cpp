#include "projectfileio/projectimplstandard.h"

#include <glm/mat4x4.hpp>

#include "foundation/voxels/raster.h"
#include "misc/systeminfo.h"
#include "projectfileio/metadataarchive.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"

namespace ProjectIO
{

ProjectImplStandard::ProjectImplStandard()
    : m_reserver(nullptr, nullptr), m_maxCacheSize(GetMemoryStatus().totalPhysical * 80 / 100)
{
}

ProjectImplStandard::~ProjectImplStandard()
{
    if (m_dbAccessor.IsOpen())
    {
        m_dbAccessor.Close();
        m_file = SB::FileHandle();
        MetadataArchive::Pack(m_dbAccessor.GetPath(), m_metadataArchivePath);
    }
}

std::shared_ptr<ProjectImplStandard> ProjectImplStandard::Create()
{
    auto implementation = std::make_shared<ProjectImplStandard>();
    implementation->SetPointer(implementation);
    implementation->InitMemoryReservation();
    return implementation;
}

void ProjectImplStandard::Open(const std::filesystem::path& folder, const std::string& projectName)
{
    const std::filesystem::path absolute = SB::FileSystem::GetAbsolutePath(folder, SB::Location::WorkingDir);
    m_projectName = projectName;
    m_projectFolder = absolute;
    if (m_isMaskMode)
    {
        m_pathToLvgFile = absolute / projectName;
        return;
    }
    m_pathToLvgFile = absolute / (projectName + ".lvg");
    m_metadataArchivePath = absolute / (projectName + ".lvm");
    m_dbAccessor.SetPath(SB::FileSystem::GetAbsolutePath("." + projectName + "_meta", SB::Location::LocalAppData));
}

void ProjectImplStandard::InitMemoryReservation()
{
    const std::weak_ptr<ProjectImplInterface> self = m_self;
    m_reserver = MemoryReserver(
        [self]
        {
            if (const auto implementation = self.lock())
                implementation->UpdateCacheSize();
        },
        [self]
        {
            if (const auto implementation = self.lock())
                implementation->FreeBlock();
        });
    m_reserver.SetLimit(GetMemoryStatus().availablePhysical * 2 / 3);
}

void ProjectImplStandard::Init(DataType dataType, Channels channels, glm::ivec3 blockSize, int frameCount,
                               int pyramidHeight)
{
    m_mainHeader.blockSize = blockSize;
    m_mainHeader.frameCount = frameCount;
    m_mainHeader.pyramidHeight = pyramidHeight;
    m_mainHeader.channels = channels;
    m_mainHeader.dataType = dataType;
    m_status = PS_CONVERTING;
}

bool ProjectImplStandard::AddBlock(Raster raster, int t, int p, MemoryReservation reservation, bool cache)
{
    return false;
}

Raster ProjectImplStandard::GetBlock(int t, int p, bool load, std::function<bool()> stillWanted)
{
    return Raster();
}

Raster ProjectImplStandard::GetBlockSynchronous(int t, int p, MemoryReservation reservation, bool cache)
{
    return Raster();
}

void ProjectImplStandard::FinalizeConversion()
{
    LVASSERT(m_status == PS_CONVERTING, "Project is not in conversion state, but 'FinalizeConversion' was called.");
    if (m_status == PS_CONVERTING)
        m_status = PS_CONVERSION_DONE;
}

void ProjectImplStandard::UpdateCacheSize()
{
    m_reserver.SetLimit(GetCacheSize());
}

uint64_t ProjectImplStandard::GetCacheSize()
{
    uint64_t size = (GetMemoryStatus().availablePhysical + m_reserver.GetUsed()) * 80 / 100;
    if (size > m_maxCacheSize)
        size = m_maxCacheSize;
    if (size < m_minCacheSize)
        size = m_minCacheSize;
    return size;
}

glm::mat4 ProjectImplStandard::GetSWCTransform()
{
    return glm::mat4(1.0f);
}

glm::vec3 ProjectImplStandard::GetVoxelSize()
{
    if (!m_dbAccessor.IsOpen())
        return glm::vec3(1.0f);
    return m_dbAccessor.GetValue("voxelSize", glm::vec3(1.0f));
}

} // namespace ProjectIO
