#pragma once
// PresentationsDataSupplier is the engine's client of the publishing web service for shared
// presentations: it submits a new entry for review, reads, publishes, unpublishes and
// deletes entries, and downloads a shared presentation's data and thumbnail. Core owns one;
// the front end calls it. ViewDataSupplier is its twin for projects; both go through
// PublishingService.
//
// Settings: "presentationPublishingAddress" (the service's base address, empty = off),
// "presentationPublishingToken" (sent as "Authorization: Bearer <token>" with delete,
// publish and unpublish), "supportEmail" (named by the notification when a data link has no
// data), "webServiceTimeoutSeconds".
//
// Failures: transport errors, HTTP statuses of 400 or more, answers that are no JSON object
// and time-outs give false, an empty entry or an empty thumbnail; nothing is thrown.
//
// Thread safety: each operation blocks its caller; GetDownloadPercentage may be read from any
// thread while a download runs (0 before and after).

#include <cstdint>
#include <memory>
#include <string>

class PublishingService;
class URLConnectionPool;

struct PresentationEntry
{
    int32_t id = 0;
    std::string title;
    std::string author;
    std::string creationDateString;
    std::string description;
    std::string dataURL;
    std::string thumbnailURL;
    bool published = false;
    float dataSizeMB = 0.0f;
};

class PresentationsDataSupplier
{
public:
    static constexpr const char* ADDRESS_SETTING = "presentationPublishingAddress";
    static constexpr const char* TOKEN_SETTING = "presentationPublishingToken";

    explicit PresentationsDataSupplier(URLConnectionPool* pool = nullptr);
    ~PresentationsDataSupplier();
    PresentationsDataSupplier(const PresentationsDataSupplier&) = delete;
    PresentationsDataSupplier& operator=(const PresentationsDataSupplier&) = delete;

    bool CreateEntry(const std::string& dataLink, const std::string& title, const std::string& author,
                     const std::string& description, const std::string& contact, const std::string& thumbnailLink);
    // Empty (id 0, texts empty, not published, size 0) unless the service answers 200 with an
    // active entry.
    PresentationEntry GetPresentation(int32_t id);
    bool DeleteEntry(int32_t id);
    bool SetPublished(int32_t id, bool published);
    std::string GetThumbnail(const std::string& thumbnailLink);
    bool DownloadPresentation(const std::string& dataLink, const std::string& destination);
    int32_t GetDownloadPercentage() const;

private:
    std::unique_ptr<PublishingService> m_service;
};
