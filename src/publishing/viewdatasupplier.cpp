/*
 * Binds the shared publishing service to the "project" kind of entry and turns its JSON answers
 * into ViewProject records. Each call goes straight to the one service object made in the
 * constructor; only GetViewProject adds work of its own, the field-by-field conversion.
 */
#include "publishing/viewdatasupplier.h"

#include "publishing/publishingservice.h"

ViewDataSupplier::ViewDataSupplier(URLConnectionPool* pool)
    : m_service(std::make_unique<PublishingService>(
          PublishingService::Names{ADDRESS_SETTING, TOKEN_SETTING, "project", "publishProject", "unpublishProject",
                                   "Your project has been submitted for review."},
          pool))
{
}

// Defined here, where PublishingService is complete: the header only declares it, and unique_ptr
// needs the full type to delete it.
ViewDataSupplier::~ViewDataSupplier() = default;

bool ViewDataSupplier::CreateEntry(const std::string& dataLink, const std::string& title, const std::string& author,
                                   const std::string& description, const std::string& contact,
                                   const std::string& thumbnailLink)
{
    return m_service->CreateEntry(dataLink, title, author, description, contact, thumbnailLink);
}

ViewProject ViewDataSupplier::GetViewProject(int32_t id)
{
    ViewProject project;
    const Json::Value read = m_service->ReadEntry(id);
    // Null covers a failed request as well as an inactive entry. The caller gets the default
    // record and can tell it by published being false.
    if (read.isNull())
        return project;
    project.published = true;
    // An id that is not an integer, such as the text "12", gives 0 and the rest of the record is
    // still filled.
    project.id = read["id"].isInt() ? read["id"].asInt() : 0;
    project.projectName = PublishingService::Text(read, "title");
    project.dataURL = PublishingService::Text(read, "hyperlink");
    project.thumbnailURL = PublishingService::Text(read, "thumbnailUrl");
    project.citation = PublishingService::Text(read, "description");
    project.dataSizeMB = PublishingService::DataSize(read);
    return project;
}

bool ViewDataSupplier::DeleteEntry(int32_t id)
{
    return m_service->DeleteEntry(id);
}

bool ViewDataSupplier::SetPublished(int32_t id, bool published)
{
    return m_service->SetPublished(id, published);
}

std::string ViewDataSupplier::GetThumbnail(const std::string& thumbnailLink)
{
    return m_service->GetThumbnail(thumbnailLink);
}

bool ViewDataSupplier::DownloadProject(const std::string& dataLink, const std::string& destination)
{
    return m_service->Download(dataLink, destination);
}

int32_t ViewDataSupplier::GetDownloadPercentage() const
{
    return m_service->GetDownloadPercentage();
}
