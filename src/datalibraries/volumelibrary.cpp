/*
 * Keeps the volume library in memory (entries by name, hash-to-name pairs, two folder lists) and
 * mirrors it in one JSON index in the program data folder. ReloadLibrary creates or migrates the
 * index if needed, refills the tables from it, adds the projects of the mandatory folder and
 * writes the result back. Edits change the tables first and then rewrite the whole index; PutEntry
 * and DeleteEntry also read it back after a successful write. m_mutex covers the index file work
 * and is not recursive, so a method holding it must not call InitLibrary or WriteLibrary. Lookups
 * consult only the tables, so a reload has to come first.
 */
#include "datalibraries/volumelibrary.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include <json/json.h>

#include "datalibraries/libraryfiles.h"
#include "datalibraries/libraryjson.h"
#include "generated/csharpcallback.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projectio.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace fs = std::filesystem;

namespace
{

// The index names, newest first. InitLibrary takes the first one that exists and copies an older
// one to the current name.
constexpr const char* kCurrentFile = VolumeLibrary::FILE_NAME;
constexpr const char* kPreviousFile = "LumivoxLibrary.json";
constexpr const char* kOldestFile = "ProjectLibrary.json";
constexpr const char* kMandatoryFolder = "mandatory";
// Older indexes kept their folders below this top level; ParseLibrary strips it while reading.
constexpr const char* kLegacyRoot = "Library";
// Separates the levels of display paths and folder list items. These are places in the library's
// own tree, not on disk.
constexpr char kFolderSeparator = '\\';

fs::path VolumeProgramDataPath(const std::string& name)
{
    return SB::FileSystem::GetAbsolutePath(name, SB::Location::ProgramData);
}

// Whether path equals folder or lies below it ("folder\\...").
bool IsInFolder(const std::string& path, const std::string& folder)
{
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0)
        return false;
    // A matching prefix alone is not enough: with folder "A\B", the path "A\BC" also starts with
    // it, and the character after the prefix, here "C", tells them apart. The length check above
    // keeps this index in range.
    return path.size() == folder.size() || path[folder.size()] == kFolderSeparator;
}

// Removes the legacy top level "Library" (and the separator after it) from a folder path.
std::string StripLegacyRoot(std::string path)
{
    // "Library\Brain\MRI" becomes "Brain\MRI", and "Library" alone becomes the empty path.
    if (path.rfind(kLegacyRoot, 0) == 0)
        path.erase(0, std::strlen(kLegacyRoot));
    if (!path.empty() && path[0] == kFolderSeparator)
        path.erase(0, 1);
    return path;
}

// The file name without folder (either separator) and extension.
std::string BaseNameWithoutExtension(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Searched after the folder is cut off, so a dot in a folder name does not count. Only the
    // last extension goes: "data\scan.v2.lvg" gives "scan.v2", and ".lvg" gives an empty name.
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

// The stored name comes from the table key, so it always agrees with the member name the object is
// filed under. The citation is not among the members, since ParseLibrary hands it over to the
// project.
Json::Value EntryToJson(const std::string& name, const VolumeLibrary::LibraryEntry& entry)
{
    Json::Value object(Json::objectValue);
    object["name"] = name;
    object["path"] = entry.path;
    object["displayPath"] = entry.displayPath;
    object["type"] = VolumeLibrary::GetTypeString(entry.type);
    object["voxelSize"] = entry.voxelSize;
    object["grade"] = entry.grade;
    object["thumbnail"] = entry.thumbnail;
    object["notes"] = entry.notes;
    object["mandatory"] = entry.mandatory;
    object["local"] = entry.local;
    object["creationDate"] = entry.creationDate;
    object["dataType"] = entry.dataType;
    return object;
}

// Reads the members that EntryToJson writes. An entry without the flags counts as local and not
// mandatory, and any type text other than "sparse" leaves the type at its initial value.
VolumeLibrary::LibraryEntry EntryFromJson(const Json::Value& value)
{
    using namespace LibraryJson;
    VolumeLibrary::LibraryEntry entry;
    entry.name = Text(value, "name");
    entry.path = Text(value, "path");
    entry.voxelSize = Text(value, "voxelSize");
    entry.displayPath = Text(value, "displayPath");
    entry.notes = Text(value, "notes");
    entry.thumbnail = Text(value, "thumbnail");
    entry.grade = Int(value, "grade", 0);
    entry.local = Bool(value, "local", true);
    entry.mandatory = Bool(value, "mandatory", false);
    if (Text(value, "type") == "sparse")
        entry.type = VolumeLibrary::SPARSE;
    entry.creationDate = Text(value, "creationDate");
    entry.dataType = Text(value, "dataType");
    return entry;
}

// Moves a citation kept in the library into the project's own metadata.
void MoveCitationIntoProject(const std::string& path, const std::string& citation)
{
    ProjectIO::Project project = ProjectIO::OpenProject(path);
    if (project.GetStatus() == ProjectIO::PS_VALID)
        project.GetDBAccessor().SetValue("citation", citation);
    else
        Print(LOG_WARNING, "Cannot store the citation of %s: the project does not open", path.c_str());
    // Closed on both branches, also when the project did not open properly.
    project.Close();
}

} // namespace

std::string VolumeLibrary::GetTypeString(EntryType type)
{
    switch (type)
    {
    case DENSE:
        return "dense";
    case SPARSE:
        return "sparse";
    }
    // Reached only by a value that is neither of the enumerators above. The index then holds an
    // empty type, which EntryFromJson does not take for sparse.
    return std::string();
}

void VolumeLibrary::InitLibrary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag describes the latest call only: it becomes true just when this call copied the
    // oldest format, whose layout ParseLibrary has to convert. That is why ReloadLibrary calls
    // this method right before parsing.
    m_legacyFormat = false;
    const auto location = SB::Location::ProgramData;
    if (SB::FileSystem::IsFile(kCurrentFile, location))
        return;
    if (SB::FileSystem::IsFile(kPreviousFile, location))
    {
        // Copied rather than renamed, so the older index stays in place. No flag is needed here,
        // because ParseLibrary recognises this layout by its content.
        SB::FileSystem::Copy(kPreviousFile, location, kCurrentFile, location);
        return;
    }
    if (SB::FileSystem::IsFile(kOldestFile, location))
    {
        SB::FileSystem::Copy(kOldestFile, location, kCurrentFile, location);
        m_legacyFormat = true;
        return;
    }
    // Written through the careful saver, which grants every user of the shared folder access.
    SB::WriteFileChecked(kCurrentFile, location, "{}", "volume library");
}

std::string VolumeLibrary::GetFilePath()
{
    // Run first so that the path handed out names an index that has been created or migrated.
    InitLibrary();
    return VolumeProgramDataPath(kCurrentFile).string();
}

void VolumeLibrary::ReloadLibrary()
{
    // Has to stay outside the locked block below: it takes the same mutex, and locking that twice
    // on one thread would deadlock.
    InitLibrary();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text;
        bool read = false;
        SB::FileHandle file = SB::FileSystem::OpenFile(kCurrentFile, SB::IFile::FILE_READ, SB::Location::ProgramData);
        if (file.Valid())
        {
            text = file.ReadWholeFile();
            read = true;
        }
        // Gives up the handle before the file may be copied aside or rewritten.
        file = SB::FileHandle();
        m_entries.clear();
        m_hashes.clear();
        m_folders.clear();
        m_syncedFolders.clear();
        std::string error = read ? std::string() : std::string("the file cannot be read");
        // On failure the tables stay empty and the method returns before the save at its end, so
        // this reload does not itself replace the index with an empty one.
        if (!read || !ParseLibrary(text, error))
        {
            m_entries.clear();
            m_hashes.clear();
            m_folders.clear();
            m_syncedFolders.clear();
            Print(LOG_WARNING, "Failed to parse volume library: %s", error.c_str());
            PrintFunc("File:%s\nline:%d\n", "sources/datalibraries/volumelibrary", __LINE__);
            // The next save would replace the only copy of the user's library.
            if (read)
                KeepCorruptFile();
            return;
        }
    }
    // The lock has been released by now, which SaveLibrary needs because it locks again. Saving
    // also puts a converted older index on disk in the current layout.
    AddMandatoryProjects();
    SaveLibrary();
}

bool VolumeLibrary::ParseLibrary(const std::string& text, std::string& error)
{
    Json::Value root;
    if (!LibraryJson::Parse(text, root, error))
        return false;
    if (!root.isObject())
    {
        error = "the root is not a JSON object";
        return false;
    }
    // True for indexes whose folders still start with the legacy root: those marked "1.1" and the
    // oldest format. An index without a version counts as "1.0".
    const bool legacyPaths = LibraryJson::Text(root, "Version", "1.0") == "1.1" || m_legacyFormat;
    if (m_legacyFormat)
    {
        // The oldest format has the projects directly at the root. Wrapping turns {"Scan": {...}}
        // into {"Projects": {"Scan": {...}}}, so the loop below handles both layouts.
        Json::Value converted(Json::objectValue);
        converted["Folders"] = Json::Value(Json::arrayValue);
        converted["Projects"] = root;
        converted["Version"] = "1.0";
        root = converted;
    }
    // Members are visited in key order, as the styled writer stores them.
    for (const std::string& key : root.getMemberNames())
    {
        const Json::Value& member = root[key];
        if (key == "Projects")
        {
            // BuildLibraryText stores null when there are no entries, so an empty library ends
            // here too. Members of an unexpected type are skipped rather than failing the whole
            // index.
            if (!member.isObject())
                continue;
            for (const std::string& projectKey : member.getMemberNames())
            {
                const Json::Value& value = member[projectKey];
                if (!value.isObject())
                    continue;
                LibraryEntry entry = EntryFromJson(value);
                const std::string citation = LibraryJson::Text(value, "citation");
                if (!citation.empty())
                    MoveCitationIntoProject(entry.path, citation);
                if (legacyPaths && entry.displayPath.rfind(kLegacyRoot, 0) == 0)
                    entry.displayPath = StripLegacyRoot(entry.displayPath);
                // Filed under the entry's own "name" member, not under projectKey. If two objects
                // carry the same name, the one visited later wins.
                m_entries[entry.name] = entry;
            }
        }
        else if (key == "Folders" || key == "SyncedFolders")
        {
            if (!member.isArray())
                continue;
            const bool synced = key == "SyncedFolders";
            for (const Json::Value& element : member)
            {
                std::string folder = LibraryJson::AsText(element);
                if (!synced && legacyPaths)
                {
                    // The legacy root itself is no longer a folder and is dropped, while
                    // "Library\A" becomes "A". The test below includes the separator, so a folder
                    // called "LibraryOld" keeps its name.
                    if (folder == kLegacyRoot)
                        continue;
                    if (folder.rfind(std::string(kLegacyRoot) + kFolderSeparator, 0) == 0)
                        folder.erase(0, std::strlen(kLegacyRoot) + 1);
                }
                Folders(synced).push_back(folder);
            }
        }
        else if (key == "Hashes")
        {
            if (!member.isObject())
                continue;
            for (const std::string& hash : member.getMemberNames())
                m_hashes[hash] = LibraryJson::AsText(member[hash]);
        }
    }
    // Members with other keys are ignored, and since BuildLibraryText writes only the known ones,
    // the next save drops them.
    return true;
}

void VolumeLibrary::KeepCorruptFile()
{
    LibraryFiles::KeepCorruptCopy(kCurrentFile, "volume library");
}

std::string VolumeLibrary::BuildLibraryText() const
{
    Json::Value root(Json::objectValue);
    // Starts as null and turns into an object with the first entry assigned below. With no entries
    // it stays null, which ParseLibrary accepts.
    root["Projects"] = Json::Value(Json::nullValue);
    root["Version"] = VERSION;
    // The "Hashes" member comes into being with the first pair, so it is absent when there are
    // none. The folder lists are created explicitly and are stored as empty arrays.
    for (const auto& [hash, name] : m_hashes)
        root["Hashes"][hash] = name;
    root["Folders"] = Json::Value(Json::arrayValue);
    for (const std::string& folder : m_folders)
        root["Folders"].append(folder);
    root["SyncedFolders"] = Json::Value(Json::arrayValue);
    for (const std::string& folder : m_syncedFolders)
        root["SyncedFolders"].append(folder);
    for (const auto& [name, entry] : m_entries)
        root["Projects"][name] = EntryToJson(name, entry);
    return LibraryJson::Styled(root);
}

bool VolumeLibrary::WriteLibraryText(const std::string& text)
{
    return LibraryFiles::RewriteChecked(kCurrentFile, text, "volume library");
}

// For callers that do not react to a failed write; the change then remains in memory only.
void VolumeLibrary::SaveLibrary()
{
    WriteLibrary();
}

// Returns whether the index was written. PutEntry and DeleteEntry depend on this, because
// reloading after a failed write would bring back the old state.
bool VolumeLibrary::WriteLibrary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return WriteLibraryText(BuildLibraryText());
}

// Enters the ".lvg" files of the mandatory folder that are not listed yet and returns whether
// there were any. It changes only the tables, so saving is up to the caller.
bool VolumeLibrary::AddMandatoryProjects()
{
    const fs::path folder = SB::FileSystem::GetAbsolutePath(kMandatoryFolder, SB::Location::ProgramData);
    std::vector<std::string> files;
    if (!SB::FileSystem::GetFileList((folder / "*.lvg").string(), files))
        return false;
    bool added = false;
    for (const std::string& file : files)
    {
        // "Heart.lvg" is filed as "Heart". A name already in the table is left alone, so the
        // stored details and display path of a known project survive each reload.
        const std::string name = BaseNameWithoutExtension(file);
        // A file named ".lvg" has no name to file it under.
        if (name.empty() || m_entries.count(name) != 0)
            continue;
        LibraryEntry entry;
        entry.path = (folder / file).string();
        entry.name = name;
        entry.mandatory = true;
        entry.local = true;
        std::string hash;
        // A file that is no project is still listed, without its details.
        if (ProjectIO::IsAProjectFile(entry.path))
        {
            ProjectIO::Project project = ProjectIO::OpenProject(entry.path);
            if (project.GetStatus() == ProjectIO::PS_VALID)
            {
                entry.creationDate = project.GetProjectCreationTime();
                entry.dataType = GetDataTypeAsString(project.GetDataType());
                hash = project.GetProjectHash();
            }
            project.Close();
        }
        m_entries[name] = entry;
        // A file that is no valid project has no hash, and an empty key would make such files
        // overwrite one another in the table.
        if (!hash.empty())
            m_hashes[hash] = name;
        added = true;
    }
    return added;
}

std::vector<std::string> VolumeLibrary::GetFolders(bool synced) const
{
    return synced ? m_syncedFolders : m_folders;
}

void VolumeLibrary::AddFolder(const std::string& folder, bool synced, bool save)
{
    // Takes out the folder and everything below it first, so it is not listed twice. Adding "A" to
    // "A", "A\B", "C" leaves "C", "A". Entries are not touched.
    DeleteFolder(folder, false, synced, save);
    Folders(synced).push_back(folder);
    const bool added = AddMandatoryProjects();
    // Newly found mandatory projects are saved even when the caller asked for no save.
    if (save || added)
        SaveLibrary();
}

// Removes the folder and its sub-folders from the chosen list and, on request, the entries shown
// in them. Project files on disk are not deleted.
void VolumeLibrary::DeleteFolder(const std::string& folder, bool deleteProjects, bool synced, bool save)
{
    std::vector<std::string>& list = Folders(synced);
    std::vector<std::string> kept;
    for (const std::string& item : list)
        if (!IsInFolder(item, folder))
            kept.push_back(item);
    list.swap(kept);
    if (deleteProjects)
    {
        // Mandatory entries outlive an ordinary folder and merely lose their display path; in a
        // synced folder they go like the others. The iterator moves on through it++ or the result
        // of erase, since an erased one must not be used again.
        for (auto it = m_entries.begin(); it != m_entries.end();)
        {
            if (!IsInFolder(it->second.displayPath, folder))
                ++it;
            else if (!synced && it->second.mandatory)
                (it++)->second.displayPath.clear();
            else
                it = m_entries.erase(it);
        }
    }
    if (save)
        SaveLibrary();
}

void VolumeLibrary::UpdateFolder(const std::string& oldFolder, const std::string& newFolder, bool synced)
{
    // If the new name is already listed, nothing changes and nothing is saved; going on would list
    // it twice.
    std::vector<std::string>& list = Folders(synced);
    for (const std::string& item : list)
        if (item == newFolder)
            return;
    bool replaced = false;
    for (std::string& item : list)
    {
        // The folder itself is replaced once, while sub-folders keep their tail: renaming "A" to
        // "B" turns "A\X" into "B" plus "\X". The size test below limits that branch to real
        // sub-folders.
        if (!replaced && item == oldFolder)
        {
            item = newFolder;
            replaced = true;
        }
        else if (item.size() > oldFolder.size() && IsInFolder(item, oldFolder))
            item = newFolder + item.substr(oldFolder.size());
    }
    // A folder that was not listed is listed under its new name.
    if (!replaced)
        list.push_back(newFolder);
    for (auto& [name, entry] : m_entries)
        if (IsInFolder(entry.displayPath, oldFolder))
            entry.displayPath = newFolder + entry.displayPath.substr(oldFolder.size());
    SaveLibrary();
}

// Only builds the entry; it enters the library when the caller passes it to PutEntry. The folder,
// however, is listed and saved at once if it was missing.
VolumeLibrary::LibraryEntry VolumeLibrary::CreateEntryFromPath(const std::string& path, const std::string& name,
                                                               const std::string& folder, bool synced)
{
    LibraryEntry entry;
    entry.path = path;
    entry.name = name;
    const std::vector<std::string>& list = Folders(synced);
    if (std::find(list.begin(), list.end(), folder) == list.end())
    {
        DeleteFolder(folder, false, synced, true);
        Folders(synced).push_back(folder);
        AddMandatoryProjects();
        SaveLibrary();
    }
    entry.displayPath = folder;
    return entry;
}

void VolumeLibrary::PutEntry(const LibraryEntry& given, const std::string& hash, bool save)
{
    if (given.name.empty())
        return;
    // The reload below clears the table the caller's entry may come from.
    const LibraryEntry entry = given;
    // Kept as a lambda because it may run twice: before the write, and again if the reload did not
    // bring the entry back. An empty hash leaves existing pairs alone.
    const auto store = [&] {
        m_entries[entry.name] = entry;
        if (!hash.empty())
            m_hashes[hash] = entry.name;
    };
    store();
    // A reload after a failed save would drop the change from memory as well.
    if (!save || !WriteLibrary())
        return;
    ReloadLibrary();
    // Every engine of this user shares the file: one that saved what it read before our write
    // (an engine starting up saves at once) took our entry out again. The caller is about to
    // use it (opening a project looks it up by name), so it goes back in, and into the file.
    if (m_entries.count(entry.name) == 0)
    {
        // No further reload follows, so two engines writing at the same time cannot keep this call
        // going round.
        store();
        WriteLibrary();
    }
}

// An unknown name gives a default entry, recognisable by its empty name.
VolumeLibrary::LibraryEntry VolumeLibrary::GetEntry(const std::string& name) const
{
    const auto it = m_entries.find(name);
    return it != m_entries.end() ? it->second : LibraryEntry();
}

// Scans all entries, as the table is keyed by name. Paths are compared as text, so "a/b.lvg" does
// not find "a\b.lvg".
VolumeLibrary::LibraryEntry VolumeLibrary::GetEntryFromPath(const std::string& path) const
{
    for (const auto& [name, entry] : m_entries)
        if (entry.path == path)
            return entry;
    return LibraryEntry();
}

bool VolumeLibrary::HasEntry(const std::string& name) const
{
    return m_entries.count(name) != 0;
}

bool VolumeLibrary::HasProjectFile(const std::string& path) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const auto& item) { return item.second.path == path; });
}

void VolumeLibrary::VisitEntries(const std::function<void(const LibraryEntry&)>& visit) const
{
    // The visitor receives references into the table, so it must not add or remove entries, nor
    // trigger a reload, while the loop runs.
    for (const auto& [name, entry] : m_entries)
        visit(entry);
}

// Returns copies, which stay valid when a later reload clears the table.
std::vector<VolumeLibrary::LibraryEntry> VolumeLibrary::GetLibraryEntries() const
{
    std::vector<LibraryEntry> entries;
    entries.reserve(m_entries.size());
    for (const auto& [name, entry] : m_entries)
        entries.push_back(entry);
    return entries;
}

void VolumeLibrary::DeleteEntry(const std::string& name)
{
    LVASSERT(HasEntry(name), "No such entry in the volume library: %s", name.c_str());
    m_entries.erase(name);
    for (auto it = m_hashes.begin(); it != m_hashes.end(); ++it)
    {
        if (it->second == name)
        {
            m_hashes.erase(it);
            // The erased iterator is no longer valid, so the loop has to end here.
            break;
        }
    }
    // Reloaded only after a successful write, as the old index would bring the entry back. A
    // mandatory project whose file is still in its folder is entered again by the reload.
    if (WriteLibrary())
        ReloadLibrary();
}

std::string VolumeLibrary::RenameEntry(const std::string& newName, const std::string& path)
{
    // The entry is looked up by its path, not by its name. An unknown path or a refused name
    // returns an empty string and changes nothing.
    auto found = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
    {
        if (it->second.path == path)
        {
            found = it;
            break;
        }
    }
    if (found == m_entries.end())
        return std::string();
    // The new name becomes a file name on disk: it must not lead anywhere else.
    if (!SB::IsPlainFileName(newName))
    {
        Print(LOG_WARNING, "Refused to rename %s to \"%s\": not a plain file name", path.c_str(), newName.c_str());
        return std::string();
    }
    const size_t separator = path.find_last_of("\\/");
    const std::string parent = separator == std::string::npos ? path : path.substr(0, separator);
    // The new file stays in the old one's folder: "D:\scans\Old.lvg" renamed to "New" gives
    // "D:\scans/New.lvg".
    std::string newPath = parent + "/" + newName + ".lvg";
    // Files ending in "ims" stay where they are on disk; only the name in the library changes, and
    // the path returned is the old one.
    const bool imaris = path.size() >= 3 && path.compare(path.size() - 3, 3, "ims") == 0;
    if (imaris)
        newPath = path;
    else
    {
        SB::FileSystem::Rename(path, newPath, SB::Location::WorkingDir);
        SB::FileSystem::Rename(fs::path(path).replace_extension(".lvm"), fs::path(newPath).replace_extension(".lvm"),
                               SB::Location::WorkingDir);
    }
    // Copied before the erase below, which destroys the element that found points to.
    LibraryEntry entry = found->second;
    m_entries.erase(found);
    entry.name = newName;
    entry.path = newPath;
    // A renamed project counts as an ordinary one from here on, so DeleteFolder may remove its
    // entry.
    entry.mandatory = false;
    m_entries[newName] = entry;
    const std::string oldName = BaseNameWithoutExtension(path);
    for (auto& [hash, name] : m_hashes)
    {
        if (name == oldName)
        {
            name = newName;
            break;
        }
    }
    SaveLibrary();
    return newPath;
}

// The table is keyed by hash, so finding a hash by name means scanning it; the result is empty
// when no pair names the project.
std::string VolumeLibrary::GetHashByProject(const std::string& name) const
{
    for (const auto& [hash, project] : m_hashes)
        if (project == name)
            return hash;
    return std::string();
}

// Goes from hash to name to entry. A missing pair, or a pair whose entry is gone, gives a default
// entry.
VolumeLibrary::LibraryEntry VolumeLibrary::GetProjectByHash(const std::string& hash) const
{
    const auto it = m_hashes.find(hash);
    return it != m_hashes.end() ? GetEntry(it->second) : LibraryEntry();
}

void VolumeLibrary::TriggerRemoteProjectOpenedCallback(const std::string& name)
{
    // Without a registered callback the event is dropped silently.
    if (m_remoteProjectOpenedCallback != nullptr)
        m_remoteProjectOpenedCallback->PerformVoidCallbackStringArg(name);
}
