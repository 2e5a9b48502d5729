/*
 * Holds the user's scripts as an ordered vector of records, where the position in the vector is
 * the order shown. Changes are made in memory, then the whole records file is written again and
 * the dirty flag raised. The base class does the loading, searching, removing and reordering; the
 * two derived classes differ in folder, extension, record layout and in how scripts come in.
 * Python scripts are recorded with a path supplied by the caller, whereas teleprompter texts are
 * written as files by this code.
 */
#include "datalibraries/scriptlibraries.h"

#include <system_error>

#include "datalibraries/libraryfiles.h"
#include "narration/narrationfile.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbserialise.h"

namespace fs = std::filesystem;

namespace
{
const auto kScriptProgramData = SB::Location::ProgramData;

// One serialised string: int32 byte count and the bytes.
std::string SerialisedText(const std::string& text)
{
    // Building the bytes in memory lets the checked write take them as one block, in the form
    // GetScript later deserialises.
    SB::FileHandle memory = NewMemoryFileHandle();
    SB::Serialise(memory, text);
    return memory.ReadWholeFile();
}

} // namespace

// The three strings are kept as bare pointers, so they must outlive the object; the derived
// constructors pass literals. hasExtra fixes the record layout for both reading and saving.
ScriptLibrary::ScriptLibrary(const char* folder, const char* extension, const char* recordsFile, bool hasExtra)
    : m_folder(folder), m_extension(extension), m_recordsFile(recordsFile), m_hasExtra(hasExtra)
{
}

fs::path ScriptLibrary::ScriptFile(const std::string& name) const
{
    // Appends the extension instead of replacing one, so "v1.2" gives "v1.2.txt" and keeps its
    // dot. The name is not tested here; callers do that first.
    return fs::path(m_folder) / (name + m_extension);
}

void ScriptLibrary::ReloadLibrary()
{
    m_records.clear();
    if (!SB::FileSystem::IsDirectory(m_folder, kScriptProgramData))
    {
        std::error_code error;
        fs::create_directories(LibraryFiles::ToAbsolute(m_folder), error);
        return;
    }
    const fs::path records = fs::path(m_folder) / m_recordsFile;
    if (SB::FileSystem::IsFile(records, kScriptProgramData))
    {
        SB::FileHandle file = SB::FileSystem::OpenFile(records, SB::IFile::FILE_READ, kScriptProgramData);
        int32_t count = 0;
        // The last argument is the smallest size of one record: each string takes at least its
        // 4-byte count, so three need 12 bytes and two need 8. With 80 bytes left, at most 10
        // two-string records can be genuine, which bounds the resize below.
        if (file.Valid() && SB::Detail::ReadCount(file, count, m_hasExtra ? 12 : 8))
        {
            m_records.resize(size_t(count));
            for (ScriptRecord& record : m_records)
            {
                // The file holds name before path, the reverse of the struct's order. This
                // sequence must match SaveRecords, or existing records files are misread.
                SB::Deserialise(file, record.name);
                SB::Deserialise(file, record.path);
                if (m_hasExtra)
                    SB::Deserialise(file, record.extra);
            }
        }
    }
    else
    {
        for (const std::string& name : LibraryFiles::ListFolder(LibraryFiles::ToAbsolute(m_folder)))
        {
            const fs::path file(name);
            // The second test leaves out folders that happen to carry the script extension.
            if (file.extension() != m_extension ||
                !SB::FileSystem::IsFile(fs::path(m_folder) / name, kScriptProgramData))
                continue;
            const std::string stem = file.stem().string();
            // The braces fill path, name and extra in that order: "Intro.txt" in "scripts" gives
            // path "scripts/Intro" and name "Intro".
            m_records.push_back({std::string(m_folder) + "/" + stem, stem, std::string()});
        }
        // Once saved, the next reload takes the records branch, so the order found here becomes
        // the starting point for the user's own.
        SaveRecords();
    }
    m_dirty = true;
}

bool ScriptLibrary::SaveRecords() const
{
    SB::FileHandle memory = NewMemoryFileHandle();
    SB::Detail::WriteCount(memory, m_records.size());
    for (const ScriptRecord& record : m_records)
    {
        SB::Serialise(memory, record.name);
        SB::Serialise(memory, record.path);
        if (m_hasExtra)
            SB::Serialise(memory, record.extra);
    }
    return LibraryFiles::RewriteChecked(fs::path(m_folder) / m_recordsFile, memory.ReadWholeFile(), "script records");
}

std::vector<fs::path> ScriptLibrary::GetScriptNames() const
{
    std::vector<fs::path> names;
    for (const ScriptRecord& record : m_records)
        names.emplace_back(record.name);
    return names;
}

// Returns the first match, which matters because AddScript accepts a name twice. The index holds
// only until m_records next changes.
int ScriptLibrary::FindRecord(const std::string& name) const
{
    for (size_t i = 0; i < m_records.size(); ++i)
    {
        if (m_records[i].name == name)
            return int(i);
    }
    return -1;
}

bool ScriptLibrary::HasScript(const std::string& name) const
{
    return FindRecord(name) >= 0;
}

void ScriptLibrary::RemoveScript(const std::string& name)
{
    const int index = FindRecord(name);
    if (index < 0)
        return;
    // A name that is no plain file name never had a file of its own to delete.
    if (SB::IsPlainFileName(name))
        SB::FileSystem::Delete(ScriptFile(name), kScriptProgramData);
    m_records.erase(m_records.begin() + index);
    m_dirty = true;
    SaveRecords();
}

void ScriptLibrary::Swap(int index, int other)
{
    // Neither index is tested here; IncreasePosition and DecreasePosition make sure both lie in
    // the list.
    std::swap(m_records[size_t(index)], m_records[size_t(other)]);
    // Must come before the reload, which discards the list in memory and would otherwise bring
    // back the old order from the file.
    SaveRecords();
    m_dirty = true;
    ReloadLibrary();
}

void ScriptLibrary::IncreasePosition(const std::string& name)
{
    const int index = FindRecord(name);
    // Adding 1 to the index avoids subtracting from an unsigned size. With three records, index 2
    // gives 3 < 3, so the last one stays.
    if (index >= 0 && size_t(index) + 1 < m_records.size())
        Swap(index, index + 1);
}

void ScriptLibrary::DecreasePosition(const std::string& name)
{
    const int index = FindRecord(name);
    // Rules out both the first record (0) and an unknown name (-1).
    if (index > 0)
        Swap(index, index - 1);
}

PythonScriptLibrary::PythonScriptLibrary() : ScriptLibrary("pythonScripts", ".py", "PythonScriptRecords.bin", false) {}

bool PythonScriptLibrary::AddScript(const std::string& name, const std::string& path)
{
    m_records.push_back({path, name, std::string()});
    SaveRecords();
    m_dirty = true;
    return true;
}

TeleprompterScriptLibrary::TeleprompterScriptLibrary() : ScriptLibrary("scripts", ".txt", "ScriptRecords.bin", true) {}

bool TeleprompterScriptLibrary::CreateScript(const std::string& name, const std::string& text)
{
    if (!SB::IsPlainFileName(name))
    {
        Print(LOG_WARNING, "A teleprompter script cannot be named \"%s\"", name.c_str());
        return false;
    }
    if (!SB::WriteFileChecked(ScriptFile(name), kScriptProgramData, SerialisedText(text), "teleprompter script"))
        return false;
    // Prevents a second record of the same name, which FindRecord could never reach.
    if (HasScript(name))
        return false;
    m_records.push_back({ScriptFile(name).string(), name, std::string()});
    SaveRecords();
    m_dirty = true;
    return true;
}

bool TeleprompterScriptLibrary::RenameScript(const std::string& oldName, const std::string& newName)
{
    const int index = FindRecord(oldName);
    if (index < 0 || !SB::IsPlainFileName(newName))
        return false;
    // Edited in place, so the script keeps its position in the user's order.
    m_records[size_t(index)].name = newName;
    // The old name may come from a records file and need not be a plain file name; in that case
    // only the record is renamed.
    if (SB::IsPlainFileName(oldName))
        SB::FileSystem::Rename(ScriptFile(oldName), ScriptFile(newName), kScriptProgramData);
    m_dirty = true;
    SaveRecords();
    return true;
}

bool TeleprompterScriptLibrary::ReplaceScriptText(const std::string& name, const std::string& text)
{
    // Being listed does not prove a name fit for a path, because names loaded from the records
    // file are not tested.
    if (!HasScript(name) || !SB::IsPlainFileName(name))
        return false;
    const bool written =
        SB::WriteFileChecked(ScriptFile(name), kScriptProgramData, SerialisedText(text), "teleprompter script");
    m_dirty = true;
    SaveRecords();
    return written;
}

std::string TeleprompterScriptLibrary::GetScript(const std::string& name) const
{
    if (!SB::IsPlainFileName(name))
        return std::string();
    // Goes straight to the file without consulting the records, so a text that is not listed can
    // be read too.
    SB::FileHandle file = SB::FileSystem::OpenFile(ScriptFile(name), SB::IFile::FILE_READ, kScriptProgramData);
    std::string text;
    if (file.Valid())
        SB::Deserialise(file, text);
    return text;
}
