#pragma once
// The hold an open project keeps on its project file (a blocks file, an Imaris file): an
// exclusive lock for as long as the project is open, so that other processes see the file as
// opened (WasProjectFileOpened). Each process packs its own copy of the project's metadata
// store into the archive when it closes, so a second process that packed too would replace
// the first one's changes whole at the later close: an open that finds the file held by
// another process is read-only, and its store is discarded, not packed, at its close.
//
// Thread safety: as FileLock; Take before the project is shared, the rest from its closing.

#include <filesystem>

#include "platform/filelock.h"

namespace ProjectIO
{

class ProjectFileHold
{
public:
    // Locks the file, waiting a moment (a probe of another process, WasProjectFileOpened,
    // holds the lock briefly). A file held by another open makes the hold read-only
    // (OpenElsewhere); a file that cannot be locked at all is reported as a warning. Does
    // nothing when the file is already held here.
    void Take(const std::filesystem::path& file);
    // Lets go of the lock; the read-only flag stays.
    void Release() { m_lock.Unlock(); }
    // Whether Take found the file held elsewhere; holder is the process that holds it, 0 when
    // it could not be found.
    bool OpenElsewhere(int* holder = nullptr) const
    {
        if (holder)
            *holder = m_holder;
        return m_openElsewhere;
    }
    // At the close of the project file's store folder: packs it into the archive, or, when
    // the file was open elsewhere, removes it with a warning that the changes made here are
    // not saved (the holder's close packs the project's store).
    void PackOrDiscard(const std::filesystem::path& store, const std::filesystem::path& archive) const;

private:
    SB::Platform::FileLock m_lock;
    std::filesystem::path m_file;
    bool m_openElsewhere = false;
    int m_holder = 0;
};

} // namespace ProjectIO
