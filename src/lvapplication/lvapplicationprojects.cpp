// Opening projects by path: library entries and the card that the card manager restores.

#include <filesystem>

#include "core/core.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/cardrecord.h"
#include "datalibraries/volumelibrary.h"
#include "lvapplication/lvapplication.h"
#include "projectfileio/projectio.h"

namespace
{

// The library entry named by the file's stem; a new local entry when there is none or the
// stem names the placeholder project.
VolumeLibrary::LibraryEntry EnsureEntry(VolumeLibrary& library, const std::string& path, const char* placeholder)
{
    const std::filesystem::path file = std::filesystem::path(path);
    const std::string stem = file.stem().string();
    if (library.HasEntry(stem) && stem != placeholder)
        return library.GetEntry(stem);
    VolumeLibrary::LibraryEntry entry;
    entry.path = std::filesystem::absolute(file).string();
    entry.name = stem;
    entry.local = true;
    entry.mandatory = false;
    library.PutEntry(entry);
    return entry;
}

} // namespace

bool lvApplication::OpenProjectByPath(std::string path, std::string attachedPath, bool flag)
{
    const bool attached = !attachedPath.empty();
    if (!ProjectIO::IsAProjectFile(std::filesystem::path(path)))
        return false;
    if (attached && !ProjectIO::IsAProjectFile(std::filesystem::path(attachedPath)))
        return false;
    if (m_core == nullptr || m_core->GetVolumeLibrary() == nullptr || m_core->GetCardManager() == nullptr)
        return false;
    VolumeLibrary& library = *m_core->GetVolumeLibrary();
    const VolumeLibrary::LibraryEntry mainEntry = EnsureEntry(library, path, "empty");
    VolumeLibrary::LibraryEntry attachedEntry;
    if (attached)
        attachedEntry = EnsureEntry(library, attachedPath, "empty2");

    CardManager& cards = *m_core->GetCardManager();
    auto [restoring, card] = cards.GetIsRestoringSharedCard();
    card.m_projectName = mainEntry.name;
    card.m_projectName_2 = attached ? attachedEntry.name : std::string("\n");
    card.m_has_2 = attached;
    cards.RestoreState(card, restoring, flag);
    return true;
}
