#pragma once
// The marker both key-frame tracks draw for a key frame: a thin frustum (the main project's
// stored view frustum, its far face pulled to 0.15 % of the depth) at a pose, in a colour with
// alpha 75, with an optional number label beside the near face.
//
// Thread safety: engine thread (queues geometry on the engine's renderer).

#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class Core;

// Queues the marker on the engine's geometry renderer; nothing without a main project or a
// renderer.
void DrawKeyFrameMarker(Core* core, const glm::mat4& pose, const glm::ivec3& colour, const std::string& label);
