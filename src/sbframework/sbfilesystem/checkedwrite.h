#pragma once
// Replacing a whole file as a careful editor saves it, so that a failed write never costs the
// file's old content and a save never changes what the file is:
//
// - A symbolic link is followed, and the file it names is replaced (a dangling link: the file
//   it names is made); the link stays a link.
// - A file the process may not write is refused, as cp and a shell's ">" refuse it (the
//   process's effective ids decide; root may write a write-protected file, as cp does).
// - The bytes go to a new hidden temporary in the file's own folder (FileSystem::
//   TemporarySibling, created exclusively, so never a file someone else named), flushed to
//   disk where it replaces a file, given the file's mode, owner and group, and renamed over
//   the file once complete.
// - Where a rename would change what the file is, or cannot be done, the whole text goes to a
//   temporary without a name (in the file's folder, else the machine's temporary folder) and
//   is copied into the file once complete, its length reserved first so that a full disk is
//   found before the file is touched: a file with other hard links (every name sees the new
//   text), a file whose owner or group the process cannot give the temporary, a writable file
//   in a folder the process cannot add to, and a file that cannot be renamed over (a
//   bind-mounted file: the finished temporary is copied into it). A name too long for the
//   temporary's decoration gets a shorter temporary. A device or pipe is written as the
//   bytes come.
// - A temporary of this file left by a process that died (its process gone and its lock
//   free) is removed when the file is next written.
//
// FileSystem::ReplaceWhole writes bytes held in memory this way; ReplacingFile is the same
// replacement for bytes that arrive piece by piece (a download, a mesh export), so that no
// more than a piece is ever held in memory. WriteFileChecked writes the libraries' files
// through it (and grants every user access).
//
// Names given by users and files become file names only when they are plain names
// (IsPlainFileName), so that no name reaches outside the folder it is meant for.
//
// Thread safety: callable from any thread; two writers of one file at once each write their
// own temporary, and the file ends as the last one renamed.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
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

// A file that takes the place of target only once it is complete (see above). Until Replace
// succeeds target stays as it was, unless it is written in place (IsInPlace); a file
// abandoned, failed or destroyed before Replace removes its temporary.
//
// The temporary is locked (flock) while it is written, so that no later writer takes it for
// a dead writer's leftover.
//
// Thread safety: none; one thread at a time.
class ReplacingFile
{
public:
    explicit ReplacingFile(const std::filesystem::path& target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // The file could be opened and no write has failed since.
    bool Good() const { return m_fd >= 0 && m_error == 0; }
    // errno of the first failure (refusing, creating, writing, flushing, closing), or 0.
    int GetError() const { return m_error; }
    // The path asked for.
    const std::filesystem::path& GetTarget() const { return m_target; }
    // The temporary written, or the file itself when it is written in place.
    const std::filesystem::path& GetTemporaryPath() const { return m_way == Way::Rename ? m_temporary : m_file; }
    // Whether a failure has already changed the file (an in-place write that failed part-way).
    bool Damaged() const { return m_way == Way::InPlace && m_touched && m_error != 0; }
    // What failed, as "Cannot open <target> for writing: <reason>" or "Cannot write <target>:
    // <reason>"; empty while nothing has.
    std::string Describe() const;

    // Makes room for bytes more bytes before they are written, so that a full disk (or a
    // file-size limit) is found before an in-place write touches the file. False, with the
    // reason kept, when there is no room.
    bool Reserve(uint64_t bytes);
    // Appends all count bytes; false once anything has failed.
    bool Write(const void* data, size_t count);
    // Flushes the bytes to disk where they replace a file (an in-place file is cut to its new
    // length); on failure the temporary is removed. It stays open (and locked) until Replace
    // or Abandon.
    bool Finish();
    // Renames the finished temporary over the file (or copies it into a file that cannot be
    // renamed over) and closes it; on failure (error tells why) the temporary is removed and
    // the file stays as it was.
    bool Replace(std::error_code& error);
    // Closes and removes the temporary; the file stays as it was (an in-place write cannot be
    // taken back).
    void Abandon();

private:
    void Open();
    bool OpenTemporary(const struct ::stat* existing);
    bool OpenCopyIn();
    bool OpenInPlace();
    bool Fail(int error, bool opening);
    void Close();
    bool CopyIntoFile(std::error_code& error);

    std::filesystem::path m_target;
    std::filesystem::path m_file;
    std::filesystem::path m_temporary;
    int m_fd = -1;
    int m_error = 0;
    bool m_opening = false; // the failure happened before any byte was written
    enum class Way
    {
        Rename, // a named temporary beside the file, renamed over it
        CopyIn, // a temporary without a name, copied into the file once complete
        InPlace // the file itself, written as the bytes come
    };
    Way m_way = Way::Rename;
    bool m_touched = false;   // an in-place write has started
    bool m_replacing = false; // a file stood at the path
    bool m_finished = false;
    bool m_pending = false; // the temporary exists on disk and is ours to remove
    uint64_t m_written = 0;       // bytes written so far
    uint64_t m_writebackFrom = 0; // the first byte not yet handed to the disk
};

// Gives the open file fd the owner and group and every extended attribute (an access control
// list among them) of file, whose status is existing: what a file written to take file's place
// must carry before it is renamed over it, followed by file's mode (fchmod, after the owner,
// whose change clears the set-id bits). False where the process may not give one of them
// (another user's file, a label only root may set): such a file is then written into instead,
// which keeps them all.
bool GiveOwnerAndAttributes(int fd, const std::filesystem::path& file, const struct ::stat& existing);

// A name the engine chooses itself for a file in folder (a mesh export's files, pictures named
// after a slice): stem + extension, else stem + "_2" + extension, "_3"..., the first that
// claimed (the names this run has taken) does not hold and at which either nothing stands or
// a file this engine wrote (own says so; it is asked only of a regular file with no other
// name, never of a link). The name is added to claimed. Empty when the first 1000 are all
// taken. The engine so never writes over a user's file it happened to name.
std::filesystem::path ClaimOwnName(const std::filesystem::path& folder, const std::string& stem,
                                   const std::string& extension, std::set<std::filesystem::path>& claimed,
                                   const std::function<bool(const std::filesystem::path&)>& own);

// A plain file or folder name: not empty, not "." or "..", without "/", "\\" or NUL.
bool IsPlainFileName(const std::string& name);
// The name made plain: every "/", "\\" and NUL becomes "_", and an empty name, "." or ".."
// becomes "_". A plain name comes back unchanged.
std::string ToPlainFileName(const std::string& name);

} // namespace SB
