#pragma once
// The triangle tests of the colliders, exposed so that a caller (and a test) can run exactly
// the test a walk runs on a triangle it reaches. Vertices are three floats each (x, y, z).
// Pure functions; any thread.

#include <cstdint>

#include <glm/vec3.hpp>

namespace Collision
{

struct Box;

// A ray hit: the hit point is origin + distance x direction, and also
// (1 - u - v) A + u B + v C.
struct RayHit
{
    uint32_t triangle = 0;
    float distance = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
};

// Moeller-Trumbore with an epsilon relative to the triangle's size. With culling only
// triangles running counter-clockwise as seen from the origin are hit. u, v and the distance
// are written into hit as they are computed, also when the test ends in a rejection; a value
// with its sign bit set (-0.0 included) is rejected, the bounds are inclusive. Degenerate
// triangles, a zero direction and NaN anywhere never hit. hit.triangle is not touched.
bool RayTriangle(const glm::vec3& origin, const glm::vec3& direction, const float* a, const float* b,
                 const float* c, bool culling, RayHit& hit);

// Whether a triangle comes within the squared radius of the centre: a vertex at squared
// distance <= r2 touches; otherwise the closest point of the triangle must lie at < r2.
bool SphereTriangleOverlap(const glm::vec3& centre, float squaredRadius, const float* a, const float* b,
                           const float* c);

// Separating-axis test of a triangle against an axis-aligned box, all thirteen axes; touching
// counts as overlap.
bool TriangleBoxOverlap(const Box& box, const float* a, const float* b, const float* c);

} // namespace Collision
