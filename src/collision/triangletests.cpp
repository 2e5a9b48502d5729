#include "collision/triangletests.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "collision/collisiontypes.h"

namespace Collision
{

namespace
{

glm::vec3 Load(const float* p)
{
    return {p[0], p[1], p[2]};
}

bool Negative(float value)
{
    return std::signbit(value);
}

// A barycentric coordinate below zero, or NaN. Unlike a distance, a zero of either sign lies
// on the triangle: a ray through a shared edge or vertex of a back face gets -0 there (0 times
// a negative reciprocal) and must still hit.
bool Outside(float value)
{
    return !(value >= 0.0f);
}

} // namespace

// Every comparison is written so that a NaN (from a NaN vertex, origin or direction)
// rejects: such a ray or triangle never hits.
bool RayTriangle(const glm::vec3& origin, const glm::vec3& direction, const float* a, const float* b,
                 const float* c, bool culling, RayHit& hit)
{
    const glm::vec3 A = Load(a);
    const glm::vec3 e1 = Load(b) - A;
    const glm::vec3 e2 = Load(c) - A;
    const glm::vec3 p = glm::cross(direction, e2);
    const float det = glm::dot(e1, p);
    const float epsilon = 0.000001f * std::min(glm::dot(e1, e1), glm::dot(e2, e2));
    const glm::vec3 t = origin - A;
    const glm::vec3 q = glm::cross(t, e1);
    if (culling)
    {
        if (!(det > epsilon))
            return false;
        hit.u = glm::dot(t, p);
        if (Outside(hit.u) || !(hit.u <= det))
            return false;
        hit.v = glm::dot(direction, q);
        if (Outside(hit.v) || !(hit.u + hit.v <= det))
            return false;
        hit.distance = glm::dot(e2, q);
        if (Negative(hit.distance) || std::isnan(hit.distance))
            return false;
        const float inverse = 1.0f / det;
        hit.distance *= inverse;
        hit.u *= inverse;
        hit.v *= inverse;
        return true;
    }
    if (!(std::fabs(det) > epsilon))
        return false;
    const float inverse = 1.0f / det;
    hit.u = glm::dot(t, p) * inverse;
    if (Outside(hit.u) || !(hit.u <= 1.0f))
        return false;
    hit.v = glm::dot(direction, q) * inverse;
    if (Outside(hit.v) || !(hit.u + hit.v <= 1.0f))
        return false;
    hit.distance = glm::dot(e2, q) * inverse;
    return !Negative(hit.distance) && !std::isnan(hit.distance);
}

namespace
{

bool Precedes(const float* p, const float* q)
{
    if (p[0] != q[0])
        return p[0] < q[0];
    if (p[1] != q[1])
        return p[1] < q[1];
    return p[2] < q[2];
}

glm::dvec3 LoadDouble(const float* p)
{
    return {p[0], p[1], p[2]};
}

// +1 or -1 for the side of the ray the edge p -> q passes on: the sign of
// direction . ((p - origin) x (q - origin)). Where that is zero (the ray meets the edge's
// line) the origin is moved by (e, e^2, e^3), which adds e ((p - q) x direction) . (1, e, e^2):
// the first non-zero component decides. 0 only for an edge parallel to the ray. The endpoints
// are taken in one order whichever way round the caller passes them, so the two triangles on
// an edge compute the very same number.
int EdgeSide(const glm::dvec3& origin, const glm::dvec3& direction, const float* p, const float* q)
{
    int sign = 1;
    if (Precedes(q, p))
    {
        std::swap(p, q);
        sign = -1;
    }
    const glm::dvec3 P = LoadDouble(p);
    const glm::dvec3 Q = LoadDouble(q);
    const double side = glm::dot(direction, glm::cross(P - origin, Q - origin));
    if (side != 0.0)
        return side > 0.0 ? sign : -sign;
    const glm::dvec3 shift = glm::cross(P - Q, direction);
    for (int axis = 0; axis < 3; ++axis)
        if (shift[axis] != 0.0)
            return shift[axis] > 0.0 ? sign : -sign;
    return 0;
}

} // namespace

bool RayCrossesTriangle(const glm::vec3& origin, const glm::vec3& direction, const float* a, const float* b,
                        const float* c, float& distance)
{
    for (int i = 0; i < 3; ++i)
        if (std::isnan(origin[i]) || std::isnan(direction[i]) || std::isnan(a[i]) || std::isnan(b[i]) ||
            std::isnan(c[i]))
            return false;
    const glm::dvec3 o(origin);
    const glm::dvec3 d(direction);
    const int side = EdgeSide(o, d, a, b);
    if (side == 0 || EdgeSide(o, d, b, c) != side || EdgeSide(o, d, c, a) != side)
        return false;
    const glm::dvec3 A = LoadDouble(a);
    const glm::dvec3 normal = glm::cross(LoadDouble(b) - A, LoadDouble(c) - A);
    const double along = glm::dot(normal, d);
    if (along == 0.0)
        return false;
    const double t = glm::dot(normal, A - o) / along;
    if (!(t >= 0.0) || !std::isfinite(t))
        return false;
    distance = float(t);
    return true;
}

namespace
{

// Squared distance from a point to a triangle by the seven-region closest-point method: the
// unconstrained minimum (s, t) of the plane distance is clamped to the edges and corners.
float SquaredDistanceToTriangle(const glm::vec3& point, const glm::vec3& a, const glm::vec3& e0,
                                const glm::vec3& e1)
{
    const glm::vec3 k = a - point;
    const float a00 = glm::dot(e0, e0);
    const float a01 = glm::dot(e0, e1);
    const float a11 = glm::dot(e1, e1);
    const float b0 = glm::dot(k, e0);
    const float b1 = glm::dot(k, e1);
    const float c = glm::dot(k, k);
    const float det = std::fabs(a00 * a11 - a01 * a01);
    float s = a01 * b1 - a11 * b0;
    float t = a01 * b0 - a00 * b1;

    auto general = [&](float ss, float tt) {
        return ss * (a00 * ss + a01 * tt + 2.0f * b0) + tt * (a01 * ss + a11 * tt + 2.0f * b1) + c;
    };
    // Closest point on the edge s = 0 (t in [0, 1]) and on t = 0 (s in [0, 1]).
    auto edgeT = [&]() {
        if (b1 >= 0.0f)
            return c;
        if (-b1 >= a11)
            return a11 + 2.0f * b1 + c;
        return b1 * (-b1 / a11) + c;
    };
    auto edgeS = [&]() {
        if (b0 >= 0.0f)
            return c;
        if (-b0 >= a00)
            return a00 + 2.0f * b0 + c;
        return b0 * (-b0 / a00) + c;
    };
    // Closest point on the edge s + t = 1.
    auto edgeST = [&](float numer) {
        const float denom = a00 - 2.0f * a01 + a11;
        if (numer >= denom)
            return a00 + 2.0f * b0 + c; // s = 1, t = 0
        const float ss = numer / denom;
        return general(ss, 1.0f - ss);
    };

    if (s + t <= det)
    {
        if (s < 0.0f)
        {
            if (t < 0.0f)
                return b0 < 0.0f ? edgeS() : edgeT(); // region 4
            return edgeT();                           // region 3
        }
        if (t < 0.0f)
            return edgeS(); // region 5
        if (det == 0.0f)
            return FLT_MAX; // region 0 of a degenerate triangle
        const float inverse = 1.0f / det;
        return general(s * inverse, t * inverse); // region 0
    }
    if (s < 0.0f)
    {
        // region 2
        const float tmp0 = a01 + b0;
        const float tmp1 = a11 + b1;
        if (tmp1 > tmp0)
            return edgeST(tmp1 - tmp0);
        if (tmp1 <= 0.0f)
            return a11 + 2.0f * b1 + c; // s = 0, t = 1
        return b1 >= 0.0f ? c : b1 * (-b1 / a11) + c;
    }
    if (t < 0.0f)
    {
        // region 6
        const float tmp0 = a01 + b1;
        const float tmp1 = a00 + b0;
        if (tmp1 > tmp0)
        {
            const float numer = tmp1 - tmp0;
            const float denom = a00 - 2.0f * a01 + a11;
            if (numer >= denom)
                return a11 + 2.0f * b1 + c; // t = 1, s = 0
            const float tt = numer / denom;
            return general(1.0f - tt, tt);
        }
        if (tmp1 <= 0.0f)
            return a00 + 2.0f * b0 + c; // s = 1, t = 0
        return b0 >= 0.0f ? c : b0 * (-b0 / a00) + c;
    }
    // region 1
    const float numer = a11 + b1 - a01 - b0;
    if (numer <= 0.0f)
        return a11 + 2.0f * b1 + c; // s = 0, t = 1
    return edgeST(numer);
}

} // namespace

bool SphereTriangleOverlap(const glm::vec3& centre, float squaredRadius, const float* a, const float* b,
                           const float* c)
{
    const glm::vec3 A = Load(a), B = Load(b), C = Load(c);
    auto squared = [&](const glm::vec3& p) {
        const glm::vec3 d = p - centre;
        return glm::dot(d, d);
    };
    if (squared(C) <= squaredRadius || squared(B) <= squaredRadius || squared(A) <= squaredRadius)
        return true;
    return std::fabs(SquaredDistanceToTriangle(centre, A, B - A, C - A)) < squaredRadius;
}

bool TriangleBoxOverlap(const Box& box, const float* a, const float* b, const float* c)
{
    const glm::vec3& h = box.extents;
    const glm::vec3 v[3] = {Load(a) - box.centre, Load(b) - box.centre, Load(c) - box.centre};

    for (int axis = 0; axis < 3; ++axis)
    {
        const float lo = std::min({v[0][axis], v[1][axis], v[2][axis]});
        const float hi = std::max({v[0][axis], v[1][axis], v[2][axis]});
        if (lo > h[axis] || hi < -h[axis])
            return false;
    }

    const glm::vec3 normal = glm::cross(v[1] - v[0], v[2] - v[1]);
    const float d = -glm::dot(normal, v[0]);
    glm::vec3 vmin, vmax;
    for (int axis = 0; axis < 3; ++axis)
    {
        vmin[axis] = normal[axis] > 0.0f ? -h[axis] : h[axis];
        vmax[axis] = -vmin[axis];
    }
    if (glm::dot(normal, vmin) + d > 0.0f)
        return false;
    if (!(glm::dot(normal, vmax) + d >= 0.0f))
        return false;

    const glm::vec3 edges[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
    for (const glm::vec3& e : edges)
    {
        // e x X = (0, e.z, -e.y); e x Y = (-e.z, 0, e.x); e x Z = (e.y, -e.x, 0).
        const glm::vec3 axes[3] = {{0.0f, e.z, -e.y}, {-e.z, 0.0f, e.x}, {e.y, -e.x, 0.0f}};
        for (const glm::vec3& axis : axes)
        {
            const float p0 = glm::dot(axis, v[0]);
            const float p1 = glm::dot(axis, v[1]);
            const float p2 = glm::dot(axis, v[2]);
            const float rad = std::fabs(axis.x) * h.x + std::fabs(axis.y) * h.y + std::fabs(axis.z) * h.z;
            if (std::min({p0, p1, p2}) > rad || std::max({p0, p1, p2}) < -rad)
                return false;
        }
    }
    return true;
}

} // namespace Collision
