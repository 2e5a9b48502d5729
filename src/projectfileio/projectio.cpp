#include "projectfileio/projectio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>
#include <leveldb/options.h>

#include "misc/jsontext.h"
#include "platform/filelock.h"
#include "projectfileio/blocksfile.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/metadataarchive.h"
#include "projectfileio/projectimplimaris.h"
#include "projectfileio/projectimplmouselight.h"
#include "projectfileio/projectimplstandard.h"
#include "projectfileio/replacementjournal.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextlist.h"

namespace ProjectIO
{

namespace
{

// An implementation the table observes, and what tells that it has closed.
struct OpenEntry
{
    std::weak_ptr<ProjectImplInterface> implementation;
    std::shared_future<void> closed;
};

// The implementations opened or created so far, by the project file they work on. The table
// observes them; the facades own them.
struct OpenProjects
{
    std::mutex mutex;
    std::map<std::filesystem::path, OpenEntry> table;

    // REQUIRES: the table's lock.
    void Register(const std::filesystem::path& key, const std::shared_ptr<ProjectImplInterface>& implementation)
    {
        table[key] = OpenEntry{implementation, implementation->GetClosed()};
    }

    // The live implementation of the key, if any. An implementation whose last facade went
    // may still be closing (its last owner can let go on another thread): that close is
    // waited for, with the table's lock let go meanwhile, so that what follows finds its
    // store packed and its locks free. REQUIRES: lock holds the table's lock.
    std::shared_ptr<ProjectImplInterface> LiveOrClosed(const std::filesystem::path& key,
                                                       std::unique_lock<std::mutex>& lock)
    {
        for (;;)
        {
            const auto entry = table.find(key);
            if (entry == table.end())
                return nullptr;
            if (std::shared_ptr<ProjectImplInterface> open = entry->second.implementation.lock())
                return open;
            const std::shared_future<void> closed = entry->second.closed;
            if (!closed.valid() || closed.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            {
                table.erase(entry);
                return nullptr;
            }
            lock.unlock();
            closed.wait();
            lock.lock();
        }
    }
};

OpenProjects& GetOpenProjects()
{
    static OpenProjects openProjects;
    return openProjects;
}

// Whether another holder keeps the project file locked; holder as FileLock::IsHeldElsewhere
// gives it. A probe of another process (WasProjectFileOpened) holds the lock for a moment
// only, so the file counts as held when it still is a little later.
bool HeldElsewhere(const std::filesystem::path& file, int* holder)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!SB::Platform::FileLock::IsHeldElsewhere(file, holder))
            return false;
    }
    return true;
}

// "<file> is open in process N; it is opened read-only here".
std::string OpenElsewhereText(const std::filesystem::path& file, int holder)
{
    const std::string holderText = holder > 0 ? "process " + std::to_string(holder) : "another process";
    return file.string() + " is open in " + holderText + "; it is opened read-only here";
}

// Tells that a project another process holds open is opened read-only here.
void ReportOpenElsewhere(const std::filesystem::path& file, int holder)
{
    Print(LOG_WARNING, "%s: what is changed here is not saved, so that the changes made there are not lost.",
          OpenElsewhereText(file, holder).c_str());
}

// How many entries of another kind a refusal to remove a folder names.
constexpr size_t NamedEntries = 3;

// Whether an entry of a project folder is a name the engine writes there for the project:
// its blocks file, archive, backup and mask octree, the temporary files written beside them
// before a rename, and the conversion's log beside a blocks file or archive.
bool IsProjectEntry(const std::string& entry, const std::string& projectName, bool holdsProject)
{
    for (const char* extension : {".lvg", ".lvm", ".bak", ".lvk"})
    {
        const std::string own = projectName + extension;
        if (entry == own || SB::FileSystem::IsTemporarySiblingName(entry, own))
            return true;
    }
    return holdsProject && entry == "log.txt";
}

// "a, b, c and 4 more": the first few of sorted names.
std::string FirstNames(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return SB::FewOf(names, names.size(), NamedEntries);
}

// The entries of a folder; false with the reason when it cannot be read.
bool ListFolder(const std::filesystem::path& folder, std::vector<std::filesystem::directory_entry>& entries,
                std::string& refusal)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    if (error)
        refusal = folder.string() + " could not be read: " + error.message() + "; nothing was removed";
    return !error;
}

bool IsFolderEntry(const std::filesystem::directory_entry& entry)
{
    std::error_code error;
    return std::filesystem::is_directory(entry.symlink_status(error));
}

// Whether the entries name the project's archive or blocks file; an empty blocks file (the one
// a replacement locks before anything is written) does not count.
bool NamesProject(const std::vector<std::filesystem::directory_entry>& entries, const std::string& projectName)
{
    return std::any_of(entries.begin(), entries.end(),
                       [&projectName](const std::filesystem::directory_entry& entry)
                       {
                           const std::string name = entry.path().filename().string();
                           std::error_code error;
                           return name == projectName + ".lvm" ||
                                  (name == projectName + ".lvg" && !(entry.file_size(error) == 0 && !error));
                       });
}

// Whether a folder in a project folder is the hidden folder of a replacement of the project
// that never finished (ProjectReplacement): its temporary name, holding only files of the
// project's names.
bool IsStagingFolder(const std::filesystem::directory_entry& entry, const std::string& projectName)
{
    if (!IsFolderEntry(entry) || !SB::FileSystem::IsTemporarySiblingName(entry.path().filename().string(), projectName))
        return false;
    std::vector<std::filesystem::directory_entry> inside;
    std::string unread;
    if (!ListFolder(entry.path(), inside, unread))
        return false;
    // Its commit's journal and the old files waiting beside it are the project's too
    // (ReplacementJournal), and so is its log, also once a removal cut short took its blocks
    // file: nobody else names a folder so.
    return std::all_of(inside.begin(), inside.end(),
                       [&](const std::filesystem::directory_entry& file)
                       {
                           const std::string name = file.path().filename().string();
                           std::string original;
                           if (IsFolderEntry(file))
                               return false;
                           if (ReplacementJournal::IsJournalEntry(name, &original))
                               return original.empty() || IsProjectEntry(original, projectName, true);
                           return IsProjectEntry(name, projectName, true);
                       });
}

// Whether a hidden folder of a replacement holds a commit's journal: its old files wait there.
bool HoldsJournal(const std::filesystem::path& staging)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(staging / ReplacementJournal::FileName, error));
}

// The entries of a project folder, those of them that are no part of the project (a folder
// is marked by a trailing "/"), and whether the folder holds the project's blocks file or
// archive. False with the reason when the folder cannot be read.
bool ReadProjectFolder(const std::filesystem::path& folder, const std::string& projectName,
                       std::vector<std::filesystem::directory_entry>& entries, std::vector<std::string>& foreign,
                       bool& holdsProject, std::string& refusal)
{
    if (!ListFolder(folder, entries, refusal))
        return false;
    holdsProject = NamesProject(entries, projectName);
    for (const std::filesystem::directory_entry& entry : entries)
    {
        const std::string name = entry.path().filename().string();
        const bool isFolder = IsFolderEntry(entry);
        if (isFolder ? !IsStagingFolder(entry, projectName) : !IsProjectEntry(name, projectName, holdsProject))
            foreign.push_back(name + (isFolder ? "/" : ""));
    }
    return true;
}

// Why an entry of the folder could not be removed by this process, before anything is
// removed: a folder it may not change, or, in a folder with the sticky bit that is not its
// own, a file of another user. Empty when every entry may go (root may always).
std::string WhyNotRemovable(const std::filesystem::path& folder,
                            const std::vector<std::filesystem::directory_entry>& entries)
{
    const uid_t user = geteuid();
    if (user == 0 || entries.empty())
        return std::string();
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return folder.string() + " may not be changed by this user: " + std::strerror(errno) + "; nothing was removed";
    struct stat place
    {
    };
    if (stat(folder.c_str(), &place) != 0 || (place.st_mode & S_ISVTX) == 0 || place.st_uid == user)
        return std::string();
    for (const std::filesystem::directory_entry& entry : entries)
    {
        struct stat file
        {
        };
        if (lstat(entry.path().c_str(), &file) == 0 && file.st_uid != user)
            return entry.path().string() + " belongs to another user in a folder with the sticky bit, which only "
                                           "its owner may remove; nothing was removed";
    }
    return std::string();
}

// Why an entry of the project's names cannot be replaced or removed as a file: a pipe, a
// device or a socket of that name would be written into (or waited on) where a file is
// meant. Empty when every one is a file, a link or a folder.
std::string WhyNotPlainFiles(const std::vector<std::filesystem::directory_entry>& entries)
{
    for (const std::filesystem::directory_entry& entry : entries)
    {
        struct stat status
        {
        };
        if (::lstat(entry.path().c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode) &&
            !S_ISDIR(status.st_mode))
            return entry.path().string() + " is no plain file (a pipe, a device or a socket); nothing was removed";
    }
    return std::string();
}

// Refuses a symbolic link or a file that stands where a project folder should be.
bool NoFolderInItsPlace(const std::filesystem::path& folder, const std::filesystem::file_status& status,
                        std::string& refusal)
{
    if (std::filesystem::is_symlink(status))
        refusal = folder.string() + " is a symbolic link, not a project folder; nothing was removed";
    else if (std::filesystem::exists(status) && !std::filesystem::is_directory(status))
        refusal = folder.string() + " is a file, not a project folder; nothing was removed";
    else
        return false;
    return true;
}

// The refusal for a project folder that holds entries of another kind.
std::string ForeignRefusal(const std::filesystem::path& folder, const std::string& projectName, bool holdsProject,
                           const std::vector<std::string>& foreign)
{
    return folder.string() +
           (holdsProject ? " holds files that are no part of the project \"" + projectName + "\": "
                         : " holds no project \"" + projectName + "\" but ") +
           FirstNames(foreign) + "; nothing was removed";
}

// The project's blocks file by its absolute name, as the open-project table keys it.
std::filesystem::path BlocksFileKey(const std::filesystem::path& folder, const std::string& projectName)
{
    std::error_code error;
    return (std::filesystem::absolute(folder, error) / (projectName + ".lvg")).lexically_normal();
}

// "the project is open in process N".
std::string OpenInProcess(int holder)
{
    return holder > 0 ? "the project is open in process " + std::to_string(holder) : std::string("the project is open");
}

// Points the optional answers a caller did not ask for at places of our own, and clears them.
void Unasked(std::string*& refusal, int*& holder, std::string& text, int& number)
{
    if (!refusal)
        refusal = &text;
    if (!holder)
        holder = &number;
    refusal->clear();
    *holder = 0;
}

// Refuses a project that is open, in this process (a close still packing here is let finish
// first) or another: removing or replacing its files would leave its holder writing into
// nothing.
bool Held(const std::filesystem::path& blocksFile, std::string& refusal, int& holder)
{
    {
        OpenProjects& openProjects = GetOpenProjects();
        std::unique_lock<std::mutex> lock(openProjects.mutex);
        if (openProjects.LiveOrClosed(blocksFile, lock))
            holder = static_cast<int>(getpid());
    }
    if (holder == 0 && !HeldElsewhere(blocksFile, &holder))
        return false;
    refusal = OpenInProcess(holder);
    return true;
}

// Removes the entries, each a file of the project or a hidden folder of a replacement (its
// files, then itself). False with the reason at the first that would not go.
bool RemoveEntries(const std::vector<std::filesystem::directory_entry>& entries, std::string& refusal)
{
    std::error_code error;
    for (const std::filesystem::directory_entry& entry : entries)
    {
        if (IsFolderEntry(entry))
        {
            std::vector<std::filesystem::directory_entry> inside;
            if (!ListFolder(entry.path(), inside, refusal) || !RemoveEntries(inside, refusal))
                return false;
        }
        std::filesystem::remove(entry.path(), error);
        if (error)
        {
            refusal = entry.path().string() + " could not be removed: " + error.message();
            return false;
        }
    }
    return true;
}

// Removes what stands at a mask octree's path when it is a mask octree (or an empty file, one
// created and never written); anything else is refused with the reason.
bool RemoveMaskFile(const std::filesystem::path& target, std::string& refusal)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(target, error);
    if (!std::filesystem::exists(status))
        return true;
    uint32_t magic = 0;
    if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(target, error) == 0 && !error)
        magic = IO_MAGIC_INT_MASK;
    else if (std::filesystem::is_regular_file(status))
    {
        SB::FileHandle file = SB::FileSystem::OpenFile(target, SB::IFile::FILE_READ, SB::Location::WorkingDir);
        if (!file.Valid() || !file.ReadUInt(magic))
            magic = 0;
    }
    if (magic != IO_MAGIC_INT_MASK)
    {
        refusal = target.string() + " is no mask octree; nothing was removed";
        return false;
    }
    std::filesystem::remove(target, error);
    if (error)
        refusal = target.string() + " could not be removed: " + error.message();
    return !error;
}

// LevelDB's defaults with Snappy compression and the two creation flags.
leveldb::Options StoreOptions(bool createIfMissing, bool errorIfExists)
{
    leveldb::Options options;
    options.create_if_missing = createIfMissing;
    options.error_if_exists = errorIfExists;
    options.compression = leveldb::kSnappyCompression;
    return options;
}

// Whether a project name names a file of the folder it is made in, else the refusal: a name
// with a "/", "." or ".." (an absolute name too) would put the project's files elsewhere,
// over what is there.
bool PlainProjectName(const std::filesystem::path& path, const std::string& projectName, std::string& refusal)
{
    if (SB::IsPlainFileName(projectName))
        return true;
    refusal = "\"" + projectName + "\" is no plain project name (one without \"/\" that is not \".\" or \"..\"): " +
              "the project's files would not lie in " + path.string() + "; nothing was written";
    return false;
}

// Uses the store folder when it is still there and opens (left by a run that did not close
// the project); otherwise unpacks the archive (and refreshes its ".bak" copy) or else the
// copy; finally opens the store, creating an empty one when nothing could be unpacked.
void RestoreMetadataStore(ProjectImplInterface& implementation)
{
    leveldb::Options options = StoreOptions(false, false);
    const std::filesystem::path archive = implementation.GetMetadataArchivePath();
    const std::filesystem::path backup = archive.parent_path() / (archive.stem().string() + ".bak");
    const std::filesystem::path folder = implementation.GetDBAccessor().GetPath();

    if (SB::FileSystem::IsDirectory(folder, SB::Location::WorkingDir) && implementation.InitDB(options))
        return;

    const bool unpacked = MetadataArchive::Unpack(archive, folder);
    if (unpacked && SB::FileSystem::IsFile(archive, SB::Location::WorkingDir))
        MetadataArchive::KeepBackup(archive, backup);
    if (!unpacked && SB::FileSystem::IsFile(backup, SB::Location::WorkingDir) &&
        !MetadataArchive::Unpack(backup, folder))
    {
        const bool opened = implementation.InitDB(options);
        LVASSERT(opened, "No valid .lvm or .bak files found to initialize project database.");
    }

    if (implementation.GetDBAccessor().IsOpen())
        return;
    options.create_if_missing = true;
    const bool opened = implementation.InitDB(options);
    const std::string lvg = implementation.GetPathToLvgFile().string();
    if (!opened)
        Print(LOG_WARNING, "Can not open DB in %s", lvg.c_str());
    LVASSERT(opened, "Can not open DB in %s", lvg.c_str());
}

// The project file a path leads to: the located ".lvg" or ".ims" file, else the absolute
// path itself (a MouseLight description). Empty when the path cannot be made absolute.
std::filesystem::path ProjectFileOf(const std::filesystem::path& path, bool* located = nullptr)
{
    std::filesystem::path folder;
    std::string name;
    bool isImaris = false;
    const bool found = LocateProjectFile(path, folder, name, isImaris);
    if (located)
        *located = found;
    if (found)
        return (folder / (name + (isImaris ? ".ims" : ".lvg"))).lexically_normal();
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? std::filesystem::path() : absolute.lexically_normal();
}

// The names matching a pattern below a folder ("*.lvg").
std::vector<std::string> ListMatches(const std::filesystem::path& folder, const char* pattern)
{
    std::vector<std::string> names;
    SB::FileSystem::GetFileList((folder / pattern).string(), names);
    return names;
}

// Opens an Imaris file in place. A file that cannot be served gives the unregistered, invalid
// project, without a metadata store. REQUIRES: the open-project table's lock.
Project OpenImaris(const std::filesystem::path& folder, const std::string& name, const std::filesystem::path& key,
                   OpenProjects& openProjects)
{
    const std::shared_ptr<ProjectImplImaris> implementation = ProjectImplBrickCache::Create<ProjectImplImaris>();
    Project project(implementation);
    implementation->Open(folder, name);
    implementation->CreateIndex();
    if (implementation->GetStatus() != PS_VALID)
        return project;
    int holder = 0;
    if (implementation->OpenElsewhere(&holder))
        ReportOpenElsewhere(implementation->GetPathToLvgFile(), holder);
    openProjects.Register(key, implementation);
    RestoreMetadataStore(*implementation);
    implementation->SetExperiment(implementation->GetCurrentExperiment());
    CoordinateFrame frame(implementation->GetVoxelSize(), glm::vec3(implementation->GetProjectVoxelDimensions()));
    frame.SetOrigin(1);
    implementation->SetCoordinateFrame(frame);
    // The file's spots become counting points, one colour per spot set, and its filaments
    // skeletons.
    const std::vector<std::vector<glm::vec3>> spots = implementation->GetCounts();
    if (!spots.empty())
        implementation->ImportCountLists(spots);
    const SWCP::Graph filaments = implementation->GetSWCGraph();
    if (!filaments.vertices.empty())
        implementation->ImportSWCGraph(filaments);
    return project;
}

// A description is a few hundred bytes; anything far larger is not one.
constexpr uint64_t MaxDescriptionBytes = 1 << 20;

// Three numbers of a JSON array, or the fallback.
glm::vec3 JsonVec3(const Json::Value& value, glm::vec3 fallback)
{
    if (!value.isArray() || value.size() < 3)
        return fallback;
    glm::vec3 result = fallback;
    for (Json::ArrayIndex i = 0; i < 3; ++i)
    {
        if (value[i].isNumeric())
            result[static_cast<int>(i)] = value[i].asFloat();
    }
    return result;
}

// The new project projectName in the folder (which exists; for a mask, the mask file's
// folder), with an empty blocks file and a new metadata store, opened for writing.
Project MakeProject(const std::filesystem::path& folder, const std::string& projectName, bool mask)
{
    const std::shared_ptr<ProjectImplStandard> implementation = ProjectImplStandard::Create();
    Project project(implementation);
    implementation->m_isMaskMode = mask;
    implementation->Open(folder, projectName);
    if (!mask)
    {
        // A store folder of this project file is a leftover of an earlier project there.
        const std::filesystem::path store = implementation->GetDBAccessor().GetPath();
        if (SB::FileSystem::IsDirectory(store, SB::Location::WorkingDir))
            SB::FileSystem::Delete(store, SB::Location::WorkingDir);
        const bool opened = implementation->InitDB(StoreOptions(true, true));
        const std::string folderText = folder.string();
        if (!opened)
            Print(LOG_WARNING, "Can not init DB in %s", folderText.c_str());
        LVASSERT(opened, "Can not init DB in %s", folderText.c_str());
    }

    // Read and written at chosen positions: the headers at the start, records and the index
    // at the end, the main header in place when a frame is added.
    implementation->SetBlocksFile(SB::FileSystem::OpenFile(implementation->GetPathToLvgFile(),
                                                           SB::IFile::FILE_WRITE_UPDATE, SB::Location::WorkingDir));
    implementation->ResetBlockCounters();
    if (!mask)
    {
        OpenProjects& openProjects = GetOpenProjects();
        std::lock_guard<std::mutex> lock(openProjects.mutex);
        openProjects.Register(implementation->GetPathToLvgFile().lexically_normal(), implementation);
    }
    return project;
}

} // namespace

bool LocateProjectFile(const std::filesystem::path& path, std::filesystem::path& folder, std::string& name,
                       bool& isImaris)
{
    isImaris = false;
    const std::filesystem::path absolute = SB::FileSystem::GetAbsolutePath(path, SB::Location::WorkingDir);
    if (absolute.empty())
        return false;

    const std::filesystem::path extension = path.extension();
    if (extension == ".lvg" || extension == ".ims")
    {
        isImaris = extension == ".ims";
        name = absolute.stem().string();
        folder = absolute.parent_path();
        return true;
    }
    if (!SB::FileSystem::IsDirectory(absolute, SB::Location::WorkingDir))
        return false;

    folder = absolute;
    const std::string base = absolute.filename().string();
    if (SB::FileSystem::IsFile(absolute / (base + ".lvg"), SB::Location::WorkingDir))
    {
        name = base;
        return true;
    }
    if (SB::FileSystem::IsFile(absolute / (base + ".ims"), SB::Location::WorkingDir))
    {
        name = base;
        isImaris = true;
        return true;
    }
    std::vector<std::string> matches = ListMatches(absolute, "*.lvg");
    if (matches.size() == 1)
    {
        name = std::filesystem::path(matches.front()).stem().string();
        return true;
    }
    matches = ListMatches(absolute, "*.ims");
    if (matches.size() == 1)
    {
        name = std::filesystem::path(matches.front()).stem().string();
        isImaris = true;
        return true;
    }
    return false;
}

Project CreateProject(const std::filesystem::path& path, const std::string& projectName, bool mask)
{
    return CreateProject(path, projectName, mask, nullptr);
}

Project CreateProject(const std::filesystem::path& path, const std::string& projectName, bool mask,
                      std::string* refusal)
{
    const std::filesystem::path target = path / projectName;
    std::string reason;
    const bool cleared = PlainProjectName(path, projectName, reason) &&
                         (mask ? RemoveMaskFile(target, reason) : RemoveProject(target, projectName, &reason));
    if (refusal)
        *refusal = cleared ? std::string() : reason;
    if (!cleared)
    {
        Print(LOG_WARNING, "No project was created in %s: %s", path.string().c_str(), reason.c_str());
        return Project(ProjectImplStandard::Create());
    }
    if (!mask)
    {
        // The folder of an old project stays; only a missing one is made.
        std::error_code error;
        std::filesystem::create_directories(target, error);
        const bool created = std::filesystem::is_directory(target, error);
        const std::string targetText = target.string();
        if (!created)
            Print(LOG_WARNING, "Can not create %s", targetText.c_str());
        LVASSERT(created, "Can not create %s", targetText.c_str());
    }
    return MakeProject(mask ? path : target, projectName, mask);
}

Project OpenProject(const std::filesystem::path& path)
{
    const std::string pathText = path.string();
    Print(LOG_INFO, "WasProjectFileOpened: %s", WasProjectFileOpened(path) ? "Yes" : "No");

    bool located = false;
    const std::filesystem::path key = ProjectFileOf(path, &located);
    OpenProjects& openProjects = GetOpenProjects();
    std::unique_lock<std::mutex> lock(openProjects.mutex);
    if (std::shared_ptr<ProjectImplInterface> open = openProjects.LiveOrClosed(key, lock))
        return Project(std::move(open));

    std::filesystem::path folder;
    std::string name;
    bool isImaris = false;
    if (!located || !LocateProjectFile(path, folder, name, isImaris))
    {
        lock.unlock();
        return OpenMouselight(path);
    }
    // A path that names no file is no project of any kind: nothing is read or made.
    std::error_code error;
    if (!std::filesystem::exists(key, error))
    {
        lock.unlock();
        Print(LOG_WARNING, "%s does not exist; no project was opened.", key.string().c_str());
        return Project();
    }
    if (isImaris)
        return OpenImaris(folder, name, key, openProjects);

    // A replacement of the project that a run left half done is finished first, so that the
    // blocks file and the archive opened are one project's.
    ReplacementJournal::FinishCutShort(folder, name, false);
    const std::shared_ptr<ProjectImplStandard> implementation = ProjectImplStandard::Create();
    Project project(implementation);
    implementation->Open(folder, name);
    implementation->SetBlocksFile(SB::FileSystem::OpenFile(implementation->GetPathToLvgFile(),
                                                           SB::IFile::FILE_READ_UPDATE, SB::Location::WorkingDir));
    int holder = 0;
    if (implementation->OpenElsewhere(&holder))
        ReportOpenElsewhere(implementation->GetPathToLvgFile(), holder);
    openProjects.Register(key, implementation);
    implementation->CreateIndex();
    RestoreMetadataStore(*implementation);
    implementation->SetExperiment(implementation->GetCurrentExperiment());
    lock.unlock();
    Print(LOG_INFO, "WasProjectFileOpened: %s", WasProjectFileOpened(path) ? "Yes" : "No");
    return project;
}

std::string ReadOnlyReason(Project& project)
{
    int holder = 0;
    return project.IsReadOnly(&holder) ? OpenElsewhereText(project.GetPathToLvgFile(), holder) : std::string();
}

bool RemoveProject(const std::filesystem::path& folder, const std::string& projectName, std::string* refusal,
                   int* holder)
{
    std::string unwantedText;
    int unwantedHolder = 0;
    Unasked(refusal, holder, unwantedText, unwantedHolder);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(folder, error);
    if (NoFolderInItsPlace(folder, status, *refusal))
        return false;
    if (!std::filesystem::exists(status))
        return true;
    if (Held(BlocksFileKey(folder, projectName), *refusal, *holder))
        return false;
    // The old files of a replacement a run left half done wait beside it; they are judged as
    // the project's once it is finished (or undone).
    ReplacementJournal::FinishCutShort(folder, projectName, false);

    // Every entry is judged before the first is removed: a folder that holds anything else,
    // or a file that would not go, leaves the folder as it is.
    std::vector<std::filesystem::directory_entry> entries;
    std::vector<std::string> foreign;
    bool holdsProject = false;
    if (!ReadProjectFolder(folder, projectName, entries, foreign, holdsProject, *refusal))
        return false;
    if (!foreign.empty())
    {
        *refusal = ForeignRefusal(folder, projectName, holdsProject, foreign);
        return false;
    }
    *refusal = WhyNotRemovable(folder, entries);
    return refusal->empty() && RemoveEntries(entries, *refusal);
}

std::string ProjectFiles(const std::filesystem::path& folder, const std::string& projectName)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const char* extension : {".lvg", ".lvm", ".bak", ".lvk"})
    {
        const std::filesystem::path file = folder / (projectName + extension);
        const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
        // An empty blocks file is the one a replacement locks before it writes: no work in it.
        if (std::filesystem::exists(status) && !(extension[3] == 'g' && std::filesystem::is_regular_file(status) &&
                                                 std::filesystem::file_size(file, error) == 0 && !error))
            found.push_back(file.filename().string());
    }
    return FirstNames(found);
}

bool ProjectReplacement::Begin(const std::filesystem::path& path, const std::string& name, std::string* refusal,
                               int* holder, Replacing replacing)
{
    std::string unwantedText;
    int unwantedHolder = 0;
    Unasked(refusal, holder, unwantedText, unwantedHolder);
    Abandon();
    // The name is the project folder's and its files': one that leads out of `path` would
    // take the place of what is kept there.
    if (!PlainProjectName(path, name, *refusal))
        return false;
    m_folder = path / name;
    m_name = name;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(m_folder, error);
    const std::filesystem::path blocksFile = BlocksFileKey(m_folder, name);
    if (NoFolderInItsPlace(m_folder, status, *refusal) || Held(blocksFile, *refusal, *holder))
        return false;
    if (!std::filesystem::exists(status) && !MakeFolders(m_folder, m_made, *refusal))
    {
        Abandon();
        return false;
    }
    // The lock first, so that what is judged next cannot change under a second replacement.
    // It is taken on the blocks file itself, never through a link: a link there would have the
    // lock, and the empty file made to be locked, land on a file outside the project folder.
    m_madeBlocksFile = !std::filesystem::exists(std::filesystem::symlink_status(blocksFile, error));
    if (!m_lock.Lock(blocksFile, 250, false))
    {
        const int reason = errno;
        if (reason == ELOOP)
            *refusal = blocksFile.string() + " is a symbolic link; a project's blocks file is written only in its "
                                             "folder; nothing was removed";
        else if (SB::Platform::FileLock::IsHeldElsewhere(blocksFile, holder))
            *refusal = OpenInProcess(*holder);
        else
            *refusal = blocksFile.string() +
                       (reason == EACCES || reason == EPERM || reason == EROFS ? " may not be written by this user: "
                                                                               : " could not be locked: ") +
                       std::strerror(reason) + "; nothing was removed";
        m_madeBlocksFile = false;
        Abandon();
        return false;
    }
    // A commit another run left unfinished is finished (or undone) before the folder is judged.
    ReplacementJournal::FinishCutShort(m_folder, name, true);
    std::vector<std::filesystem::directory_entry> entries;
    std::vector<std::string> foreign;
    bool holdsProject = false;
    if (ReadProjectFolder(m_folder, name, entries, foreign, holdsProject, *refusal))
        *refusal = !foreign.empty() ? ForeignRefusal(m_folder, name, holdsProject, foreign)
                                    : WhyNotPlainFiles(entries) + WhyNotRemovable(m_folder, entries);
    // Judged here, under the lock, and not before the folder was made: two runs that both
    // found the place empty are one that writes and one that finds the other's project.
    if (refusal->empty() && replacing == Replacing::NoProject)
    {
        const std::string files = ProjectFiles(m_folder, name);
        if (!files.empty())
            *refusal = m_folder.string() + " already holds the project \"" + name + "\" (" + files + ")";
    }
    if (refusal->empty())
        return true;
    Abandon();
    return false;
}

Project ProjectReplacement::Create()
{
    // A folder of this replacement's own, which only this user may enter: nothing anyone else
    // put at a name in the project folder is taken for it.
    for (int attempt = 0; attempt < 16 && m_staging.empty(); ++attempt)
    {
        const std::filesystem::path staging = SB::FileSystem::TemporarySibling(m_folder / m_name);
        if (::mkdir(staging.c_str(), 0700) == 0)
            m_staging = staging;
        else if (errno != EEXIST)
        {
            Print(LOG_WARNING, "Can not create %s: %s", staging.string().c_str(), std::strerror(errno));
            break;
        }
    }
    if (m_staging.empty())
        return Project(ProjectImplStandard::Create());
    return MakeProject(m_staging, m_name, false);
}

namespace
{

// Whether a file is the root of a mount (a file bind-mounted there): such a file cannot be
// renamed over, only written into.
bool IsMountRoot(const std::filesystem::path& file)
{
    struct statx status
    {
    };
    return ::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) == 0 &&
           (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Whether the new file can stand in the old one's place by a rename and still be what the
// user made the old one: a plain file of one name, not a mount point, on the new file's disk,
// whose owner, group, attributes and mode the new file can be given (and is given here).
bool MayBeRenamedOver(const std::filesystem::path& fresh, const std::filesystem::path& old, const struct stat& status)
{
    struct stat freshStatus
    {
    };
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || ::stat(fresh.c_str(), &freshStatus) != 0 ||
        freshStatus.st_dev != status.st_dev || IsMountRoot(old))
        return false;
    const int fd = ::open(fresh.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool given = SB::GiveOwnerAndAttributes(fd, old, status) && ::fchmod(fd, status.st_mode & 07777) == 0;
    ::close(fd);
    return given;
}

} // namespace

bool ProjectReplacement::Commit(std::string* failure, bool* kept)
{
    std::string unwanted;
    bool unwantedKept = true;
    if (!failure)
        failure = &unwanted;
    if (!kept)
        kept = &unwantedKept;
    failure->clear();
    *kept = true;
    const std::filesystem::path staged = m_staging / (m_name + ".lvg");
    int holder = 0;
    // The new blocks file is locked as the old one is, before it takes the old one's name:
    // the name is locked by this replacement at every moment of the commit.
    SB::Platform::FileLock stagedLock;
    if (m_staging.empty() || !m_lock.IsLocked())
        *failure = "no new project was written";
    else if (Held(BlocksFileKey(m_staging, m_name), *failure, holder) || !stagedLock.Lock(staged, 0, false))
        *failure = "the new project " + staged.string() + " is still open";
    else if (!IsAProjectFile(staged))
        *failure = staged.string() + " is no project file";
    std::vector<std::filesystem::directory_entry> newFiles;
    std::vector<std::filesystem::directory_entry> oldEntries;
    if (!failure->empty() || !ListFolder(m_staging, newFiles, *failure) || !ListFolder(m_folder, oldEntries, *failure))
        return false;

    // A step for every name that changes (ReplacementJournal): the new files, each renamed over
    // the old one of its name or written into it, and what the old project had and the new one
    // has not (its backup, its mask octree), which would be taken for the new project's.
    using Step = ReplacementJournal::Step;
    std::vector<Step> steps;
    const std::string blocksName = m_name + ".lvg";
    const auto isTemporary = [this](const std::string& name)
    {
        for (const char* extension : {".lvg", ".lvm", ".bak", ".lvk"})
            if (SB::FileSystem::IsTemporarySiblingName(name, m_name + extension))
                return true;
        return false;
    };
    for (const std::filesystem::directory_entry& file : newFiles)
    {
        Step step;
        step.name = file.path().filename().string();
        if (isTemporary(step.name))
            continue; // a write of the new project's that never finished: it goes with the folder
        const std::filesystem::path old = m_folder / step.name;
        struct stat status
        {
        };
        step.hadOld = ::lstat(old.c_str(), &status) == 0;
        step.kind = !step.hadOld || MayBeRenamedOver(file.path(), old, status) ? Step::Kind::Move : Step::Kind::Copy;
        steps.push_back(step);
    }
    std::vector<std::filesystem::directory_entry> leftOver;
    for (const std::filesystem::directory_entry& entry : oldEntries)
    {
        const std::string name = entry.path().filename().string();
        const bool replaced =
            std::any_of(steps.begin(), steps.end(), [&name](const Step& step) { return step.name == name; });
        if (replaced || entry.path() == m_staging)
            continue;
        if (IsFolderEntry(entry))
        {
            // An unfinished replacement's folder; one holding a commit's journal keeps its old
            // files for a run that can finish or undo it.
            if (IsStagingFolder(entry, m_name) && !HoldsJournal(entry.path()))
                leftOver.push_back(entry);
        }
        else if (IsProjectEntry(name, m_name, true))
        {
            // The temporaries of writes that never finished are nobody's work; the engine
            // writes none that is not a plain file, so a link of such a name is someone else's
            // and stays.
            std::error_code error;
            if (!isTemporary(name))
                steps.push_back(Step{Step::Kind::Remove, name, true});
            else if (entry.is_regular_file(error) && !entry.is_symlink(error))
                leftOver.push_back(entry);
        }
    }
    // The old files go aside first, then the new ones come in, those written into a file (which
    // cannot be undone) after those renamed, and the blocks file, which makes the folder a
    // project, last.
    const auto rank = [&blocksName](const Step& step)
    {
        return (step.kind == Step::Kind::Remove ? 0
                : step.kind == Step::Kind::Move ? 1
                                                : 2) +
               (step.name == blocksName ? 3 : 0);
    };
    std::stable_sort(steps.begin(), steps.end(), [&rank](const Step& a, const Step& b) { return rank(a) < rank(b); });

    if (!ReplacementJournal::Write(m_staging, steps, *failure))
        return false;
    bool restored = true;
    if (!ReplacementJournal::Apply(m_folder, m_staging, steps, *failure, &restored))
    {
        *kept = restored;
        *failure += restored ? "; the project was left as it was"
                             : "; the old project's files that could not be put back are kept in " + m_staging.string();
        if (!restored)
            m_staging.clear(); // its old files are the user's: Abandon must not remove them
        return false;
    }
    ReplacementJournal::Finish(m_folder, m_staging);
    m_staging.clear();
    std::string unremoved;
    RemoveEntries(leftOver, unremoved);

    // A metadata store of the project file nobody has open is a leftover of the old project:
    // an open would take it for the new one's.
    const std::filesystem::path blocksFile = BlocksFileKey(m_folder, m_name);
    const std::filesystem::path store = ProjectImplInterface::GetMetadataFolder(blocksFile, m_name);
    SB::Platform::FileLock storeLock;
    std::filesystem::path storeLockFile = store;
    storeLockFile += ".lock";
    if (SB::FileSystem::IsDirectory(store, SB::Location::WorkingDir) && storeLock.Lock(storeLockFile, 0))
    {
        SB::FileSystem::Delete(store, SB::Location::WorkingDir);
        storeLock.UnlockAndRemove();
    }
    m_lock.Unlock();
    m_madeBlocksFile = false;
    m_made.clear();
    m_folder.clear();
    return true;
}

void ProjectReplacement::Abandon()
{
    std::error_code error;
    if (!m_staging.empty())
    {
        std::string refusal;
        if (RemoveProject(m_staging, m_name, &refusal))
            std::filesystem::remove(m_staging, error);
        else
            Print(LOG_WARNING, "The unfinished project %s could not be removed: %s", m_staging.string().c_str(),
                  refusal.c_str());
        m_staging.clear();
    }
    // The empty blocks file made to be locked goes while still locked, so that nobody takes
    // it meanwhile.
    const std::filesystem::path blocksFile = m_folder / (m_name + ".lvg");
    if (m_madeBlocksFile && m_lock.IsLocked() && std::filesystem::file_size(blocksFile, error) == 0 && !error)
        m_lock.UnlockAndRemove();
    m_lock.Unlock();
    m_madeBlocksFile = false;
    RemoveMadeFolders(m_folder, m_made);
    m_made.clear();
    m_folder.clear();
}

bool MakeFolders(const std::filesystem::path& folder, std::filesystem::path& made, std::string& failure)
{
    made.clear();
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    for (std::filesystem::path current = folder; !current.empty(); current = current.parent_path())
    {
        if (std::filesystem::exists(std::filesystem::symlink_status(current, error)))
            break;
        missing.push_back(current);
        if (current.parent_path() == current)
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    {
        if (::mkdir(it->c_str(), 0777) == 0)
        {
            if (made.empty())
                made = *it;
            continue;
        }
        // Another run made it meanwhile: it is that run's, never removed as this one's.
        const int reason = errno;
        struct stat status
        {
        };
        if (reason == EEXIST && ::lstat(it->c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            continue;
        failure = it->string() + " could not be made: " + std::strerror(reason == EEXIST ? ENOTDIR : reason);
        return false;
    }
    return true;
}

void RemoveMadeFolders(const std::filesystem::path& folder, const std::filesystem::path& made)
{
    if (made.empty())
        return;
    std::error_code error;
    for (std::filesystem::path current = folder; !current.empty(); current = current.parent_path())
    {
        if (!std::filesystem::remove(current, error) || current == made || current.parent_path() == current)
            return;
    }
}

std::string ForeignEntries(const std::filesystem::path& folder, const std::string& projectName)
{
    std::vector<std::filesystem::directory_entry> entries;
    std::vector<std::string> foreign;
    bool holdsProject = false;
    std::string refusal;
    if (!ReadProjectFolder(folder, projectName, entries, foreign, holdsProject, refusal))
        return std::string();
    return FirstNames(foreign);
}

SourceMeeting ProjectFolderMeetsSource(const std::filesystem::path& folder, const std::filesystem::path& source)
{
    std::error_code error;
    const std::filesystem::path a = std::filesystem::weakly_canonical(std::filesystem::absolute(folder), error);
    const std::filesystem::path b = std::filesystem::weakly_canonical(std::filesystem::absolute(source), error);
    if (a.empty() || b.empty())
        return SourceMeeting::Apart;
    // One lies within the other when its parts begin with all of the other's.
    const auto within = [](const std::filesystem::path& inner, const std::filesystem::path& outer)
    {
        auto i = inner.begin();
        for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        {
            if (o->empty() && std::next(o) == outer.end())
                return true; // a trailing separator
            if (i == inner.end() || *i != *o)
                return false;
        }
        return true;
    };
    const bool folderInSource = within(a, b);
    const bool sourceInFolder = within(b, a);
    if (folderInSource && sourceInFolder)
        return SourceMeeting::Same;
    return folderInSource   ? SourceMeeting::FolderInSource
           : sourceInFolder ? SourceMeeting::SourceInFolder
                            : SourceMeeting::Apart;
}

bool IsAProjectFile(const std::filesystem::path& path)
{
    bool isImaris = false;
    return IsAProjectFile(path, &isImaris);
}

bool IsAProjectFile(const std::filesystem::path& path, bool* isImaris)
{
    // A caller that does not want the flag passes none.
    bool unwanted = false;
    if (!isImaris)
        isImaris = &unwanted;
    *isImaris = false;
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return false;
    std::filesystem::path folder;
    std::string name;
    if (!LocateProjectFile(path, folder, name, *isImaris))
        return false;
    SB::FileHandle blocks =
        SB::FileSystem::OpenFile(folder / (name + ".lvg"), SB::IFile::FILE_READ, SB::Location::WorkingDir);
    uint32_t magic = 0;
    if (blocks.Valid() && blocks.ReadUInt(magic) && magic == IO_MAGIC_INT)
        return true;
    return SB::FileSystem::OpenFile(folder / (name + ".ims"), SB::IFile::FILE_READ, SB::Location::WorkingDir).Valid();
}

bool WasProjectFileOpened(const std::filesystem::path& path)
{
    bool located = false;
    const std::filesystem::path file = ProjectFileOf(path, &located);
    std::error_code error;
    if (!located || !std::filesystem::is_regular_file(file, error))
        return false;
    // An open-file-description lock of our own open of the file: probing it never touches
    // the locks of other opens (an open project's, or LevelDB's on its own files).
    SB::Platform::FileLock probe;
    if (!probe.Lock(file, 0))
        return true;
    probe.Unlock();
    return false;
}

} // namespace ProjectIO

ProjectIO::Project OpenMouselight(const std::filesystem::path& path)
{
    using namespace ProjectIO;
    const std::string pathText = path.string();
    Print(LOG_INFO, "Reading projectFile: %s", pathText.c_str());
    SB::FileHandle description = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!description.Valid())
    {
        Print(LOG_ERROR, "Missing file: %s", pathText.c_str());
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        return Project();
    }
    std::string text(static_cast<size_t>(std::min<uint64_t>(description.GetSize(), MaxDescriptionBytes)), '\0');
    description.Read(text.data(), text.size());
    Json::Value root;
    std::string errors;
    Json::CharReaderBuilder builder;
    if (description.GetSize() > MaxDescriptionBytes ||
        !ParseJsonText(builder, text.data(), text.data() + text.size(), root, &errors) || !root.isObject())
    {
        Print(LOG_ERROR, "Error parsing json file\n");
        return Project();
    }

    const std::shared_ptr<ProjectImplMouselight> implementation =
        ProjectImplBrickCache::Create<ProjectImplMouselight>();
    Project project(implementation);
    const std::filesystem::path folder = SB::FileSystem::GetAbsolutePath(path, SB::Location::WorkingDir).parent_path();
    const std::string tileName = root.get("block_filename", "").isString() ? root["block_filename"].asString() : "";
    const int levels = root.get("levels", 0).isInt() ? root["levels"].asInt() : -1;

    // Every tile lies in the dataset's folder or below it: a name with a root or a ".." would
    // have a description from elsewhere read any file of the machine (a device, a pipe that
    // never answers) as a tile.
    const std::filesystem::path tileRelative(tileName);
    const bool leavesFolder =
        tileRelative.has_root_path() ||
        std::any_of(tileRelative.begin(), tileRelative.end(), [](const std::filesystem::path& part) { return part == ".."; });
    if (leavesFolder)
    {
        Print(LOG_ERROR, "The tile file name %s of %s leaves the dataset's folder.", tileName.c_str(), pathText.c_str());
        return Project();
    }

    // The root tile gives the brick size and voxel type.
    Raster rootTile;
    const std::filesystem::path rootPath = folder / tileName;
    const std::string rootText = rootPath.string();
    if (tileName.empty() || !rootTile.Import(rootText))
    {
        Print(LOG_ERROR, "Missing file: %s", rootText.c_str());
        return Project();
    }
    implementation->SetGeometry(rootTile.GetSize(), rootTile.GetDataType(), levels, tileName,
                                JsonVec3(root["voxelsize_used_um"], glm::vec3(1.0f)),
                                JsonVec3(root["origin_um"], glm::vec3(0.0f)),
                                JsonVec3(root["swc_offset_um"], glm::vec3(0.0f)));
    implementation->Open(folder, path.stem().string());
    implementation->CreateIndex();
    // A refused description gives an empty project, not one whose geometry (a level count
    // that was never checked against the index) callers could still read.
    if (implementation->GetStatus() != PS_VALID)
        return Project();
    RestoreMetadataStore(*implementation);
    implementation->SetExperiment(implementation->GetCurrentExperiment());
    implementation->GetDBAccessor().SetValue("voxelSize", JsonVec3(root["voxelsize_used_um"], glm::vec3(1.0f)));

    OpenProjects& openProjects = GetOpenProjects();
    std::lock_guard<std::mutex> lock(openProjects.mutex);
    openProjects.Register(ProjectFileOf(path), implementation);
    return project;
}

std::string GetDataTypeAsString(ProjectIO::DataType dataType)
{
    switch (dataType)
    {
    case ProjectIO::UINT8:
        return "8-Bit";
    case ProjectIO::UINT16:
        return "16-Bit";
    case ProjectIO::UINT32:
        return "32-Bit";
    case ProjectIO::HALF_FLOAT:
        return "Half-Float";
    case ProjectIO::FLOAT:
        return "Float";
    }
    return std::string();
}
