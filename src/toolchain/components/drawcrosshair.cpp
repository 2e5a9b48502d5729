/*
 * Queues two vertices per axis, centre minus and plus an offset along that axis alone, and closes
 * each pair as its own line.
 */
#include "toolchain/components/drawcrosshair.h"

#include <glm/vec3.hpp>

#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"

void DrawCrosshair(GeometryRenderer& renderer, UserGeometrySync* sync, const glm::vec3& centre, float halfLength,
                   float lineWidth, const glm::ivec4& colour)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        glm::vec3 offset(0.0f);
        offset[axis] = halfLength;
        renderer.AddVertex(centre - offset, lineWidth, colour.r, colour.g, colour.b, colour.a);
        renderer.AddVertex(centre + offset, lineWidth, colour.r, colour.g, colour.b, colour.a);
        if (sync != nullptr)
            sync->EndLines();
        renderer.EndLines();
    }
}
