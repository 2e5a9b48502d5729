/*
 * Converts between JSON text and values, and reads single members without trusting their kind.
 * Text, Int, Bool and Float share one path: Member looks the key up, the kind is tested, and only
 * a kind that converts reaches the as...() call, because those calls raise an error on a value
 * they cannot convert.
 */
#include "datalibraries/libraryjson.h"
#include "misc/jsontext.h"

#include <cmath>
#include <limits>
#include <memory>

#include <json/json.h>

namespace LibraryJson
{

namespace
{

const Json::Value* Member(const Json::Value& object, const char* key)
{
    // The lookup below accepts only an object or null and raises an error on an array or scalar,
    // so those stop here.
    if (!object.isObject())
        return nullptr;
    const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
    return member != nullptr && !member->isNull() ? member : nullptr;
}

} // namespace

bool Parse(const std::string& text, Json::Value& value, std::string& error)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    return ParseJsonText(builder, text.data(), text.data() + text.size(), value, &error);
}

std::string Styled(const Json::Value& value)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(value);
#pragma GCC diagnostic pop
}

std::string AsText(const Json::Value& value, const std::string& fallback)
{
    if (value.isString() || value.isNumeric() || value.isBool())
        return value.asString();
    return fallback;
}

std::string Text(const Json::Value& object, const char* key, const std::string& fallback)
{
    const Json::Value* member = Member(object, key);
    return member != nullptr ? AsText(*member, fallback) : fallback;
}

int Int(const Json::Value& object, const char* key, int fallback)
{
    const Json::Value* member = Member(object, key);
    if (member == nullptr)
        return fallback;
    if (member->isBool())
        return member->asBool() ? 1 : 0;
    // A real with a whole value, such as 3.0, also passes this test when it fits an int.
    if (member->isInt())
        return member->asInt();
    if (member->isDouble())
    {
        // Truncating before the range test lets 2147483647.5 through as 2147483647, and -2.9
        // becomes -2. An integer too large for int, such as 3000000000, also counts as a double,
        // fails the range test and ends in the fallback.
        const double real = std::trunc(member->asDouble());
        if (real >= double(std::numeric_limits<int>::min()) && real <= double(std::numeric_limits<int>::max()))
            return int(real);
    }
    return fallback;
}

bool Bool(const Json::Value& object, const char* key, bool fallback)
{
    const Json::Value* member = Member(object, key);
    if (member == nullptr || !(member->isBool() || member->isNumeric()))
        return fallback;
    return member->asBool();
}

float Float(const Json::Value& object, const char* key, float fallback)
{
    const Json::Value* member = Member(object, key);
    if (member == nullptr || !(member->isBool() || member->isNumeric()))
        return fallback;
    return member->asFloat();
}

} // namespace LibraryJson
