#include "collision/collisiontypes.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Collision
{

namespace
{

// The next float above a finite value, as std::nextafter(value, INFINITY) gives it, from the
// bits: one unit away from zero above it, toward zero below it; from either zero the least
// positive subnormal.
float NextUp(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    if ((bits & 0x7fffffffu) == 0)
        bits = 1;
    else if ((bits & 0x80000000u) == 0)
        ++bits;
    else
        --bits;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// One axis of BoxFromBounds: the centre and the extent grown until it covers [lo, hi].
// Works in locals and stores once: stepping through the references would reload the centre
// after every store to the extent.
inline void FitAxis(float lo, float hi, float& centre, float& extent)
{
    const float c = (hi + lo) * 0.5f;
    float e = (hi - lo) * 0.5f;
    // Bounded: each step moves c -/+ e by at least one step of their own magnitude.
    for (int step = 0; step < 8 && std::isfinite(e) && !Covers(c, e, lo, hi); ++step)
        e = NextUp(e);
    centre = c;
    extent = e;
}

} // namespace

Box BoxFromBounds(const glm::vec3& lo, const glm::vec3& hi)
{
    // Axis by axis by name: a glm vector indexed by a variable axis branches on it.
    Box box;
    FitAxis(lo.x, hi.x, box.centre.x, box.extents.x);
    FitAxis(lo.y, hi.y, box.centre.y, box.extents.y);
    FitAxis(lo.z, hi.z, box.centre.z, box.extents.z);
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
