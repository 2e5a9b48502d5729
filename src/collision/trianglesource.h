#pragma once
// TriangleSource is how every part of the collision layer reads the triangles of one static
// mesh: two arrays owned by the source's owner (three uint32 vertex indices per triangle,
// three floats x, y, z per vertex), their counts and strides. Models and colliders borrow it;
// it and its arrays must outlive every model built over it and every query on such a model.
//
// The layer logs nothing, throws nothing and reports failure by boolean results. The source
// does not check its indices: every index must be below the vertex count (SB::CollisionMesh
// validates indices before it builds a model).
//
// Thread safety: a filled source is read-only; any number of threads may fetch from it.

#include <cstdint>

namespace Collision
{

struct TriangleSource
{
    int32_t triangleCount = 0;
    int32_t vertexCount = 0;
    uint32_t triangleStride = 12; // bytes from one triangle's indices to the next
    uint32_t vertexStride = 12;   // bytes from one vertex to the next
    const uint32_t* triangleIndices = nullptr;
    const float* vertices = nullptr;

    // True when both counts are non-zero and both arrays are set.
    bool IsValid() const;

    // Stores both arrays; false, storing nothing, when either is null.
    bool SetArrays(const uint32_t* indices, const float* vertexArray);

    // Points out[0..2] at the vertices A, B, C of triangle t, in stored order. The scratch
    // area is for sources that convert their vertices; this source returns pointers into its
    // own vertex array and leaves it untouched.
    // REQUIRES: 0 <= t < triangleCount.
    void FetchTriangle(const float* out[3], uint32_t t, float scratch[3][3]) const;

    // As FetchTriangle, and also returns the three vertex indices.
    void FetchTriangleWithIndices(const float* out[3], uint32_t indices[3], uint32_t t,
                                  float scratch[3][3]) const;
};

} // namespace Collision
