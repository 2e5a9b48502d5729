/*
 * Gives access to a received body in three forms, each built on the one before: GetBodyAsJson
 * copies its text through GetBodyAsString, which reads through GetBody. The JSON form also depends
 * on the stored content type, found through GetHeader. Nothing here locks.
 */
#include "online/urlresponse.h"

#include <cstring>
#include <memory>

#include <json/reader.h>

#include "misc/jsontext.h"
#include "sbframework/sbfilesystem/memoryfile.h"

namespace
{

bool StartsWith(const char* value, const char* prefix)
{
    // The comparison stops at the end of a shorter value, which then simply differs;
    // "application/json; charset=utf-8" still matches "application/json".
    return std::strncmp(value, prefix, std::strlen(prefix)) == 0;
}

} // namespace

URLResponse::URLResponse() : m_body(new MemoryFileAppenable(), std::filesystem::path()) {}

void URLResponse::GetBody(const uint8_t*& bytes, uint64_t& count) const
{
    if (!m_body.Valid())
    {
        bytes = nullptr;
        count = 0;
        return;
    }
    bytes = static_cast<const uint8_t*>(m_body.GetPointerConst());
    count = m_body.GetSize();
}

void URLResponse::GetBodyAsString(std::string& body) const
{
    const uint8_t* bytes = nullptr;
    uint64_t count = 0;
    GetBody(bytes, count);
    if (!bytes)
    {
        // Clears what the caller's string held before, so a missing body reads as empty text.
        body.clear();
        return;
    }
    body.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
}

Json::Value URLResponse::GetBodyAsJson() const
{
    const char* contentType = GetHeader("Content-type");
    if (!contentType)
        contentType = GetHeader("Content-Type");
    if (!contentType ||
        !(StartsWith(contentType, "application/json") || StartsWith(contentType, "application/vnd.api+json")))
        return Json::Value();

    std::string text;
    GetBodyAsString(text);
    Json::CharReaderBuilder builder;
    builder["allowTrailingCommas"] = false; // the reader's default features otherwise
    Json::Value value;
    // A body the reader rejects gives a null value, never a partial one.
    if (!ParseJsonText(builder, text.data(), text.data() + text.size(), value, nullptr))
        return Json::Value();
    return value;
}

const char* URLResponse::GetHeader(const char* name) const
{
    // The lookup builds a std::string from name, so name must not be null.
    const auto found = m_headers.find(name);
    return found == m_headers.end() ? nullptr : found->second.c_str();
}
