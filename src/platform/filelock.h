#pragma once
// An exclusive lock on a file, held across processes: the engine, the Python module and a
// second engine instance serialise their updates of one shared file (the user settings) by
// locking a lock file beside it. It uses open-file-description locks (F_OFD_SETLK), which
// belong to one open of the file rather than to the process, so they coexist with the locks
// that LevelDB takes in the same process, and two FileLock objects exclude each other even
// inside one process. The kernel releases the lock when its holder ends, however it ends.
//
// Thread safety: one FileLock object is used by one thread at a time; different objects
// (on the same path or not) may be used from any threads.

#include <filesystem>

namespace SB::Platform
{

class FileLock
{
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates the lock file when it is missing (its content is never used) and takes the
    // lock, waiting up to timeoutMilliseconds for another holder to let go (0: try once).
    // Returns false when the file cannot be opened or the lock was not had in time. Without
    // followLinks a symbolic link at the path is refused (errno ELOOP) rather than followed,
    // so that a link planted at the name never leads the lock, or the file it creates, to a
    // file elsewhere. REQUIRES: not IsLocked().
    bool Lock(const std::filesystem::path& path, int timeoutMilliseconds, bool followLinks = true);
    // Lets go of the lock and closes the file; does nothing when not locked.
    void Unlock();
    // Removes the lock file, then lets go of the lock: for lock files that should not outlive
    // their holder. Every user of such a path must lock it through FileLock, which takes a
    // removed file for a free one. Does nothing when not locked.
    void UnlockAndRemove();
    bool IsLocked() const { return m_fd >= 0; }

    // Whether another open of the file (in this process or another) holds a lock on it, so
    // that Lock would fail for it. When it does and holder is given, *holder is the process
    // that holds it (found among the open files of the processes this user may inspect), or
    // 0 when that process is not found. A missing file is held by nobody.
    static bool IsHeldElsewhere(const std::filesystem::path& path, int* holder = nullptr);

private:
    int m_fd = -1;
    std::filesystem::path m_path;
};

} // namespace SB::Platform
