/*
 * Resolves paths against a location and opens, tests, lists, copies, renames, deletes and replaces
 * files there. A Resources lookup walks the registered archives and then the search folders; the
 * working directory takes paths as given, and other locations get a base folder from BaseOf.
 * Archives and search folders sit in one process-wide list behind a shared mutex and must be added
 * before the lookups that need them. FolderListing keeps a folder's names current from inotify
 * reports and reads the folder again when reports are missing. The stdio functions hand out file
 * handles disguised as C streams, recognised through a second locked table.
 */
#include "sbframework/sbfilesystem/filesystem.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "misc/wildcard.h"
#include "platform/filestate.h"
#include "platform/knownfolders.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/diskfile.h"
#include "sbframework/sbfilesystem/folderlisting.h"
#include "sbframework/sbfilesystem/zipreader.h"
#include "sbframework/sblog.h"

namespace fs = std::filesystem;

namespace SB
{

namespace
{

// The resource lists: filled during start-up, read by every Resources lookup afterwards.
struct ResourceLists
{
    // Lookups hold this shared and additions hold it alone, so an addition waits for the lookups
    // under way.
    std::shared_mutex mutex;
    // Searched in the order they were added and before the folders below; of two archives that
    // hold the same path, the first added wins.
    std::vector<ZipReaderPtr> archives;
    std::vector<fs::path> searchFolders;
};

ResourceLists& Resources()
{
    // Built on the first call, so code that registers during static initialisation finds the lists
    // ready.
    static ResourceLists lists;
    return lists;
}

// The stdio shim's table of open handles.
struct StdioTable
{
    std::mutex mutex;
    // Keyed by the address handed out as the stream, so a pointer can be recognised without being
    // dereferenced. The value holds the path and the number of the opening.
    std::map<const void*, std::pair<std::string, int>> open;
    // Rises with each successful open and is not lowered by a close: it numbers the openings and
    // does not tell how many are still open.
    int openCount = 0;
};

StdioTable& Stdio()
{
    static StdioTable table;
    return table;
}

bool IsRegularFile(const fs::path& path)
{
    // The overload with an error code does not throw: a path that is missing or cannot be examined
    // gives false. Links are followed. IsFolder and Exists work the same way.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool IsFolder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

bool Exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

Platform::KnownFolder KnownFolderOf(Location::Type location)
{
    switch (location)
    {
    case Location::RoamingAppData:
        return Platform::KNOWN_FOLDER_ROAMING_APP_DATA;
    case Location::LocalAppData:
        return Platform::KNOWN_FOLDER_LOCAL_APP_DATA;
    case Location::UserPictures:
        return Platform::KNOWN_FOLDER_PICTURES;
    case Location::UserVideos:
        return Platform::KNOWN_FOLDER_VIDEOS;
    case Location::ProgramData:
        return Platform::KNOWN_FOLDER_PROGRAM_DATA;
    case Location::ProgramFiles:
        return Platform::KNOWN_FOLDER_PROGRAM_FILES;
    case Location::Documents:
        return Platform::KNOWN_FOLDER_DOCUMENTS;
    case Location::Temp:
        return Platform::KNOWN_FOLDER_TEMP;
    case Location::UserMusic:
        return Platform::KNOWN_FOLDER_MUSIC;
    // GetLocationPath answers these two before it calls here. With them listed and no default
    // case, a compiler can still warn about a location that was added without a case.
    case Location::Resources:
    case Location::WorkingDir:
        break;
    }
    return Platform::KNOWN_FOLDER_LOCAL_APP_DATA;
}

// Whether the location is one of the known folders (every location but Resources and
// WorkingDir, including values outside the enumeration, which the known-folder lookup maps
// to LocalAppData).
bool IsKnownFolderLocation(Location::Type location)
{
    return location != Location::Resources && location != Location::WorkingDir;
}

// The folder that location-relative paths of a known-folder location are joined to.
fs::path BaseOf(Location::Type location)
{
    // The installation folder is used as it is; the other known folders get the application's own
    // subfolder appended.
    if (location == Location::ProgramFiles)
        return FileSystem::GetInstallationPath();
    return FileSystem::GetLocationPath(location) / FileSystem::ApplicationFolderName;
}

// Creates a location's base folder when it is missing; reports a failure once per call.
fs::path EnsureBase(Location::Type location)
{
    fs::path base = BaseOf(location);
    std::error_code error;
    if (!fs::is_directory(base, error))
    {
        // Makes missing parents too. A failure is only logged and the path is returned all the
        // same, so the caller's own file operation is what fails.
        fs::create_directories(base, error);
        if (error)
            Print(LOG_WARNING, "Cannot create the folder %s: %s", base.c_str(), error.message().c_str());
    }
    return base;
}

// A disk file at path; a folder never opens as a file.
FileHandle OpenDiskFile(const fs::path& path, IFile::MODE mode)
{
    // StreamMode has no case for this value, so the DiskFile stays without a stream and the handle
    // is not valid. On Linux, fopen can open a folder for reading, and only the reads would then
    // fail.
    const IFile::MODE effective = IsFolder(path) ? static_cast<IFile::MODE>(-1) : mode;
    return FileHandle(new DiskFile(path, effective), path);
}

bool ArchiveHasFile(const ZipReaderPtr& archive, const fs::path& path)
{
    return archive->FileExists(path);
}

bool ArchiveHasFolder(const ZipReaderPtr& archive, const fs::path& path)
{
    return archive->GetDirectory(path) != nullptr;
}

std::string ReplaceBackslashes(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// found tells a missing file from one whose time really is 0.
time_t LastWriteSeconds(const fs::path& path, bool& found)
{
    struct stat info
    {
    };
    found = stat(path.c_str(), &info) == 0;
    return found ? info.st_mtime : 0;
}

// Orders names by the creation time of folder/name, oldest first; names without a file
// there come after all others. Ties and missing files fall back to the names, so the order
// is a strict weak ordering whatever exists on disk.
void SortByCreationTime(std::vector<std::string>& list, const fs::path& folder)
{
    using Key = std::tuple<bool, int64_t, std::string>;
    // Each creation time is fetched once, before the sort. Asking inside the comparison would
    // repeat the system calls, and a file changing midway could make the order contradict itself.
    std::vector<std::pair<Key, std::string>> keyed;
    keyed.reserve(list.size());
    for (std::string& name : list)
    {
        int64_t created = 0;
        const bool found = Platform::GetCreationTime(folder / name, created);
        // false sorts before true, so names with a file lead: one created at 500 gets (false, 500,
        // name), a missing one (true, 0, name). The key copies name before the pair takes it over,
        // because std::move by itself is only a cast.
        keyed.emplace_back(Key(!found, found ? created : 0, name), std::move(name));
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    list.clear();
    for (auto& entry : keyed)
        list.push_back(std::move(entry.second));
}

FileHandle* HandleOf(std::FILE* stream)
{
    // Meaningful only for a pointer that StdioOpen returned. A real C stream would be misread as a
    // handle, so callers look in the table first.
    return reinterpret_cast<FileHandle*>(stream);
}

// Whether the stream came from StdioOpen (and is still open).
bool IsShimStream(const std::FILE* stream)
{
    // The lock ends with this call, so the answer holds only as long as no other thread closes the
    // stream.
    StdioTable& table = Stdio();
    std::lock_guard lock(table.mutex);
    return table.open.count(stream) != 0;
}

} // namespace

void FileSystem::AddArchive(ZipReaderPtr archive)
{
    // Null is turned away here, so the lookups can use each stored archive without testing it.
    if (!archive)
        return;
    ResourceLists& lists = Resources();
    std::unique_lock lock(lists.mutex);
    lists.archives.push_back(std::move(archive));
}

void FileSystem::AddResourcesSearchPath(const fs::path& folder)
{
    ResourceLists& lists = Resources();
    std::unique_lock lock(lists.mutex);
    // Stored as given: a relative folder is resolved at each lookup and so follows a change of the
    // working directory.
    lists.searchFolders.push_back(folder);
}

FileHandle FileSystem::OpenFile(const fs::path& path, IFile::MODE mode, Location::Type location)
{
    if (location == Location::Resources)
    {
        ResourceLists& lists = Resources();
        std::shared_lock lock(lists.mutex);
        for (const ZipReaderPtr& archive : lists.archives)
        {
            // The mode is not passed on: a file found in an archive is returned whatever mode was
            // asked for.
            FileHandle handle = archive->OpenFile(path);
            if (handle.Valid())
                return handle;
        }
        for (const fs::path& folder : lists.searchFolders)
        {
            const fs::path full = folder / path;
            // Tested before the open so that a write mode cannot create a file in a search folder.
            // The first folder that has the path decides, even when it names a folder there and
            // the handle is not valid.
            if (Exists(full))
                return OpenDiskFile(full, mode);
        }
        return FileHandle();
    }

    if (location == Location::WorkingDir)
        return OpenDiskFile(path, mode);

    // The base and the missing folders above the file are made for a read as well as for a write.
    const fs::path full = EnsureBase(location) / path;
    std::error_code error;
    const fs::path parent = full.parent_path();
    if (!parent.empty() && !fs::is_directory(parent, error))
    {
        fs::create_directories(parent, error);
        if (error)
            Print(LOG_WARNING, "Cannot create the folder %s: %s", parent.c_str(), error.message().c_str());
    }
    FileHandle handle = OpenDiskFile(full, mode);
    // A name without an extension that is still missing after the open is taken for a folder:
    // opening "saves" for reading creates the folder saves and returns a handle that is not valid.
    // It has to follow the open, since a write mode creates a file of that name first.
    if (!path.has_extension() && !Exists(full))
    {
        fs::create_directory(full, error);
        if (error)
            Print(LOG_WARNING, "Cannot create the folder %s: %s", full.c_str(), error.message().c_str());
    }
    return handle;
}

FileHandle FileSystem::OpenFile(const char* path, IFile::MODE mode, Location::Type location)
{
    // Building a path from a null pointer is undefined, so null becomes the empty path.
    return OpenFile(fs::path(path ? path : ""), mode, location);
}

FileHandle FileSystem::OpenFile(const std::string& path, IFile::MODE mode, Location::Type location)
{
    return OpenFile(fs::path(path), mode, location);
}

FileHandle FileSystem::OpenFileAuto(const fs::path& path, IFile::MODE mode)
{
    // The order sets the priority: packed or searched resources win over a file of the same name
    // in the working directory.
    FileHandle handle = OpenFile(path, mode, Location::Resources);
    if (handle.Valid())
        return handle;
    handle = OpenFile(path, mode, Location::WorkingDir);
    if (handle.Valid())
        return handle;
    // The last try is returned whether it worked or not. Getting here can leave new folders
    // behind, because OpenFile makes the missing parents in a known folder.
    return OpenFile(path, mode, Location::LocalAppData);
}

namespace
{

// The lookup shared by IsFile and IsDirectory: in Resources the archives, then the search
// folders; elsewhere the path in the location.
template <class ArchiveTest, class DiskTest>
bool IsIn(const fs::path& path, Location::Type location, ArchiveTest inArchive, DiskTest onDisk)
{
    if (location == Location::Resources)
    {
        ResourceLists& lists = Resources();
        std::shared_lock lock(lists.mutex);
        for (const ZipReaderPtr& archive : lists.archives)
            if (inArchive(archive, path))
                return true;
        for (const fs::path& folder : lists.searchFolders)
            if (onDisk(folder / path))
                return true;
        return false;
    }
    if (location == Location::WorkingDir)
        return onDisk(path);
    // BaseOf and not EnsureBase: asking whether something exists must not create folders.
    return onDisk(BaseOf(location) / path);
}

// A path split at its last separator: the folder ("" for the working directory) and the name.
std::pair<std::string_view, std::string_view> SplitFolder(std::string_view path)
{
    const size_t last = path.rfind('/');
    if (last == std::string_view::npos)
        return {std::string_view(), path};
    // The root keeps its slash: "/a" gives "/" and "a", while "x/y/b" gives "x/y" and "b". Both
    // views point into the caller's text and are good only as long as it is.
    return {last == 0 ? path.substr(0, 1) : path.substr(0, last), path.substr(last + 1)};
}

// Marks the members whose names the folder lists as regular files; a listed link (or a name
// of a kind the listing does not give) is looked up, following links. The system's listing is
// read directly (no path is built per name) and only as far as a few times the members'
// count: a few paths in a folder of many files are asked for one by one.
void ConfirmListedFiles(std::string_view folder, const std::vector<size_t>& members,
                        const std::vector<std::string_view>& paths, std::vector<uint8_t>& result)
{
    // The copy also supplies the terminating zero that the system calls need and a string_view
    // does not promise.
    const std::string listed = folder.empty() ? std::string(".") : std::string(folder);
    // A folder that can be read but not searched lists names whose files cannot be reached.
    if (::access(listed.c_str(), X_OK) != 0)
        return;
    DIR* handle = ::opendir(listed.c_str());
    if (handle == nullptr)
        return;
    // A name maps to a list of indexes because the same path may be asked for more than once.
    std::unordered_map<std::string_view, std::vector<size_t>> byName;
    for (size_t member : members)
        byName[SplitFolder(paths[member]).second].push_back(member);
    // For 16 members this allows 320 entries. Stopping early costs time but no correctness:
    // members not confirmed stay 0, and AreFilesOnDisk looks them up one by one.
    size_t budget = 4 * members.size() + 256;
    for (const dirent* entry = ::readdir(handle); entry != nullptr && budget > 0; entry = ::readdir(handle), --budget)
    {
        const auto found = byName.find(std::string_view(entry->d_name));
        if (found == byName.end())
            continue;
        // The type in the entry spares a separate look-up for a plain file; only links and unknown
        // kinds pay for one.
        const bool regular =
            entry->d_type == DT_REG ||
            ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) && IsRegularFile(fs::path(listed) / entry->d_name));
        if (regular)
            for (size_t member : found->second)
                result[member] = 1;
    }
    ::closedir(handle);
}

} // namespace

std::vector<uint8_t> FileSystem::AreFilesOnDisk(const std::vector<std::string_view>& paths)
{
    // Below this many paths in one folder, a look-up each costs less than reading the folder.
    constexpr size_t kListedFolderPaths = 16;
    std::vector<uint8_t> result(paths.size(), 0);
    // The keys are views into paths, which therefore must not change while the map is in use.
    std::unordered_map<std::string_view, std::vector<size_t>> byFolder;
    for (size_t i = 0; i < paths.size(); ++i)
        byFolder[SplitFolder(paths[i]).first].push_back(i);
    for (const auto& [folder, members] : byFolder)
    {
        if (members.size() >= kListedFolderPaths)
            ConfirmListedFiles(folder, members, paths, result);
        // Listed folders pass through here as well: a 0 left by ConfirmListedFiles means not
        // confirmed, not missing.
        for (size_t member : members)
            if (result[member] == 0)
                result[member] = IsRegularFile(fs::path(paths[member])) ? 1 : 0;
    }
    return result;
}

bool FileSystem::IsFile(const fs::path& path, Location::Type location)
{
    return IsIn(path, location, ArchiveHasFile, IsRegularFile);
}

bool FileSystem::IsDirectory(const fs::path& path, Location::Type location)
{
    return IsIn(path, location, ArchiveHasFolder, IsFolder);
}

void FileSystem::GetTimes(const fs::path& path, time_t& creation, time_t& access, time_t& write)
{
    // The disk file whose time stands for path: for something inside an archive that is the
    // archive's own file, otherwise the match in a search folder, and failing both the path
    // itself.
    fs::path source;
    {
        ResourceLists& lists = Resources();
        std::shared_lock lock(lists.mutex);
        for (const ZipReaderPtr& archive : lists.archives)
        {
            if (ArchiveHasFile(archive, path) || ArchiveHasFolder(archive, path))
            {
                source = archive->GetFilePath();
                break;
            }
        }
        if (source.empty())
        {
            for (const fs::path& folder : lists.searchFolders)
            {
                if (Exists(folder / path))
                {
                    source = folder / path;
                    break;
                }
            }
        }
    }
    if (source.empty())
        source = path;

    bool found = false;
    const time_t seconds = LastWriteSeconds(source, found);
    // The three outputs keep their values when nothing is found, so a caller that needs a default
    // sets it beforehand.
    if (!found)
        return;
    // The modification time serves for all three, so creation and access do not differ from write.
    creation = access = write = seconds;
}

namespace
{

// Which of the files someone is writing. Each check is a handful of system calls that wait on
// the kernel, so a large folder's files are checked on a few threads at once.
std::vector<uint8_t> AreBeingWritten(const std::vector<fs::path>& names)
{
    constexpr size_t kNamesPerThread = 512;
    // Bytes and not vector<bool>, whose packed bits several threads could not set without a data
    // race.
    std::vector<uint8_t> written(names.size(), 0);
    auto check = [&](size_t begin, size_t end)
    {
        for (size_t i = begin; i < end; ++i)
            written[i] = Platform::IsFileBeingWritten(names[i]) ? 1 : 0;
    };
    // The smallest of the full shares of 512 names, the processor's threads (an unknown count of 0
    // is taken as 1) and 8. With 16 processor threads, 3000 names give 5; below 1024 names the
    // calling thread works alone.
    const size_t threads =
        std::min<size_t>({names.size() / kNamesPerThread, std::max(1u, std::thread::hardware_concurrency()), 8});
    std::vector<std::thread> helpers;
    // Rounded up so that the shares cover the whole list: 3001 names on 5 threads make shares of
    // 601, the last one holding 597.
    const size_t share = threads > 1 ? (names.size() + threads - 1) / threads : names.size();
    // The first share belongs to the calling thread, so helpers start after it.
    size_t begin = share;
    for (; threads > 1 && begin < names.size(); begin += share)
    {
        try
        {
            helpers.emplace_back(check, begin, std::min(names.size(), begin + share));
        }
        catch (const std::system_error&)
        {
            break; // no more threads to be had: this one checks the rest
        }
    }
    check(0, std::min(names.size(), share));
    // Does nothing when the helpers took the rest, as begin is then at or past the end. It does
    // the remaining work when a thread could not be started.
    check(begin, names.size());
    // The helpers write into the local result and read the caller's names, so they must end before
    // this function returns.
    for (std::thread& helper : helpers)
        helper.join();
    return written;
}

} // namespace

bool FileSystem::GetFileList(const std::string& patternPath, std::vector<std::string>& list, bool sort)
{
    // Callers written for Windows separate with backslashes too.
    const fs::path argument(ReplaceBackslashes(patternPath));
    std::string pattern = "*";
    fs::path folder;
    if (!argument.empty())
    {
        pattern = argument.filename().string();
        folder = argument.parent_path();
    }

    fs::path listedFolder; // where the names can be found on disk, for the sort
    bool found = false;
    std::error_code error;
    // A folder present on disk is listed alone, without asking archives or search folders. The
    // empty path does not count as a folder, so a bare "*.png" is looked up in the resources.
    if (IsFolder(folder))
    {
        found = true;
        listedFolder = folder;
        std::vector<std::string> names;
        std::vector<fs::path> paths; // as on disk: a name's backslashes are its own
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        {
            std::string name = ReplaceBackslashes(entry->path().filename().string());
            if (WildCmp(name.c_str(), pattern.c_str()))
            {
                names.push_back(std::move(name));
                paths.push_back(entry->path());
            }
        }
        // Files still being written are left out, so a caller does not pick up a half-saved one.
        // They are checked together after the loop so that the work can be spread over threads.
        const std::vector<uint8_t> written = AreBeingWritten(paths);
        for (size_t i = 0; i < names.size(); ++i)
            if (!written[i])
                list.push_back(std::move(names[i]));
    }
    else
    {
        ResourceLists& lists = Resources();
        std::shared_lock lock(lists.mutex);
        for (const ZipReaderPtr& archive : lists.archives)
        {
            const ZipReader::Directory* directory = archive->GetDirectory(folder);
            if (!directory)
                continue;
            found = true;
            for (const auto& [name, index] : directory->m_files)
                if (WildCmp(name.c_str(), pattern.c_str()))
                    list.push_back(name);
            // The first archive with the folder supplies the whole listing; the same folder in
            // later archives is not merged in.
            break;
        }
        if (!found)
        {
            for (const fs::path& searchFolder : lists.searchFolders)
            {
                const fs::path full = searchFolder / folder;
                if (!IsFolder(full))
                    continue;
                found = true;
                listedFolder = full;
                for (fs::directory_iterator entry(full, error), end; !error && entry != end; entry.increment(error))
                {
                    const std::string name = entry->path().filename().string();
                    if (WildCmp(name.c_str(), pattern.c_str()))
                        list.push_back(name);
                }
                break;
            }
        }
    }

    // false means that no such folder was found. A folder in which nothing matches is a success
    // that adds no names.
    if (!found)
        return false;
    // Names are appended to what list already held, and the sort covers those earlier names too.
    if (sort)
        SortByCreationTime(list, listedFolder);
    return true;
}

FolderListing::~FolderListing()
{
    StopWatching();
}

void FolderListing::StopWatching()
{
    if (m_watch >= 0)
        close(m_watch);
    // Closing the descriptor drops its watch as well. The -1 prevents a second close and tells
    // List to read the folder in full.
    m_watch = -1;
}

void FolderListing::Watch()
{
    StopWatching();
    // Non-blocking, so that TakeChanges can empty the queue and stop at EAGAIN; a blocking read
    // would hang in List until something changed.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Without a watch m_watch stays -1, and List reads the whole folder at each call.
    if (watch < 0)
        return;
    // Every change of a name in the folder, every write to a file in it, and the folder itself
    // going away.
    constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (inotify_add_watch(watch, m_folder.c_str(), kChanges) < 0)
    {
        close(watch);
        return;
    }
    m_watch = watch;
}

bool FolderListing::TakeChanges(std::set<std::string>& changed)
{
    // Aligned because the reports are read in place as inotify_event. The kernel hands out whole
    // reports only, so the walk below does not meet a cut one.
    alignas(inotify_event) char buffer[16384];
    for (;;)
    {
        const ssize_t read = ::read(m_watch, buffer, sizeof buffer);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return errno == EAGAIN; // every report taken
        if (read == 0)
            return false;
        for (ssize_t at = 0; at < read;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Either reports were lost or the folder itself was moved, deleted or unmounted. The
            // names gathered so far are then not the full story, and false makes List start over.
            if ((event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0)
                return false;
            if (event->len > 0)
                changed.emplace(event->name);
            // len counts the name with its zero padding, not its letters: a 5-letter name padded
            // to 16 bytes moves at by 16 + 16 = 32.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

// With mayBeGone the names come from change reports, so each is tested for existence and m_names
// is corrected in place. Without it they have just been read from the folder, and ReadAll builds
// m_names afterwards.
void FolderListing::Examine(const std::vector<std::string>& diskNames, bool mayBeGone)
{
    std::vector<const std::string*> present;
    std::vector<fs::path> paths;
    present.reserve(diskNames.size());
    paths.reserve(diskNames.size());
    for (const std::string& name : diskNames)
    {
        fs::path path = m_folder / name;
        struct stat info
        {
        };
        // lstat does not follow links, so a link with a missing target still counts as a name that
        // is present, as it does in a full read.
        if (mayBeGone && lstat(path.c_str(), &info) != 0)
        {
            const std::string listed = ReplaceBackslashes(name);
            m_entries.erase(listed);
            SetListed(listed, false);
            continue;
        }
        // present and paths grow together, so written[i] below belongs to both. The pointers lead
        // into diskNames.
        present.push_back(&name);
        paths.push_back(std::move(path));
    }
    const std::vector<uint8_t> written = AreBeingWritten(paths);
    for (size_t i = 0; i < present.size(); ++i)
    {
        std::string listed = ReplaceBackslashes(*present[i]);
        if (mayBeGone)
            SetListed(listed, !written[i]);
        // Keyed by the name as listed, with slashes for backslashes; the entry keeps the name as
        // on disk, which is the one that works for the next look-up.
        m_entries[std::move(listed)] = Entry{*present[i], !written[i]};
    }
}

void FolderListing::SetListed(const std::string& listed, bool complete)
{
    // Binary search works only while m_names is sorted, and inserting at the place found keeps it
    // so. A name already in the wanted state changes nothing, so repeated reports do no harm.
    const auto at = std::lower_bound(m_names.begin(), m_names.end(), listed);
    const bool there = at != m_names.end() && *at == listed;
    if (complete && !there)
        m_names.insert(at, listed);
    else if (!complete && there)
        m_names.erase(at);
}

bool FolderListing::ReadAll()
{
    m_entries.clear();
    DIR* directory = opendir(m_folder.c_str());
    if (directory == nullptr)
        return false;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory))
    {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    closedir(directory);
    // false: the names were seen a moment ago, so no lstat is spent on them.
    Examine(names, false);
    // SetListed later searches this list by halves, so it relies on m_entries being walked in name
    // order.
    m_names.clear();
    m_names.reserve(m_entries.size());
    for (const auto& [listed, entry] : m_entries)
        if (entry.complete)
            m_names.push_back(listed);
    return true;
}

// The reference is to the object's own list, which the next call may change; a caller that wants
// to compare listings keeps a copy.
const std::vector<std::string>& FolderListing::List(const fs::path& folder)
{
    std::set<std::string> changed;
    // Another folder, no watch or lost reports each force a full read. TakeChanges has to stand
    // last, since it reads from the watch tested before it.
    if (folder != m_folder || m_watch < 0 || !TakeChanges(changed))
    {
        m_folder = folder;
        // The watch starts before the folder is read: a file that appears in between is then read,
        // reported or both. The other way round it could be missed.
        Watch();
        if (!ReadAll())
        {
            // Without the watch the next call tries the whole folder again, so a folder that
            // appears later is picked up.
            StopWatching();
            m_names.clear();
        }
        return m_names;
    }
    // What the kernel reported, and the files still being written at the last listing.
    for (const auto& [listed, entry] : m_entries)
        if (!entry.complete)
            changed.insert(entry.diskName);
    // true, because a reported name may stand for a deletion, and the file may have come back
    // since.
    Examine(std::vector<std::string>(changed.begin(), changed.end()), true);
    return m_names;
}

bool FileSystem::Copy(const fs::path& source, Location::Type sourceLocation, const fs::path& destination,
                      Location::Type destinationLocation)
{
    if (IsFile(source, sourceLocation))
    {
        FileHandle input = OpenFile(source, IFile::FILE_READ, sourceLocation);
        if (!input.Valid())
        {
            Print(LOG_WARNING, "Copy: cannot open %s", source.c_str());
            return false;
        }
        const uint64_t position = input.Tell();
        const uint64_t size = input.GetSize();
        std::string bytes;
        bytes.resize(size);
        input.Seek(0);
        // The source is held whole in memory before the destination is touched, so copying a file
        // onto itself does not lose its content.
        const bool read = input.Read(bytes.data(), size);
        input.Seek(position);
        if (!read)
        {
            Print(LOG_WARNING, "Copy: cannot read %s", source.c_str());
            return false;
        }
        // Saved as a careful editor saves (a user's file at the destination stays a link, keeps
        // its mode, and keeps its text when the copy fails).
        std::string failure;
        if (!ReplaceWhole(destination, destinationLocation, bytes.data(), bytes.size(), &failure))
        {
            Print(LOG_WARNING, "Copy: %s", failure.c_str());
            return false;
        }
        return true;
    }

    if (!IsDirectory(source, sourceLocation))
        return false;

    // List before creating the destination, so that copying a folder into itself ends.
    std::vector<std::string> names;
    // A folder on disk gets its disk path here. One inside an archive comes back unchanged, and
    // GetFileList finds it in the archives when no disk folder has that name.
    const fs::path absoluteSource = GetAbsolutePath(source, sourceLocation);
    GetFileList((absoluteSource / "*").string(), names);

    std::error_code error;
    if (destinationLocation == Location::WorkingDir)
    {
        const fs::path parent = fs::absolute(destination, error).parent_path();
        // In the working directory only the last folder of the path is made, and only below an
        // existing parent; a known folder gets the missing levels too.
        if (!error && IsFolder(parent) && !IsFolder(destination))
            fs::create_directory(destination, error);
    }
    else if (IsKnownFolderLocation(destinationLocation))
    {
        // The folders belong in the destination location (even an empty one), not below
        // the working directory.
        const fs::path full = EnsureBase(destinationLocation) / destination;
        if (!IsFolder(full))
            fs::create_directories(full, error);
    }
    if (error)
    {
        Print(LOG_WARNING, "Copy: cannot create the folder %s: %s", destination.c_str(), error.message().c_str());
        return false;
    }

    bool copied = true;
    // Copy stands before the &&, so one failed entry does not stop the rest, yet the result is
    // still false.
    for (const std::string& name : names)
        copied = Copy(source / name, sourceLocation, destination / name, destinationLocation) && copied;
    return copied;
}

bool FileSystem::Delete(const fs::path& path, Location::Type location)
{
    if (location == Location::Resources)
        return false;
    const fs::path full = location == Location::WorkingDir ? path : BaseOf(location) / path;
    std::error_code error;
    // IsFolder follows links but remove_all does not: for a link to a folder, the link goes and
    // the folder it points to stays.
    if (IsFolder(full))
    {
        const auto removed = fs::remove_all(full, error);
        if (error)
            Print(LOG_WARNING, "Cannot delete the folder %s: %s", full.c_str(), error.message().c_str());
        // remove_all gives the number of entries removed, and the largest uintmax_t on an error;
        // success needs a real count above 0.
        return !error && removed != 0 && removed != static_cast<std::uintmax_t>(-1);
    }
    if (IsRegularFile(full))
    {
        const bool removed = fs::remove(full, error);
        if (error)
            Print(LOG_WARNING, "Cannot delete %s: %s", full.c_str(), error.message().c_str());
        return removed;
    }
    // Reached for a missing path and for things that are neither folder nor regular file, such as
    // a socket, which are left in place.
    return false;
}

bool FileSystem::Rename(const fs::path& from, const fs::path& to, Location::Type location)
{
    if (location == Location::Resources)
        return false;
    const fs::path base = location == Location::WorkingDir ? fs::path() : BaseOf(location);
    const fs::path fullFrom = base / from;
    if (!Exists(fullFrom))
        return false;
    std::error_code error;
    // An existing file at the target is replaced, and a move to another file system fails.
    // Failures show only in the result; nothing is logged.
    fs::rename(fullFrom, base / to, error);
    return !error;
}

namespace
{

// The part of a temporary's name that stands for the file: the file's name, or for a name too
// long to be decorated within the 255 bytes a name may have, its first bytes (whole UTF-8
// characters) and a hash of the whole name.
std::string TemporaryStem(const std::string& name)
{
    constexpr size_t LONGEST_KEPT = 200; // the decoration needs at most 37 more bytes
    if (name.size() <= LONGEST_KEPT)
        return name;
    // Leaves room for "~" and eight hex digits: 191 + 9 = 200, the same limit as for a name kept
    // whole.
    size_t cut = LONGEST_KEPT - 9;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If a three-byte character starts at
    // byte 190, cut steps back from 191 to 190 and the character is dropped whole.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    uint32_t hash = 2166136261u; // FNV-1a
    // The hash covers the whole name, so long names with the same first bytes normally differ. It
    // must give the same result each time, since TemporarySiblingProcess rebuilds the stem to
    // recognise the name.
    for (const unsigned char c : name)
        hash = (hash ^ c) * 16777619u;
    char hex[10];
    std::snprintf(hex, sizeof(hex), "~%08x", hash);
    return name.substr(0, cut) + hex;
}

} // namespace

fs::path FileSystem::TemporarySibling(const fs::path& path)
{
    // A number no one can guess, so that no file or link can be laid in the temporary's way;
    // the counter only keeps two names of this process apart should the kernel give no
    // randomness.
    static std::atomic<uint64_t> counter{0};
    uint64_t number = 0;
    // Non-blocking: while the kernel has no randomness ready the call fails instead of waiting,
    // and the clock supplies the number.
    if (::getrandom(&number, sizeof(number), GRND_NONBLOCK) != ssize_t(sizeof(number)))
        number = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 2654435761u;
    // At most 12 digits, which keeps the name within the room TemporaryStem leaves and below the
    // digit limit in TemporarySiblingProcess.
    number = (number ^ counter.fetch_add(1)) % 1000000000000u;
    // For a.txt this gives a name like ".a.txt.4711-52.tmp". TemporarySiblingProcess takes this
    // shape apart, so the two must change together.
    const std::string name = "." + TemporaryStem(path.filename().string()) + "." + std::to_string(getpid()) + "-" +
                             std::to_string(number) + ".tmp";
    // In the same folder, so that a rename onto path normally stays within one file system and can
    // replace it in one step.
    return path.parent_path() / name;
}

bool FileSystem::ReplaceWhole(const fs::path& path, Location::Type location, const void* data, size_t size,
                              std::string* failure)
{
    if (location == Location::Resources)
        return false;
    const fs::path full = location == Location::WorkingDir ? path : BaseOf(location) / path;
    std::error_code error;
    // As OpenFile does, a known folder's subfolders are made on demand.
    if (location != Location::WorkingDir)
        fs::create_directories(full.parent_path(), error);
    ReplacingFile file(full);
    // The chain stops at the first step that fails, so Replace is reached only after the bytes
    // were written and Finish succeeded. Empty content skips the write.
    if (file.Reserve(size) && (size == 0 || file.Write(data, size)) && file.Finish() && file.Replace(error))
        return true;
    const std::string reason = file.Describe();
    // The reason goes either to the caller or to the log, so a caller that passes failure has to
    // report it.
    if (failure != nullptr)
        *failure = reason;
    else
        Print(LOG_ERROR, "%s", reason.c_str());
    return false;
}

long FileSystem::TemporarySiblingProcess(const std::string& name, const std::string& of)
{
    // "." stem "." <process> "-" <counter> ".tmp"
    const std::string prefix = "." + TemporaryStem(of) + ".";
    const std::string suffix = ".tmp";
    // The length test makes sure that prefix and suffix do not overlap and that something is left
    // between them.
    if (of.empty() || name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    // For ".a.txt.4711-52.tmp" and the file a.txt this is "4711-52", and the result is 4711.
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t dash = middle.find('-');
    const auto digits = [](const std::string& text)
    {
        // At most 18 digits, which fit a 64-bit long, so std::stol does not throw there.
        return !text.empty() && text.size() < 19 &&
               std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    if (dash == std::string::npos || !digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1)))
        return 0;
    // 0 is the answer for a name that is no temporary, so a process number of 0 is reported as 1.
    return std::max(1L, std::stol(middle.substr(0, dash)));
}

bool FileSystem::IsTemporarySiblingName(const std::string& name, const std::string& of)
{
    return TemporarySiblingProcess(name, of) > 0;
}

bool FileSystem::MkDir(const fs::path& path)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    // Makes one level only: a/b/c fails while a/b is missing.
    if (error || !IsFolder(absolute.parent_path()))
        return false;
    // create_directory also returns false for a folder that was already there, so true means that
    // this call made it.
    return fs::create_directory(absolute, error) && !error;
}

fs::path FileSystem::GetAbsolutePath(const fs::path& path, Location::Type location)
{
    if (path.is_absolute())
        return path;

    std::error_code error;
    if (location == Location::Resources)
    {
        ResourceLists& lists = Resources();
        std::shared_lock lock(lists.mutex);
        // What lies in an archive has no disk path of its own, so the path comes back unchanged
        // and still relative.
        for (const ZipReaderPtr& archive : lists.archives)
            if (ArchiveHasFile(archive, path) || ArchiveHasFolder(archive, path))
                return path;
        for (const fs::path& folder : lists.searchFolders)
        {
            const fs::path full = folder / path;
            if (Exists(full))
            {
                fs::path absolute = fs::absolute(full, error);
                return error ? full : absolute;
            }
        }
        return {};
    }
    if (location == Location::WorkingDir)
    {
        if (!Exists(path))
            return {};
        fs::path absolute = fs::absolute(path, error);
        return error ? fs::path() : absolute;
    }
    // Returned whether or not anything is there, unlike the two locations above, so it can name a
    // file that is yet to be made.
    return BaseOf(location) / path;
}

fs::path FileSystem::GetLocationPath(Location::Type location)
{
    if (location == Location::Resources)
        return {};
    if (location == Location::WorkingDir)
    {
        std::error_code error;
        fs::path current = fs::current_path(error);
        // The call fails, for example, when the working directory has been deleted; "." still lets
        // paths be joined to the result.
        return error ? fs::path(".") : current;
    }
    fs::path folder = Platform::GetKnownFolderPath(KnownFolderOf(location));
    return folder.empty() ? fs::path(".") : folder;
}

fs::path FileSystem::GetInstallationPath()
{
    fs::path folder = Platform::GetKnownFolderPath(Platform::KNOWN_FOLDER_PROGRAM_FILES);
    return folder.empty() ? fs::path(".") : folder;
}

std::string FileSystem::GetNativePathString(const fs::path& path)
{
    return path.string();
}

std::string FileSystem::GetNativeParentPathString(const fs::path& path)
{
    if (!path.has_parent_path())
        return "/";
    std::string parent = path.parent_path().string();
    // The result ends in one slash, so a name can be appended directly: "/a/b" gives "/a/", and
    // "/a" gives "/" without a second slash.
    if (parent.empty() || parent.back() != '/')
        parent += '/';
    return parent;
}

fs::path FileSystem::GetPathFromBytes(const char* bytes)
{
    return bytes ? fs::path(std::string(bytes)) : fs::path();
}

bool FileSystem::IsLocal(const fs::path& path, Location::Type location)
{
    // A resource held only in an archive comes back as a relative path, so it counts as local only
    // if the disk has a file at that same path.
    const fs::path full = GetAbsolutePath(path, location);
    if (full.empty())
        return false;
    struct stat info
    {
    };
    return stat(full.c_str(), &info) == 0;
}

void FileSystem::GrantAllUsersFilePermission(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!error)
    {
        fs::perms wanted = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
        const fs::perms execute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        // Execute is added to folders, which cannot be entered without it, and to files that
        // someone can already run: 0644 becomes 0666, and 0755 becomes 0777.
        if (fs::is_directory(status) || (status.permissions() & execute) != fs::perms::none)
            wanted |= execute;
        // Adding keeps the bits that are already set, such as set-group-ID on a shared folder.
        fs::permissions(path, wanted, fs::perm_options::add, error);
    }
    if (error)
        Print(LOG_WARNING, "Cannot grant all users access to %s: %s", path.c_str(), error.message().c_str());
}

void FileSystem::DumpSystemPaths()
{
    static const std::string line(74, '-');
    Print(LOG_INFO, "%s", line.c_str());
    const std::pair<const char*, Location::Type> listed[] = {
        {"RoamingAppData: %s", Location::RoamingAppData},
        {"LocalAppData: %s", Location::LocalAppData},
        {"UserPictures: %s", Location::UserPictures},
        {"UserVideos: %s", Location::UserVideos},
        {"ProgramData: %s", Location::ProgramData},
        {"ProgramFiles: %s", Location::ProgramFiles},
        {"Temp: %s", Location::Temp},
    };
    for (const auto& [format, location] : listed)
        Print(LOG_INFO, format, GetLocationPath(location).c_str());
    Print(LOG_INFO, "%s", line.c_str());
}

std::string FileSystem::GenDateTimeSecStr()
{
    const time_t now = time(nullptr);
    struct tm local
    {
    };
    // Fills the local struct; localtime would return one shared by the whole process, which
    // another thread could overwrite.
    localtime_r(&now, &local);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0. Zero-padded fields from the year down to the
    // second make alphabetical order match time order.
    snprintf(text, sizeof(text), "%04u-%02u-%02u_%02u-%02u-%02u", unsigned(local.tm_year + 1900),
             unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour), unsigned(local.tm_min),
             unsigned(local.tm_sec));
    return text;
}

std::string FileSystem::ReserveFreeFileName(const std::string& stem, const std::string& extension,
                                            Location::Type location)
{
    static std::mutex mutex;
    // Names stay reserved until the process ends, even if no file is made: the file appears only
    // later, and a second caller would otherwise get the same name in the meantime. Other
    // processes are not held off.
    static std::set<std::string> handedOut;
    std::lock_guard<std::mutex> lock(mutex);
    std::string name = stem + extension;
    for (int n = 2;; ++n)
    {
        // The location is part of the key, so the same name can be handed out once in each
        // location.
        const std::string key = std::to_string(int(location)) + ":" + name;
        if (handedOut.count(key) == 0 && !IsFile(name, location))
        {
            handedOut.insert(key);
            return name;
        }
        // Built from stem each time, so the numbers do not pile up: shot.png is followed by
        // shot_2.png and shot_3.png.
        name = stem + "_" + std::to_string(n) + extension;
    }
}

std::string FileSystem::SafePathComponent(const std::string& name)
{
    std::string component;
    // A separator would split the name into several parts, so "a/b" becomes "a_b". The cast
    // matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and be
    // replaced as control characters.
    for (char c : name)
        component.push_back(c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 ? '_' : c);
    // True for an empty name and for one made of dots only: "" becomes "_", and "..", which would
    // mean the folder above, becomes "_..".
    if (component.find_first_not_of('.') == std::string::npos)
        component = "_" + component;
    return component;
}

std::FILE* FileSystem::StdioOpen(const char* path, const char* mode)
{
    if (!path || !mode)
        return nullptr;
    // The shim only reads (it has no write): every mode opens the file for reading, so that
    // no caller's "w" cuts a file it could never write again.
    StdioTable& table = Stdio();
    std::lock_guard lock(table.mutex);
    FileHandle handle = OpenFileAuto(GetPathFromBytes(path), IFile::FILE_READ);
    if (!handle.Valid())
        return nullptr;
    // On the heap the handle keeps one address, which is both the stream handed out and its key in
    // the table. StdioClose deletes it.
    FileHandle* stored = new FileHandle(std::move(handle));
    table.open[stored] = {path, ++table.openCount};
    // Not a real C stream: only the Stdio functions of this class can take it, and passing it to
    // fread or fclose is undefined.
    return reinterpret_cast<std::FILE*>(stored);
}

int FileSystem::StdioClose(std::FILE* stream)
{
    if (!stream)
        return EOF;
    {
        StdioTable& table = Stdio();
        std::lock_guard lock(table.mutex);
        // Found and erased under one lock, so two threads closing the same stream cannot both
        // delete the handle.
        auto entry = table.open.find(stream);
        if (entry != table.open.end())
        {
            table.open.erase(entry);
            delete HandleOf(stream);
            return 0;
        }
    }
    // A pointer that is not in the table is taken for a real C stream. A shim stream closed a
    // second time would end up here too, so it must be closed only once.
    return std::fclose(stream);
}

size_t FileSystem::StdioRead(void* buffer, size_t elementSize, size_t count, std::FILE* stream)
{
    if (!stream || elementSize == 0 || count == 0)
        return 0;
    if (!IsShimStream(stream))
        return std::fread(buffer, elementSize, count, stream);
    uint64_t total = 0;
    // A product that wrapped past 64 bits would ask for the wrong number of bytes, so such a
    // request reads nothing.
    if (__builtin_mul_overflow(static_cast<uint64_t>(elementSize), static_cast<uint64_t>(count), &total))
        return 0;
    uint64_t bytesRead = 0;
    HandleOf(stream)->Read(buffer, total, &bytesRead);
    // Counts whole elements, as fread does: 10 bytes in elements of 4 give 2, although the
    // position has moved by all 10.
    return static_cast<size_t>(bytesRead / elementSize);
}

int FileSystem::StdioSeek(std::FILE* stream, int32_t offset, int origin)
{
    if (!stream)
        return 1;
    if (!IsShimStream(stream))
        return std::fseek(stream, offset, origin) == 0 ? 0 : 1;
    FileHandle* handle = HandleOf(stream);
    // Signed and 64 bits wide, so a step back can be added and then tested: offset -20 at position
    // 10 gives -10, which is refused below.
    int64_t target;
    switch (origin)
    {
    case 0:
        target = offset;
        break;
    case 1:
        target = static_cast<int64_t>(handle->Tell()) + offset;
        break;
    case 2:
        target = static_cast<int64_t>(handle->GetSize()) + offset;
        break;
    default:
        return 1;
    }
    if (target < 0)
        return 1; // before the start: the C library refuses it too
    // A target beyond the end is passed on; only one before the start is refused here.
    handle->Seek(static_cast<uint64_t>(target));
    return 0;
}

long FileSystem::StdioTell(std::FILE* stream)
{
    if (!stream)
        return -1;
    if (!IsShimStream(stream))
        return std::ftell(stream);
    return static_cast<long>(HandleOf(stream)->Tell());
}

} // namespace SB
