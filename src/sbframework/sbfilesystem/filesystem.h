#pragma once
// SB::FileSystem is the process-wide facade through which the engine names its files: a path
// relative to a base location (SB::Location::Type) is opened, tested, listed, copied, renamed
// or deleted without the caller knowing where that location lies.
//
// - Resources: read-only resources, looked up first in the mounted zip archives (AddArchive)
//   and then in the resource search folders (AddResourcesSearchPath); earlier entries win
//   every lookup, and nothing is ever removed. Archive members match by exact name (letter
//   case counts); names on disk follow the file system.
// - WorkingDir: the path is used unchanged, relative to the working directory.
// - Every other location: a platform known folder (platform/knownfolders.h) with the
//   application folder "Lumivox" appended; the folder is created on first use. ProgramFiles
//   is the exception: on this platform its known folder (the folder of the engine library)
//   already is the application's own folder, so nothing is appended there. An unresolvable
//   known folder falls back to "." (the working directory). The environment variable
//   LUMIVOX_ROOT redirects every known folder below one root.
//
// Paths are UTF-8 std::filesystem::path values; the narrow (char*, std::string) overloads
// take UTF-8 text.
//
// Thread safety: every operation may be called from any thread. The archive and folder lists
// are guarded by a reader-writer lock (lookups share it); archive reads lock inside the
// reader. The stdio shim's table has a mutex of its own. A returned FileHandle belongs to its
// caller (see SB::FileHandle).

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sbframework/sbfilesystem/filehandle.h"

namespace SB
{

class ZipReader;
using ZipReaderPtr = std::shared_ptr<ZipReader>;

// The holder of the base locations of the file system. The values are stored by callers
// and crossed into the bindings: keep them.
class Location
{
public:
    enum Type : int32_t
    {
        Resources = 0,      // the mounted archives, then the resource search folders
        RoamingAppData = 1, // per-user settings
        LocalAppData = 2,   // per-user data of this machine
        UserPictures = 3,
        UserVideos = 4,
        ProgramData = 5,  // data shared by the users of this machine
        ProgramFiles = 6, // the installation folder
        Documents = 7,
        Temp = 8,
        WorkingDir = 9, // the path as given, relative to the working directory
        UserMusic = 10,
    };
};

class FileSystem
{
public:
    // The folder appended to every known folder but ProgramFiles.
    static constexpr const char* ApplicationFolderName = "Lumivox";

    // Appends a mounted archive; later lookups in Resources search it after the ones before.
    // A null pointer is ignored.
    static void AddArchive(ZipReaderPtr archive);
    // Appends a resource search folder (searched after every archive and earlier folder).
    static void AddResourcesSearchPath(const std::filesystem::path& folder);

    // Opens a file. Resources: the first archive that has the entry gives an in-memory copy
    // (the mode is not used); else the first search folder below which the path exists (as a
    // file or folder) gives a disk file opened with the mode, and no later folder is tried;
    // else an empty handle (no file, empty path). WorkingDir: a disk file at the path as
    // given. Other locations: the application folder and every missing folder of the
    // file's parent are created (for reading too), the disk file is opened, and a path
    // without an extension also leaves a folder of that name behind. The handle's path is the
    // full path of the disk file, or the member's name inside the archive. A file that
    // cannot be opened gives a handle that is not Valid.
    static FileHandle OpenFile(const std::filesystem::path& path, IFile::MODE mode = IFile::FILE_READ,
                               Location::Type location = Location::Resources);
    static FileHandle OpenFile(const char* path, IFile::MODE mode = IFile::FILE_READ,
                               Location::Type location = Location::Resources);
    static FileHandle OpenFile(const std::string& path, IFile::MODE mode = IFile::FILE_READ,
                               Location::Type location = Location::Resources);
    // OpenFile in Resources, else in WorkingDir, else the handle of LocalAppData, valid or not.
    static FileHandle OpenFileAuto(const std::filesystem::path& path, IFile::MODE mode = IFile::FILE_READ);

    // Whether the path names a regular file (a folder) in the location; creates nothing.
    static bool IsFile(const std::filesystem::path& path, Location::Type location = Location::Resources);
    static bool IsDirectory(const std::filesystem::path& path, Location::Type location = Location::Resources);
    // For each path (absolute, or relative to the working directory) whether it names a
    // regular file on disk, as IsFile(path, Location::WorkingDir) says for one (1 or 0). A
    // folder that holds many of the paths is read once, its listing confirming the names it
    // holds as regular files, instead of one look-up per path; a name it does not confirm,
    // and every path in a folder that holds few of them, is looked up on its own.
    static std::vector<uint8_t> AreFilesOnDisk(const std::vector<std::string_view>& paths);

    // The last-write time (seconds since 1970) of a resource, put into all three outputs:
    // the archive file's own time for an archive member, else the time of the first search
    // folder entry, else of the path relative to the working directory. Outputs are left
    // unchanged when none exists.
    static void GetTimes(const std::filesystem::path& path, time_t& creation, time_t& access, time_t& write);

    // Appends the names matching a pattern path ("shaders/*.xml"; "dir/*" for everything;
    // "*" and "?" as in WildCmp, case-sensitive) to list. The folder is looked up on disk
    // (relative to the working directory, or absolute) first, listing files and folders but
    // leaving out files that are still being written; then in the first archive that has it
    // (its files only, in name order); then below the first search folder that has it.
    // With sort set, the whole list (names already in it too) is ordered by the creation time
    // of folder/name in the folder the listing came from, oldest first; names without a file
    // there come last, in name order. Returns false, leaving the list unchanged, when no
    // such folder exists anywhere.
    static bool GetFileList(const std::string& pattern, std::vector<std::string>& list, bool sort = false);

    // Copies a file, or a folder recursively, from one location to another; a resource copies
    // out of the archives. A folder copy creates the destination folders in the destination
    // location (for WorkingDir, only when the destination's parent exists); a folder inside
    // an archive copies its files but not its subfolders. Returns false when the source does
    // not exist or something could not be read, created or written (and logs a warning);
    // a destination that cannot be opened is never written. Each file is written as
    // ReplaceWhole writes it.
    static bool Copy(const std::filesystem::path& source, Location::Type sourceLocation,
                     const std::filesystem::path& destination,
                     Location::Type destinationLocation = Location::WorkingDir);
    // Removes a file, or a folder with all its contents. Resources: nothing happens. Returns
    // whether something was removed.
    static bool Delete(const std::filesystem::path& path, Location::Type location);
    // Renames within one location; an existing file at `to` is replaced. False in Resources,
    // when `from` does not exist, or when the rename fails.
    static bool Rename(const std::filesystem::path& from, const std::filesystem::path& to, Location::Type location);
    // Creates one folder (relative to the working directory, or absolute). False when its
    // parent does not exist or the folder existed already; missing parents are not created.
    static bool MkDir(const std::filesystem::path& path);
    // A hidden name beside the path that no one can guess, for writing a file whole before
    // renaming it over the path: a failed write then never costs the file that was there.
    // ".<name>.<process>-<n>.tmp", n a random number of up to 12 digits (create it
    // exclusively and ask again should it be taken); a name too long for that keeps its first
    // 191 bytes and a hash of the rest in place of <name>. The path's folder part is kept
    // (relative stays relative).
    static std::filesystem::path TemporarySibling(const std::filesystem::path& path);
    // Writes size bytes as the whole file at path (relative to location, or absolute), as a
    // careful editor saves (ReplacingFile, checkedwrite.h): through a symbolic link to the
    // file it names, keeping the file's mode, owner, group and hard links, refusing a file
    // the process may not write, and into a new TemporarySibling renamed over the file once
    // every byte reached it, so that a write that fails part-way (a full disk) leaves the
    // file that was there as it was. A file that cannot be replaced so (other hard links,
    // a folder the process cannot add to, a bind-mounted file) is written in place, its
    // length reserved first. A known folder's subfolders are made as OpenFile makes them.
    // False, with the temporary removed, when anything failed, and what failed is given in
    // *failure or, without one, logged as an error: "Cannot open <path> for writing:
    // <reason>" or "Cannot write <path>: <reason>". Nothing in Resources.
    static bool ReplaceWhole(const std::filesystem::path& path, Location::Type location, const void* data,
                             size_t size, std::string* failure = nullptr);
    // Whether a file name is one TemporarySibling gives for a file of the name `of` (in any
    // process): what a remover may take for a leftover of that file's writer.
    static bool IsTemporarySiblingName(const std::string& name, const std::string& of);
    // The process a TemporarySibling name of `of` was given by, or 0 for any other name.
    static long TemporarySiblingProcess(const std::string& name, const std::string& of);

    // The full path of a location-relative path. An absolute path is returned unchanged.
    // Resources: an archive member stays relative (the archive's name for it); else the
    // absolute path below the first search folder where it exists; else the empty path.
    // WorkingDir: the absolute path when it exists, else the empty path. Other locations:
    // the path below the location's base, whether it exists or not; creates nothing.
    static std::filesystem::path GetAbsolutePath(const std::filesystem::path& path, Location::Type location);
    // The known folder of a location, without the application folder; "." when it cannot be
    // resolved. WorkingDir gives the working directory, Resources the empty path.
    static std::filesystem::path GetLocationPath(Location::Type location);
    // The installation folder (the base of the ProgramFiles location).
    static std::filesystem::path GetInstallationPath();

    // The path as the platform's native narrow text (UTF-8 here).
    static std::string GetNativePathString(const std::filesystem::path& path);
    // The parent's native text followed by one separator; a lone separator when there is no
    // parent.
    static std::string GetNativeParentPathString(const std::filesystem::path& path);
    // A path from zero-terminated UTF-8 bytes; null gives the empty path.
    static std::filesystem::path GetPathFromBytes(const char* bytes);

    // Whether the file's content is present locally. This platform has no online-only
    // placeholder files, so: whether the resolved file exists on disk.
    static bool IsLocal(const std::filesystem::path& path, Location::Type location = Location::Resources);
    // Lets every user read and write the file (and enter the folder). Failures are logged.
    static void GrantAllUsersFilePermission(const std::filesystem::path& path);

    // Logs the known folders of the locations (Documents and UserMusic are not listed).
    static void DumpSystemPaths();
    // The local time as "YYYY-MM-DD_hh-mm-ss", for time-stamped file names.
    static std::string GenDateTimeSecStr();
    // A name for a new file: stem + extension (stem relative to the location) when no such
    // file exists there and this process has not handed that name out before, else stem +
    // "_2" + extension, "_3"... The name returned is reserved for the rest of the run, so
    // two pictures or videos named after the same second, whose writes may still be queued,
    // never get the same file. Thread-safe.
    static std::string ReserveFreeFileName(const std::string& stem, const std::string& extension,
                                           Location::Type location);
    // A user's text (a project's name) made one safe path component: separators and control
    // characters become "_", and a name of dots only (or none) gets a leading "_", so it can
    // neither climb out of nor vanish from the folder it is put in.
    static std::string SafePathComponent(const std::string& name);

    // C-stdio-style access for a library that takes file callbacks (the font library), so
    // that its files come out of the resource archives. The stream pointer returned by
    // StdioOpen is a FileHandle in disguise; StdioClose, StdioRead, StdioSeek and StdioTell
    // also accept real C streams that did not come from StdioOpen.
    // Every mode reads: the shim has no write, so no mode ("w" neither) creates, cuts or
    // changes a file. The path is opened with OpenFileAuto. Returns null when the file cannot
    // be opened.
    static std::FILE* StdioOpen(const char* path, const char* mode);
    // 0 on success (the handle is released); for a real C stream, fclose's result.
    static int StdioClose(std::FILE* stream);
    // Reads elementSize * count bytes; returns the number of whole elements read.
    static size_t StdioRead(void* buffer, size_t elementSize, size_t count, std::FILE* stream);
    // origin 0: from the start, 1: from the position, 2: from the end. Returns 0, or 1
    // without moving for any other origin.
    static int StdioSeek(std::FILE* stream, int32_t offset, int origin);
    static long StdioTell(std::FILE* stream);
};

} // namespace SB
