/*
 * Keeps an in-memory list of library paths in step with one folder on disk. A reload throws the
 * list away and rebuilds it from the folder; creating and importing write to disk first and append
 * to the list after success, so new entries stand at the end until the next reload sorts them in.
 * Path arguments from outside go through Resolve before any disk access, while titles and imported
 * file names must pass the plain file name test. The thumbnail methods work on the file itself and
 * never consult the list.
 */
#include "datalibraries/presentationlibrary.h"

#include <algorithm>
#include <cctype>

#include "datalibraries/libraryfiles.h"
#include "foundation/voxels/raster.h"
#include "narration/narrationfile.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbserialise.h"

namespace fs = std::filesystem;

namespace
{
const auto kPresentationProgramData = SB::Location::ProgramData;
} // namespace

// Converts first and tests the converted path, so the folder test sees one uniform spelling.
// Callers may use libraryPath after a true result only; operation serves just the log line.
bool PresentationLibrary::Resolve(const Path& path, Path& libraryPath, const char* operation)
{
    if (LibraryFiles::ToLibraryPath(path.string(), libraryPath) && LibraryFiles::IsBelow(libraryPath, FOLDER))
        return true;
    Print(LOG_WARNING, "%s: \"%s\" is not inside the presentation folder; nothing was changed", operation,
          path.string().c_str());
    return false;
}

void PresentationLibrary::ReloadLibrary()
{
    m_files.clear();
    if (!SB::FileSystem::IsDirectory(FOLDER, kPresentationProgramData))
    {
        std::error_code error;
        // The error_code overload keeps a failed creation from throwing; the list is already empty
        // at this point.
        fs::create_directories(LibraryFiles::ToAbsolute(FOLDER), error);
        return;
    }
    for (const std::string& name : LibraryFiles::ListFolder(LibraryFiles::ToAbsolute(FOLDER)))
    {
        const Path entry = Path(FOLDER) / name;
        if (entry.extension() == ".lvp")
            m_files.push_back(entry);
    }
}

bool PresentationLibrary::HasFile(const std::string& name) const
{
    // Compares the last path component: "Talk.lvp" matches "presentation/Talk.lvp", while "Talk"
    // does not.
    return std::any_of(m_files.begin(), m_files.end(), [&](const Path& file) { return file.filename() == name; });
}

bool PresentationLibrary::CreatePresentationFile(const std::string& title, const std::string& author,
                                                 const std::string& description, int32_t minBuildNumber,
                                                 const std::vector<PresentationFile::NarrationProject>& projects,
                                                 const std::vector<PresentationFile::SupplementaryFile>& files,
                                                 const std::vector<PresentationFile::Narration>& narrations)
{
    // The title becomes part of a file name, so it is tested before anything is written.
    if (!SB::IsPlainFileName(title))
    {
        Print(LOG_WARNING, "A presentation cannot be saved under the title \"%s\"", title.c_str());
        return false;
    }
    if (!PresentationFile::Save(title, author, description, uint32_t(minBuildNumber), projects, files, narrations))
        return false;
    m_files.push_back(Path(FOLDER) / (title + ".lvp"));
    return true;
}

PresentationFile PresentationLibrary::GetPresentationFile(const std::string& name) const
{
    PresentationFile record;
    // Searches by stem, unlike HasFile: here "Talk" finds "presentation/Talk.lvp" and "Talk.lvp"
    // does not.
    const auto found =
        std::find_if(m_files.begin(), m_files.end(), [&](const Path& file) { return file.stem() == name; });
    if (found == m_files.end())
        return record;
    SB::FileHandle file = SB::FileSystem::OpenFile(*found, SB::IFile::FILE_READ, kPresentationProgramData);
    if (!file.Valid())
    {
        Print(LOG_ERROR, "Failed to open selected lvp file");
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        return record;
    }
    record.Read(file);
    return record;
}

int PresentationLibrary::GetFileFormat(const Path& path)
{
    std::string extension = path.extension().string();
    // Taking each character as unsigned char matters, because toupper is undefined for negative
    // values other than EOF, which a plain char can hold for non-ASCII bytes.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::toupper(c); });
    // The four characters include the dot, so ".jpeg" (five) and a missing extension (zero) both
    // end here.
    if (extension.size() != 4)
        return 4;
    // The position in this array is the returned code, so reordering it changes the results:
    // ".pdf" becomes ".PDF" and gives 2.
    const char* formats[] = {".PNG", ".JPG", ".PDF", ".LVC"};
    for (int code = 0; code < 4; ++code)
    {
        if (extension == formats[code])
            return code;
    }
    return 4;
}

bool PresentationLibrary::ImportFile(const Path& source)
{
    if (!SB::IsPlainFileName(source.filename().string()))
        return false;
    // Drops the source's directories: "D:/shows/Talk.lvp" becomes "presentation/Talk.lvp".
    const Path target = Path(FOLDER) / source.filename();
    if (!SB::FileSystem::Copy(source, SB::Location::WorkingDir, target, kPresentationProgramData))
        return false;
    m_files.push_back(target);
    return true;
}

bool PresentationLibrary::ExportPresentation(const Path& source, const Path& destination) const
{
    Path path;
    if (!Resolve(source, path, "ExportPresentation"))
        return false;
    return SB::FileSystem::Copy(path, kPresentationProgramData, destination, SB::Location::WorkingDir);
}

void PresentationLibrary::RemoveFile(const Path& text)
{
    Path path;
    if (!Resolve(text, path, "RemoveFile"))
        return;
    // Looks for the resolved path, since the list holds library paths. A path that is not listed
    // still has its file deleted below.
    const auto found = std::find(m_files.begin(), m_files.end(), path);
    if (found != m_files.end())
        m_files.erase(found);
    SB::FileSystem::Delete(path, kPresentationProgramData);
}

Raster PresentationLibrary::GetThumbnailImage(const Path& text) const
{
    Path path;
    PresentationFile record;
    // The order matters: path is filled by Resolve before the read uses it, and a failure of
    // either step gives the empty Raster.
    if (!Resolve(text, path, "GetThumbnailImage") ||
        !LibraryFiles::ReadRecordFile(path, [&](SB::FileHandle file) { record.Read(file); }))
        return Raster();
    return LibraryFiles::ReadPreview(record.preview);
}

bool PresentationLibrary::SetThumbnailImage(const Path& text, Raster raster)
{
    Path path;
    PresentationFile record;
    // A refused file is left as it is rather than replaced by an empty record.
    bool read = false;
    // The lambda sets read while the second condition runs, so !read has to come last. It catches
    // a file that was opened but whose content Read refused.
    if (!Resolve(text, path, "SetThumbnailImage") ||
        !LibraryFiles::ReadRecordFile(path, [&](SB::FileHandle file) { read = record.Read(file); }) || !read)
        return false;
    record.preview = LibraryFiles::MakePreview(raster);
    // The whole record is serialised again, not just the preview, which is why a complete read had
    // to succeed first.
    return SB::WriteFileChecked(path, kPresentationProgramData, record.ToBytes(), "presentation file");
}
