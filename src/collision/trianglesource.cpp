/*
 * Reads triangles out of borrowed index and vertex arrays, handing back pointers into the vertex
 * array rather than copies, so results last only as long as that array.
 */
#include "collision/trianglesource.h"

namespace Collision
{

bool TriangleSource::IsValid() const
{
    return triangleCount != 0 && vertexCount != 0 && triangleIndices != nullptr && vertices != nullptr;
}

bool TriangleSource::SetArrays(const uint32_t* indices, const float* vertexArray)
{
    if (indices == nullptr || vertexArray == nullptr)
        return false;
    triangleIndices = indices;
    vertices = vertexArray;
    return true;
}

void TriangleSource::FetchTriangle(const float* out[3], uint32_t t, float (*)[3]) const
{
    uint32_t indices[3];
    FetchTriangleWithIndices(out, indices, t, nullptr);
}

void TriangleSource::FetchTriangleWithIndices(const float* out[3], uint32_t indices[3], uint32_t t,
                                              float (*)[3]) const
{
    // Strides count bytes, hence the byte pointers. Widening before the multiplication keeps large
    // meshes from wrapping: triangle 400,000,000 at stride 12 starts at byte 4,800,000,000, beyond
    // 32 bits.
    const auto* triangle = reinterpret_cast<const uint32_t*>(
        reinterpret_cast<const uint8_t*>(triangleIndices) + uint64_t(t) * triangleStride);
    const auto* base = reinterpret_cast<const uint8_t*>(vertices);
    for (int k = 0; k < 3; ++k)
    {
        indices[k] = triangle[k];
        out[k] = reinterpret_cast<const float*>(base + uint64_t(indices[k]) * vertexStride);
    }
}

} // namespace Collision
