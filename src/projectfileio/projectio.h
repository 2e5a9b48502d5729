#pragma once
// The project entry functions: how the rest of the engine reaches project files. They create
// a native project, open an existing one by path (restoring its metadata store from the
// ".lvm" archive, or from its ".bak" copy), tell whether a path is a project and whether a
// project is open, and locate the project that a path names.
//
// Opening keeps a process-wide table of the implementations it opened, keyed by the project
// file a path leads to (a project folder and the ".lvg" inside it are one key): opening the
// same project again while a facade of the first open lives hands out the same
// implementation, so one file never has two writers in one process.
//
// Native projects open from their blocks file. Imaris files are served in place
// (ProjectImplImaris); a file that cannot be read as one gives a project that is not valid,
// with the reason logged, never an exception.
//
// Thread safety: the functions may be called from any thread; the open-project table has a
// lock of its own.

#include <filesystem>
#include <string>

#include "platform/filelock.h"
#include "projectfileio/project.h"

namespace ProjectIO
{

// Creates the native project <path>/<projectName>/ (replacing an old one of that name through
// RemoveProject, the folder kept, and dropping a metadata folder left behind by an earlier
// project of that file) with an empty blocks file and a new metadata store, and returns it
// opened for writing: Init comes next. A caller that converts a source into the project and
// wants the old one kept until the new one is whole uses ProjectReplacement instead. With the
// mask flag it creates the mask file <path>/<projectName> instead, without a metadata store;
// what is there already is replaced only when it is a mask octree. The name is a plain file
// name (SB::IsPlainFileName): one with a "/" (an absolute one too), "." or ".." is refused.
// Where the name or RemoveProject refuses (the project is open here or in another process, or
// the folder holds files of another kind) nothing is changed: the unopened project is
// returned with the reason logged as a warning, and in *refusal when given (empty on
// success).
Project CreateProject(const std::filesystem::path& path, const std::string& projectName, bool mask = false);
Project CreateProject(const std::filesystem::path& path, const std::string& projectName, bool mask,
                      std::string* refusal);

// Removes the native project <folder> named projectName, the one way every caller replaces
// or cleans up a project: refused while the project is open, in this process or another
// (*holder is that process, 0 when unknown); else only the names a project consists of are
// removed ("<name>.lvg", ".lvm", ".bak", the mask octree ".lvk", the temporary files written
// beside them, a hidden folder of a replacement that never finished, and "log.txt" beside a
// blocks file or archive). The folder itself stays: it may be a mount point or a colleague's
// folder in a shared one, which this process could empty but never remove, and it is the
// user's place of the project. Where the folder holds anything else (a file or folder of
// another name, a symbolic link in place of the folder), or where one of the project's files
// could not be removed (a folder this process may not change, another user's file in a
// folder with the sticky bit), nothing is removed and the refusal says why. A folder that
// does not exist holds no project. Returns whether the project is gone; otherwise *refusal
// (when given) tells why.
bool RemoveProject(const std::filesystem::path& folder, const std::string& projectName,
                   std::string* refusal = nullptr, int* holder = nullptr);

// The files of the project <folder> named projectName that hold a user's work, as a refusal
// names them ("ct.bak, ct.lvm"): the blocks file (unless empty), the archive, its backup and
// the mask octree, whether or not they make a project that opens; the empty text when there
// is none (the folder is missing or empty, or holds only temporaries of the engine's writes).
std::string ProjectFiles(const std::filesystem::path& folder, const std::string& projectName);

// Writes the project <path>/<name> as a careful saver replaces a file: the new project is
// converted in a hidden folder inside the project folder (".<name>.<process>-<n>.tmp", so on
// the project folder's own file system, also where that folder is a mount point) while an
// old project there stays as it was, and Commit alone puts it in place: the old project's own
// files are replaced, the folder and anything else in it are kept. Meanwhile the project's
// blocks file is locked (an open-file-description lock, as an open project holds; a missing
// blocks file is made empty to be locked), so that a second replacement, an open elsewhere
// that would write, or a RemoveProject is refused naming this process. A replacement that
// ends without Commit removes only what it made: its hidden folder, the empty blocks file it
// made, and the folders Begin made, each once empty.
//
// Thread safety: one object is used by one thread at a time.
class ProjectReplacement
{
public:
    // What Begin may take the place of: any project of that name (what is left of one too),
    // or only a place that holds none.
    enum class Replacing
    {
        AnyProject,
        NoProject,
    };

    ProjectReplacement() = default;
    ~ProjectReplacement() { Abandon(); }
    ProjectReplacement(const ProjectReplacement&) = delete;
    ProjectReplacement& operator=(const ProjectReplacement&) = delete;

    // Takes the place <path>/<name>, making its missing folders, and locks it; then finishes
    // (or undoes) a commit another run left half done there, and judges the place, all under
    // the lock, so that what it finds cannot change before the commit: refused where
    // RemoveProject would refuse to remove the project there (the project is open here or in
    // another process, *holder being that process, or the folder holds anything else), where
    // a symbolic link or a file stands at the folder's place, where the blocks file is a
    // symbolic link or any of the project's names a pipe or device, and with NoProject where
    // the folder holds a project's files already ("... already holds the project "<name>"
    // (<files>)", as ProjectFiles names them). *refusal tells why, and nothing was changed.
    bool Begin(const std::filesystem::path& path, const std::string& name, std::string* refusal = nullptr,
               int* holder = nullptr, Replacing replacing = Replacing::AnyProject);
    // The new project in the hidden folder, opened for writing as CreateProject opens one;
    // a project without a blocks file when the folder could not be made. REQUIRES: Begin.
    Project Create();
    // Puts the new project, closed by now, in the place of the old one, in one step as far as
    // anyone looking at the folder can tell (ReplacementJournal): each new file is renamed over
    // the old project's file of its name, given that file's owner, group, access control list
    // and mode first, or written into it as the careful saver writes where a rename would
    // change what the file is (a link, another disk, other names or owner); the blocks file
    // comes last; the old project's other own files (its backup, its mask octree) go only
    // once the new project is whole, and the hidden folder with them. A run killed meanwhile
    // is finished by the next run that takes the project. False with the reason when the new
    // project is still open or is no project file, or a file could not be put in place; the
    // steps done are then undone, and *kept says whether the old project is as it was.
    bool Commit(std::string* failure = nullptr, bool* kept = nullptr);
    // Removes what this replacement made, as above; does nothing after Commit.
    void Abandon();

private:
    std::filesystem::path m_folder;
    std::string m_name;
    std::filesystem::path m_made;
    std::filesystem::path m_staging;
    SB::Platform::FileLock m_lock;
    bool m_madeBlocksFile = false;
};

// Makes the folder and its missing parents. made is the highest folder this call made, empty
// when it made none: a folder another process made meanwhile is that process's, and never
// counts as this run's to remove. False with the reason when a folder could not be made.
bool MakeFolders(const std::filesystem::path& folder, std::filesystem::path& made, std::string& failure);
// Removes the folder and then each parent up to made (made included), each only while it is
// empty: the folders a run made, once nothing of its work is in them. Nothing when made is
// empty or not the folder or one of its parents.
void RemoveMadeFolders(const std::filesystem::path& folder, const std::filesystem::path& made);

// The entries of a folder that RemoveProject would refuse for, as its refusal names them
// ("a.dcm, b.dcm, c.dcm and 4 more", a folder with a trailing "/"): the empty text when every
// entry is a name of the project, or the folder cannot be read.
std::string ForeignEntries(const std::filesystem::path& folder, const std::string& projectName);

// How a project folder and a source path meet: not at all, the same place, the folder inside
// the source, or the source (a file or folder) inside the folder. Writing the project where
// they meet would replace or bury what it is made from. Paths are compared after symbolic
// links and "." and ".." are resolved, so that two spellings of one place are one.
enum class SourceMeeting
{
    Apart,
    Same,
    FolderInSource,
    SourceInFolder,
};
SourceMeeting ProjectFolderMeetsSource(const std::filesystem::path& folder, const std::filesystem::path& source);

// Opens the project that the path names (a project folder, its ".lvg" or ".ims" file, or a
// MouseLight description): the blocks file and its index (the status tells the outcome),
// then the metadata store (the store folder when it is still there and opens, else unpacked
// from the archive, refreshing the ".bak" copy, else from the ".bak" copy, else a new empty
// store); then the experiment named by "currentExp" is selected again. A project (native or
// an Imaris file) that another process holds open is opened read-only (a warning names that
// process): each holder would pack its own store at its close, the later one replacing the
// other's changes, so this one writes and packs nothing (Project::IsReadOnly, ReadOnlyReason).
// An open that comes while this process still closes the project (its last facade went on
// another thread) waits for that close first. A ".lvg" or ".ims" path that does not exist
// gives a project without a file (PS_INVALID), with a warning; nothing is made.
Project OpenProject(const std::filesystem::path& path);

// Why the project is read-only here (Project::IsReadOnly): "<project file> is open in process
// N; it is opened read-only here" ("another process" where the holder is not known); empty
// when this process may write it.
std::string ReadOnlyReason(Project& project);

// Finds the project a path names: a ".lvg" or ".ims" path (exact extension) by its name;
// a folder by "<folder>/<folder name>.lvg", then ".ims", then its only ".lvg", then its only
// ".ims" file. Fills the absolute folder, the project name and whether it is an Imaris file.
bool LocateProjectFile(const std::filesystem::path& path, std::filesystem::path& folder, std::string& name,
                       bool& isImaris);

// Whether the path exists and leads to a native blocks file (its first word is the project
// magic; a mask octree does not count) or to an Imaris file. The second form also reports
// whether it is an Imaris file. REQUIRES: isImaris is not null.
bool IsAProjectFile(const std::filesystem::path& path);
bool IsAProjectFile(const std::filesystem::path& path, bool* isImaris);

// Whether the project the path leads to is open: an open project holds a lock on its project
// file (an open-file-description lock, which no other lock in this process, LevelDB's
// included, can release or be released by). True while any implementation holds it, in this
// process or another; false when no project is found.
bool WasProjectFileOpened(const std::filesystem::path& path);

} // namespace ProjectIO

// Opens a MouseLight tiled octree from its JSON description ("voxelsize_used_um", "origin_um",
// "swc_offset_um", "levels", "block_filename") in place (ProjectImplMouselight): the root tile
// gives the brick size and voxel type; "voxelSize" is stored. A missing description or root
// tile logs "Missing file: %s", a description that does not parse "Error parsing json file";
// then, as for a "levels" too large to index, the project is not valid.
ProjectIO::Project OpenMouselight(const std::filesystem::path& path);

// "8-Bit", "16-Bit", "32-Bit", "Half-Float", "Float"; the empty text for any other value.
std::string GetDataTypeAsString(ProjectIO::DataType dataType);
