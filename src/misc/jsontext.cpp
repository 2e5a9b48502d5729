#include "misc/jsontext.h"

#include <memory>

bool ParseJsonText(const Json::CharReaderBuilder& builder, const char* begin, const char* end, Json::Value& value,
                   std::string* errors)
{
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try
    {
        return reader->parse(begin, end, &value, errors);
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
    return ParseJsonText(Json::CharReaderBuilder(), begin, end, value, errors);
}
