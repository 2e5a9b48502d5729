#pragma once
// PresentationLibrary is the user's collection of presentation files (".lvp", PresentationFile
// records) in the folder "presentation" of the library root (the program's folder in
// ProgramData). It keeps no index of its own: the folder's content is the library, listed in
// name order. It creates, imports, exports and removes presentation files, reads one for the
// front end and reads or replaces the preview picture stored inside a file.
//
// Paths: entries are library paths "presentation/<name>.lvp"; a path argument that leaves
// the presentation folder (absolute, "..") and a title or file name that is not a plain file
// name are refused (logged, nothing changes). A rewritten file (a new thumbnail) is written
// aside and renamed over the old one, so a failed write never loses the presentation.
//
// Thread safety: none; the front end calls it from one thread at a time.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "presentations/presentationfile.h"

class Raster;

class PresentationLibrary
{
public:
    using Path = std::filesystem::path;
    static constexpr const char* FOLDER = "presentation";

    // Rebuilds the list from the folder (creating a missing folder): the ".lvp" files (exact,
    // lower case) in name order.
    void ReloadLibrary();
    std::vector<Path> GetFiles() const { return m_files; }
    // Whether some entry's file name (extension included) equals name.
    bool HasFile(const std::string& name) const;
    // Appends "presentation/<title>.lvp" and writes a new version-2 presentation there
    // (replacing a file of that title). False when the title is no plain name or the write
    // failed (nothing is listed then).
    bool CreatePresentationFile(const std::string& title, const std::string& author, const std::string& description,
                                int32_t minBuildNumber, const std::vector<PresentationFile::NarrationProject>& projects,
                                const std::vector<PresentationFile::SupplementaryFile>& files,
                                const std::vector<PresentationFile::Narration>& narrations);
    // The first entry whose stem is name, read; an empty record (version 0) when none or when
    // it cannot be opened ("Failed to open selected lvp file").
    PresentationFile GetPresentationFile(const std::string& name) const;
    // 0 ".PNG", 1 ".JPG", 2 ".PDF", 3 ".LVC", 4 anything else (extension upper-cased).
    static int GetFileFormat(const Path& path);
    // Copies an outside file into the folder and lists it.
    bool ImportFile(const Path& source);
    // Copies a presentation (a library path) to destination (used unchanged).
    bool ExportPresentation(const Path& source, const Path& destination) const;
    // Removes the first equal entry and deletes the file.
    void RemoveFile(const Path& path);
    // The preview stored in the file, or an empty Raster.
    Raster GetThumbnailImage(const Path& path) const;
    // Replaces the file's preview; every other field is written back as read.
    bool SetThumbnailImage(const Path& path, Raster raster);

private:
    static bool Resolve(const Path& path, Path& libraryPath, const char* operation);

    std::vector<Path> m_files;
};
