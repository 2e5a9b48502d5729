#pragma once
// Blending between key frames. InterpolateWorldState builds the shared scene state for a time
// between the end of one world-state key frame's hold (tP) and the start of the next (tN):
// placements move along eased translation, rotation and scale; the project spins the next key
// frame's whole turns about its pivot; cut planes, the region of interest, the surface
// opacity, the transfer function and the render settings move along; everything else keeps
// the earlier state's value. docs/key-frames.md lists every item and its rule.
//
// States come from peers and stored files, so nothing in them is trusted: a placement whose
// scale is 0 or not finite, a render-setting text that is no JSON or no number, a member
// missing in the later state or a differing number count keep the earlier state's value
// instead of carrying NaN or garbage into the scene.
//
// Thread safety: pure functions of their arguments.

#include <cstdint>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace StateSync
{
class WorldState;
}

namespace KeyFrameBlend
{

// Spherical interpolation along the shorter arc; component-wise (not renormalised) when the
// rotations are nearly equal (dot product above 0.9999999).
glm::quat Slerp(glm::quat a, glm::quat b, float t);

// A placement split into translation (fourth column), uniform scale (length of the first
// column over all four components) and rotation (the columns divided by that scale).
struct Placement
{
    glm::vec3 translation{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    float scale = 1.0f;
};
// False when the scale is 0 or not finite (the rotation cannot be taken out).
bool Split(const glm::mat4& matrix, Placement& placement);

// The eased blend of two placements at e, rebuilt as translation x rotation (x scale when
// withScale). p when either cannot be split.
glm::mat4 BlendMatrix(const glm::mat4& p, const glm::mat4& n, float e, bool withScale);

// The render-setting text (a JSON object whose member values are texts of space-separated
// numbers) of p with every member blended linearly at e towards the same member of n,
// written back compactly. Members that cannot be blended keep p's text; p itself when
// either text is no JSON object.
std::string BlendUniforms(const std::string& p, const std::string& n, float e);

} // namespace KeyFrameBlend

// Fills out with the blend of p (key frame ending its hold at tP) and n (key frame starting
// at tN) at time t, tP <= t < tN, and marks out as changed. out becomes a state of its own
// (its block is not shared with p's).
void InterpolateWorldState(StateSync::WorldState& out, int32_t tP, const StateSync::WorldState& p, int32_t tN,
                           const StateSync::WorldState& n, int32_t t);
