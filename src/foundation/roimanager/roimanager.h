#pragma once
// ROIManager keeps a project's regions of interest: the region box, the stored regions with
// their mask rasters and the current mask id. For now it holds the stored record of one
// region, which the project layer reads to list a project's regions; the manager's own
// operations join it here.
//
// Thread safety: RoiMeta is a plain value.

#include <cstdint>

#include <glm/vec3.hpp>

#include "sbframework/sbserialise.h"

class ROIManager
{
public:
    // The record stored under "<experiment>::roiMeta::<id>", 28 bytes: the region id, then
    // the box's minimum and maximum corners in voxel units (the corners divided by the
    // project's voxel size).
    struct RoiMeta
    {
        int32_t id = 0;
        glm::vec3 min = glm::vec3(0.0f);
        glm::vec3 max = glm::vec3(0.0f);
    };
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
