#pragma once
// ViewDataSupplier is the engine's client of the publishing web service for shared projects,
// the twin of PresentationsDataSupplier (same service, waits, failures and threads; its
// entries live under "project/"). Core owns one; the front end calls it.
//
// Settings: "projectPublishingAddress" (empty = off), "projectPublishingToken",
// "supportEmail", "webServiceTimeoutSeconds".

#include <cstdint>
#include <memory>
#include <string>

class PublishingService;
class URLConnectionPool;

struct ViewProject
{
    int32_t id = 0;
    std::string projectName;
    std::string dataURL;
    std::string thumbnailURL;
    // Left empty here: the front end fills it from GetThumbnail.
    std::string thumbnailData;
    // The entry's description.
    std::string citation;
    float dataSizeMB = 0.0f;
    bool published = false;
};

class ViewDataSupplier
{
public:
    static constexpr const char* ADDRESS_SETTING = "projectPublishingAddress";
    static constexpr const char* TOKEN_SETTING = "projectPublishingToken";

    explicit ViewDataSupplier(URLConnectionPool* pool = nullptr);
    ~ViewDataSupplier();
    ViewDataSupplier(const ViewDataSupplier&) = delete;
    ViewDataSupplier& operator=(const ViewDataSupplier&) = delete;

    bool CreateEntry(const std::string& dataLink, const std::string& title, const std::string& author,
                     const std::string& description, const std::string& contact, const std::string& thumbnailLink);
    ViewProject GetViewProject(int32_t id);
    bool DeleteEntry(int32_t id);
    bool SetPublished(int32_t id, bool published);
    std::string GetThumbnail(const std::string& thumbnailLink);
    bool DownloadProject(const std::string& dataLink, const std::string& destination);
    int32_t GetDownloadPercentage() const;

private:
    std::unique_ptr<PublishingService> m_service;
};
