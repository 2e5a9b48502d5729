#pragma once
// ProjectIO::CoordinateFrame converts points and lengths between the engine's own
// coordinates of a project and the coordinates in which a user, a file or another program
// gives them. A frame is two choices and two vectors:
// - origin mode: 0 at the centre of the volume, 1 at its corner (the low corner of the first
//   voxel); other values take part in no shift;
// - units flag: 1 physical units (scaled by the voxel size), 0 voxel counts; other values
//   take part in no scaling;
// - the voxel size and the extent of the volume in voxels.
// The engine's annotation coordinates are the frame (0, 1): centred, physical. Annotation
// exports convert into a project's custom frame and imports back out of it.
//
// Arithmetic is per axis in 32-bit floats, in the order the conversions below state, so that
// results match stored files bit for bit.
//
// Thread safety: a plain value; copies are independent.

#include <cstdint>

#include <glm/vec3.hpp>

namespace ProjectIO
{

class CoordinateFrame
{
public:
    // Origin mode 0, units flag 1, voxel size (1, 1, 1), extent (0, 0, 0).
    CoordinateFrame();
    // Origin mode 0, units flag 1, the given voxel size and extent (in voxels).
    CoordinateFrame(glm::vec3 voxelSize, glm::vec3 extent);

    void SetOrigin(int originMode) { m_originMode = originMode; }
    void SetUnits(int units) { m_units = units; }

    // The point, given in the frame (originMode, units) with this frame's voxel size and
    // extent, expressed in this frame. Half the extent is applied in voxel units: before
    // scaling when voxels become physical, after dividing when physical becomes voxels, and
    // scaled by the voxel size when both sides are physical.
    glm::vec3 ToCustomFrame(glm::vec3 point, int originMode, int units) const;
    // The point, given in this frame, expressed in the frame (originMode, units): the same
    // rules with the roles of the two frames exchanged.
    glm::vec3 FromCustomFrame(glm::vec3 point, int originMode, int units) const;
    // A length given in units, expressed in this frame's units; lengths use the mean voxel
    // size and ignore the origin.
    float ToCustomFrame(float length, int units) const;
    // A length given in this frame's units, expressed in units.
    float FromCustomFrame(float length, int units) const;

private:
    int32_t m_originMode;
    int32_t m_units;
    glm::vec3 m_voxelSize;
    glm::vec3 m_extent;
};

} // namespace ProjectIO
