#include "projectfileio/metadataarchive.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/zipreader.h"
#include "sbframework/sbfilesystem/zipwriter.h"
#include "sbframework/sblog.h"

namespace ProjectIO
{

namespace
{

// Zip method 0: the store's files are already compressed by LevelDB.
constexpr int StoredMethod = 0;

// The names of the regular files directly in the folder, in byte order; false when the
// folder cannot be listed.
bool ListFiles(const std::filesystem::path& folder, std::vector<std::string>& names)
{
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        return false;
    for (const std::filesystem::directory_entry& entry : it)
    {
        if (entry.is_regular_file(error))
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return true;
}

// Writes the archive of the listed files to the partial path; false after reporting when a
// file cannot be read or a write fails.
bool WriteArchive(const std::filesystem::path& folder, const std::vector<std::string>& names,
                  const std::filesystem::path& partial)
{
    SB::FileHandle zipfile = SB::FileSystem::OpenFile(partial, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    LVASSERT(zipfile.Valid(), "Can not create zip file!.");
    if (!zipfile.Valid())
        return false;
    ZipWriter writer(zipfile, "");
    for (const std::string& name : names)
    {
        SB::FileHandle file = SB::FileSystem::OpenFile(folder / name, SB::IFile::FILE_READ, SB::Location::WorkingDir);
        LVASSERT(file.Valid(), "Can not create zip file!.");
        if (!file.Valid())
            return false;
        const bool added = writer.AddFile(name, file, StoredMethod);
        LVASSERT(added, "Can not create zip file!.");
        if (!added)
            return false;
    }
    const bool finished = writer.Finish();
    LVASSERT(finished, "Can not create zip file!.");
    return finished;
}

} // namespace

bool MetadataArchive::Pack(const std::filesystem::path& folder, const std::filesystem::path& archivePath)
{
    std::vector<std::string> names;
    if (!ListFiles(folder, names))
    {
        Print(LOG_ERROR, "The metadata folder %s cannot be read; the archive %s is left as it was.",
              folder.string().c_str(), archivePath.string().c_str());
        return false;
    }

    // A name of this pack's own: two processes that have the project open may pack it at
    // the same time, and each archive must be whole when it lands.
    const std::filesystem::path partial = SB::FileSystem::TemporarySibling(archivePath);
    std::error_code error;
    if (!WriteArchive(folder, names, partial))
    {
        std::filesystem::remove(partial, error);
        return false;
    }
    std::filesystem::rename(partial, archivePath, error);
    LVASSERT(!error, "Can not create zip file!.");
    if (error)
    {
        std::filesystem::remove(partial, error);
        return false;
    }
    std::filesystem::remove_all(folder, error);
    return true;
}

bool MetadataArchive::Unpack(const std::filesystem::path& archivePath, const std::filesystem::path& folder)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(archivePath, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid())
        return false;
    SB::ZipReader reader(file, "");
    if (!reader.IsValid())
        return false;
    return reader.UnzipTo(folder);
}

} // namespace ProjectIO
