#pragma once
// PublishingService is the part the two publishing clients (PresentationsDataSupplier and
// ViewDataSupplier) share: the requests of the publishing web service for one kind of entry
// ("presentation" or "project"), each run on the connection pool while the caller waits,
// and the transfers of an entry's data and thumbnail. The clients add their record and
// their texts. docs/web-services.md gives the requests and the entry JSON.
//
// The base address and the access token are settings, named by the client; an empty address
// turns the service off: no request is sent and every operation fails (false, empty). Waits
// are bounded by the setting "webServiceTimeoutSeconds" (no progress for that long fails).
//
// Thread safety: every operation blocks its caller (not a connection-pool worker); the
// callbacks run on pool workers and write only the operation's own state and the download
// percentage, an atomic any thread may read.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>

class URLConnectionPool;

class PublishingService
{
public:
    struct Names
    {
        const char* addressSetting;
        const char* tokenSetting;
        // "presentation" or "project": base + entity + "/" [+ id].
        const char* entity;
        // "publishPresentation" ...: base + name + "/" + id.
        const char* publish;
        const char* unpublish;
        // The notification after a successful create.
        const char* submitted;
    };
    static constexpr const char* SUPPORT_EMAIL_SETTING = "supportEmail";
    static constexpr const char* TIMEOUT_SETTING = "webServiceTimeoutSeconds";
    // An entry is a few texts: a longer answer is not read on.
    static constexpr uint64_t MAX_ENTRY_BYTES = 1024 * 1024;
    // A shared project or presentation is a packed archive of its files; the listing states no
    // size the download could trust, so the bound is a generous fixed one.
    static constexpr uint64_t MAX_DOWNLOAD_BYTES = uint64_t(8) << 30;

    PublishingService(const Names& names, URLConnectionPool* pool);

    // Probes the data link's size, then posts the entry; notifies the user of the outcome.
    bool CreateEntry(const std::string& dataLink, const std::string& title, const std::string& author,
                     const std::string& description, const std::string& contact, const std::string& thumbnailLink);
    // The entry's JSON object when the service answered 200 with an active entry; else null.
    Json::Value ReadEntry(int32_t id);
    bool DeleteEntry(int32_t id);
    bool SetPublished(int32_t id, bool published);
    // Base64 of the image, or empty.
    std::string GetThumbnail(const std::string& link);
    // True when the whole body reached the destination. The body goes to disk as it arrives,
    // beside the destination, and takes its place only once whole: a failure (error status,
    // a body longer than maxBytes, which a line naming the link and the limit refuses, no
    // progress within the time limit, a failed write) leaves the destination as it was.
    bool Download(const std::string& link, const std::string& destination, uint64_t maxBytes = MAX_DOWNLOAD_BYTES);
    int32_t GetDownloadPercentage() const { return m_downloadPercentage->load(); }

    // The entry of an answer's body: its JSON object when it is one and active; else null.
    static Json::Value ParseEntry(const std::string& body);
    // A text member, or empty for any other type.
    static std::string Text(const Json::Value& entry, const char* name);
    // "dataSize" read as a decimal float (text or number); 0 when it is not a finite number.
    static float DataSize(const Json::Value& entry);

private:
    std::string BaseAddress() const;
    // The size of the data at the link as the reply's headers tell it; 0 when unknown.
    uint64_t ProbeSize(const std::string& link);
    // A request without body to an address of the service, with the token header.
    bool RunAuthorised(int method, const std::string& address);

    Names m_names;
    URLConnectionPool* m_pool;
    std::shared_ptr<std::atomic<int32_t>> m_downloadPercentage;
};

// The link with every space replaced by "%20".
std::string SpacesEscaped(const std::string& link);
