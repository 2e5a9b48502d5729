/*
 * Presents the publishing web service as a client for presentations. The constructor fixes the
 * settings, path names and success message that make the shared service class work on
 * presentations, and the other calls are passed on to it. Reading an entry is the one call with
 * work of its own: it turns the JSON answer into a plain struct.
 */
#include "publishing/presentationsdatasupplier.h"

#include "publishing/publishingservice.h"

// The names are positional: address setting, token setting, entity path, publish path, unpublish
// path and success message. A null pool makes the service use the global one.
PresentationsDataSupplier::PresentationsDataSupplier(URLConnectionPool* pool)
    : m_service(std::make_unique<PublishingService>(
          PublishingService::Names{ADDRESS_SETTING, TOKEN_SETTING, "presentation", "publishPresentation",
                                   "unpublishPresentation", "Your presentation has been submitted for review."},
          pool))
{
}

// Defined here because the header only forward-declares PublishingService, and unique_ptr needs
// the complete type to delete it.
PresentationsDataSupplier::~PresentationsDataSupplier() = default;

bool PresentationsDataSupplier::CreateEntry(const std::string& dataLink, const std::string& title,
                                            const std::string& author, const std::string& description,
                                            const std::string& contact, const std::string& thumbnailLink)
{
    return m_service->CreateEntry(dataLink, title, author, description, contact, thumbnailLink);
}

PresentationEntry PresentationsDataSupplier::GetPresentation(int32_t id)
{
    PresentationEntry entry;
    const Json::Value read = m_service->ReadEntry(id);
    // Null covers every failed read and also inactive entries, which is why published can be set
    // to true below without looking at the answer.
    if (read.isNull())
        return entry;
    entry.published = true;
    entry.id = read["id"].isInt() ? read["id"].asInt() : 0;
    entry.title = PublishingService::Text(read, "title");
    entry.author = PublishingService::Text(read, "author");
    entry.description = PublishingService::Text(read, "description");
    entry.creationDateString = PublishingService::Text(read, "date_submitted");
    entry.dataURL = PublishingService::Text(read, "hyperlink");
    entry.thumbnailURL = PublishingService::Text(read, "thumbnailUrl");
    entry.dataSizeMB = PublishingService::DataSize(read);
    return entry;
}

bool PresentationsDataSupplier::DeleteEntry(int32_t id)
{
    return m_service->DeleteEntry(id);
}

bool PresentationsDataSupplier::SetPublished(int32_t id, bool published)
{
    return m_service->SetPublished(id, published);
}

std::string PresentationsDataSupplier::GetThumbnail(const std::string& thumbnailLink)
{
    return m_service->GetThumbnail(thumbnailLink);
}

bool PresentationsDataSupplier::DownloadPresentation(const std::string& dataLink, const std::string& destination)
{
    return m_service->Download(dataLink, destination);
}

int32_t PresentationsDataSupplier::GetDownloadPercentage() const
{
    return m_service->GetDownloadPercentage();
}
