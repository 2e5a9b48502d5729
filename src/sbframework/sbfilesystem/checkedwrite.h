#pragma once
// Replacing a whole file so that a failed write never costs its old content: the bytes go to
// the file's name with ".tmp" appended, are flushed to disk, every user is granted access, and
// the temporary is renamed over the file. Index files of the libraries and rewritten records
// (narration and presentation files given a new thumbnail) go through it.
//
// ReplacingFile is the same replacement for bytes that arrive piece by piece (a download): they
// are written to the temporary as they come, so that no more than a piece is ever held in
// memory, and only a complete file takes the target's place.
//
// Names given by users and files become file names only when they are plain names
// (IsPlainFileName), so that no name reaches outside the folder it is meant for.
//
// Thread safety: callable from any thread; callers keep two writers of one file apart.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "sbframework/sbfilesystem/filesystem.h"

namespace SB
{

// Returns whether path (relative to location, or absolute) now holds bytes. On failure the
// old file stays as it was, the temporary is removed, and "Cannot write the <what> to ..." or
// "Cannot replace the <what> ..." is logged as an error.
bool WriteFileChecked(const std::filesystem::path& path, Location::Type location, const std::string& bytes,
                      const char* what);

// A file that takes the place of target only once it is complete. The bytes go to target's
// name with a suffix appended (same folder, so that the final rename is atomic), created or
// truncated by the constructor. Until Replace succeeds target stays as it was; a file
// abandoned, failed or destroyed before Replace removes its temporary.
//
// The temporary is locked (flock) while it is written, so that two writers of one target at
// once (two downloads to one destination, two saves of one file) never write into one
// temporary: the second takes "<target>.1<suffix>" (then .2, ...). A temporary left behind by
// a process that died is not locked and is simply reused.
//
// Thread safety: none; one thread at a time.
class ReplacingFile
{
public:
    ReplacingFile(const std::filesystem::path& target, const std::string& suffix);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // The temporary could be created and no write has failed since.
    bool Good() const { return m_fd >= 0 && m_error == 0; }
    // errno of the first failure (creating, writing, flushing, closing), or 0.
    int GetError() const { return m_error; }
    const std::filesystem::path& GetTarget() const { return m_target; }
    const std::filesystem::path& GetTemporaryPath() const { return m_temporary; }

    // Appends all count bytes; false once anything has failed.
    bool Write(const void* data, size_t count);
    // Flushes the temporary to disk; on failure it is removed. It stays open (and locked)
    // until Replace or Abandon.
    bool Finish();
    // Renames the finished temporary over the target and closes it; on failure (error tells
    // why) the temporary is removed and the target stays as it was.
    bool Replace(std::error_code& error);
    // Closes and removes the temporary; the target stays as it was.
    void Abandon();

private:
    void Close();
    // Opens and locks the first temporary name no other writer holds.
    void OpenTemporary(const std::string& suffix);

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    int m_fd = -1;
    int m_error = 0;
    bool m_finished = false;
    bool m_pending = false; // the temporary exists on disk and is ours to remove
    uint64_t m_written = 0;       // bytes written so far
    uint64_t m_writebackFrom = 0; // the first byte not yet handed to the disk
};

// A plain file or folder name: not empty, not "." or "..", without "/", "\\" or NUL.
bool IsPlainFileName(const std::string& name);
// The name made plain: every "/", "\\" and NUL becomes "_", and an empty name, "." or ".."
// becomes "_". A plain name comes back unchanged.
std::string ToPlainFileName(const std::string& name);

} // namespace SB
