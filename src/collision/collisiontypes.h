#pragma once
// Small value types shared by the collision layer: an axis-aligned box kept as centre and
// half-sizes, and the 4 x 4 pose matrix that colliders accept for the model and the query
// volume. Matrices apply to row vectors (p' = p x M): rotation in the upper 3 x 3, translation
// in the fourth row, m[row][column].

#include <glm/vec3.hpp>

namespace Collision
{

struct Box
{
    glm::vec3 centre{0.0f};
    glm::vec3 extents{0.0f}; // half-sizes; minimum corner = centre - extents
};

// Whether, on one axis, the box (centre, extent) holds [lo, hi] in both forms the node tests
// use, computed in float: centre -/+ extent reach lo and hi, and hi - centre and centre - lo
// are at most the extent. Rounding can break one form while the other holds.
inline bool Covers(float centre, float extent, float lo, float hi)
{
    // All four compared without branching between them: which one fails is hard to predict.
    return (centre + extent >= hi) & (centre - extent <= lo) & (hi - centre <= extent) & (centre - lo <= extent);
}

// The box of the bounds [lo, hi]: centre = (hi + lo) x 0.5, extents = (hi - lo) x 0.5, each
// extent then grown by the least float steps needed to cover [lo, hi] (rounding could
// otherwise leave an extreme vertex one step outside its node's box).
Box BoxFromBounds(const glm::vec3& lo, const glm::vec3& hi);

struct Matrix4x4
{
    float m[4][4];
};

// The inverse of a rigid pose: the transposed rotation and the translation row
// -(t . r0, t . r1, t . r2), with the fourth column (0, 0, 0, 1).
Matrix4x4 InvertPose(const Matrix4x4& pose);

// p x M for a point (w = 1).
glm::vec3 TransformPoint(const glm::vec3& p, const Matrix4x4& matrix);

} // namespace Collision

namespace Collision
{

// A ray from an origin along a direction that need not be normalised.
struct Ray
{
    glm::vec3 origin{0.0f};
    glm::vec3 direction{0.0f};
};

} // namespace Collision

namespace Collision
{

struct Sphere
{
    glm::vec3 centre{0.0f};
    float radius = 0.0f;
};

} // namespace Collision
