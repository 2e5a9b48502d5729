#pragma once
// LinePointerComponent draws a hand's laser: a line from just ahead of the controller along
// its forward axis (the controller's negative z), in the Core's geometry renderer, optionally
// shared with the other users of the room through the user-geometry sync.
//
// This is the least form: the laser drawing the tools call. Hit tests against panels and
// objects are filled in with the pointer itself.
//
// Thread safety: none; engine thread only.

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "toolchain/toolcomponent.h"

class LinePointerComponent : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
    ~LinePointerComponent() override;

    // From 0.05 ahead of the controller, length scene units long (1000 when length <= 0),
    // width wide, colour RGB 0 to 255; share: the line goes to peers too. Nothing without a
    // controller or a geometry renderer.
    void DrawLaser(const SB::VR::IControllerPtr& controller, float length, float width, const glm::ivec3& colour,
                   bool share);
};
