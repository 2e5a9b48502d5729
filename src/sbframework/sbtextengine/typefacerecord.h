#pragma once
// One typeface as the text engine opens it: up to four font files, one per variant, and the
// face index FreeType is asked for inside each file. Built from "fonts/fonts.xml" by the
// Core and handed to TextEngine::Init.
//
// Thread safety: a plain value.

#include <array>
#include <string>

struct TypefaceRecord
{
    // Regular, bold, italic, bold italic: resource paths ("fonts/" and the file name); empty
    // where the typeface has no such variant.
    std::array<std::string, 4> paths;
    // The face inside each file (0 for ordinary single-face files).
    int faceIndex = 0;
};
