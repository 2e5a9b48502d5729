/*
 * Copies the characters outside tags in one forward pass; a '<' with no '-' or '>' after it drops
 * the rest of the text.
 */
#include "sbframework/sbtextengine/markup.h"

std::string StripMarkup(const std::string& text)
{
    std::string plain;
    plain.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
    {
        if (text[i] != '<')
        {
            plain += text[i++];
            continue;
        }
        ++i;
        while (i < text.size() && text[i] != '-' && text[i] != '>')
            ++i;
        while (i < text.size() && text[i] == '>')
            ++i;
    }
    return plain;
}
