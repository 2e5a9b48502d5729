/*
 * Turns a define list and a GLSL source into the text given to the driver, and numbers that text
 * for error reports. PrepareShaderSource splits the source after its version line, puts the
 * defines and a "#line" directive between the two parts, and records the number at which
 * ShaderListing must start. The directive and that number are computed together, so that driver
 * messages and listing both use the line numbers of the original file.
 */
#include "sbframework/sbshader/shadersource.h"

#include <cstdio>

namespace SB
{

namespace
{

// Line breaks are left out on purpose: SkipBlanks must not run past the end of the version line.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsWordChar(char c)
{
    return IsLetter(c) || IsDigit(c) || c == '_';
}

void SkipBlanks(const std::string& text, size_t& at)
{
    while (at < text.size() && IsBlank(text[at]))
        ++at;
}

// A default-made value means "no version line": with end 0 the version part is empty and the whole
// source counts as body.
struct VersionLine
{
    size_t end = 0; // length of the version part; 0 without a version line
    int number = 0;
    std::string profile;
};

// Finds the "#version" line after any blank lines and comments at the top.
VersionLine FindVersionLine(const std::string& source)
{
    VersionLine none;
    size_t at = 0;
    while (at < source.size())
    {
        const char c = source[at];
        if (IsBlank(c) || c == '\n' || c == '\r')
        {
            ++at;
        }
        else if (source.compare(at, 2, "//") == 0)
        {
            const size_t lineEnd = source.find('\n', at);
            if (lineEnd == std::string::npos)
                return none;
            at = lineEnd + 1;
        }
        else if (source.compare(at, 2, "/*") == 0)
        {
            const size_t commentEnd = source.find("*/", at + 2);
            if (commentEnd == std::string::npos)
                return none;
            at = commentEnd + 2;
        }
        else
        {
            break;
        }
    }
    // GLSL allows only blanks and comments before the version directive, so any other text here
    // means there is none.
    if (at >= source.size() || source[at] != '#')
        return none;
    ++at;
    SkipBlanks(source, at);
    if (source.compare(at, 7, "version") != 0)
        return none;
    at += 7;
    // A blank must follow the word, so "#version330" is not accepted.
    if (at >= source.size() || !IsBlank(source[at]))
        return none;
    SkipBlanks(source, at);
    if (at >= source.size() || !IsDigit(source[at]))
        return none;
    VersionLine line;
    // "#version 300 es" gives number 300 and profile "es"; "#version 330" gives 330 and an empty
    // profile.
    while (at < source.size() && IsDigit(source[at]))
        line.number = line.number * 10 + (source[at++] - '0');
    SkipBlanks(source, at);
    const size_t profileStart = at;
    while (at < source.size() && IsWordChar(source[at]))
        ++at;
    line.profile = source.substr(profileStart, at - profileStart);
    // The version part runs to the end of its line, so that a comment after the profile
    // stays on the version line and the define block starts on a line of its own.
    const size_t lineEnd = source.find('\n', at);
    line.end = lineEnd == std::string::npos ? source.size() : lineEnd + 1;
    return line;
}

// Whether "#line N" numbers the next line N (GLSL 3.30 and later, GLSL ES 3.00 and later)
// rather than N + 1 (earlier versions, and sources without a version line, which are 1.10).
bool LineDirectiveNamesNextLine(const VersionLine& version)
{
    if (version.profile == "es")
        return version.number >= 300;
    return version.number >= 330;
}

} // namespace

// Reads items of the form NAME or NAME=VALUE separated by semicolons: "A;B=2" gives A with an
// empty value and B with "2". Values consist of letters, digits and underscores.
std::vector<ShaderDefine> ParseShaderDefines(const std::string& defines)
{
    std::vector<ShaderDefine> result;
    size_t at = 0;
    SkipBlanks(defines, at);
    if (at >= defines.size())
        return result;
    while (true)
    {
        SkipBlanks(defines, at);
        if (at >= defines.size() && !result.empty())
            break; // a trailing ";"
        // An item without a proper name, as in "A;;B", discards the whole list, including items
        // already read.
        if (at >= defines.size() || !(IsLetter(defines[at]) || defines[at] == '_'))
            return {};
        ShaderDefine define;
        const size_t nameStart = at;
        while (at < defines.size() && IsWordChar(defines[at]))
            ++at;
        define.name = defines.substr(nameStart, at - nameStart);
        SkipBlanks(defines, at);
        if (at < defines.size() && defines[at] == '=')
        {
            ++at;
            SkipBlanks(defines, at);
            const size_t valueStart = at;
            while (at < defines.size() && IsWordChar(defines[at]))
                ++at;
            define.value = defines.substr(valueStart, at - valueStart);
            SkipBlanks(defines, at);
        }
        result.push_back(std::move(define));
        // Anything but a semicolon after an item ends the list; the items read so far are kept.
        if (at >= defines.size() || defines[at] != ';')
            break;
        ++at;
    }
    return result;
}

PreparedShaderSource PrepareShaderSource(const std::string& defines, const std::string& source)
{
    const std::vector<ShaderDefine> definitions = ParseShaderDefines(defines);
    const VersionLine version = FindVersionLine(source);

    std::string versionPart = source.substr(0, version.end);
    const std::string body = source.substr(version.end);
    // Happens when the version line is the last text of the source. Without the break the first
    // "#define" would join the version line.
    if (!definitions.empty() && !versionPart.empty() && versionPart.back() != '\n')
        versionPart += '\n';

    // Counts all lines up to the version line, with comments and blank lines above it.
    int versionLines = 0;
    for (char c : versionPart)
        versionLines += c == '\n' ? 1 : 0;

    std::string block;
    for (const ShaderDefine& define : definitions)
    {
        block += "#define " + define.name;
        if (!define.value.empty())
            block += " " + define.value;
        block += "\n";
    }
    // One line for each define plus one for the "#line" directive; without defines nothing is
    // inserted.
    const int injectedLines = definitions.empty() ? 0 : int(definitions.size()) + 1;
    if (!definitions.empty())
    {
        // The body's first line is line versionLines + 1 of the file.
        const int lineNumber = LineDirectiveNamesNextLine(version) ? versionLines + 1 : versionLines;
        block += "#line " + std::to_string(lineNumber) + "\n";
    }

    PreparedShaderSource prepared;
    prepared.text = versionPart + block + body;
    prepared.firstLineNumber = 1 - injectedLines;
    return prepared;
}

std::string ShaderListing(const PreparedShaderSource& prepared)
{
    std::string listing;
    const std::string& text = prepared.text;
    int number = prepared.firstLineNumber;
    size_t start = 0;
    // A final line break does not produce an extra empty line, as start then equals the text size.
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Large enough for any 32-bit number, sign included, with the colon, tab and terminator.
        char prefix[16];
        std::snprintf(prefix, sizeof(prefix), "%3d:\t", number++);
        listing += prefix;
        listing.append(text, start, end - start);
        listing += '\n';
        start = end + 1;
    }
    return listing;
}

} // namespace SB
