#pragma once
// The typefaces and named font styles of the text engine, as "fonts/fonts.xml" describes
// them: a "typefaces" element with one "typeface" per typeface (in the order of the text
// engine's typeface numbers), each naming up to four font files relative to "fonts/"
// ("styleNone", "styleBold", "styleItalic", "styleBoldItalic", attribute "value"); and a
// "styles" element with one "style" per named style (attribute "name"; children "height",
// "stroke" and "shadow", each with an integer "value", decimal or hexadecimal with "0x").
//
// Thread safety: plain values and a pure function.

#include <string>
#include <vector>

#include "sbframework/sbtextengine/typefacerecord.h"

struct FontStyleRecord
{
    std::string name;
    int height = 0;
    int stroke = 0;
    int shadow = 0;
};

struct FontDescription
{
    std::vector<TypefaceRecord> typefaces;
    std::vector<FontStyleRecord> styles;
};

// Reads the description from XML text. False, leaving description empty, when the document
// has no "typefaces" element. A document that breaks off gives what was read before the
// break; a missing style child or attribute counts as 0.
bool ParseFontDescription(const std::string& text, FontDescription& description);
