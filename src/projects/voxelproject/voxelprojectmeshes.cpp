// The volume project's meshes and citation panel: the mesh set shown with the volume, the
// marching-cubes requests handed to the mesh manager, and the project's citation drawn as a
// small two-sided panel below the volume.

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/voxelproject/voxelproject.h"

void VoxelProject::DrawCitationPanel(GeometryRenderer& renderer, const glm::mat4& localToRenderer)
{
    if (m_citationTexture == nullptr)
        return;
    ITransformation* transformation = GetTransformation();
    const float s = transformation->WorldLengthToLocal(1.0f);
    const glm::vec3 corner = transformation->GetBoundingBox().min;
    const int w = m_citationPanelSize.x;
    const int h = m_citationPanelSize.y;
    // 0.00015 world units per pixel; the background reaches 0.0015 beyond the text.
    constexpr float UNITS_PER_PIXEL = 0.00015f;
    constexpr float BORDER = 0.0015f;
    const float hw = UNITS_PER_PIXEL * float(w) * s;
    const float hh = UNITS_PER_PIXEL * float(h) * s;
    const float pw = (UNITS_PER_PIXEL * float(w) + BORDER) * s;
    const float ph = (UNITS_PER_PIXEL * float(h) + BORDER) * s;
    const float cx = corner.x + hw;
    const float cz = corner.z + hh;

    // Corner, the corner along the width, the corner along the height.
    auto quad = [&](float y, float halfWidth, float halfHeight)
    {
        for (const glm::vec2 offset : {glm::vec2(-halfWidth, -halfHeight), glm::vec2(halfWidth, -halfHeight),
                                       glm::vec2(-halfWidth, halfHeight)})
        {
            const glm::vec4 local(cx + offset.x, y, cz + offset.y, 1.0f);
            renderer.AddVertex(glm::vec3(localToRenderer * local), 0.0f, 255, 255, 255, 255);
        }
    };
    // The panel stands just outside the box's minimum-y face, the text on both sides of the
    // background so that it reads from either side.
    quad(corner.y - 0.009f * s, pw, ph);
    renderer.SetTexture(m_citationBackground, glm::ivec2(w + 10, h + 10), glm::ivec2(w / 2, h / 2));
    renderer.EndBillboardsAlpha();
    quad(corner.y - 0.010f * s, hw, hh);
    renderer.SetTexture(m_citationTexture, glm::ivec2(w, h), glm::ivec2(w / 2, h / 2));
    renderer.EndBillboardsAlpha();
    quad(corner.y - 0.008f * s, hw, hh);
    renderer.SetTexture(m_citationTexture, glm::ivec2(w, h), glm::ivec2(w / 2, h / 2));
    renderer.EndBillboardsAlpha();
}
