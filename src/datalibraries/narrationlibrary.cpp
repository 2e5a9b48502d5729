/*
 * Manages the narration files and folders on disk together with their numbering in m_indices and
 * the path lists m_files and m_folders. Operations that take a caller's path first turn it into a
 * library path below FOLDER, then change the disk, the numbers and the lists, and finally call
 * SaveLibrary to write the index file. Creating a narration tries to extend the existing lists and
 * rebuilds them from the index only when they no longer match it. SaveLibrary locks m_mutex
 * itself, so it must be called without that lock held.
 */
#include "datalibraries/narrationlibrary.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "datalibraries/libraryfiles.h"
#include "foundation/voxels/raster.h"
#include "generated/csharpcallback.h"
#include "narration/narrationfile.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbserialise.h"

namespace fs = std::filesystem;

namespace
{

constexpr const char* kNarrationWhat = "narration library";
const auto kNarrationProgramData = SB::Location::ProgramData;

// Decides by name alone, without asking the disk, whether an index entry belongs in m_files or
// m_folders. Case is ignored, so "A.LVN" counts as a narration.
bool HasNarrationExtension(const fs::path& path)
{
    std::string extension = path.extension().string();
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold in non-ASCII names.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension == ".lvn";
}

// The result is a view into text and must not outlive it. For "x/b.c.lvn" the name starts after
// the slash, the last dot is the one before "lvn", and the stem is "b.c".
std::string_view StemOf(const std::string& text)
{
    const size_t slash = text.rfind('/');
    const std::string_view file = slash == std::string::npos ? std::string_view(text)
                                                             : std::string_view(text).substr(slash + 1);
    if (file == "." || file == "..")
        return file;
    const size_t dot = file.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? file : file.substr(0, dot);
}

} // namespace

NarrationLibrary::NarrationLibrary() = default;
NarrationLibrary::~NarrationLibrary() = default;

bool NarrationLibrary::IsNarrationPath(const Path& path)
{
    return LibraryFiles::IsBelow(path, FOLDER);
}

// Use libraryPath only when this returns true. The operation name serves only the warning.
bool NarrationLibrary::Resolve(const Path& path, Path& libraryPath, const char* operation) const
{
    if (LibraryFiles::ToLibraryPath(path.string(), libraryPath) && IsNarrationPath(libraryPath))
        return true;
    Print(LOG_WARNING, "%s: \"%s\" is not inside the narration folder; nothing was changed", operation,
          path.string().c_str());
    return false;
}

void NarrationLibrary::InitLibrary()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The library's own folder exists from its first use on.
    std::error_code error;
    std::filesystem::create_directories(LibraryFiles::ToAbsolute(FOLDER), error);
    // An index file that already exists ends the work here, so its numbers are not replaced by
    // those of a fresh scan; reading them is left to ReloadLibrary.
    if (!LibraryIndex::EnsureFile(FILE_NAME, kNarrationWhat))
        return;
    m_files.clear();
    ListsChanged();
    std::vector<Path> folders;
    std::vector<Path> files;
    // Numbers restart in each folder: top entries a, b.lvn and c get 0, 1 and 2, while the first
    // entry inside a gets 0 again.
    m_indices.ScanTop(folders, files);
    m_folders.insert(m_folders.end(), folders.begin(), folders.end());
    m_files.insert(m_files.end(), files.begin(), files.end());
    // SaveLibrary takes the same non-recursive mutex, so keeping the lock here would deadlock.
    lock.unlock();
    SaveLibrary();
}

void NarrationLibrary::ReloadLibrary()
{
    // Has to run before the lock below, because InitLibrary locks m_mutex too. On a first start it
    // creates the index that is then read back.
    InitLibrary();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Collected in local lists, so that a file that cannot be read or parsed leaves m_folders and
    // m_files as they were.
    std::vector<Path> folders;
    std::vector<Path> files;
    if (!m_indices.Reload(FILE_NAME, kNarrationWhat,
                          [&](const Path& path) { (HasNarrationExtension(path) ? files : folders).push_back(path); }))
        return;
    m_folders = std::move(folders);
    m_files = std::move(files);
    ListsChanged();
}

bool NarrationLibrary::SaveLibrary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_indices.Save(FILE_NAME, kNarrationWhat);
}

void NarrationLibrary::Relist()
{
    // Taken before the walk, because entering a path during it raises the count; a difference
    // afterwards shows that the index gained keys.
    const uint64_t keyChanges = m_indices.GetKeyChanges();
    m_folders.clear();
    m_files.clear();
    m_indices.Relist(kNarrationWhat,
                     [&](const Path& item) { (HasNarrationExtension(item) ? m_files : m_folders).push_back(item); });
    // Only lists in strict path order, made without entering a path, are what the next relist
    // would give (a stored text that reads back as another path is entered under that one).
    const auto ordered = [](const std::vector<Path>& list) {
        // Looks for a neighbour pair whose left path is greater than or equal to the right one, so
        // a duplicate fails as well as a wrong order. PlaceInLists needs this order for its binary
        // search.
        return std::adjacent_find(list.begin(), list.end(), std::greater_equal<Path>()) == list.end();
    };
    const bool madeAsIs = m_indices.GetKeyChanges() == keyChanges && ordered(m_files) && ordered(m_folders);
    m_listsMadeAt = madeAsIs ? keyChanges : kNotMade;
}

// Expects both lists to be sorted and to match the index as it was before the entered paths. It
// may return false after inserting some of them; the caller must then run Relist, which starts
// from empty lists.
bool NarrationLibrary::PlaceInLists(const std::vector<Path>& entered)
{
    for (const Path& item : entered)
    {
        if (!m_indices.ReadsBackAsItself(item))
            return false;
        std::vector<Path>& list = HasNarrationExtension(item) ? m_files : m_folders;
        const auto at = std::lower_bound(list.begin(), list.end(), item);
        if (at == list.end() || *at != item)
            list.insert(at, item);
    }
    // The new paths raised the key count, so the mark moves up with it and the next save can again
    // insert instead of rebuilding.
    m_listsMadeAt = m_indices.GetKeyChanges();
    return true;
}

// Returns the library path of the new narration, or an empty path when the name is refused or the
// file cannot be built; neither case touches the index or the lists. The newest narration takes
// number 0 in the top folder.
NarrationLibrary::Path NarrationLibrary::CreateNarrationFile(int32_t minBuildNumber, const std::string& name,
                                                             SB::FileHandle recording, int32_t narrationDurationSeconds,
                                                             const std::vector<std::string>& projectNames,
                                                             const std::vector<std::string>& supplementaryFilePaths,
                                                             SB::FileHandle preview)
{
    if (!SB::IsPlainFileName(name))
    {
        Print(LOG_WARNING, "A narration cannot be saved under the name \"%s\"", name.c_str());
        return Path();
    }
    std::string chosen = name;
    // The first free name wins: with "Talk" and "Talk2" listed, the file becomes "Talk3".
    // HasCollision looks at listed files in all folders, so a namesake in a subfolder also forces
    // a suffix.
    for (int suffix = 2; HasCollision(chosen); ++suffix)
        chosen = name + std::to_string(suffix);
    const Path path = Path(FOLDER) / (chosen + ".lvn");
    if (!NarrationPlayer::BuildNarrationFile(uint32_t(minBuildNumber), chosen, recording, narrationDurationSeconds,
                                             projectNames, supplementaryFilePaths, preview))
    {
        Print(LOG_ERROR, "The narration %s could not be saved", LibraryFiles::ToText(path).c_str());
        return Path();
    }
    // The folder is listed once: the count and the renumbering below both come from this
    // listing, which already holds the new file.
    const std::vector<std::string>& names = m_topListing.List(LibraryFiles::ToAbsolute(FOLDER));
    const int32_t count = int32_t(names.size());
    // The lists become what a reload of the saved index gives. Made from the index as it was
    // (no path entered or removed since), they only take the paths this save enters.
    const bool listsHold = m_listsMadeAt == m_indices.GetKeyChanges();
    std::vector<Path> entered;
    // Asked before Set, after which Has would be true for every path. MoveWithin adds only
    // siblings to entered, so the new path has to be added here.
    if (!m_indices.Has(path))
        entered.push_back(path);
    m_indices.Set(path, count);
    // Moves the new file from the end to the front. With three older files numbered 0, 1 and 2,
    // count is 4; the new file gets 0 and the others become 1, 2 and 3.
    m_indices.MoveWithin(0, count, path, names, &entered);
    if (!listsHold || !PlaceInLists(entered))
    {
        Relist();
        // Relist leaves out or renames a path whose text does not read back as itself. The file
        // was just written, so it is listed under its own path regardless.
        if (std::find(m_files.begin(), m_files.end(), path) == m_files.end())
        {
            m_files.push_back(path);
            ListsChanged();
        }
    }
    SaveLibrary();
    if (m_narrationStrSavedCallback != nullptr)
        m_narrationStrSavedCallback->PerformVoidCallbackStringArg(LibraryFiles::ToText(path));
    return path;
}

bool NarrationLibrary::UpdateNarrationFile(NarrationFile record, const std::string& name)
{
    if (!SB::IsPlainFileName(name))
    {
        Print(LOG_WARNING, "UpdateNarrationFile: \"%s\" is not a narration name", name.c_str());
        return false;
    }
    // The narration is rewritten where it is filed, under its own number; the old file is
    // replaced only once the new one is complete.
    Path path = GetPathFromFilename(name + ".lvn");
    if (path.empty())
        path = Path(FOLDER) / (name + ".lvn");
    // Must be asked before the write, which creates the file; the numbering below depends on the
    // answer.
    const bool existed = SB::FileSystem::IsFile(path, kNarrationProgramData);
    if (!NarrationPlayer::WriteNarrationFile(record, path))
        return false;
    if (std::find(m_files.begin(), m_files.end(), path) == m_files.end())
    {
        m_files.push_back(path);
        ListsChanged();
    }
    // A file without a number gets the count of entries its folder held before the write. If the
    // folder held two and this write added a third, 3 - 1 gives 2, the last place counting from 0.
    if (!m_indices.Has(path))
        m_indices.Set(path, LibraryIndex::CountEntries(path.parent_path()) - (existed ? 0 : 1));
    SaveLibrary();
    return true;
}

bool NarrationLibrary::CreateFolder(const Path& folder)
{
    Path path;
    if (!LibraryFiles::FromAbsolute(folder, path) || !IsNarrationPath(path))
    {
        Print(LOG_WARNING, "CreateFolder: \"%s\" is not inside the narration folder; nothing was created",
              folder.string().c_str());
        return false;
    }
    // Counted before the folder is created, so that it takes the place after the existing entries:
    // with 0, 1 and 2 in use it gets 3.
    const int32_t count = LibraryIndex::CountEntries(path.parent_path());
    std::error_code error;
    fs::create_directories(LibraryFiles::ToAbsolute(path), error);
    m_indices.Set(path, count);
    m_folders.push_back(path);
    ListsChanged();
    SaveLibrary();
    return !error;
}

bool NarrationLibrary::ImportFile(const Path& source)
{
    const Path target = Path(FOLDER) / source.filename();
    if (!SB::IsPlainFileName(source.filename().string()))
        return false;
    // Counted before the copy adds the file, which makes the count the next free place at the end.
    const int32_t count = int32_t(m_topListing.List(LibraryFiles::ToAbsolute(FOLDER)).size());
    if (!SB::FileSystem::Copy(source, SB::Location::WorkingDir, target, kNarrationProgramData))
        return false;
    m_files.push_back(target);
    ListsChanged();
    m_indices.Set(target, count);
    SaveLibrary();
    return true;
}

// Only the source has to lie below the narration folder; the destination is passed on as given,
// relative to the working directory location.
bool NarrationLibrary::ExportNarration(const Path& source, const Path& destination)
{
    Path path;
    if (!Resolve(source, path, "ExportNarration"))
        return false;
    return SB::FileSystem::Copy(path, kNarrationProgramData, destination, SB::Location::WorkingDir);
}

bool NarrationLibrary::RenameFile(const Path& oldText, const Path& newText)
{
    Path oldPath;
    Path newPath;
    // Both paths are checked before anything on disk changes, so a refused target leaves the
    // source where it was.
    if (!Resolve(oldText, oldPath, "RenameFile") || !Resolve(newText, newPath, "RenameFile"))
        return false;
    if (LibraryFiles::IsBelow(newPath, oldPath, true))
        return false; // a folder cannot move into itself
    // RenameTree calls back only after the rename on disk succeeded, first for the contents and
    // last for oldPath itself. Each callback takes the old path out of its list and appends the
    // new one, so renamed items end up at the back.
    const bool renamed =
        m_indices.RenameTree(oldPath, newPath, [this, &oldPath](const Path& from, const Path& to, bool folder) {
            // A folder below the renamed one that the library does not list stays unlisted.
            if (!LibraryFiles::RemoveFirst(folder ? m_folders : m_files, from) && folder && from != oldPath)
                return;
            (folder ? m_folders : m_files).push_back(to);
            ListsChanged();
        });
    if (renamed)
        SaveLibrary();
    return renamed;
}

// Changes numbers only, neither the disk nor the lists. It fits after RenameFile, which carries
// the old number over to the new path; Renumber reads it there to know which gap to close. If an
// item numbered 1 goes to place 0 of another folder, its former sibling 2 becomes 1, and the new
// siblings 0 and 1 become 1 and 2.
void NarrationLibrary::MoveFilePath(const Path& oldText, const Path& newText, int32_t newIndex)
{
    Path oldPath;
    Path newPath;
    if (!Resolve(oldText, oldPath, "MoveFilePath") || !Resolve(newText, newPath, "MoveFilePath"))
        return;
    m_indices.Renumber(oldPath, newPath, newIndex);
    SaveLibrary();
}

// The caller supplies oldIndex, and it is not compared with the stored number. Moving from 3 to 1
// raises the siblings numbered 1 and 2 to 2 and 3.
void NarrationLibrary::UpdateIndex(int32_t newIndex, int32_t oldIndex, const Path& text)
{
    Path path;
    if (!Resolve(text, path, "UpdateIndex"))
        return;
    if (m_indices.MoveWithin(newIndex, oldIndex, path))
        SaveLibrary();
}

bool NarrationLibrary::RemoveFile(const Path& text)
{
    Path path;
    // Has is used rather than At, which would enter an unknown path with 0 and let it pass.
    if (!Resolve(text, path, "RemoveFile") || !m_indices.Has(path))
        return false;
    // The callback runs for the path itself and then for everything below it, so deleting a folder
    // also clears its contents from both lists.
    m_indices.RemoveTree(path, [this](const Path& item, bool folder) {
        if (LibraryFiles::RemoveFirst(folder ? m_folders : m_files, item))
            ListsChanged();
    });
    SaveLibrary();
    return true;
}

std::vector<std::string> NarrationLibrary::GetFileNames() const
{
    std::vector<std::string> names;
    for (const Path& file : m_files)
        names.push_back(file.stem().string());
    return names;
}

// Not a pure read: At enters a path without a number as 0, which also raises the key count and
// makes the next CreateNarrationFile rebuild its lists. A path outside the narration folder gives
// 0 without entering anything or logging.
int32_t NarrationLibrary::GetIndexByPath(const Path& text)
{
    Path path;
    if (!LibraryFiles::ToLibraryPath(text.string(), path) || !IsNarrationPath(path))
        return 0;
    return m_indices.At(path);
}

// Compares the whole last name, extension included, and returns the first match in list order, or
// an empty path when nothing matches.
NarrationLibrary::Path NarrationLibrary::GetPathFromFilename(const std::string& fileName) const
{
    for (const Path& file : m_files)
    {
        if (file.filename() == fileName)
            return file;
    }
    return Path();
}

bool NarrationLibrary::HasCollision(const std::string& name) const
{
    // Each stem is read from the path's text as Path::stem gives it (the last name without its
    // last extension; "." and ".." and a name whose only dot leads have none), with no path or
    // text made per file: a save asks this of every narration.
    return std::any_of(m_files.begin(), m_files.end(), [&](const Path& file) { return StemOf(file.native()) == name; });
}

// Gives a default Raster when the path is refused or the record file cannot be read.
Raster NarrationLibrary::GetThumbnailImage(const Path& text) const
{
    Path path;
    NarrationFile record;
    if (!Resolve(text, path, "GetThumbnailImage") ||
        !LibraryFiles::ReadRecordFile(path, [&](SB::FileHandle file) { ReadNarrationFile(file, record); }))
        return Raster();
    return LibraryFiles::ReadPreview(record.preview);
}

// Reads the whole record, replaces only its preview and writes it back to the same path, so the
// other fields are carried over. The path does not change, so the index and lists need no update.
bool NarrationLibrary::SetThumbnailImage(const Path& text, Raster raster)
{
    Path path;
    NarrationFile record;
    // A refused file is left as it is rather than replaced by an empty record.
    bool read = false;
    if (!Resolve(text, path, "SetThumbnailImage") ||
        !LibraryFiles::ReadRecordFile(path, [&](SB::FileHandle file) { read = ReadNarrationFile(file, record); }) ||
        !read)
        return false;
    record.preview = LibraryFiles::MakePreview(raster);
    return NarrationPlayer::WriteNarrationFile(record, path);
}

void NarrationLibrary::NarrationDeletedFromVR()
{
    // Without a registered callback the event is dropped; the library's own lists and numbers are
    // not touched here.
    if (m_narrationVRDeleteCallback != nullptr)
        m_narrationVRDeleteCallback->PerformVoidCallback();
}
