// The user's project library as scripts see it: the library object with its folders, entries
// and hashes, the entry record, and the list of entries that the library hands out. Entries
// cross as copies; a changed copy reaches the library only through PutEntry.

%{
#include "datalibraries/volumelibrary.h"
#include "generated/csharpcallback.h"
%}

// The list of entries carries the guards of the other lists.
#ifdef SWIGPYTHON
LV_LIST_GUARDS(VolumeLibrary::LibraryEntry)
#endif

class CSharpCallback;

#ifdef SWIGPYTHON
%ignore VolumeLibrary::GetTypeString;
// The entry is a class of the module's own (`LibraryEntry`); its kinds are published with the
// other constants.
%feature("flatnested") VolumeLibrary::LibraryEntry;
%ignore VolumeLibrary::DENSE;
%ignore VolumeLibrary::SPARSE;
#endif

#ifdef SWIGCSHARP
// The front end reads the kind's text from the entry record, as a static function of it.
%ignore VolumeLibrary::GetTypeString;
#endif

class VolumeLibrary {
public:
    enum EntryType { DENSE = 0, SPARSE = 1 };
    struct LibraryEntry {
        VolumeLibrary::EntryType type;
        std::string path;
        std::string displayPath;
        std::string notes;
        std::string name;
        std::string voxelSize;
        std::string thumbnail;
        std::string creationDate;
        std::string dataType;
        int grade;
        bool mandatory;
        bool local;
    };

    static std::string GetTypeString(VolumeLibrary::EntryType type);

    VolumeLibrary();
    ~VolumeLibrary();
    std::string GetFilePath();
    std::vector< VolumeLibrary::LibraryEntry > GetLibraryEntries() const;
    VolumeLibrary::LibraryEntry GetEntry(std::string const & name);
    VolumeLibrary::LibraryEntry GetProjectByHash(std::string const & hash);
    std::string GetHashByProject(std::string const & name);
    VolumeLibrary::LibraryEntry GetEntryFromPath(std::string const & path);
    std::vector< std::string > GetFolders(bool synced) const;
    std::vector< std::string > GetFolders() const;
    void UpdateFolder(std::string const & oldFolder, std::string const & newFolder, bool synced);
    void UpdateFolder(std::string const & oldFolder, std::string const & newFolder);
    void AddFolder(std::string const & folder, bool synced, bool save);
    void AddFolder(std::string const & folder, bool synced);
    void AddFolder(std::string const & folder);
    void DeleteFolder(std::string const & folder, bool const deleteProjects, bool synced, bool save);
    void DeleteFolder(std::string const & folder, bool const deleteProjects, bool synced);
    void DeleteFolder(std::string const & folder, bool const deleteProjects);
    void DeleteFolder(std::string const & folder);
    bool HasEntry(std::string const & name);
    void PutEntry(VolumeLibrary::LibraryEntry const & entry, std::string const & hash, bool save);
    void PutEntry(VolumeLibrary::LibraryEntry const & entry, std::string const & hash);
    void PutEntry(VolumeLibrary::LibraryEntry const & entry);
    bool HasProjectFile(std::string const & path);
    std::string RenameEntry(std::string const & newName, std::string const & path);
    void DeleteEntry(std::string const & name);
    void ReloadLibrary();
    void SaveLibrary();
    VolumeLibrary::LibraryEntry CreateEntryFromPath(std::string path, std::string name, std::string folder, bool synced);
    VolumeLibrary::LibraryEntry CreateEntryFromPath(std::string path, std::string name, std::string folder);
    VolumeLibrary::LibraryEntry CreateEntryFromPath(std::string path, std::string name);
    void SetRemoteProjectOpenedCallback(CSharpCallback *callback);
    void TriggerRemoteProjectOpenedCallback(std::string const & name);
};

#ifdef SWIGPYTHON
// The kind's text is the entry's own static function.
%extend VolumeLibrary::LibraryEntry {
    static std::string GetTypeString(VolumeLibrary::EntryType type) { return VolumeLibrary::GetTypeString(type); }
}

%template(VolumeLibraryList) std::vector< VolumeLibrary::LibraryEntry >;
%clear std::vector< VolumeLibrary::LibraryEntry > const & v;
LV_LIST_ARGUMENT_ONLY(VolumeLibrary::LibraryEntry)
#endif

#ifdef SWIGCSHARP
// "dense" for 0, "sparse" for 1, "" for any other value the front end passes.
%extend VolumeLibrary::LibraryEntry {
    static std::string GetTypeString(VolumeLibrary::EntryType type) { return VolumeLibrary::GetTypeString(type); }
}
#endif
