#pragma once
// FolderListing lists one disk folder again and again, as a library that numbers the entries of
// its folder does at every change, without examining every file each time. Examining a file
// (whether someone still writes it) takes several system calls; a folder of ten thousand
// narrations made every save wait for ten thousand of them. The listing remembers what it
// found: a name that is still the same file (the same inode) as at the last listing, and was
// complete then, is taken without being examined again. A name that is new, names another
// file than before (replaced or renamed over), or was still being written at the last listing
// is examined as FileSystem::GetFileList examines it, so a file another program is still
// writing is never listed: neither when it appears nor while the writing goes on.
//
// Thread safety: none; the owner guards its listing.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace SB
{

class FolderListing
{
public:
    // The names directly in the folder (a folder on disk), files and folders alike, in byte
    // order, backslashes in names given as '/', leaving out files still being written: what
    // GetFileList(folder / "*") gives, sorted by name. Empty for a missing folder. Listing
    // another folder than the last one starts afresh.
    std::vector<std::string> List(const std::filesystem::path& folder);

private:
    struct Seen
    {
        ino_t inode = 0;
        bool complete = false;
    };

    std::filesystem::path m_folder;
    // Every name on disk at the last listing (as on disk), with what was found.
    std::unordered_map<std::string, Seen> m_seen;
};

} // namespace SB
