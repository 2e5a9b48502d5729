#include "datalibraries/libraryindex.h"

#include <string_view>

#include <json/json.h>

#include "datalibraries/libraryfiles.h"
#include "datalibraries/libraryjson.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace fs = std::filesystem;

void LibraryIndex::Rekey(const Path& from, const Path& to)
{
    const auto found = m_indices.find(from);
    if (found == m_indices.end())
        return;
    const int32_t index = found->second;
    m_indices.erase(found);
    ++m_keyChanges;
    Set(to, index);
}

std::string LibraryIndex::ToJsonText() const
{
    Json::Value root(Json::nullValue);
    for (const auto& [path, index] : m_indices)
    {
        Json::Value entry(Json::objectValue);
        entry["index"] = index;
        entry["path"] = LibraryFiles::ToText(path);
        root.append(entry);
    }
    return LibraryJson::Styled(root);
}

bool LibraryIndex::Parse(const std::string& text, std::vector<std::pair<Path, int32_t>>& entries,
                         std::vector<std::string>& refused, std::string& error) const
{
    Json::Value root;
    if (!LibraryJson::Parse(text, root, error))
        return false;
    if (!root.isArray() && !root.isObject())
        return true;
    for (const Json::Value& element : root)
    {
        if (!element.isObject())
            continue;
        const std::string pathText = LibraryJson::Text(element, "path");
        Path path;
        if (!Accept(pathText, path))
        {
            refused.push_back(pathText);
            continue;
        }
        entries.emplace_back(path, LibraryJson::Int(element, "index", 0));
    }
    return true;
}

bool LibraryIndex::Accept(const std::string& text, Path& path) const
{
    return LibraryFiles::ToLibraryPath(text, path) && LibraryFiles::IsBelow(path, m_top);
}

void LibraryIndex::WarnRefused(const char* what, const std::vector<std::string>& refused) const
{
    for (const std::string& path : refused)
        Print(LOG_WARNING, "The %s names a path outside its folder %s: \"%s\" is left out", what,
              LibraryFiles::ToText(m_top).c_str(), path.c_str());
}

int32_t LibraryIndex::CountEntries(const Path& folder)
{
    return int32_t(LibraryFiles::ListFolder(LibraryFiles::ToAbsolute(folder)).size());
}

void LibraryIndex::Collect(const Path& folder, std::vector<Path>& folders, std::vector<Path>& files,
                           std::map<Path, int32_t>* numbers)
{
    int32_t place = 0;
    for (const std::string& name : LibraryFiles::ListFolder(LibraryFiles::ToAbsolute(folder)))
    {
        const Path path = folder / name;
        if (numbers != nullptr)
            (*numbers)[path] = place;
        ++place;
        if (SB::FileSystem::IsDirectory(path, SB::Location::ProgramData))
        {
            folders.push_back(path);
            Collect(path, folders, files, numbers);
        }
        else
            files.push_back(path);
    }
}

bool LibraryIndex::MoveWithin(int32_t newIndex, int32_t oldIndex, const Path& path)
{
    if (newIndex == oldIndex)
        return false;
    return MoveWithin(newIndex, oldIndex, path, LibraryFiles::ListFolder(LibraryFiles::ToAbsolute(path.parent_path())));
}

bool LibraryIndex::MoveWithin(int32_t newIndex, int32_t oldIndex, const Path& path,
                              const std::vector<std::string>& siblings, std::vector<Path>* entered)
{
    if (newIndex == oldIndex)
        return false;
    Set(path, newIndex);
    const Path folder = path.parent_path();
    // A copy: filename() makes a temporary path, which ends with this statement.
    const std::string pathName = path.filename().native();
    // Where a key lies against the path folder / name of a plain name (one component): before
    // it (< 0), the same path (0) or after it (> 0). A key inside the folder is ordered by its
    // first component below the folder, a longer key with the same one (inside that entry)
    // after it; a key outside the folder lies after every sibling (the walk below never
    // reaches one before them). No path is built.
    const std::string prefix = folder.native() + '/';
    const auto against = [&prefix](const Path& key, const std::string& name) {
        const std::string& text = key.native();
        if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0)
            return 1;
        const size_t end = text.find('/', prefix.size());
        const std::string_view component(text.data() + prefix.size(),
                                         (end == std::string::npos ? text.size() : end) - prefix.size());
        const int order = component.compare(name);
        return order != 0 ? order : (end == std::string::npos ? 0 : 1);
    };
    // The names come in byte order, which is also the order of the folder's own entries among
    // the index's keys: one walk along the index finds (or enters with 0) each of them instead
    // of a search from the top per name. A name out of that order, or holding a separator (a
    // backslash on disk), is searched for.
    auto at = m_indices.end();
    const std::string* previous = nullptr;
    for (const std::string& name : siblings)
    {
        if (name == pathName)
            continue;
        const bool plain = name.find('/') == std::string::npos;
        bool found = false;
        if (plain && previous != nullptr && *previous < name && at != m_indices.end())
        {
            while (at != m_indices.end() && against(at->first, name) < 0)
                ++at;
            found = at != m_indices.end() && against(at->first, name) == 0;
        }
        else
        {
            const Path sibling = folder / name;
            at = m_indices.lower_bound(sibling);
            found = at != m_indices.end() && at->first == sibling;
        }
        if (!found)
        {
            at = m_indices.emplace_hint(at, folder / name, 0);
            ++m_keyChanges;
            if (entered != nullptr)
                entered->push_back(at->first);
        }
        previous = plain ? &name : nullptr;
        int32_t& v = at->second;
        if (newIndex <= v && v < oldIndex)
            ++v;
        else if (oldIndex < v && v <= newIndex)
            --v;
    }
    return true;
}

void LibraryIndex::CloseGap(const Path& folder, const std::string& exceptName, int32_t removed)
{
    for (const std::string& name : LibraryFiles::ListFolder(LibraryFiles::ToAbsolute(folder)))
    {
        if (name == exceptName)
            continue;
        int32_t& v = At(folder / name);
        if (v > removed)
            --v;
    }
}

void LibraryIndex::OpenGap(const Path& folder, const Path& except, int32_t index)
{
    for (const std::string& name : LibraryFiles::ListFolder(LibraryFiles::ToAbsolute(folder)))
    {
        const Path sibling = folder / name;
        const auto found = m_indices.find(sibling);
        if (sibling != except && found != m_indices.end() && found->second >= index)
            ++found->second;
    }
}

bool LibraryIndex::EnsureFile(const Path& file, const char* what)
{
    if (SB::FileSystem::IsFile(file, SB::Location::ProgramData))
        return false;
    return LibraryFiles::RewriteChecked(file, "{}", what);
}

bool LibraryIndex::Load(const Path& file, const char* what, std::vector<std::pair<Path, int32_t>>& entries) const
{
    SB::FileHandle handle = SB::FileSystem::OpenFile(file, SB::IFile::FILE_READ, SB::Location::ProgramData);
    std::string error = "the file cannot be read";
    std::vector<std::string> refused;
    const bool read = handle.Valid();
    if (!read || !Parse(handle.ReadWholeFile(), entries, refused, error))
    {
        Print(LOG_WARNING, "Failed to parse %s: %s", what, error.c_str());
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        // The next save would replace the only copy of the user's index.
        if (read)
            LibraryFiles::KeepCorruptCopy(file, what);
        entries.clear();
        return false;
    }
    WarnRefused(what, refused);
    return true;
}

bool LibraryIndex::Save(const Path& file, const char* what) const
{
    return LibraryFiles::RewriteChecked(file, ToJsonText(), what);
}

bool LibraryIndex::RemoveTree(const Path& path, const ItemAction& forgotten)
{
    if (Has(path))
    {
        const int32_t removed = At(path);
        Erase(path);
        CloseGap(path.parent_path(), path.filename().string(), removed);
    }
    const bool folder = SB::FileSystem::IsDirectory(path, SB::Location::ProgramData);
    forgotten(path, folder);
    if (folder)
    {
        std::vector<Path> folders;
        std::vector<Path> files;
        Collect(path, folders, files);
        for (const Path& below : folders)
        {
            Erase(below);
            forgotten(below, true);
        }
        for (const Path& below : files)
        {
            Erase(below);
            forgotten(below, false);
        }
    }
    return SB::FileSystem::Delete(path, SB::Location::ProgramData);
}

bool LibraryIndex::RenameTree(const Path& oldPath, const Path& newPath, const MoveAction& moved)
{
    std::vector<Path> folders;
    std::vector<Path> files;
    const bool folder = SB::FileSystem::IsDirectory(oldPath, SB::Location::ProgramData);
    if (folder)
        Collect(oldPath, folders, files);
    if (!SB::FileSystem::Rename(oldPath, newPath, SB::Location::ProgramData))
        return false;
    const auto movedPath = [&](const Path& item) { return newPath / item.lexically_relative(oldPath); };
    for (const Path& below : folders)
    {
        Rekey(below, movedPath(below));
        moved(below, movedPath(below), true);
    }
    for (const Path& below : files)
    {
        Rekey(below, movedPath(below));
        moved(below, movedPath(below), false);
    }
    Rekey(oldPath, newPath);
    moved(oldPath, newPath, folder);
    return true;
}

void LibraryIndex::Renumber(const Path& oldPath, const Path& newPath, int32_t newIndex)
{
    // Without a number under the new path there is no old place to close.
    if (Has(newPath))
        CloseGap(oldPath.parent_path(), oldPath.filename().string(), At(newPath));
    OpenGap(newPath.parent_path(), newPath, newIndex);
    Set(newPath, newIndex);
}

void LibraryIndex::ScanTop(std::vector<Path>& folders, std::vector<Path>& files)
{
    std::map<Path, int32_t> numbers;
    Collect(m_top, folders, files, &numbers);
    for (const auto& [path, number] : numbers)
        Set(path, number);
}

void LibraryIndex::Enter(const std::vector<std::pair<Path, int32_t>>& entries,
                         const std::function<void(const Path&)>& listed)
{
    for (const auto& [path, index] : entries)
    {
        Set(path, index);
        listed(path);
    }
}

bool LibraryIndex::Reload(const Path& file, const char* what, const std::function<void(const Path&)>& listed)
{
    std::vector<std::pair<Path, int32_t>> entries;
    if (!Load(file, what, entries))
        return false;
    Enter(entries, listed);
    return true;
}

void LibraryIndex::Relist(const char* what, const std::function<void(const Path&)>& listed)
{
    // The entries as Save writes them and Load reads them back: the text of each path, read
    // as a stored path (a backslash counts as a separator), in the order of the saved array.
    // Most keys read back as themselves: those keep their number (setting it again would
    // change nothing) and are handed on without a path built from their text. The others are
    // entered under the path they read back as, once the walk over the keys is done.
    struct Entry
    {
        const Path* key;
        std::pair<Path, int32_t> read;
    };
    std::vector<Entry> entries;
    std::vector<std::string> refused;
    entries.reserve(m_indices.size());
    for (const auto& [path, index] : m_indices)
    {
        if (ReadsBackAsItself(path))
        {
            entries.push_back(Entry{&path, {}});
            continue;
        }
        const std::string text = LibraryFiles::ToText(path);
        Path read;
        if (Accept(text, read))
            entries.push_back(Entry{nullptr, {std::move(read), index}});
        else
            refused.push_back(text);
    }
    WarnRefused(what, refused);
    for (const Entry& entry : entries)
    {
        if (entry.key != nullptr)
            listed(*entry.key);
        else
        {
            Set(entry.read.first, entry.read.second);
            listed(entry.read.first);
        }
    }
}

bool LibraryIndex::ReadsBackAsItself(const Path& key) const
{
    const std::string& text = key.native();
    const std::string& top = m_top.native();
    return text.size() > top.size() + 1 && text.compare(0, top.size(), top) == 0 && text[top.size()] == '/' &&
           LibraryFiles::IsOwnLibraryText(text);
}
