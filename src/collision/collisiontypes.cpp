#include "collision/collisiontypes.h"

#include <cmath>

namespace Collision
{

bool Covers(float centre, float extent, float lo, float hi)
{
    return centre + extent >= hi && centre - extent <= lo && hi - centre <= extent && centre - lo <= extent;
}

Box BoxFromBounds(const glm::vec3& lo, const glm::vec3& hi)
{
    Box box;
    box.centre = (hi + lo) * 0.5f;
    box.extents = (hi - lo) * 0.5f;
    for (int axis = 0; axis < 3; ++axis)
    {
        float& e = box.extents[axis];
        const float c = box.centre[axis];
        // Bounded: each step moves c -/+ e by at least one step of their own magnitude.
        for (int step = 0; step < 8 && std::isfinite(e) && !Covers(c, e, lo[axis], hi[axis]); ++step)
            e = std::nextafter(e, INFINITY);
    }
    return box;
}

Matrix4x4 InvertPose(const Matrix4x4& pose)
{
    Matrix4x4 inverse{};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            inverse.m[row][column] = pose.m[column][row];
    const float* t = pose.m[3];
    for (int row = 0; row < 3; ++row)
    {
        const float* r = pose.m[row];
        inverse.m[3][row] = -(t[0] * r[0] + t[1] * r[1] + t[2] * r[2]);
        inverse.m[row][3] = 0.0f;
    }
    inverse.m[3][3] = 1.0f;
    return inverse;
}

glm::vec3 TransformPoint(const glm::vec3& p, const Matrix4x4& matrix)
{
    glm::vec3 out;
    for (int column = 0; column < 3; ++column)
        out[column] = p.x * matrix.m[0][column] + p.y * matrix.m[1][column] + p.z * matrix.m[2][column] +
                      matrix.m[3][column];
    return out;
}

} // namespace Collision
