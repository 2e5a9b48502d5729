#pragma once
// LinePointerComponent draws a hand's laser: a line from just ahead of the controller's
// pointer origin (GetPointerTip) along the pointer's forward axis (the negative z of
// GetPointerTransform), both carried into the scene by the world transform, in the Core's
// geometry renderer, opaque, optionally shared with the other users of the room through the
// user-geometry sync. It has no input of its own: tools (and the menu action) call DrawLaser.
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
    // False: the component is part of every drawn tool.
    bool IsInactive() override;

    // From 0.05 ahead of the controller, length scene units long (1000 when length <= 0),
    // width wide, colour RGB 0 to 255; share: the line goes to peers too. Nothing without a
    // controller or a geometry renderer.
    void DrawLaser(const SB::VR::IControllerPtr& controller, float length, float width, const glm::ivec3& colour,
                   bool share);
};
