#pragma once
// ROIManager keeps a project's regions of interest: the region box, the stored regions with
// their mask rasters and the current mask id. For now it holds the stored record of one
// region, which the project layer reads to list a project's regions, and the settings the
// octree driver's mask and analysis passes read (lock, edit mode, colocalisation channels)
// with the menus-dirty flags they raise, and the saving of painted mask blocks into the
// project's mask file (SaveMaskBlock), which runs the file write on the manager's own task queue.
//
// Thread safety: RoiMeta is a plain value; the manager runs on the engine thread (with the GL
// context current for SaveMaskBlock and the destructor). Its saving task touches only the mask
// file and the driver's saving flag (under the driver's mutex).

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include <glm/vec2.hpp>
#include <glm/common.hpp>
#include <glm/vec3.hpp>

#include "sbframework/sbserialise.h"

class BaseProject;
class DenseVoxelRenderer;
class GeometryRenderer;
class OctreeDriver;
class SerialTaskQueue;

namespace ProjectIO
{
class DBAccessor;
}

class ROIManager
{
public:
    ROIManager();
    // Waits for the saving task, then, unless attached, saves the blocks still due and folds
    // them into their parents (the driver must still exist; see SetOctreeDriver).
    ~ROIManager();
    ROIManager(const ROIManager&) = delete;
    ROIManager& operator=(const ROIManager&) = delete;

    // The driver of the project the manager belongs to; isAttached: the project is attached
    // to another, whose manager saves the masks.
    void SetOctreeDriver(OctreeDriver* driver, bool isAttached);
    // Reads the node's mask grid back, gives it a record in the mask file and writes it there,
    // in the manager's task when asynchronous, else at once; then clears the driver's saving
    // flag.
    void SaveMaskBlock(int node, bool asynchronous);
    // The project's store and volume renderer, whose dense mask SaveRoiMask stores.
    void InjectDB(const ProjectIO::DBAccessor& accessor);
    void SetVolumeRenderer(DenseVoxelRenderer* renderer) { m_renderer = renderer; }
    // The current region's id (its mask is stored under "roiMask::<id>").
    void SetRoiID(int id) { m_roiID = id; }
    int GetRoiID() const { return m_roiID; }
    // Reads the renderer's dense mask back and stores it as the current region's mask: at once
    // with markMenusDirty (then both menus-dirty flags are raised), else on the saving task.
    // Nothing in demo mode or without a store or a mask.
    void SaveRoiMask(bool markMenusDirty);
    // Blocks until the saving task has written everything handed to it.
    void WaitForSaves();

    // The record stored under "<experiment>::roiMeta::<id>", 28 bytes: the region id, then
    // the box's minimum and maximum corners in voxel units (the corners divided by the
    // project's voxel size).
    struct RoiMeta
    {
        int32_t id = 0;
        glm::vec3 min = glm::vec3(0.0f);
        glm::vec3 max = glm::vec3(0.0f);
    };

    // Locked: the analysis passes count only the voxels of the current mask.
    bool GetLocked() const { return m_locked; }
    void SetLocked(bool locked) { m_locked = locked; }
    // 0: mask edits paint only voxels visible under the current render's thresholds.
    int GetMaskEditMode() const { return m_maskEditMode; }
    void SetMaskEditMode(int mode) { m_maskEditMode = mode; }
    // The two channels the colocalisation compares.
    glm::ivec2 GetColocChannels() const { return m_colocChannels; }
    void SetColocChannels(glm::ivec2 channels) { m_colocChannels = channels; }
    void SetAreMenusDirty(bool first, bool second)
    {
        m_menusDirty[0] = first;
        m_menusDirty[1] = second;
    }
    bool GetAreMenusDirty(int i) const { return m_menusDirty[i & 1]; }
    // The current mask id (1 after construction).
    void SetMaskID(uint16_t id) { m_maskID = id; }
    uint16_t GetMaskID() const { return m_maskID; }
    // The channel whose thresholds bound a mask dilation.
    int GetMaskDilateChannel() const { return m_maskDilateChannel; }
    void SetMaskDilateChannel(int channel) { m_maskDilateChannel = channel; }
    // The region box in project coordinates (corners in any order; stored as min and max).
    // share: the box is meant for the peers too.
    void SetRoiBB(const glm::vec3& a, const glm::vec3& b, bool share)
    {
        m_roiMin = glm::min(a, b);
        m_roiMax = glm::max(a, b);
        m_roiShared = share;
        m_hasRoiBox = true;
    }
    glm::vec3 GetRoiMin() const { return m_roiMin; }
    glm::vec3 GetRoiMax() const { return m_roiMax; }
    // The box's size (the absolute difference of its corners).
    glm::vec3 GetROIDimensions() const { return m_roiMax - m_roiMin; }
    // The region box normalised to the volume's box (volumeMin..volumeMax, the project's
    // bounding box): the whole volume, (0, 0, 0) to (1, 1, 1), until a box is set. An axis
    // of zero extent normalises to 0.
    std::pair<glm::vec3, glm::vec3> GetNormalizedRoiForMarchingCubes(const glm::vec3& volumeMin,
                                                                     const glm::vec3& volumeMax) const
    {
        if (!m_hasRoiBox)
            return {glm::vec3(0.0f), glm::vec3(1.0f)};
        const glm::vec3 extent = volumeMax - volumeMin;
        const glm::vec3 scale(extent.x != 0.0f ? 1.0f / extent.x : 0.0f, extent.y != 0.0f ? 1.0f / extent.y : 0.0f,
                              extent.z != 0.0f ? 1.0f / extent.z : 0.0f);
        return {(m_roiMin - volumeMin) * scale, (m_roiMax - volumeMin) * scale};
    }

    // Per-frame update of the region box; the box is not drawn yet.
    void Update(GeometryRenderer*, BaseProject*) { ++m_updateCount; }
    int GetUpdateCount() const { return m_updateCount; }

private:
    int m_updateCount = 0;
    OctreeDriver* m_driver = nullptr;
    DenseVoxelRenderer* m_renderer = nullptr;
    std::unique_ptr<ProjectIO::DBAccessor> m_accessor;
    int m_roiID = 0;
    bool m_isAttached = false;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<SerialTaskQueue> m_savePool;
    bool m_locked = false;
    int m_maskEditMode = 0;
    glm::ivec2 m_colocChannels = glm::ivec2(0, 1);
    bool m_menusDirty[2] = {false, false};
    uint16_t m_maskID = 1;
    int m_maskDilateChannel = 0;
    glm::vec3 m_roiMin = glm::vec3(0.0f);
    glm::vec3 m_roiMax = glm::vec3(0.0f);
    bool m_roiShared = false;
    bool m_hasRoiBox = false;
};

namespace SB
{

// Reads the id and the two corners; a value too short for them is reported by the
// serialisation ("IO Error") and leaves the fields not read unchanged.
inline void Deserialise(FileHandle file, ROIManager::RoiMeta& meta)
{
    Deserialise(file, meta.id);
    Deserialise(file, meta.min);
    Deserialise(file, meta.max);
}

} // namespace SB
