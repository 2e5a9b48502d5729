#pragma once
// NarrationLibrary keeps the user's recorded narrations: ".lvn" files (NarrationFile
// records) in a folder tree below "narration" in the library root (the program's folder in
// ProgramData), and the index "narrationLibrary.json" beside it, which gives every file and
// folder its 0-based place among the entries of its own folder (LibraryIndex). The VR
// narration tool and the front end list each folder in the order of these numbers.
//
// Paths: every stored path and every path argument (unless an operation says absolute) is a
// library path such as "narration/Lectures/Week 1.lvn" (platform separator; a backslash from
// the front end or the index counts as one). Paths that leave the "narration" folder (absolute,
// "..") are refused: the operation logs and changes nothing.
//
// Writing: every change rewrites the index at once through the checked rewrite (the old index
// stays when the write fails); an index that cannot be parsed is logged, kept as
// "narrationLibrary.json.corrupt" and leaves the lists as they were. Narration files are
// written aside and renamed over the old file, so a failed write never loses a recording.
//
// Thread safety: one plain mutex guards the index file work (first-run set-up, reading,
// writing); the lists, the numbers and the callbacks are not locked: callers (the engine
// thread, the front end through the binding) must not use one library from two threads at
// once.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "datalibraries/libraryindex.h"
#include "sbframework/sbfilesystem/folderlisting.h"
#include "sbframework/sbfilesystem/filehandle.h"

class CSharpCallback;
class NarrationFile;
class Raster;

class NarrationLibrary
{
public:
    using Path = std::filesystem::path;
    static constexpr const char* FILE_NAME = "narrationLibrary.json";
    static constexpr const char* FOLDER = "narration";

    NarrationLibrary();
    ~NarrationLibrary();
    NarrationLibrary(const NarrationLibrary&) = delete;
    NarrationLibrary& operator=(const NarrationLibrary&) = delete;

    // First start (no index file): scans the "narration" tree, numbering each folder's entries
    // in name order, and saves. Then reads the index into the lists and numbers.
    void ReloadLibrary();

    // Writes a new narration under a free name (name, else name2, name3, ...; stems compared
    // in every folder) as "narration/<name>.lvn", gives it number 0 in the narration folder
    // (the others move down), lists the files and folders as a reload would, saves and then
    // calls the string saved callback with its library path. Returns the library path, or an empty path when name is not a plain name or
    // the file could not be written (nothing is indexed then).
    Path CreateNarrationFile(int32_t minBuildNumber, const std::string& name, SB::FileHandle recording,
                             int32_t narrationDurationSeconds, const std::vector<std::string>& projectNames,
                             const std::vector<std::string>& supplementaryFilePaths, SB::FileHandle preview);
    // Replaces the narration named name (a stem: the first listed file "<name>.lvn" in any
    // folder, else "narration/<name>.lvn") by the record; the file keeps its number. Returns
    // whether the file was written.
    bool UpdateNarrationFile(NarrationFile record, const std::string& name);
    // Creates the folder (absolute, below the narration folder) and numbers it after the
    // entries beside it.
    bool CreateFolder(const Path& folder);
    // Copies the file (absolute path, used unchanged) into the narration folder and numbers it
    // after the entries there. Returns whether it was copied.
    bool ImportFile(const Path& source);
    // Copies the narration out to destination (used unchanged).
    bool ExportNarration(const Path& source, const Path& destination);
    // Renames or moves a file or folder on disk; the numbers move with the paths.
    bool RenameFile(const Path& oldPath, const Path& newPath);
    // After RenameFile: renumbers the old and the new folder and gives newPath newIndex.
    void MoveFilePath(const Path& oldPath, const Path& newPath, int32_t newIndex);
    // Moves an item to another number within its folder; equal numbers change nothing.
    void UpdateIndex(int32_t newIndex, int32_t oldIndex, const Path& path);
    // Removes a file or folder (with everything below it) from the lists, the numbers and the
    // disk; false (nothing happens) when the path has no number.
    bool RemoveFile(const Path& path);

    std::vector<Path> GetFiles() const { return m_files; }
    std::vector<Path> GetFolders() const { return m_folders; }
    // The stems of the files, in list order.
    std::vector<std::string> GetFileNames() const;
    // The path's number; a path without one is entered with 0.
    int32_t GetIndexByPath(const Path& path);
    // The first listed file with that file name (extension included), else an empty path.
    Path GetPathFromFilename(const std::string& fileName) const;
    bool HasFile(const std::string& fileName) const { return !GetPathFromFilename(fileName).empty(); }
    // Whether some listed file has that stem (byte for byte).
    bool HasCollision(const std::string& name) const;

    // The thumbnail stored in the narration, or an empty Raster.
    Raster GetThumbnailImage(const Path& path) const;
    // Replaces the thumbnail stored in the narration; the file is written aside and renamed.
    bool SetThumbnailImage(const Path& path, Raster raster);

    void SetNarrationSavedCallback(CSharpCallback* callback) { m_narrationSavedCallback = callback; }
    void SetNarrationStrSavedCallback(CSharpCallback* callback) { m_narrationStrSavedCallback = callback; }
    void SetNarrationVRDeleteCallback(CSharpCallback* callback) { m_narrationVRDeleteCallback = callback; }
    // Tells the front end that the VR narration tool deleted a narration.
    void NarrationDeletedFromVR();

private:
    void InitLibrary();
    bool SaveLibrary();
    // The library path for a path argument; false (logged) when it is not below the folder.
    bool Resolve(const Path& path, Path& libraryPath, const char* operation) const;
    static bool IsNarrationPath(const Path& path);
    // Makes the lists anew from the numbers in memory: what a reload of the saved index gives.
    void Relist();
    // Puts the paths just entered in the index into the lists, in their places; false (the
    // lists may be part done) when a path would not be listed as it is.
    bool PlaceInLists(const std::vector<Path>& entered);
    // The lists were changed otherwise than by Relist or PlaceInLists.
    void ListsChanged() { m_listsMadeAt = kNotMade; }

    std::vector<Path> m_files;
    std::vector<Path> m_folders;
    LibraryIndex m_indices{FOLDER};
    // The narration folder's entries, kept between saves: a save takes every name on disk into
    // the numbering but reads and examines only what changed in the folder since the last one.
    SB::FolderListing m_topListing;
    // The index's count of entered and removed paths when the lists were last made from it
    // (the lists in path order, as Relist makes them), so that a save with no other change in
    // between only places its new paths instead of making the lists of every narration anew.
    static constexpr uint64_t kNotMade = UINT64_MAX;
    uint64_t m_listsMadeAt = kNotMade;
    CSharpCallback* m_narrationSavedCallback = nullptr;
    CSharpCallback* m_narrationStrSavedCallback = nullptr;
    CSharpCallback* m_narrationVRDeleteCallback = nullptr;
    std::mutex m_mutex;
};
