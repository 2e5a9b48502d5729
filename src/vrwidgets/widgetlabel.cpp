/*
 * Measures the text first, then has the label factory render it at exactly that size, with the
 * shared text engine switched to 72 DPI only for the duration.
 */
#include "vrwidgets/widgetlabel.h"

#include <glm/vec4.hpp>

#include "core/core.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"

namespace WidgetLabel
{

SB::TexturePtr Render(Core* core, const std::string& text, const char* fontStyle, glm::ivec2& size)
{
    TextEngine& engine = TextEngine::GetInstance();
    const glm::ivec2 savedDpi = engine.GetDPI();
    engine.SetDPI(72, 72);
    const int32_t style = engine.GetFontStyle(fontStyle);
    size = engine.MeasureText(text, glm::ivec4(255), style);
    // A missing factory gives a null texture without an early return, so the DPI is still
    // restored.
    LabelTextureFactory* labels = core != nullptr ? core->GetLabelTextureFactory() : nullptr;
    SB::TexturePtr texture =
        labels != nullptr ? labels->GetLabel(text, glm::vec4(255.0f), glm::vec4(0.0f), style, size, false) : nullptr;
    engine.SetDPI(savedDpi.x, savedDpi.y);
    return texture;
}

} // namespace WidgetLabel
