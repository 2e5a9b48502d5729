/*
 * Locks a project's file while it is open and, at close, either packs the metadata store into the
 * archive or deletes it. Take sets the flag that PackOrDiscard reads, so without an earlier Take
 * the store is packed.
 */
#include "projectfileio/projectfilehold.h"

#include "projectfileio/metadataarchive.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace ProjectIO
{

void ProjectFileHold::Take(const std::filesystem::path& file)
{
    if (m_lock.IsLocked())
        return;
    m_file = file;
    if (m_lock.Lock(file, 250))
        return;
    // Only a holder elsewhere leads to discarding; after any other lock failure the store is still
    // packed.
    if (SB::Platform::FileLock::IsHeldElsewhere(file, &m_holder))
        m_openElsewhere = true;
    else
        Print(LOG_WARNING, "%s cannot be locked; another process opening it would not be kept out.",
              file.string().c_str());
}

void ProjectFileHold::PackOrDiscard(const std::filesystem::path& store, const std::filesystem::path& archive) const
{
    if (m_openElsewhere)
    {
        Print(LOG_WARNING, "%s was open in another process; what was changed here is not saved.",
              m_file.string().c_str());
        SB::FileSystem::Delete(store, SB::Location::WorkingDir);
    }
    else
        MetadataArchive::Pack(store, archive);
}

} // namespace ProjectIO
