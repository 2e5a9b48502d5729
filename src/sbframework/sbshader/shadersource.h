#pragma once
// The text side of building a shader stage, apart from the driver: parsing a define list,
// injecting it after the source's version line with a #line directive that keeps the
// driver's line numbers equal to the file's, and the numbered listing printed with a
// compile report.
//
// Define list syntax: definitions separated by ";"; each is a name (a letter or "_", then
// letters, digits and "_"), optional blanks, and optionally "=" with an optional value of
// letters, digits and "_". Blanks and tabs around the parts are skipped. The list ends at
// its end or at a definition not followed by ";". A definition that does not begin with a
// letter or "_" voids the whole list. "A;B=2" gives "#define A" and "#define B 2".
//
// Thread safety: plain functions of their arguments.

#include <string>
#include <vector>

namespace SB
{

struct ShaderDefine
{
    std::string name;
    std::string value; // may be empty
};

struct PreparedShaderSource
{
    std::string text;    // version part, define block, #line directive, body
    int firstLineNumber; // the number the listing gives the text's first line
};

// The definitions of a define list; none when the list is empty, blank or malformed.
std::vector<ShaderDefine> ParseShaderDefines(const std::string& defines);

// Builds the source handed to the driver. The version part is everything up to the end of
// the "#version" line (blank lines and comments before it included); the define block and
// a "#line" directive follow it when there are definitions, then the rest of the source.
PreparedShaderSource PrepareShaderSource(const std::string& defines, const std::string& source);

// The text split at "\n", each line as "%3d:\t%s\n", numbered from firstLineNumber. Body
// lines carry the numbers they have in the file.
std::string ShaderListing(const PreparedShaderSource& prepared);

} // namespace SB
