/*
 * Talks to a publishing web service over HTTP on behalf of clients that supply the setting names
 * and path words. Each operation reads the base address first and gives up if it is empty, then
 * builds a request, waits for it and reduces the reply to a bool, text or JSON value. Creating an
 * entry first probes the data link for its size. Reading accepts active entries only, and just
 * deleting, publishing and unpublishing send the token. The download percentage is the state
 * shared between a running download and other callers.
 */
#include "publishing/publishingservice.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <json/reader.h>
#include <json/writer.h>

#include "configsettings/configmanager.h"
#include "misc/base64.h"
#include "misc/jsontext.h"
#include "online/blockingrequest.h"
#include "online/urlconnectionpool.h"
#include "online/urlrequest.h"
#include "online/urlresponse.h"
#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"

namespace
{

constexpr int DEFAULT_TIMEOUT_SECONDS = 60;
// The size probe stops once the headers told the size; a reply without one is not read on.
constexpr uint64_t MAX_PROBE_BODY_BYTES = 1024 * 1024;
constexpr uint64_t MAX_THUMBNAIL_BYTES = 64 * 1024 * 1024;

// A missing, zero or negative setting falls back to 60 seconds. It is read for each request, so a
// changed setting applies from the next one.
int TimeoutSeconds()
{
    const int seconds = ConfigManager::GetIntVariable(PublishingService::TIMEOUT_SETTING);
    return seconds > 0 ? seconds : DEFAULT_TIMEOUT_SECONDS;
}

std::shared_ptr<URLRequest> MakeRequest(int method, const std::string& address)
{
    std::shared_ptr<URLRequest> request = URLRequest::Create();
    request->SetMethod(method);
    request->SetURL(address);
    return request;
}

} // namespace

// Replaces spaces and nothing else: "a b" becomes "a%20b", while a link that already holds "%20"
// stays unchanged instead of being escaped twice.
std::string SpacesEscaped(const std::string& link)
{
    std::string escaped;
    for (const char c : link)
    {
        if (c == ' ')
            escaped += "%20";
        else
            escaped += c;
    }
    return escaped;
}

PublishingService::PublishingService(const Names& names, URLConnectionPool* pool)
    : m_names(names), m_pool(pool != nullptr ? pool : URLConnectionPool::GetInstance()),
      m_downloadPercentage(std::make_shared<std::atomic<int32_t>>(0))
{
}

// Ensures a trailing slash so that callers can append paths directly. An empty result means that
// the service is switched off, and callers must test for it before building an address.
std::string PublishingService::BaseAddress() const
{
    std::string base = ConfigManager::GetStringVariable(m_names.addressSetting);
    if (base.empty())
        Print(LOG_ERROR, "The publishing service is off: the setting \"%s\" is empty.", m_names.addressSetting);
    else if (base.back() != '/')
        base += '/';
    return base;
}

// A missing member or one of another type gives empty text, so a malformed reply cannot raise a
// conversion error here.
std::string PublishingService::Text(const Json::Value& entry, const char* name)
{
    const Json::Value& member = entry[name];
    return member.isString() ? member.asString() : std::string();
}

// Accepts a number or numeric text, since CreateEntry sends the size as text: "2.500000" gives
// 2.5. Text that is no number gives 0, as do infinity and NaN.
float PublishingService::DataSize(const Json::Value& entry)
{
    const Json::Value& member = entry["dataSize"];
    double size = 0.0;
    if (member.isNumeric())
        size = member.asDouble();
    else if (member.isString())
        size = std::strtod(member.asCString(), nullptr);
    return std::isfinite(size) ? float(size) : 0.0f;
}

uint64_t PublishingService::ProbeSize(const std::string& link)
{
    // Shared with the callback, so the counter stays valid for as long as the request keeps the
    // callback, even beyond this call.
    auto size = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<URLRequest> request = MakeRequest(URLRequest::METHOD_GET, link);
    request->SetMaxBodyBytes(MAX_PROBE_BODY_BYTES);
    // Negative or zero totals are stored as 0, which is also the result when no size is reported.
    // A caller therefore cannot tell an empty file from a failed request.
    request->SetSizeCallback([size](double total) { size->store(total > 0.0 ? uint64_t(total) : 0); });
    RunRequestAndWait(*m_pool, request, TimeoutSeconds());
    return size->load();
}

bool PublishingService::CreateEntry(const std::string& dataLink, const std::string& title, const std::string& author,
                                    const std::string& description, const std::string& contact,
                                    const std::string& thumbnailLink)
{
    const std::string base = BaseAddress();
    if (base.empty())
        return false;
    Json::Value entry(Json::objectValue);
    entry["hyperlink"] = dataLink;
    entry["title"] = title;
    entry["author"] = author;
    entry["description"] = description;
    entry["contact"] = contact;
    entry["thumbnailUrl"] = thumbnailLink;

    // The probe runs before anything is posted, so a link without data leaves no entry behind on
    // the service.
    const uint64_t size = ProbeSize(dataLink);
    if (size == 0)
    {
        NotificationMessage("No data was found at the link provided. Please contact %s for support.",
                            ConfigManager::GetStringVariable(SUPPORT_EMAIL_SETTING).c_str());
        return false;
    }
    char megabytes[64];
    // Bytes become decimal megabytes as text: 2,500,000 bytes give "2.500000".
    std::snprintf(megabytes, sizeof(megabytes), "%f", double(size) * 0.000001);
    entry["dataSize"] = megabytes;

    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::shared_ptr<URLRequest> request = MakeRequest(URLRequest::METHOD_POST, base + m_names.entity + "/");
    request->SetData(Json::writeString(writer, entry) + "\n");
    const std::shared_ptr<URLResponse> response = RunRequestAndWait(*m_pool, request, TimeoutSeconds());
    const bool accepted = response != nullptr && response->Succeeded();
    if (accepted)
        NotificationMessage("%s", m_names.submitted);
    return accepted;
}

Json::Value PublishingService::ReadEntry(int32_t id)
{
    const std::string base = BaseAddress();
    if (base.empty())
        return Json::Value();
    std::shared_ptr<URLRequest> request =
        MakeRequest(URLRequest::METHOD_GET, base + m_names.entity + "/" + std::to_string(id));
    request->SetMaxBodyBytes(MAX_ENTRY_BYTES);
    const std::shared_ptr<URLResponse> response = RunRequestAndWait(*m_pool, request, TimeoutSeconds());
    // Stricter than the other calls, which accept any successful status: a reply other than 200
    // counts as no entry.
    if (response == nullptr || response->GetStatusCode() != 200)
        return Json::Value();
    std::string body;
    response->GetBodyAsString(body);
    return ParseEntry(body);
}

// Gives the entry only if the body is a JSON object whose is_active is true or a nonzero number.
// Thus true and 1 pass, while 0, a missing member and the text "1" give null.
Json::Value PublishingService::ParseEntry(const std::string& body)
{
    Json::Value entry;
    if (!ParseJsonText(body.data(), body.data() + body.size(), entry, nullptr) || !entry.isObject())
        return Json::Value();
    const Json::Value& active = entry["is_active"];
    if (!(active.isBool() || active.isNumeric()) || !active.asBool())
        return Json::Value();
    return entry;
}

// Adds the token header and runs the request; the requests that need no token are built without
// this method.
bool PublishingService::RunAuthorised(int method, const std::string& address)
{
    std::shared_ptr<URLRequest> request = MakeRequest(method, address);
    request->AddHeader("Authorization", "Bearer " + ConfigManager::GetStringVariable(m_names.tokenSetting));
    const std::shared_ptr<URLResponse> response = RunRequestAndWait(*m_pool, request, TimeoutSeconds());
    return response != nullptr && response->Succeeded();
}

bool PublishingService::DeleteEntry(int32_t id)
{
    const std::string base = BaseAddress();
    return !base.empty() && RunAuthorised(URLRequest::METHOD_DELETE, base + m_names.entity + "/" + std::to_string(id));
}

// Publishing and unpublishing are both POST requests without a body; the path word alone tells
// them apart.
bool PublishingService::SetPublished(int32_t id, bool published)
{
    const std::string base = BaseAddress();
    return !base.empty() && RunAuthorised(URLRequest::METHOD_POST, base + (published ? m_names.publish : m_names.unpublish) +
                                                                       "/" + std::to_string(id));
}

std::string PublishingService::GetThumbnail(const std::string& link)
{
    // The link is complete in itself, so the address serves here just as the on/off switch.
    if (BaseAddress().empty())
        return "";
    std::shared_ptr<URLRequest> request = MakeRequest(URLRequest::METHOD_GET, SpacesEscaped(link));
    request->SetMaxBodyBytes(MAX_THUMBNAIL_BYTES);
    const std::shared_ptr<URLResponse> response = RunRequestAndWait(*m_pool, request, TimeoutSeconds());
    if (response == nullptr || !response->Succeeded())
        return "";
    const uint8_t* bytes = nullptr;
    uint64_t count = 0;
    response->GetBody(bytes, count);
    // The body limit of 64 MiB set above keeps the count well within 32 bits, so this cast loses
    // nothing.
    return Base64Encode(bytes, uint32_t(count));
}

// Streams the body to the destination and publishes the percentage while it waits.
bool PublishingService::Download(const std::string& link, const std::string& destination, uint64_t maxBytes)
{
    if (BaseAddress().empty())
        return false;
    auto progress = std::make_shared<std::atomic<int64_t>>(0);
    // The callback holds its own references to both counters rather than to this object, so it
    // does not depend on the service's lifetime.
    std::shared_ptr<std::atomic<int32_t>> percentage = m_downloadPercentage;
    std::shared_ptr<URLRequest> request = MakeRequest(URLRequest::METHOD_GET, SpacesEscaped(link));
    request->SetMaxBodyBytes(maxBytes);
    request->SetBodyDestination(destination);
    request->SetProgressCallback(
        [percentage, progress](int percent)
        {
            // libcurl also reports while nothing moves: only a new percentage is progress.
            if (percentage->exchange(percent) != percent)
                ++*progress;
        });
    const std::shared_ptr<URLResponse> response = RunRequestAndWait(*m_pool, request, TimeoutSeconds(), progress.get());
    const bool written = response != nullptr && response->Succeeded();
    // Reset after success and failure alike, so a reader sees 0 once the download is over.
    m_downloadPercentage->store(0);
    return written;
}
