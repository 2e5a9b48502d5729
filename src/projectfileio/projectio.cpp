#include "projectfileio/projectio.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <system_error>
#include <vector>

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
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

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

// Tells that a project another process holds open is opened read-only here.
void ReportOpenElsewhere(const std::filesystem::path& file, int holder)
{
    const std::string holderText = holder > 0 ? "process " + std::to_string(holder) : "another process";
    Print(LOG_WARNING,
          "%s is open in %s; it is opened read-only here: what is changed here is not saved, so that the "
          "changes made there are not lost.",
          file.string().c_str(), holderText.c_str());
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

void ReportOverwriteRefused(const std::string& reason)
{
    Print(LOG_WARNING, "Couldn't overwrite project, it may be opened by other instance. Failed with error: %s",
          reason.c_str());
    LVASSERT(false, "Couldn't overwrite project, it may be opened by other instance. Failed with error: %s",
             reason.c_str());
}

// Makes the backup the archive just unpacked. A pack never writes the archive in place but
// renames a new file over it, so a second name of the archive's file (a hard link) keeps the
// unpacked bytes as well as a copy does, without writing them again (a table imported into
// the project makes an archive of many megabytes). Where the file system has no links, the
// archive is copied.
void KeepBackup(const std::filesystem::path& archive, const std::filesystem::path& backup)
{
    const std::filesystem::path link = SB::FileSystem::TemporarySibling(backup);
    std::error_code error;
    std::filesystem::create_hard_link(archive, link, error);
    if (!error)
        std::filesystem::rename(link, backup, error);
    // A rename between two names of one file leaves both: the spare name goes either way.
    std::error_code ignored;
    std::filesystem::remove(link, ignored);
    if (error)
        SB::FileSystem::Copy(archive, SB::Location::WorkingDir, backup, SB::Location::WorkingDir);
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
        KeepBackup(archive, backup);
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
    const std::shared_ptr<ProjectImplStandard> implementation = ProjectImplStandard::Create();
    Project project(implementation);

    const std::filesystem::path target = path / projectName;
    const std::filesystem::path blocksFile = mask ? target : target / (projectName + ".lvg");
    // Removing the files of an open project would leave its holder writing into nothing; a
    // close still packing here is let finish first.
    if (!mask)
    {
        OpenProjects& openProjects = GetOpenProjects();
        std::unique_lock<std::mutex> lock(openProjects.mutex);
        openProjects.LiveOrClosed(blocksFile.lexically_normal(), lock);
    }
    int holder = 0;
    if (!mask && HeldElsewhere(blocksFile, &holder))
    {
        ReportOverwriteRefused(holder > 0 ? "the project is open in process " + std::to_string(holder)
                                          : std::string("the project is open"));
        return project;
    }
    std::error_code error;
    if (std::filesystem::exists(target, error))
    {
        std::filesystem::remove_all(target, error);
        if (error)
        {
            ReportOverwriteRefused(error.message());
            return project;
        }
    }

    const std::string targetText = target.string();
    if (!mask)
    {
        const bool erased = !std::filesystem::exists(target, error);
        if (!erased)
            Print(LOG_WARNING, "Can not erase %s", targetText.c_str());
        LVASSERT(erased, "Can not erase %s", targetText.c_str());
        std::filesystem::create_directories(target, error);
        const bool created = std::filesystem::is_directory(target, error);
        if (!created)
            Print(LOG_WARNING, "Can not create %s", targetText.c_str());
        LVASSERT(created, "Can not create %s", targetText.c_str());
    }

    implementation->m_isMaskMode = mask;
    if (mask)
    {
        implementation->Open(path, projectName);
    }
    else
    {
        implementation->Open(target, projectName);
        // A store folder of this project file is a leftover of an earlier project there.
        const std::filesystem::path store = implementation->GetDBAccessor().GetPath();
        if (SB::FileSystem::IsDirectory(store, SB::Location::WorkingDir))
            SB::FileSystem::Delete(store, SB::Location::WorkingDir);
        const bool opened = implementation->InitDB(StoreOptions(true, true));
        if (!opened)
            Print(LOG_WARNING, "Can not init DB in %s", targetText.c_str());
        LVASSERT(opened, "Can not init DB in %s", targetText.c_str());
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
    if (isImaris)
        return OpenImaris(folder, name, key, openProjects);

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
