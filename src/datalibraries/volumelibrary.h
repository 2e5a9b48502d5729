#pragma once
// VolumeLibrary is the user's library of projects: every project the user opens or creates
// is filed in it under a unique name, with the path of its project file, the library folder
// it is filed under ("displayPath"; folder levels joined by "\\", the empty text is the top
// level), its voxel size, notes, grade, thumbnail, creation date and data type. It also keeps
// the folder tree (plain and synced folder lists), a table from project hashes to names, and
// the mandatory projects, listed from the folder "mandatory" beside the library file.
//
// The library is one JSON file, "LumivoxProjectsLibrary.json" in ProgramData (shared by every
// user of the machine); docs/project-library.md gives its layouts. A new instance is empty
// until ReloadLibrary; every change is written at once (see each operation). Older files
// ("LumivoxLibrary.json", "ProjectLibrary.json") are copied to the current name on first use
// and read in their layouts; the file is always written as version "1.2".
//
// Failures never throw and are not returned: a file that cannot be read or parsed (or whose
// root is not an object) leaves the library empty, is logged, and is copied aside to
// "LumivoxProjectsLibrary.json.corrupt" before any save can replace it. A save writes the
// whole text to "LumivoxProjectsLibrary.json.tmp", checks it, then renames it over the
// library; when any step fails the old file stays and the failure is logged, and the
// operations that reload after saving keep their change in memory instead.
//
// Thread safety: one plain mutex per instance guards only the file work (locating, reading,
// writing); the maps and lists are not locked, so callers must not use one instance from two
// threads at once. Instances over the same file do not coordinate: the last save wins.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CSharpCallback;

class VolumeLibrary
{
public:
    enum EntryType : int32_t
    {
        DENSE = 0,
        SPARSE = 1,
    };

    // One filed project; a value type. A default entry (empty name) is what lookups that
    // miss return.
    struct LibraryEntry
    {
        EntryType type = DENSE;
        std::string path;
        std::string displayPath;
        std::string notes;
        std::string name;
        std::string voxelSize;
        std::string thumbnail;
        std::string creationDate;
        std::string dataType;
        int32_t grade = 0;
        bool mandatory = false;
        bool local = true;
    };

    static constexpr const char* FILE_NAME = "LumivoxProjectsLibrary.json";
    static constexpr const char* VERSION = "1.2";

    // "dense", "sparse", or the empty text for any other value.
    static std::string GetTypeString(EntryType type);

    // Empty; nothing is read.
    VolumeLibrary() = default;
    VolumeLibrary(const VolumeLibrary&) = delete;
    VolumeLibrary& operator=(const VolumeLibrary&) = delete;

    // Reads the file (creating it as "{}" when no library exists), rebuilds everything, adds
    // the mandatory projects and saves. An unreadable file leaves the library empty and is
    // kept aside; nothing is saved then.
    void ReloadLibrary();
    // Writes the whole library safely (see above).
    void SaveLibrary();
    // The absolute path of the library file (locating it first).
    std::string GetFilePath();

    // Folder operations; synced chooses the synced folder list. A folder contains the folders
    // and entries whose path equals it or begins with it followed by "\\".
    std::vector<std::string> GetFolders(bool synced = false) const;
    // Replaces the folder and the folders it contains by the folder alone; entries stay.
    void AddFolder(const std::string& folder, bool synced = false, bool save = true);
    // Removes the folder and the folders it contains; with deleteProjects also the entries
    // filed in it (mandatory ones move to the top level unless synced). No file is touched.
    void DeleteFolder(const std::string& folder, bool deleteProjects = true, bool synced = false, bool save = true);
    // Renames a folder, the folders below it and the entries filed in them, then saves.
    // Renaming onto a listed folder changes nothing.
    void UpdateFolder(const std::string& oldFolder, const std::string& newFolder, bool synced = false);

    // A new entry for the path and name filed under folder (listing the folder first when it
    // is missing, which saves); not stored.
    LibraryEntry CreateEntryFromPath(const std::string& path, const std::string& name,
                                     const std::string& folder = std::string(), bool synced = false);
    // Stores the entry under its name (an entry without a name is ignored) and records the
    // hash; with save, saves and (when the save worked) reloads.
    void PutEntry(const LibraryEntry& entry, const std::string& hash = std::string(), bool save = true);
    // A copy of the entry, or a default entry.
    LibraryEntry GetEntry(const std::string& name) const;
    // The first entry in name order whose path equals path byte for byte, or a default entry.
    LibraryEntry GetEntryFromPath(const std::string& path) const;
    bool HasEntry(const std::string& name) const;
    bool HasProjectFile(const std::string& path) const;
    // Every entry in name order.
    std::vector<LibraryEntry> GetLibraryEntries() const;
    // How many entries the library holds.
    size_t GetEntryCount() const { return m_entries.size(); }
    // Calls visit with each entry in name order, without copying them (a menu over thousands).
    void VisitEntries(const std::function<void(const LibraryEntry&)>& visit) const;
    // Removes the entry and the first hash recorded for it, then saves and (when the save
    // worked) reloads. An unknown name raises the assertion "HasEntry(name)".
    void DeleteEntry(const std::string& name);
    // Renames the entry with that path to newName: the ".lvg" file and the ".lvm" archive
    // beside it are renamed on disk (an ".ims" file is not); saves. Returns the entry's new
    // path, or the empty text when no entry has the path or newName is not a plain name (empty,
    // ".", "..", or holding "/" or "\\").
    std::string RenameEntry(const std::string& newName, const std::string& path);

    // The first hash in hash order recorded for the name, or the empty text.
    std::string GetHashByProject(const std::string& name) const;
    // GetEntry of the name recorded for the hash; a default entry when the hash is unknown.
    LibraryEntry GetProjectByHash(const std::string& hash) const;

    // The front end's remote-project-opened callback (not owned; null clears it).
    void SetRemoteProjectOpenedCallback(CSharpCallback* callback) { m_remoteProjectOpenedCallback = callback; }
    // Calls the callback's string handler with the name, when a callback is set.
    void TriggerRemoteProjectOpenedCallback(const std::string& name);

private:
    void InitLibrary();
    // Adds every missing mandatory project in one pass; returns whether one was added.
    bool AddMandatoryProjects();
    // Reads the file's text into the maps; false when it is unreadable.
    bool ParseLibrary(const std::string& text, std::string& error);
    void KeepCorruptFile();
    bool WriteLibraryText(const std::string& text);
    // SaveLibrary, telling whether the file now holds the library.
    bool WriteLibrary();
    std::string BuildLibraryText() const;
    std::vector<std::string>& Folders(bool synced) { return synced ? m_syncedFolders : m_folders; }

    std::map<std::string, LibraryEntry> m_entries;
    std::map<std::string, std::string> m_hashes;
    std::vector<std::string> m_folders;
    std::vector<std::string> m_syncedFolders;
    std::mutex m_mutex;
    bool m_legacyFormat = false;
    CSharpCallback* m_remoteProjectOpenedCallback = nullptr;
};
