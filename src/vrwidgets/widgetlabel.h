#pragma once
// The text labels of the room's buttons (flip-menu items, prompt options): white text on a
// transparent ground in a named font style, measured and rendered at 72 x 72 DPI (points equal
// pixels) through the Core's label texture factory; the text engine's DPI is restored after.
//
// Thread safety: none; engine thread with the OpenGL context current.

#include <memory>
#include <string>

#include <glm/vec2.hpp>

class Core;

namespace SB
{
class Texture;
using TexturePtr = std::shared_ptr<Texture>;
} // namespace SB

namespace WidgetLabel
{

// The label texture of text in the style; size receives its pixel size. Null without a core
// or label factory (size is still measured).
SB::TexturePtr Render(Core* core, const std::string& text, const char* fontStyle, glm::ivec2& size);

} // namespace WidgetLabel
