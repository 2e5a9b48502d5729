#pragma once
// Replacing a whole file as a careful editor saves it, so that a failed write never costs the
// file's old content and a save never changes what the file is:
//
// - A symbolic link is followed, and the file it names is replaced (a dangling link: the file
//   it names is made); the link stays a link.
// - A file the process may not write is refused, as cp and a shell's ">" refuse it (the
//   process's effective ids decide; root may write a write-protected file, as cp does).
// - The bytes go to a new hidden temporary in the file's own folder (FileSystem::
//   TemporarySibling: a name no one can guess, created exclusively, so never a file someone
//   else named), flushed to disk where it replaces a file, given the file's mode, owner,
//   group and exactly its extended attributes (an access control list; a file without one
//   gets none from its folder's default, while a new file takes that default as any new file
//   does), and renamed over the file once complete.
// - Where a rename would change what the file is, or cannot be done, the whole text goes to a
//   temporary without a name (in the file's folder, else the machine's temporary folder) and
//   is copied into the file once complete, its length reserved first so that a full disk is
//   found before the file is touched: a file with other hard links (every name sees the new
//   text), a file whose owner, group or attributes the process cannot give the temporary, a
//   writable file in a folder the process cannot add to, and a file that cannot be renamed
//   over (a bind-mounted file: the finished temporary is copied into it). While the file is
//   written in place its old text is kept beside it, in a marked temporary of its own
//   (flushed to disk first), removed once the new text is whole: a crash or a failure
//   part-way leaves the file cut short, but its old text stays there, and the next write of
//   the file that succeeds removes it (Describe names it after a failure). Where no name can
//   be added beside the file (a read-only or append-only folder), nothing is kept, and a crash
//   during the copy then costs the file's old text; no room for the copy refuses the write.
// - In a folder that only grows (chattr +a), where no name can be taken back, nothing named
//   is made: a file there is copied into, and a new file is written without a name and given
//   its name once complete. A name too long for the temporary's decoration gets a shorter
//   temporary.
// - A device is written as the bytes come; a pipe only when a process reads it (else refused,
//   "it is a pipe that no process reads"), never waiting for a reader; a socket is refused.
// - The temporaries carry a mark (an extended attribute naming this machine, its boot and the
//   writing process). One of this file's that a writer of this engine on this machine left
//   when it died (its process gone and its lock free) is removed when the file is next
//   written. A file without the mark is never removed, whatever its name (a user's file, a
//   writer of another machine sharing the folder), and neither is a live writer's.
//
// FileSystem::ReplaceWhole writes bytes held in memory this way; ReplacingFile is the same
// replacement for bytes that arrive piece by piece (a download, a mesh export), so that no
// more than a piece is ever held in memory; ReplacingFileStream gives it to a writer that
// takes an SB::FileHandle (a zip archive). WriteFileChecked writes the libraries' files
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
    bool OpenLinkIn();
    bool OpenInPlace();
    bool OpenSpecial(mode_t mode);
    bool Fail(int error, bool opening);
    void Close();
    bool CopyIntoFile(std::error_code& error);
    // Keeps the file's old text in a marked temporary before it is written in place; false
    // (the reason kept) only where there is no room for it.
    bool KeepOldText();
    // Lets the kept old text go: removed, or left for the user where the file was touched.
    void ReleaseKeptText(bool remove);
    // After a whole new text: removes the old texts that dead writers kept of the file.
    void Forget();

    std::filesystem::path m_target;
    std::filesystem::path m_file;
    std::filesystem::path m_temporary;
    std::filesystem::path m_kept; // the file's old text while it is written in place
    std::string m_reason;         // a reason plainer than the error's own text
    int m_fd = -1;
    int m_keptFd = -1;
    int m_error = 0;
    bool m_opening = false; // the failure happened before any byte was written
    enum class Way
    {
        Rename, // a named temporary beside the file, renamed over it
        CopyIn, // a temporary without a name, copied into the file once complete
        LinkIn, // a new file without a name, given its name once complete
        InPlace // the file itself, written as the bytes come
    };
    Way m_way = Way::Rename;
    bool m_touched = false;    // an in-place write has started
    bool m_replacing = false;  // a file stood at the path
    bool m_appendOnly = false; // its folder takes names but gives none back
    bool m_keptSeen = false;   // a dead writer kept an old text of the file
    bool m_sequential = false; // a pipe or device, written without offsets
    bool m_finished = false;
    bool m_pending = false; // the temporary exists on disk and is ours to remove
    dev_t m_device = 0;     // the file replaced
    ino_t m_inode = 0;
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

// A ReplacingFile seen as an SB::IFile, for a writer that takes a FileHandle and writes front
// to back (the zip writer): Write appends, Tell and GetSize are the bytes written, a Seek
// anywhere else fails the file, and nothing can be read. The file is replaced only by Commit;
// a stream let go before it (a failed archive) leaves the file as it was.
//
// Thread safety: none; one thread at a time.
class ReplacingFileStream : public IFile
{
public:
    explicit ReplacingFileStream(const std::filesystem::path& target) : m_file(target) {}

    // Finishes the file and puts it in place. False when anything failed; what failed is in
    // *failure (ReplacingFile::Describe), or logged as an error without one.
    bool Commit(std::string* failure = nullptr);
    const ReplacingFile& GetFile() const { return m_file; }

    const void* GetPointerConst() const override { return nullptr; }
    void* GetPointer() override { return nullptr; }
    bool Open(const std::filesystem::path&, MODE) override { return false; }
    bool Valid() const override { return m_file.Good() && !m_misplaced; }
    void Seek(uint64_t position) const override { m_misplaced = m_misplaced || position != m_written; }
    uint64_t Tell() const override { return m_written; }
    uint64_t GetSize() const override { return m_written; }
    bool Read(void*, uint64_t, uint64_t* countRead = nullptr) const override;
    bool Write(const wchar_t* text, uint64_t count) override { return Write(static_cast<const void*>(text), count); }
    bool Write(const void* data, uint64_t count) override;

private:
    ReplacingFile m_file;
    uint64_t m_written = 0;
    mutable bool m_misplaced = false; // a Seek away from the end was asked for
};

// Writes a new file of the engine's own (a texture or parameter file in a folder the engine
// made for its work): created exclusively and never through a link, private to this user, so
// that it never stands for a file that was there. False, with anything written removed and
// "Cannot open <path> for writing: <reason>" or "Cannot write <path>: <reason>" in *failure,
// when it cannot be made or written.
bool WriteNewFile(const std::filesystem::path& path, const void* data, size_t size, std::string* failure = nullptr);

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
