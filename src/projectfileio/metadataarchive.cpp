#include "projectfileio/metadataarchive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "projectfileio/copythroughsaver.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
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

// How many names beside the backup a second name of the archive tries before it is copied:
// a name someone else took (a link planted under it) is never followed, only passed over.
constexpr int LinkAttempts = 16;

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

// ZipWriter's file: its bytes go front to back into a careful saver's replacement of the
// archive, which keeps what the archive's file is (its mode, owner, group, access control
// list, the link that leads to it).
class ReplacementSink : public SB::IFile
{
public:
    explicit ReplacementSink(SB::ReplacingFile& file) : m_file(file) {}
    const void* GetPointerConst() const override { return nullptr; }
    void* GetPointer() override { return nullptr; }
    bool Open(const std::filesystem::path&, MODE) override { return false; }
    bool Valid() const override { return m_file.Good(); }
    void Seek(uint64_t) const override {}
    uint64_t Tell() const override { return m_written; }
    uint64_t GetSize() const override { return m_written; }
    bool Read(void*, uint64_t, uint64_t* countRead) const override
    {
        if (countRead != nullptr)
            *countRead = 0;
        return false;
    }
    bool Write(const wchar_t*, uint64_t) override { return false; }
    bool Write(const void* data, uint64_t count) override
    {
        if (!m_file.Write(data, static_cast<size_t>(count)))
            return false;
        m_written += count;
        return true;
    }

private:
    SB::ReplacingFile& m_file;
    uint64_t m_written = 0;
};

// Writes the archive of the listed files into the file; false after reporting when a file
// cannot be read or a write fails.
bool WriteArchive(const std::filesystem::path& folder, const std::vector<std::string>& names, SB::FileHandle zipfile)
{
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

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The extended attributes of a file (its access control list among them), by name; false
// when they cannot be read.
bool ReadAttributes(const std::filesystem::path& file, std::map<std::string, std::string>& attributes)
{
    ssize_t size = ::llistxattr(file.c_str(), nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP;
    std::string names(static_cast<size_t>(size), '\0');
    size = size > 0 ? ::llistxattr(file.c_str(), names.data(), names.size()) : 0;
    if (size < 0)
        return false;
    names.resize(static_cast<size_t>(size));
    for (size_t at = 0; at < names.size();)
    {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        ssize_t length = ::lgetxattr(file.c_str(), name.c_str(), nullptr, 0);
        std::string value(static_cast<size_t>(std::max<ssize_t>(length, 0)), '\0');
        if (length > 0)
            length = ::lgetxattr(file.c_str(), name.c_str(), value.data(), value.size());
        if (length < 0)
            return false;
        value.resize(static_cast<size_t>(length));
        attributes[name] = value;
    }
    return true;
}

// Whether a second name of the archive's file may stand for the backup: the backup's own
// mode, owner, group and attributes are then the archive's, so that making it one loses
// nothing the user gave the backup. A backup that is a link, or a file of other names, is
// written as the saver writes a file instead.
bool BackupMayBeALink(const std::filesystem::path& archive, const struct stat& archiveStatus,
                      const std::filesystem::path& backup)
{
    if (archiveStatus.st_nlink != 1)
        return false; // the saver writes the new archive into a file of several names
    struct stat status
    {
    };
    if (::lstat(backup.c_str(), &status) != 0)
        return errno == ENOENT;
    std::map<std::string, std::string> backupAttributes;
    std::map<std::string, std::string> archiveAttributes;
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_mode == archiveStatus.st_mode &&
           status.st_uid == archiveStatus.st_uid && status.st_gid == archiveStatus.st_gid &&
           ReadAttributes(backup, backupAttributes) && ReadAttributes(archive, archiveAttributes) &&
           backupAttributes == archiveAttributes;
}

// Makes the backup the archive's file: a second name of it where the backup may be one, else
// a copy written as the saver writes.
void BackupOf(const std::filesystem::path& archive, const struct stat& archiveStatus,
              const std::filesystem::path& backup)
{
    std::error_code error;
    const std::filesystem::path file = std::filesystem::canonical(archive, error);
    if (error)
        return;
    if (BackupMayBeALink(file, archiveStatus, backup))
    {
        for (int attempt = 0; attempt < LinkAttempts; ++attempt)
        {
            // link never follows a link that stands at the new name: a taken name fails.
            const std::filesystem::path name = SB::FileSystem::TemporarySibling(backup);
            if (::link(file.c_str(), name.c_str()) != 0)
            {
                if (errno == EEXIST)
                    continue;
                break; // another disk, or a file system without links: copied below
            }
            if (::rename(name.c_str(), backup.c_str()) == 0)
                return;
            ::unlink(name.c_str());
            break;
        }
    }
    std::string failure;
    if (!CopyThroughSaver(file, backup, failure))
        Print(LOG_WARNING, "The backup %s of %s was not refreshed: %s", backup.string().c_str(),
              archive.string().c_str(), failure.c_str());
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

    // A backup that is a second name of the archive's file (KeepBackup) keeps that file once
    // the new archive lands. It is let go for a moment, so that the saver does not take the
    // archive for a file of several names, which it writes into, and made again below.
    const std::filesystem::path backupPath = archivePath.parent_path() / (archivePath.stem().string() + ".bak");
    struct stat archiveStatus
    {
    };
    struct stat backupStatus
    {
    };
    const bool sharedBackup = ::stat(archivePath.c_str(), &archiveStatus) == 0 && S_ISREG(archiveStatus.st_mode) &&
                              ::lstat(backupPath.c_str(), &backupStatus) == 0 && S_ISREG(backupStatus.st_mode) &&
                              SameFile(archiveStatus, backupStatus) && ::unlink(backupPath.c_str()) == 0;
    if (sharedBackup)
        --archiveStatus.st_nlink;

    // The saver's replacement: beside the archive's file (through a link), whole before it
    // lands, with the file's mode, owner, group and attributes. Two packs at once each write
    // a temporary of their own, and the archive is the one that lands last.
    SB::ReplacingFile file(archivePath);
    LVASSERT(file.Good(), "Can not create zip file!.");
    // WriteArchive reports its own failures; the saver's reason follows them.
    const bool written = file.Good() &&
                         WriteArchive(folder, names, SB::FileHandle(new ReplacementSink(file), archivePath)) &&
                         file.Finish();
    // The saver chose how it replaces the archive when it began: the second name made again
    // now keeps the old bytes once the new file is renamed over the archive.
    if (sharedBackup)
        BackupOf(archivePath, archiveStatus, backupPath);
    if (!written)
    {
        if (!file.Describe().empty())
            Print(LOG_ERROR, "%s", file.Describe().c_str());
        file.Abandon();
        return false;
    }
    std::error_code error;
    const bool replaced = file.Replace(error);
    LVASSERT(replaced, "Can not create zip file!.");
    if (!replaced)
    {
        Print(LOG_ERROR, "%s", file.Describe().c_str());
        return false;
    }
    std::filesystem::remove_all(folder, error);
    return true;
}

void MetadataArchive::KeepBackup(const std::filesystem::path& archivePath, const std::filesystem::path& backupPath)
{
    struct stat archiveStatus
    {
    };
    struct stat backupStatus
    {
    };
    if (::stat(archivePath.c_str(), &archiveStatus) != 0 || !S_ISREG(archiveStatus.st_mode))
        return;
    if (::stat(backupPath.c_str(), &backupStatus) == 0 && SameFile(archiveStatus, backupStatus))
        return; // one file already
    BackupOf(archivePath, archiveStatus, backupPath);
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
