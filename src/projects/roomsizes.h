#pragma once
// Sizes in the room for what a project's geometry renderer draws. That renderer works in the
// volume's own units and scales every vertex size by the placement, like the positions; an
// annotation meant to keep its size in the room (a 2 mm wire, a 5 mm marker, a label of 1.2 mm
// per pixel of its text) goes in multiplied by RoomSizeFactor, or a volume of many units would
// show it as a speck. A billboard's size is its height, so a label given as a size per pixel of
// its texture goes in times the texture's pixel height (LabelBillboardSize).
//
// Header only: the managers below the projects' library call it. Thread safety: as the
// placement's (the engine thread).

#include <cmath>

#include <glm/vec2.hpp>

#include "projects/itransformation.h"

// The factor from a length in the room to the renderer's size under this placement: 1 / the
// placement's scale; 1 without a placement or with a zero or broken scale.
inline float RoomSizeFactor(const ITransformation* placement)
{
    const float scale = placement != nullptr ? placement->GetScale() : 1.0f;
    return scale > 0.0f && std::isfinite(scale) ? 1.0f / scale : 1.0f;
}

// The renderer's size of a label billboard whose texture is `pixels` large and that shows
// `roomPerPixel` of the room per pixel of its text.
inline float LabelBillboardSize(const ITransformation* placement, float roomPerPixel, glm::ivec2 pixels)
{
    return roomPerPixel * float(pixels.y) * RoomSizeFactor(placement);
}
