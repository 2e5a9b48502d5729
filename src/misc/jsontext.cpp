#include "misc/jsontext.h"

#include <memory>
#include <string_view>

#include "sbframework/sbtextscan.h"

bool ParseJsonText(const Json::CharReaderBuilder& builder, const char* begin, const char* end, Json::Value& value,
                   std::string* errors)
{
    // A byte-order mark is skipped here whatever the builder's settings say, and UTF-16 text
    // is read as its UTF-8.
    std::string_view text;
    std::string decoded, reason;
    if (!SB::DecodeText(std::string_view(begin, size_t(end - begin)), text, decoded, reason))
    {
        if (errors != nullptr)
            *errors = reason;
        return false;
    }
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try
    {
        return reader->parse(text.data(), text.data() + text.size(), &value, errors);
    }
    catch (const Json::Exception& error)
    {
        if (errors != nullptr)
            *errors = error.what();
        return false;
    }
}

bool ParseJsonText(const char* begin, const char* end, Json::Value& value, std::string* errors)
{
    // Setting a builder's defaults builds a settings object of its own, which cost as much as
    // parsing a short text; one builder serves every caller (making a reader only reads it).
    static const Json::CharReaderBuilder builder;
    return ParseJsonText(builder, begin, end, value, errors);
}
