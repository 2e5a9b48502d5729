#pragma once
// Renders a GUI panel into its own frame buffer (the head-up display, the tablet): lays the
// tree out for the target's pixel size and text DPI, then draws it with the text engine set
// to the target, and gives the previous frame-buffer binding back.
//
// Thread safety: none; the engine thread with the OpenGL context current.

#include <functional>

#include <glm/vec2.hpp>

namespace SB
{

class FBO;
class GUIElement;
struct GUILayoutContext;

// The layout frame of a width x height pixel target at the DPI: half height 1, the target's
// aspect, 72 / DPI points per pixel.
GUILayoutContext PanelLayoutContext(int width, int height, const glm::ivec2& dpi);
// Clears target, draws panel over it and, when given, afterwards runs drawMore while the target
// is still bound; flushes the text. Nothing for a target of no size.
void DrawPanelInto(FBO& target, GUIElement& panel, const glm::ivec2& dpi, const std::function<void()>& drawMore = {});

} // namespace SB
