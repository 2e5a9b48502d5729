#include "foundation/meshset/surfacemesh.h"

#include <glm/common.hpp>

void SurfaceMesh::UpdateBounds()
{
    vertexCount = int32_t(vertices.size());
    triangleCount = int32_t(indices.size() / 3);
    if (vertices.empty())
    {
        boundsMin = boundsMax = glm::vec3(0.0f);
        return;
    }
    boundsMin = boundsMax = vertices.front();
    for (const glm::vec3& v : vertices)
    {
        boundsMin = glm::min(boundsMin, v);
        boundsMax = glm::max(boundsMax, v);
    }
}
