#pragma once
// SB::VR::EyeView is how one eye of the current display device looks into the scene, as
// BeginEye fills it: the size of the eye's render target, the eye's orientation and
// position in scene axes, and the four half-angle tangents of its (possibly asymmetric)
// field of view, each positive towards its own side.
//
// Thread safety: a plain value.

#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace SB::VR
{

struct EyeView
{
    int32_t width = 0;
    int32_t height = 0;
    glm::mat4 eyeMatrix{1.0f}; // orientation only; the translation column is (0, 0, 0, 1)
    glm::vec3 eyePosition{0.0f};
    float tanLeft = 1.0f;
    float tanRight = 1.0f;
    float tanUp = 1.0f;
    float tanDown = 1.0f;
};

} // namespace SB::VR
