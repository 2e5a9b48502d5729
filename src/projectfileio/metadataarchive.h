#pragma once
// ProjectIO::MetadataArchive moves a project's metadata store between its folder (where
// LevelDB works on it while the project is open) and the project's ".lvm" archive (where it
// rests while the project is closed). The archive is a zip file holding every file of the
// store's folder under its own name, stored without compression; docs/metadata-archive.md
// gives the layout.
//
// Thread safety: the functions keep no state; two calls must not work on the same folder at
// once. Two packs into one archive may run at once (two processes closing one project): each
// writes a temporary of its own, and the archive is the one that lands last, whole.

#include <filesystem>

namespace ProjectIO
{

class MetadataArchive
{
public:
    // Writes every file directly in the folder into a new archive at archivePath and removes
    // the folder. The archive is written as the careful saver replaces a file (ReplacingFile):
    // through a link to the file it names, whole before it lands, with the mode, owner, group
    // and access control list of the archive it replaces; so a failure (a file that cannot be
    // read, a write that fails) leaves the previous archive and the folder as they were. It
    // is reported through the assertion facility ("Can not create zip file!."). A backup
    // "<stem>.bak" beside archivePath that is a second name of the archive's file (KeepBackup)
    // keeps that file, the old bytes. REQUIRES: the store in the folder is closed.
    static bool Pack(const std::filesystem::path& folder, const std::filesystem::path& archivePath);
    // Makes the backup hold what the archive holds now (the file the open unpacked): a second
    // name of the archive's file, no byte written again (a table imported into the project
    // makes an archive of many megabytes), where the backup's mode, owner, group and attributes
    // are the archive's and both are on one disk; else a copy written through the saver, which
    // keeps what the backup's file is. A failure is logged; the backup then stays as it was.
    static void KeepBackup(const std::filesystem::path& archivePath, const std::filesystem::path& backupPath);
    // Extracts the archive into the folder (created when missing; files of the same names are
    // replaced). False when the archive cannot be opened, is not a zip archive, or an entry
    // cannot be written.
    static bool Unpack(const std::filesystem::path& archivePath, const std::filesystem::path& folder);
};

} // namespace ProjectIO
