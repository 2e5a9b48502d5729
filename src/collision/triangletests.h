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

// Whether the ray crosses the triangle, front or back face, under a rule that lets a closed mesh
// be crossed exactly once wherever the ray meets it, also through an edge or a vertex shared by
// several triangles: the ray is taken as moved sideways by an infinitesimal amount (along x,
// then y, then z), and each edge's side of the ray is computed from its endpoints in one fixed
// order, so every triangle around an edge gets the same answer for it. The answer is exact
// where the arithmetic is (coordinates of moderate range on a common grid). Triangles parallel
// to the ray, degenerate ones and NaN anywhere never cross. A crossing at the origin counts. On
// true distance is the crossing's (origin + distance x direction); otherwise it is not written.
bool RayCrossesTriangle(const glm::vec3& origin, const glm::vec3& direction, const float* a, const float* b,
                        const float* c, float& distance);

// Whether a triangle comes within the squared radius of the centre: a vertex at squared
// distance <= r2 touches; otherwise the closest point of the triangle must lie at < r2.
bool SphereTriangleOverlap(const glm::vec3& centre, float squaredRadius, const float* a, const float* b,
                           const float* c);

// Separating-axis test of a triangle against an axis-aligned box, all thirteen axes; touching
// counts as overlap.
bool TriangleBoxOverlap(const Box& box, const float* a, const float* b, const float* c);

} // namespace Collision
