/*
 * Draws the marker as three world-axis lines through its project position, handing the vertices to
 * the renderer afresh on each call.
 */
#include "core/crosshair.h"

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/baseproject.h"

void Crosshair::Draw()
{
    if (!GetVisible() || m_core == nullptr || m_core->GetProject() == nullptr)
        return;
    GeometryRenderer* renderer = m_core->GetGeometryRenderer();
    if (renderer == nullptr)
        return;
    // The offsets are added after this mapping, so each line stays 0.05 world units long however
    // the project is scaled or turned.
    const glm::vec3 w = m_core->GetProject()->GetTransformation()->LocalToWorld(m_position);
    for (int axis = 0; axis < 3; ++axis)
    {
        glm::vec3 offset(0.0f);
        offset[axis] = HALF_LENGTH;
        renderer->AddVertex(w - offset, LINE_WIDTH, 100, 10, 10, 255);
        renderer->AddVertex(w + offset, LINE_WIDTH, 100, 10, 10, 255);
        renderer->EndLines();
    }
}
