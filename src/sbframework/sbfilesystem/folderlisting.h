#pragma once
// FolderListing lists one disk folder again and again, as a library that numbers the entries of
// its folder does at every change, without reading the whole folder and examining every file
// each time. Examining a file (whether someone still writes it) takes several system calls,
// and reading a folder of ten thousand narrations is itself a long walk: every save waited for
// both. The listing watches the folder (inotify) from its first listing on and afterwards
// examines only the names the kernel reported changed (created, removed, renamed, written)
// and the files that were still being written at the last listing. A file another program is
// still writing is thus never listed: neither when it appears, nor while it is written again
// in place, nor while the writing goes on. Where the folder cannot be watched (no inotify, the
// user's watch limit reached) or the kernel dropped changes (its queue overflowed), every
// listing reads the folder and examines every file, as FileSystem::GetFileList does.
//
// Thread safety: none; the owner guards its listing.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace SB
{

class FolderListing
{
public:
    FolderListing() = default;
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // The names directly in the folder (a folder on disk), files and folders alike, in byte
    // order, backslashes in names given as '/', leaving out files still being written: what
    // GetFileList(folder / "*") gives, sorted by name. Empty for a missing folder. Listing
    // another folder than the last one starts afresh. The list stays the listing's own until
    // its next call.
    const std::vector<std::string>& List(const std::filesystem::path& folder);

private:
    struct Entry
    {
        std::string diskName; // as on disk (a backslash is its own)
        bool complete = false;
    };

    // Starts watching m_folder (before it is read, so that no later change goes unseen).
    void Watch();
    void StopWatching();
    // Reads the whole folder and examines every file; false when it cannot be read.
    bool ReadAll();
    // Collects the names the kernel reported changed since the last call; false when the
    // reports cannot be trusted to be complete (overflow, the folder itself moved or removed).
    bool TakeChanges(std::set<std::string>& changed);
    // Examines the names (as on disk) and enters each with whether it is complete; with
    // mayBeGone, a name no longer on disk is forgotten instead, and the listed names follow.
    void Examine(const std::vector<std::string>& diskNames, bool mayBeGone);
    // Puts the name into the listed names or takes it out.
    void SetListed(const std::string& listed, bool complete);

    std::filesystem::path m_folder;
    int m_watch = -1; // the inotify descriptor, -1 while not watching
    // The names on disk at the last listing, by the name they are listed under.
    std::map<std::string, Entry> m_entries;
    // The complete ones among them, in order: what List gives.
    std::vector<std::string> m_names;
};

} // namespace SB
