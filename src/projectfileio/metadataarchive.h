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
    // the folder. The archive is written beside its final name and moved over it only when
    // complete, so a failure (a file that cannot be read, a write that fails) leaves the
    // previous archive and the folder as they were; it is reported through the assertion
    // facility ("Can not create zip file!."). REQUIRES: the store in the folder is closed.
    static bool Pack(const std::filesystem::path& folder, const std::filesystem::path& archivePath);
    // Extracts the archive into the folder (created when missing; files of the same names are
    // replaced). False when the archive cannot be opened, is not a zip archive, or an entry
    // cannot be written.
    static bool Unpack(const std::filesystem::path& archivePath, const std::filesystem::path& folder);
};

} // namespace ProjectIO
