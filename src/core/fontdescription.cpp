#include "core/fontdescription.h"

#include <cstdlib>
#include <cstring>

#include <pugixml.hpp>

namespace
{

// Decimal, or hexadecimal after "0x"; 0 for a missing or empty value. Leading zeros of a
// decimal value do not make it octal.
int ReadIntegerValue(const pugi::xml_node& node)
{
    const char* text = node.attribute("value").value();
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return int(std::strtol(text + 2, nullptr, 16));
    return int(std::strtol(text, nullptr, 10));
}

} // namespace

bool ParseFontDescription(const std::string& text, FontDescription& description)
{
    description = FontDescription();
    pugi::xml_document document;
    // The status is not examined: a broken document still yields what came before the break.
    document.load_buffer(text.data(), text.size());

    const pugi::xml_node typefaces = document.child("typefaces");
    if (!typefaces)
        return false;

    static const char* const styleNames[4] = {"styleNone", "styleBold", "styleItalic", "styleBoldItalic"};
    for (const pugi::xml_node& typeface : typefaces.children("typeface"))
    {
        TypefaceRecord record;
        for (int slot = 0; slot < 4; ++slot)
        {
            const pugi::xml_node style = typeface.child(styleNames[slot]);
            if (style)
                record.paths[size_t(slot)] = std::string("fonts/") + style.attribute("value").value();
        }
        description.typefaces.push_back(std::move(record));
    }

    for (const pugi::xml_node& style : document.child("styles").children("style"))
    {
        FontStyleRecord record;
        record.name = style.attribute("name").value();
        record.height = ReadIntegerValue(style.child("height"));
        record.stroke = ReadIntegerValue(style.child("stroke"));
        record.shadow = ReadIntegerValue(style.child("shadow"));
        description.styles.push_back(std::move(record));
    }
    return true;
}
