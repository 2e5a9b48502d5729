#pragma once
// MenuViewIntersection is the hit of one pointer ray on the panels of a VirtualDisplay (or,
// with view 9, on the tablet): the ray parameter, where on the panel it landed and which
// pointer cast it. A plain 20-byte value.

#include <cstdint>

#include <glm/vec2.hpp>

struct MenuViewIntersection
{
    // The distance of a ray that hit nothing: minus the largest float.
    static constexpr float NO_HIT = -3.4028235e38f;

    // Ray parameter in units of the ray direction's length; > 0 is a hit in front.
    float distance = 0.0f;
    // x = angle / half angle, y = height / half height, both within [-1, 1].
    glm::vec2 normalizedPosition{0.0f, 0.0f};
    // View 0 to 3 of the display; the tablet reports 9.
    int32_t view = 0;
    // The pointer index (0 first controller, 1 second).
    int32_t id = 0;
};
