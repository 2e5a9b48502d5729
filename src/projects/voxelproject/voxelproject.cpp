#include "projects/voxelproject/voxelproject.h"

#include "core/core.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/volumelibrary.h"
#include "projectfileio/projectio.h"

VoxelProject::VoxelProject(bool attached) : BaseProject(attached) {}

VoxelProject::VoxelProject(Core* core, bool attached) : BaseProject(attached), m_core(core) {}

VoxelProject::~VoxelProject() = default;

void VoxelProject::Init()
{
    m_initialised = true;
    CardManager* cards = m_core != nullptr ? m_core->GetCardManager() : nullptr;
    if (cards != nullptr && cards->GetIsRestoringSharedCard().first)
        ResetPositionInRoom();
}

bool VoxelProject::OpenProjectFile(const std::string& path, bool attached, bool share)
{
    m_projectFilePath = path;
    m_openedAsAttached = attached;
    m_openedWithShare = share;
    m_projectFile = std::make_unique<ProjectIO::Project>(ProjectIO::OpenProject(path));
    const bool opened = m_projectFile->GetStatus() == ProjectIO::PS_VALID;
    m_frameCount = opened ? m_projectFile->GetFrameCount() : 0;
    m_channelCount = opened ? static_cast<int>(m_projectFile->GetChannelCount()) : 0;
    m_currentFrame = 0;

    if (VolumeLibrary* library = m_core != nullptr ? m_core->GetVolumeLibrary() : nullptr)
    {
        VolumeLibrary::LibraryEntry entry = library->GetEntryFromPath(path);
        if (!entry.name.empty())
        {
            if (opened)
            {
                entry.creationDate = m_projectFile->GetProjectCreationTime();
                entry.dataType = GetDataTypeAsString(m_projectFile->GetDataType());
                library->PutEntry(entry);
            }
            if (!entry.local)
                library->TriggerRemoteProjectOpenedCallback(entry.name);
        }
    }

    if (share)
    {
        ResetPositionInRoom();
        ShareProjectSettings();
    }
    return opened;
}

void VoxelProject::LoadFrame(int frame, bool share)
{
    (void)share; // the frame reaches the peers once the session publishes time points
    if (frame < 0 || frame >= m_frameCount || frame == m_currentFrame)
        return;
    m_currentFrame = frame;
}
