#pragma once
// LibraryIndex is the numbering the narration and supplemental libraries keep for their
// folder trees: every file and folder gets an index number, its 0-based place among the
// entries of its own folder (files and folders share one numbering). The index is stored as
// a JSON array of {"index", "path"} objects in path order (docs/library-index.md).
//
// Renumbering works on the entries found on disk in the folder concerned (listed in name
// order), so files the library has never seen take part: a sibling without a number is
// entered with 0 where an operation reads it.
//
// Paths are library paths (relative to the library root, platform separator). Reading an
// index file refuses every path that is not below the library's top folder (absolute paths,
// ".." components), so no later operation can reach outside it.
//
// Thread safety: none; the owning library guards it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class LibraryIndex
{
public:
    using Path = std::filesystem::path;

    explicit LibraryIndex(Path topFolder) : m_top(std::move(topFolder)) {}

    const Path& GetTopFolder() const { return m_top; }
    const std::map<Path, int32_t>& GetMap() const { return m_indices; }
    bool Has(const Path& path) const { return m_indices.count(path) != 0; }
    // The number; a path without one is entered with 0.
    int32_t& At(const Path& path)
    {
        const auto [at, entered] = m_indices.try_emplace(path, 0);
        m_keyChanges += entered;
        return at->second;
    }
    void Set(const Path& path, int32_t index) { m_keyChanges += m_indices.insert_or_assign(path, index).second; }
    void Erase(const Path& path) { m_keyChanges += m_indices.erase(path); }
    // How many times a path was entered or removed so far: equal counts say the index holds
    // the same paths (numbers aside), so lists a library made of them still hold.
    uint64_t GetKeyChanges() const { return m_keyChanges; }
    // Moves the number of from (when it has one) to to.
    void Rekey(const Path& from, const Path& to);

    // The styled JSON text of the index: an array in path order, null when empty.
    std::string ToJsonText() const;
    // Parses an index file's text into (path, index) pairs in the file's order: each element
    // of the root (array items or object member values) that is an object; "index" read as
    // an integer (0 when absent or not one), "path" as text. Paths outside the top folder are
    // skipped and named in refused. False with the reader's messages when it is not JSON.
    bool Parse(const std::string& text, std::vector<std::pair<Path, int32_t>>& entries,
               std::vector<std::string>& refused, std::string& error) const;

    // The index file (a name in the library root): EnsureFile creates it holding "{}" when it
    // is missing and tells whether it did. Load reads and parses it into entries; an
    // unreadable or unparsable file logs "Failed to parse <what>: ..." and is kept aside as
    // ".corrupt" (false). Save writes ToJsonText through the checked rewrite.
    static bool EnsureFile(const Path& file, const char* what);
    bool Load(const Path& file, const char* what, std::vector<std::pair<Path, int32_t>>& entries) const;
    bool Save(const Path& file, const char* what) const;
    // First start: numbers the top folder's tree in name order and returns its folders and
    // files (each folder before its contents).
    void ScanTop(std::vector<Path>& folders, std::vector<Path>& files);
    // Reload: the file's entries take their numbers (numbers of paths the file does not name
    // stay) and are handed to listed in the file's order. False (nothing changed) when the
    // file cannot be read or parsed.
    bool Reload(const Path& file, const char* what, const std::function<void(const Path&)>& listed);
    // What Reload would hand to listed right after a successful Save, without reading the
    // file back: every entry in path order as the file gives it back (paths it would refuse
    // are logged and left out).
    void Relist(const char* what, const std::function<void(const Path&)>& listed);
    // Whether the key's stored text reads back as the key itself (Relist hands such a key on
    // as it is).
    bool ReadsBackAsItself(const Path& key) const;

    // The number of entries on disk in the folder (a library path).
    static int32_t CountEntries(const Path& folder);
    // The folder's tree on disk, depth first in name order, each folder before its contents;
    // the numbering of a first scan is each entry's place in its folder (numbers, optional).
    static void Collect(const Path& folder, std::vector<Path>& folders, std::vector<Path>& files,
                        std::map<Path, int32_t>* numbers = nullptr);

    // Moves path from oldIndex to newIndex within its folder: the siblings in between shift
    // by one. Equal numbers change nothing (returns false).
    bool MoveWithin(int32_t newIndex, int32_t oldIndex, const Path& path);
    // The same with the folder's names already listed (ListFolder), so a caller that listed
    // it does not list it again; the siblings entered without a number before are added to
    // entered (when given).
    bool MoveWithin(int32_t newIndex, int32_t oldIndex, const Path& path, const std::vector<std::string>& siblings,
                    std::vector<Path>* entered = nullptr);
    // After an entry with number removed left folder (a library path): siblings other than
    // the one named exceptName above it move down by one.
    void CloseGap(const Path& folder, const std::string& exceptName, int32_t removed);
    // Before an entry takes number index in folder: numbered siblings other than except at or
    // above it move up by one.
    void OpenGap(const Path& folder, const Path& except, int32_t index);

    // The tree operations both libraries share; each tells the library which items it touched
    // (folder flag set for folders) so the library can keep its own lists.
    using ItemAction = std::function<void(const Path& item, bool folder)>;
    using MoveAction = std::function<void(const Path& from, const Path& to, bool folder)>;
    // Closes the gap path's number leaves in its folder (when it has one), forgets the numbers
    // of everything below a folder (forgotten for each, the path itself included) and deletes
    // the path from disk. Returns whether something was deleted.
    bool RemoveTree(const Path& path, const ItemAction& forgotten);
    // Renames oldPath to newPath on disk; only then the numbers of the path and everything
    // below it move along (moved for each, the path itself last). False when the rename failed.
    bool RenameTree(const Path& oldPath, const Path& newPath, const MoveAction& moved);
    // After an item moved from oldPath to newPath: the old folder closes the gap, the new one
    // opens a place at newIndex, which newPath takes.
    void Renumber(const Path& oldPath, const Path& newPath, int32_t newIndex);

private:
    // The library path a stored text names, false when the text is refused on reading.
    bool Accept(const std::string& text, Path& path) const;
    void WarnRefused(const char* what, const std::vector<std::string>& refused) const;
    // Takes the entries' numbers and hands each path to listed, in order.
    void Enter(const std::vector<std::pair<Path, int32_t>>& entries, const std::function<void(const Path&)>& listed);

    Path m_top;
    std::map<Path, int32_t> m_indices;
    uint64_t m_keyChanges = 0;
};
