#pragma once
// DrawCrosshair marks a point with three short lines along the scene axes, shared with the
// other users of the room: each line is closed in the user-geometry sync (when given) and
// then in the renderer (the sync reads the renderer's pending vertices, so it closes first).
// Used by the annotation and alignment tools to show the point under the pointer.
//
// Thread safety: the engine thread (the renderer's).

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

class GeometryRenderer;
class UserGeometrySync;

// Lines of halfLength either side of centre along x, y and z, width lineWidth, colour RGBA 0
// to 255. sync may be null (the lines stay local).
void DrawCrosshair(GeometryRenderer& renderer, UserGeometrySync* sync, const glm::vec3& centre, float halfLength,
                   float lineWidth, const glm::ivec4& colour);
// Opaque colour (alpha 255).
inline void DrawCrosshair(GeometryRenderer& renderer, UserGeometrySync* sync, const glm::vec3& centre,
                          float halfLength, float lineWidth, const glm::ivec3& colour)
{
    DrawCrosshair(renderer, sync, centre, halfLength, lineWidth, glm::ivec4(colour, 255));
}
