/*
 * Feeds a text buffer to pugixml, turning a failed parse into a logged warning and a false return
 * that callers may ignore.
 */
#include "toolchain/toolfactory/xmltext.h"

#include <pugixml.hpp>

#include "sbframework/sblog.h"

bool ParseXmlText(pugi::xml_document& document, const std::string& text, const char* fileName)
{
    const pugi::xml_parse_result result = document.load_buffer(text.data(), text.size());
    if (result)
        return true;
    Print(LOG_WARNING, "%s: %s at offset %lld", fileName, result.description(), static_cast<long long>(result.offset));
    return false;
}
