/*
 * Keeps the list of supplemental files by kind, the folders, a number for each entry that gives
 * its place in its folder, and the flat list of slides of the active folder. An edit checks its
 * path, takes m_listMutex, changes the disk or the lists, saves the index and, where the slide
 * order may change, rebuilds the active list and marks it dirty for the display side. Slide shows
 * leave and enter the library as zip archives that carry their numbers in an index entry. Two
 * locks are used: m_listMutex is recursive and taken first, while m_mutex covers work on the index
 * file and is not recursive.
 */
#include "datalibraries/supplementallibrary.h"

#include <algorithm>
#include <cctype>

#include <json/json.h>

#include "capture/saveimage.h"
#include "configsettings/configmanager.h"
#include "datalibraries/libraryfiles.h"
#include "datalibraries/libraryjson.h"
#include "foundation/voxels/raster.h"
#include "narration/narrationfile.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/zipreader.h"
#include "sbframework/sbfilesystem/zipwriter.h"
#include "sbframework/sblog.h"

namespace fs = std::filesystem;

namespace
{

constexpr const char* kSupplementalWhat = "supplemental library";
// Written by ExportSlideShow and looked up by ImportSlideShow, so both must use the same name or
// imported shows lose their order.
constexpr const char* kIndicesEntry = "indices.json";
// Where an archive is unpacked before it joins the library, so a failed import leaves no trace.
constexpr const char* kImportStaging = "_slideShowImport";
const auto kSupplementalProgramData = SB::Location::ProgramData;

} // namespace

SupplementalLibrary::SupplementalLibrary() = default;
SupplementalLibrary::~SupplementalLibrary() = default;

// Decided from the name alone, without asking the disk: "Talk" is a folder, "a.png" and "a.PNG"
// are both pictures, and "notes.txt" is SFF_OTHER.
SupplementalLibrary::SupplementalFileFormat SupplementalLibrary::GetFileFormat(const Path& path)
{
    std::string extension = path.extension().string();
    // The lambda takes unsigned char because toupper is undefined for the negative values a plain
    // char can hold.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::toupper(c); });
    if (extension.empty())
        return SFF_FOLDER;
    if (extension == ".PNG")
        return SFF_PNG;
    if (extension == ".LVC")
        return SFF_LVC;
    return SFF_OTHER;
}

// The gate for paths from callers: on success libraryPath holds the converted path, and the
// methods go on with that one and not with the caller's text. allowTop also admits the
// supplemental folder itself, which ExportSlideShow uses to export everything.
bool SupplementalLibrary::Resolve(const Path& path, Path& libraryPath, const char* operation, bool allowTop) const
{
    if (LibraryFiles::ToLibraryPath(path.string(), libraryPath) && LibraryFiles::IsBelow(libraryPath, FOLDER, allowTop))
        return true;
    Print(LOG_WARNING, "%s: \"%s\" is not inside the supplemental folder; nothing was changed", operation,
          path.string().c_str());
    return false;
}

// Only appends and does not look for an entry already there, which is why ReloadLibrary empties
// both lists first.
void SupplementalLibrary::Register(const Path& path)
{
    if (GetFileFormat(path) == SFF_FOLDER)
        m_folders.push_back(path);
    else
        m_files[GetFileFormat(path)].push_back(path);
}

void SupplementalLibrary::RemoveFromFiles(const Path& path)
{
    const auto list = m_files.find(GetFileFormat(path));
    if (list != m_files.end())
        LibraryFiles::RemoveFirst(list->second, path);
}

bool SupplementalLibrary::EnsureLibraryFile()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The library's own folder exists from its first use on.
    std::error_code error;
    std::filesystem::create_directories(LibraryFiles::ToAbsolute(FOLDER), error);
    // The scan below runs only when EnsureFile returns true; otherwise the lists stay as they are
    // and the caller gets false.
    if (!LibraryIndex::EnsureFile(FILE_NAME, kSupplementalWhat))
        return false;
    m_files.clear();
    std::vector<Path> folders;
    std::vector<Path> files;
    m_indices.ScanTop(folders, files);
    m_folders.insert(m_folders.end(), folders.begin(), folders.end());
    for (const Path& file : files)
        m_files[GetFileFormat(file)].push_back(file);
    // Released by hand because SaveLibrary locks the same mutex, and locking a std::mutex twice on
    // one thread would hang.
    lock.unlock();
    SaveLibrary();
    return true;
}

bool SupplementalLibrary::SaveLibrary()
{
    // Callers must not hold m_mutex. Holding m_listMutex is fine and is the usual case.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_indices.Save(FILE_NAME, kSupplementalWhat);
}

void SupplementalLibrary::ReloadLibrary()
{
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    EnsureLibraryFile();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Path> listed;
        // The paths are gathered in a local list first, so a reload that fails leaves the files,
        // folders and active show as they were.
        if (!m_indices.Reload(FILE_NAME, kSupplementalWhat, [&](const Path& path) { listed.push_back(path); }))
            return;
        m_folders.clear();
        m_files.clear();
        for (const Path& path : listed)
            Register(path);
    }
    // A stored active folder that would leave the library falls back to its top.
    Path active;
    // The setting holds the folder relative to the supplemental folder, and an empty text means
    // its top. It is therefore checked with ToLibraryPath alone, as Resolve would expect the
    // leading folder name.
    const std::string setting = ConfigManager::GetStringVariable(ACTIVE_SETTING);
    if (!setting.empty() && !LibraryFiles::ToLibraryPath(setting, active))
    {
        Print(LOG_WARNING, "The active slide show \"%s\" is not inside the supplemental folder", setting.c_str());
        active.clear();
    }
    SetActiveFilesListLocked(active);
}

// The folder is given relative to the supplemental folder; empty selects its top. A refused path
// leaves the current show active.
bool SupplementalLibrary::SetActiveFilesList(const Path& folder)
{
    Path active;
    if (!folder.empty() && !LibraryFiles::ToLibraryPath(folder.string(), active))
    {
        Print(LOG_WARNING, "SetActiveFilesList: \"%s\" is not inside the supplemental folder", folder.string().c_str());
        return false;
    }
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    SetActiveFilesListLocked(active);
    return true;
}

// The caller must hold m_listMutex. Edits call this with the unchanged active path to rebuild the
// slides after a change.
void SupplementalLibrary::SetActiveFilesListLocked(const Path& folder)
{
    m_activeFiles.clear();
    // In a rebuild folder refers to m_activePath itself, so this assigns the path to itself.
    // Clearing m_activePath beforehand would empty folder too and switch the show to the top.
    m_activePath = folder;
    CollectActiveFiles(folder.empty() ? Path(FOLDER) : Path(FOLDER) / folder);
    // Saving the settings rewrites the user's whole configuration: only for a change.
    const std::string setting = LibraryFiles::ToText(folder);
    if (ConfigManager::GetStringVariable(ACTIVE_SETTING) != setting)
        ConfigManager::SetStringVariable(ACTIVE_SETTING, setting);
    // Raised even when the folder stays the same, because the slides in it may have changed.
    // SupplementalFileManager::Update reads it, resets the slide index and lowers it.
    m_isActiveDirectoryDirty = true;
}

void SupplementalLibrary::CollectActiveFiles(const Path& folder)
{
    // The map sorts the entries by number, and it holds one path for each number, so numbers need
    // to be unique within a folder.
    std::map<int32_t, Path> ordered;
    for (const std::string& name : LibraryFiles::ListFolder(LibraryFiles::ToAbsolute(folder)))
    {
        const Path path = folder / name;
        ordered[m_indices.At(path)] = path;
    }
    // Subfolders are opened in place, depth first. With Intro at 0 holding x.png and y.png, and
    // a.png at 1, the slides are Intro/x.png, Intro/y.png, a.png.
    for (const auto& [index, path] : ordered)
    {
        if (GetFileFormat(path) == SFF_FOLDER)
            CollectActiveFiles(path);
        else
            m_activeFiles.push_back(path);
    }
}

// The file lands directly in the supplemental folder under its own name, which must therefore be a
// plain one. Pictures are decoded and written anew, so a PNG that cannot be read is refused; other
// kinds are copied unchanged. Lists and index are touched only once the file is stored.
bool SupplementalLibrary::AddFile(const Path& source)
{
    const std::string fileName = source.filename().string();
    if (!SB::IsPlainFileName(fileName))
    {
        Print(LOG_WARNING, "AddFile: \"%s\" names no file", source.string().c_str());
        return false;
    }
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    const SupplementalFileFormat format = GetFileFormat(source);
    const Path target = Path(FOLDER) / fileName;
    // Counted before the new file arrives, so it goes to the end: with three entries numbered 0 to
    // 2 the new one gets 3.
    const int32_t count = LibraryIndex::CountEntries(FOLDER);
    bool stored = false;
    if (format == SFF_PNG)
    {
        Raster picture = LibraryFiles::ReadPngPicture(source.is_absolute() ? source : fs::absolute(source));
        if (picture.Valid())
        {
            const glm::ivec3 size = picture.GetSize();
            if (size.x > MAX_PICTURE_SIDE || size.y > MAX_PICTURE_SIDE)
            {
                // One factor for both sides keeps the proportions. With a limit of 1080, a picture
                // of 3840 x 2160 is scaled by 0.28125 to 1080 x 607, the fraction being cut off.
                const float scale = float(MAX_PICTURE_SIDE) / float(std::max(size.x, size.y));
                picture = picture.Resize(glm::ivec3(int(float(size.x) * scale), int(float(size.y) * scale), size.z), true);
            }
            stored = WritePngFile(picture, target.string(), kSupplementalProgramData, false);
        }
    }
    else
        stored = SB::FileSystem::Copy(source, SB::Location::WorkingDir, target, kSupplementalProgramData);
    if (!stored)
    {
        Print(LOG_ERROR, "The supplemental file %s could not be added", source.string().c_str());
        return false;
    }
    m_files[format].push_back(target);
    m_indices.Set(target, count);
    SaveLibrary();
    SetActiveFilesListLocked(m_activePath);
    m_isActiveDirectoryDirty = true;
    return true;
}

bool SupplementalLibrary::AddPath(const Path& entry)
{
    Path path;
    if (!Resolve(entry, path, "AddPath"))
        return false;
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    m_files[GetFileFormat(path)].push_back(path);
    // The entry is already in the folder and is counted with the others, so one is taken off: four
    // entries give it number 3.
    m_indices.Set(path, LibraryIndex::CountEntries(FOLDER) - 1);
    SaveLibrary();
    SetActiveFilesListLocked(m_activePath);
    m_isActiveDirectoryDirty = true;
    return true;
}

// Takes an absolute path, unlike the methods that go through Resolve. The active list is not
// rebuilt, since a new folder holds no slides yet.
bool SupplementalLibrary::AddFolder(const Path& folder)
{
    Path path;
    if (!LibraryFiles::FromAbsolute(folder, path) || !LibraryFiles::IsBelow(path, FOLDER))
    {
        Print(LOG_WARNING, "AddFolder: \"%s\" is not inside the supplemental folder; nothing was created",
              folder.string().c_str());
        return false;
    }
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    // Counted among its siblings in the parent before MkDir, so the new folder comes last there.
    const int32_t count = LibraryIndex::CountEntries(path.parent_path());
    if (!SB::FileSystem::MkDir(LibraryFiles::ToAbsolute(path)))
        return false;
    m_indices.Set(path, count);
    m_folders.push_back(path);
    SaveLibrary();
    return true;
}

bool SupplementalLibrary::RemoveFile(const Path& entry)
{
    Path path;
    if (!Resolve(entry, path, "RemoveFile"))
        return false;
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    // RemoveTree reports the removed items one by one, which lets a whole folder leave the lists
    // through the same callback as a single file.
    const bool deleted = m_indices.RemoveTree(path, [this, &path](const Path& item, bool folder) {
        if (folder)
            LibraryFiles::RemoveFirst(m_folders, item);
        else
            RemoveFromFiles(item);
        if (item == path && !folder)
            LibraryFiles::RemoveFirst(m_activeFiles, item);
    });
    // Saved and rebuilt whatever the result: when a deletion fails partway, the callback may
    // already have dropped some entries.
    SaveLibrary();
    SetActiveFilesListLocked(m_activePath);
    return deleted;
}

bool SupplementalLibrary::RenameFile(const Path& oldText, const Path& newText)
{
    Path oldPath;
    Path newPath;
    // The last test refuses a target that is the old path itself or lies inside it, such as Talk
    // to Talk/Old, since a folder cannot be moved into itself.
    if (!Resolve(oldText, oldPath, "RenameFile") || !Resolve(newText, newPath, "RenameFile") ||
        LibraryFiles::IsBelow(newPath, oldPath, true))
        return false;
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    // The callback gets the old and new path of each item, so entries below a renamed folder
    // change their paths in the lists too.
    const bool renamed = m_indices.RenameTree(oldPath, newPath, [&](const Path& from, const Path& to, bool folder) {
        if (folder)
        {
            // A folder below the renamed one that the library does not list stays unlisted.
            if (LibraryFiles::RemoveFirst(m_folders, from) || from == oldPath)
                m_folders.push_back(to);
            return;
        }
        // A renamed file stays in the list of its old kind.
        RemoveFromFiles(from);
        m_files[GetFileFormat(from)].push_back(to);
    });
    if (!renamed)
        return false;
    SaveLibrary();
    SetActiveFilesListLocked(m_activePath);
    return true;
}

void SupplementalLibrary::MoveFilePath(const Path& oldText, const Path& newText, int newIndex)
{
    Path oldPath;
    Path newPath;
    if (!Resolve(oldText, oldPath, "MoveFilePath") || !Resolve(newText, newPath, "MoveFilePath"))
        return;
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    // Only the numbering is handled here; the lists of files and folders are not touched.
    m_indices.Renumber(oldPath, newPath, newIndex);
    SaveLibrary();
    SetActiveFilesListLocked(m_activePath);
}

void SupplementalLibrary::UpdateIndex(int newIndex, int oldIndex, const Path& entry)
{
    Path path;
    if (!Resolve(entry, path, "UpdateIndex"))
        return;
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    // The new index comes before the old one in the arguments. When MoveWithin reports false,
    // neither the index file nor the slide order is written again.
    if (!m_indices.MoveWithin(newIndex, oldIndex, path))
        return;
    SaveLibrary();
    SetActiveFilesListLocked(m_activePath);
}

// A copy made under the lock, so the caller can walk it while the library changes. The other list
// getters work the same way.
std::vector<SupplementalLibrary::Path> SupplementalLibrary::GetActiveFilesList() const
{
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    return m_activeFiles;
}

SupplementalLibrary::Path SupplementalLibrary::GetActivePath() const
{
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    return m_activePath;
}

SupplementalLibrary::SupplementalFileMap SupplementalLibrary::GetFiles() const
{
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    return m_files;
}

std::vector<SupplementalLibrary::Path> SupplementalLibrary::GetFolders() const
{
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    return m_folders;
}

std::map<SupplementalLibrary::Path, int> SupplementalLibrary::GetIndexMap() const
{
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    return {m_indices.GetMap().begin(), m_indices.GetMap().end()};
}

int SupplementalLibrary::GetIndexByPath(const Path& entry)
{
    Path path;
    // A path outside the folder gives 0, which is also the number of a first entry, so the result
    // cannot be used to tell whether an item exists.
    if (!LibraryFiles::ToLibraryPath(entry.string(), path) || !LibraryFiles::IsBelow(path, FOLDER))
        return 0;
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    return m_indices.At(path);
}

std::string SupplementalLibrary::GetPath(const std::string& name) const
{
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    // The extension in the name picks the list to search. The first file of that name in any
    // subfolder is returned, or an empty text when there is none.
    const auto list = m_files.find(GetFileFormat(name));
    if (list == m_files.end())
        return std::string();
    for (const Path& file : list->second)
    {
        if (file.filename() == Path(name))
            return LibraryFiles::ToText(file);
    }
    return std::string();
}

bool SupplementalLibrary::ExportSlideShow(const Path& sourceText, const Path& destination)
{
    Path source;
    if (!Resolve(sourceText, source, "ExportSlideShow", true))
        return false;
    // A single item is copied to the destination under exactly the name given; only a folder
    // becomes an archive with ARCHIVE_EXTENSION added.
    if (!SB::FileSystem::IsDirectory(source, kSupplementalProgramData))
        return SB::FileSystem::Copy(source, kSupplementalProgramData, destination, SB::Location::WorkingDir);

    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    std::vector<Path> folders;
    std::vector<Path> files;
    LibraryIndex::Collect(source, folders, files);
    // Files first, then folders, each with its number and its path inside the show. The
    // index goes into the archive from memory: no scratch file lands in the user's folder.
    Json::Value indices(Json::arrayValue);
    for (const std::vector<Path>* list : {&files, &folders})
    {
        for (const Path& entry : *list)
        {
            Json::Value object(Json::objectValue);
            object["index"] = m_indices.At(entry);
            // Paths are stored relative to the exported folder, so the show can be imported under
            // another name: Talk/Intro/x.png exported from Talk becomes Intro/x.png.
            object["path"] = LibraryFiles::ToText(entry.lexically_relative(source));
            indices.append(object);
        }
    }
    const Path archivePath = destination.string() + ARCHIVE_EXTENSION;
    // Saved as a careful editor saves: the archive replaces a file of that name only once it
    // is whole, so that a failed export leaves what was there.
    auto* stream = new SB::ReplacingFileStream(archivePath);
    SB::FileHandle zipfile(stream, archivePath);
    if (!zipfile.Valid())
    {
        Print(LOG_ERROR, "The slide show %s could not be exported: %s", LibraryFiles::ToText(source).c_str(),
              stream->GetFile().Describe().c_str());
        return false;
    }
    bool good = true;
    {
        ZipWriter writer(zipfile, "");
        // The closing slash is what marks a zip entry as a directory. Writing folders as entries
        // of their own keeps empty ones in the show.
        for (const Path& folder : folders)
            good = good && writer.AddDirectory((LibraryFiles::ToText(folder.lexically_relative(source)) + "/").c_str());
        for (const Path& entry : files)
        {
            SB::FileHandle file = SB::FileSystem::OpenFile(entry, SB::IFile::FILE_READ, kSupplementalProgramData);
            LVASSERT(file.Valid(), "Can not create zip file!.");
            if (!file.Valid())
            {
                good = false;
                break;
            }
            good = good && writer.AddFile(LibraryFiles::ToText(entry.lexically_relative(source)), file, 0);
        }
        SB::FileHandle index = NewMemoryFileHandle();
        const std::string text = LibraryJson::Styled(indices);
        good = good && index.Write(text.data(), text.size());
        // Writing left the position at the end; it is set back so that AddFile reads the text from
        // its start.
        index.Seek(0);
        good = good && writer.AddFile(std::string(kIndicesEntry), index, 0);
        // Finish stands first so that it runs even after an earlier failure; with good in front,
        // the && would skip it.
        good = writer.Finish() && good;
    }
    std::string failure;
    // Commit is reached only with a complete archive. The failure text stays empty when an earlier
    // step went wrong, and the message then leaves out its last part.
    if (good && !stream->Commit(&failure))
        good = false;
    if (!good)
        Print(LOG_ERROR, "The slide show %s could not be exported to %s%s%s", LibraryFiles::ToText(source).c_str(),
              archivePath.string().c_str(), failure.empty() ? "" : ": ", failure.c_str());
    return good;
}

std::vector<SupplementalLibrary::Path> SupplementalLibrary::ImportSlideShow(const Path& archive)
{
    // The archive's name without its extension becomes the folder, so Talk.zip goes to Talk. It is
    // joined to library paths below and must be a plain name.
    const std::string name = archive.stem().string();
    if (!SB::IsPlainFileName(name))
    {
        Print(LOG_WARNING, "ImportSlideShow: \"%s\" gives no folder name", archive.string().c_str());
        return {};
    }
    SB::FileHandle file = SB::FileSystem::OpenFile(archive, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid())
        return {};
    SB::ZipReader reader(file, "");
    if (!reader.IsValid())
    {
        Print(LOG_WARNING, "ImportSlideShow: %s is no slide-show archive", archive.string().c_str());
        return {};
    }
    // Held to the end because the staging folder has one fixed name, and two imports at once would
    // mix their files there.
    std::lock_guard<std::recursive_mutex> lists(m_listMutex);
    const Path staging = LibraryFiles::ToAbsolute(kImportStaging);
    std::error_code error;
    // Clears what an interrupted import may have left, which would otherwise be moved into this
    // show.
    fs::remove_all(staging, error);
    const Path folder = Path(FOLDER) / name;
    const Path target = LibraryFiles::ToAbsolute(folder);
    // Unpacked aside, the show joins the library only when every entry was written.
    bool unpacked = reader.UnzipTo(staging);
    // The index is read from the archive itself later on; left here, it would turn up in the
    // library as an item of the show.
    fs::remove(staging / kIndicesEntry, error);
    fs::create_directories(target.parent_path(), error);
    if (unpacked)
    {
        // A new show is moved as a whole. When a folder of that name exists, the files are copied
        // onto it instead, because a rename cannot merge two folders.
        if (!fs::exists(target))
            unpacked = SB::FileSystem::Rename(staging, target, kSupplementalProgramData);
        else
            unpacked = SB::FileSystem::Copy(staging, kSupplementalProgramData, target, kSupplementalProgramData);
    }
    // After a rename there is nothing left to remove, and remove_all does not treat a missing path
    // as an error.
    fs::remove_all(staging, error);
    if (!unpacked)
    {
        Print(LOG_ERROR, "The slide show %s could not be unpacked; nothing was imported", archive.string().c_str());
        return {};
    }

    std::vector<Path> result{folder};
    Json::Value indices;
    std::string parseError;
    SB::FileHandle indexFile = reader.OpenFile(kIndicesEntry);
    // An archive without a readable index is still imported; the result then names the show's
    // folder alone.
    if (indexFile.Valid() && LibraryJson::Parse(indexFile.ReadWholeFile(), indices, parseError) && indices.isArray())
    {
        for (const Json::Value& element : indices)
        {
            Path relative;
            // The paths come from the archive, so each is checked before it is joined to the
            // folder, and a bad entry is skipped without ending the import.
            if (!element.isObject() || !LibraryFiles::ToLibraryPath(LibraryJson::Text(element, "path"), relative))
                continue;
            const Path key = folder / relative;
            m_indices.Set(key, LibraryJson::Int(element, "index", 0));
            Register(key);
            result.push_back(key);
        }
    }
    m_folders.push_back(folder);
    // The folder is already in place and counts itself, hence the minus one: as the fifth entry it
    // gets number 4.
    m_indices.Set(folder, LibraryIndex::CountEntries(FOLDER) - 1);
    SaveLibrary();
    return result;
}
