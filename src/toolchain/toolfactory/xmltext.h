#pragma once
// Parsing of the tool framework's XML resources ("Toolchain.xml", "ControllerConstants.xml").
// A document that does not parse completely is still used as far as the parser built it, but
// never silently: a warning names the file, the parser's description and the byte offset.
//
// Thread safety: none needed; plain functions over the caller's document.

#include <string>

namespace pugi
{
class xml_document;
}

// Parses text into document (default options, automatic encoding). Returns false, after
// logging "W: <file>: <description> at offset <n>", when the parse was incomplete.
bool ParseXmlText(pugi::xml_document& document, const std::string& text, const char* fileName);
