#pragma once
// SupplementalLibrary is the user's collection of supplemental files: pictures (".png") and
// saved picture cards (".lvc") that a presenter shows beside a project on the room's screen,
// grouped in folders that serve as slide shows. The files live below "supplemental" in the
// library root (the program's folder in ProgramData); the index "supplementalLibrary.json"
// beside it gives every file and folder its place in its folder (LibraryIndex). One folder is
// the active slide show (the setting "activeSupplementalDirectory"); its files, in slide order
// with sub-folders expanded in place, are the active list. Whole folders travel as slide-show
// archives (".lvSlides": stored zip entries and "indices.json"; docs/slide-show-archive.md).
//
// Paths: library paths such as "supplemental/Talk/slide1.png" (platform separator; a
// backslash from the front end, the index or an archive counts as one). Paths that leave the
// "supplemental" folder (absolute, ".."), file names that are not plain names and archives
// whose name or entries would leave their folder are refused: logged, nothing changes.
//
// Writing: every change rewrites the index at once through the checked rewrite; an index that
// cannot be parsed is logged, kept as ".corrupt" and leaves the lists as they were. A picture
// added with AddFile is stored at most 1080 pixels on its longer side. An import that fails
// changes nothing (the archive is unpacked aside first).
//
// Thread safety: one plain mutex guards the index file work; a second (list) mutex guards the
// lists, the numbers and the active folder, so the front end's edits may run beside the
// frame's reads (GetActiveFilesList, GetFiles, the dirty flag). Operations are serialised
// against each other by the list mutex.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "datalibraries/libraryindex.h"

class SupplementalLibrary
{
public:
    using Path = std::filesystem::path;
    static constexpr const char* FILE_NAME = "supplementalLibrary.json";
    static constexpr const char* FOLDER = "supplemental";
    static constexpr const char* ACTIVE_SETTING = "activeSupplementalDirectory";
    static constexpr const char* ARCHIVE_EXTENSION = ".lvSlides";
    // The longer side of a stored picture.
    static constexpr int MAX_PICTURE_SIDE = 1080;

    enum SupplementalFileFormat : int32_t
    {
        SFF_OTHER = 0,
        SFF_PNG = 1,
        SFF_LVC = 2,
        SFF_FOLDER = 3,
    };
    using SupplementalFileMap = std::map<SupplementalFileFormat, std::vector<Path>>;
    struct SupplementalFileEntry
    {
        Path path;
        int index = 0;
    };

    SupplementalLibrary();
    ~SupplementalLibrary();
    SupplementalLibrary(const SupplementalLibrary&) = delete;
    SupplementalLibrary& operator=(const SupplementalLibrary&) = delete;

    // First start (no index): scans the tree, numbering each folder's entries in name order,
    // and saves. Reads the index, restores the active folder from the setting and applies it.
    void ReloadLibrary();

    // Copies a file (absolute) into the "supplemental" folder as its last entry; a picture is
    // re-encoded, scaled down to 1080 pixels on its longer side. False (nothing registered)
    // when it cannot be read or written.
    bool AddFile(const Path& source);
    // Registers a file already placed in the "supplemental" folder as its last entry.
    bool AddPath(const Path& entry);
    // Creates a folder (absolute, below "supplemental") as the last entry of its parent.
    bool AddFolder(const Path& folder);
    // Deletes a file or folder from disk and library; its folder's numbers close the gap.
    bool RemoveFile(const Path& entry);
    // Renames a file or folder on disk; the numbers of everything below move along.
    bool RenameFile(const Path& oldPath, const Path& newPath);
    // After a move from oldPath to newPath, renumbers both folders; newPath gets newIndex.
    void MoveFilePath(const Path& oldPath, const Path& newPath, int newIndex);
    // Moves an entry to another place within its folder.
    void UpdateIndex(int newIndex, int oldIndex, const Path& entry);

    // Makes folder (relative to "supplemental"; empty is that folder) the active one, stores
    // it in the setting and rebuilds the active list; sets the dirty flag.
    bool SetActiveFilesList(const Path& folder);
    std::vector<Path> GetActiveFilesList() const;
    Path GetActivePath() const;
    SupplementalFileMap GetFiles() const;
    std::vector<Path> GetFolders() const;
    std::map<Path, int> GetIndexMap() const;
    // The entry's number; an entry without one is entered with 0.
    int GetIndexByPath(const Path& entry);
    // The library path of the first registered file of name's kind with that file name; "".
    std::string GetPath(const std::string& name) const;
    bool HasFile(const std::string& name) const { return !GetPath(name).empty(); }
    // The kind by extension (upper-cased): ".PNG", ".LVC", none (a folder), anything else.
    static SupplementalFileFormat GetFileFormat(const Path& path);
    bool GetIsActiveDirectoryDirty() const { return m_isActiveDirectoryDirty; }
    void SetIsActiveDirectoryDirty(bool dirty) { m_isActiveDirectoryDirty = dirty; }

    // Writes the folder (a library path) as destination + ".lvSlides"; a file is copied to
    // destination unchanged. Returns whether the archive (or copy) was written completely; an
    // unfinished archive is deleted.
    bool ExportSlideShow(const Path& source, const Path& destination);
    // Unpacks an archive into "supplemental/<archive stem>" and registers its content with the
    // numbers it carries; the folder becomes the last top-level entry. Returns the folder and
    // every registered entry; empty (nothing changed) on failure.
    std::vector<Path> ImportSlideShow(const Path& archive);

private:
    bool Resolve(const Path& path, Path& libraryPath, const char* operation, bool allowTop = false) const;
    bool EnsureLibraryFile();
    bool SaveLibrary();
    void SetActiveFilesListLocked(const Path& folder);
    void CollectActiveFiles(const Path& folder);
    void Register(const Path& path);
    void RemoveFromFiles(const Path& path);

    SupplementalFileMap m_files;
    LibraryIndex m_indices{FOLDER};
    std::vector<Path> m_activeFiles;
    std::vector<Path> m_folders;
    Path m_activePath;
    std::mutex m_mutex;
    mutable std::recursive_mutex m_listMutex;
    std::atomic<bool> m_isActiveDirectoryDirty{false};
};
