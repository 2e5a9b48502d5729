/*
 * Moves points and lengths between two frames that share one voxel size and extent and differ in
 * origin mode and units flag. The point arithmetic sits in the first ToCustomFrame, and
 * FromCustomFrame reaches it with the two frames swapped. Lengths have their own pair of
 * functions, which scale by the mean of the three voxel sizes.
 */
#include "projectfileio/coordinateframe.h"

namespace ProjectIO
{

namespace
{

// The 32-bit float nearest to one third; the stored files were made with it.
constexpr float OneThird = 0.33333334f;

} // namespace

CoordinateFrame::CoordinateFrame() : CoordinateFrame(glm::vec3(1.0f), glm::vec3(0.0f)) {}

CoordinateFrame::CoordinateFrame(glm::vec3 voxelSize, glm::vec3 extent)
    : m_originMode(0), m_units(1), m_voxelSize(voxelSize), m_extent(extent)
{
}

glm::vec3 CoordinateFrame::ToCustomFrame(glm::vec3 p, int m, int u) const
{
    // M and U describe this frame, the destination; m and u describe the frame the point comes
    // from.
    const int M = m_originMode;
    const int U = m_units;
    const glm::vec3& v = m_voxelSize;
    const glm::vec3 h = m_extent * 0.5f;

    if (U == 0 && u == 1)
    {
        // Physical into voxels: divide first, then shift by half the extent.
        const glm::vec3 q = p / v;
        if (M == 0 && m == 1)
            return q - h;
        if (M == 1 && m == 0)
            return q + h;
        return q;
    }
    if (U == 1 && u == 0)
    {
        // Voxels into physical: shift first, then scale.
        glm::vec3 q = p;
        // With voxel size 2 and extent 10, corner voxel 3 becomes (3 - 5) * 2 = -4 in centred
        // physical units.
        if (M == 0 && m == 1)
            q = p - h;
        else if (M == 1 && m == 0)
            q = p + h;
        return q * v;
    }
    if (M == m)
        return p;
    // No scaling applies from here on, only the shift. h counts voxels, so a physical point needs
    // it multiplied by the voxel size.
    const glm::vec3 s = U == 1 ? v : glm::vec3(1.0f);
    if (M == 0 && m == 1)
        return p - h * s;
    if (M == 1 && m == 0)
        return p + h * s;
    return p;
}

glm::vec3 CoordinateFrame::FromCustomFrame(glm::vec3 point, int originMode, int units) const
{
    CoordinateFrame target = *this;
    target.m_originMode = originMode;
    target.m_units = units;
    return target.ToCustomFrame(point, m_originMode, m_units);
}

float CoordinateFrame::ToCustomFrame(float x, int u) const
{
    const glm::vec3& v = m_voxelSize;
    if (m_units == 1 && u == 0)
        return x * ((v.x + v.y + v.z) * OneThird);
    if (m_units == 0 && u == 1)
        return x * (3.0f / (v.y + v.x + v.z));
    return x;
}

float CoordinateFrame::FromCustomFrame(float x, int u) const
{
    const glm::vec3& v = m_voxelSize;
    if (u == 1 && m_units == 0)
        return ((v.x + v.y + v.z) * OneThird) * x;
    if (u == 0 && m_units == 1)
        return x / ((v.x + v.y + v.z) * OneThird);
    return x;
}

} // namespace ProjectIO
