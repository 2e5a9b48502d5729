// The region manager's saving of painted mask blocks (see roimanager.h).

#include "foundation/roimanager/roimanager.h"

#include <string>
#include <unordered_set>

#include "configsettings/configmanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/voxelgrid.h"
#include "projectfileio/dbaccessor.h"
#include "foundation/voxels/raster.h"
#include "sbframework/sblog.h"
#include "taskmanager/serialtaskqueue.h"

ROIManager::ROIManager() : m_savePool(std::make_unique<SerialTaskQueue>())
{
}

ROIManager::~ROIManager()
{
    m_stop = true;
    // Saves already handed to the task are written, not dropped: they are the user's strokes.
    m_savePool->WaitUntilIdle();
    m_savePool.reset();
    if (m_isAttached || m_driver == nullptr)
        return;
    for (int node = m_driver->GetNextMaskBlockToSave(true); node >= 0; node = m_driver->GetNextMaskBlockToSave(true))
        SaveMaskBlock(node, false);
    std::unordered_set<int> fold = m_driver->GetBlockIDsForDownSample();
    m_driver->DownSampleMaskBlocks(fold, false);
}

void ROIManager::SetOctreeDriver(OctreeDriver* driver, bool isAttached)
{
    m_driver = driver;
    m_isAttached = isAttached;
}

void ROIManager::SaveMaskBlock(int node, bool asynchronous)
{
    if (m_driver == nullptr)
        return;
    OctreeDriver* driver = m_driver;
    // The read-back needs the GL context and the record's place the driver's index: both stay
    // on this thread; the task only writes the bytes.
    Raster raster = driver->ReadMaskBlockRaster(node);
    uint64_t offset = 0;
    if (raster.Valid())
    {
        driver->AppendMaskBlock(node);
        offset = driver->GetOctreeBlockOffsetByID(node);
    }
    auto save = [driver, node, offset, raster = std::move(raster), path = driver->GetMaskOctreePath()]()
    {
        if (OctreeDriver::WriteMaskBytes(path, offset, raster))
            Print(LOG_INFO, "Mask raster saved.");
        else
            Print(LOG_INFO, "Failed saving mask block %d", node);
        driver->SetIsSavingMaskBlock(false);
    };
    if (asynchronous && m_savePool != nullptr && !m_stop)
        m_savePool->AddTask(std::move(save));
    else
        save();
}

void ROIManager::InjectDB(const ProjectIO::DBAccessor& accessor)
{
    m_accessor = std::make_unique<ProjectIO::DBAccessor>(accessor);
}

void ROIManager::SaveRoiMask(bool markMenusDirty)
{
    if (ConfigManager::m_variables.GetBoolVariable("demoMode") || m_renderer == nullptr || m_accessor == nullptr)
        return;
    Raster raster = OctreeDriver::ReadMaskTexture(m_renderer->GetMaskGrid());
    if (!raster.Valid())
        return;
    const std::string key = m_accessor->ScopedKey("roiMask::" + std::to_string(m_roiID));
    if (markMenusDirty || m_savePool == nullptr || m_stop)
    {
        Print(LOG_INFO, "Mask raster saved from the main thread.");
        m_accessor->SetRaster(key, raster);
        if (markMenusDirty)
            SetAreMenusDirty(true, true);
        return;
    }
    Print(LOG_INFO, "Saving mask raster from a sub-thread.");
    m_savePool->AddTask([accessor = *m_accessor, key, raster = std::move(raster)]() mutable
                        { accessor.SetRaster(key, raster); });
}

void ROIManager::WaitForSaves()
{
    if (m_savePool != nullptr)
        m_savePool->WaitUntilIdle();
}
