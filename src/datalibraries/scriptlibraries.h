#pragma once
// The two script libraries: PythonScriptLibrary (the user's ".py" scripts in "pythonScripts")
// and TeleprompterScriptLibrary (the presenter's texts, ".txt" files in "scripts", each
// holding one serialised string). Each keeps its scripts' names and the user's order in a
// records file inside its folder ("PythonScriptRecords.bin", "ScriptRecords.bin"); once that
// file exists it, not the folder, decides which scripts exist. docs/script-records.md gives
// the layouts.
//
// A first reload of an existing folder without records lists its scripts in name order and
// writes the records. Every change rewrites the records file through the checked rewrite.
// Script names become file names: a name that is not a plain file name is refused. Records
// files and scripts are read against the bytes present (a damaged count or length is reported
// as "IO Error" and read as nothing).
//
// The dirty flag tells the front end and the teleprompter display that the list or a text
// changed; each consumer clears it with SetIsDirty(false).
//
// Thread safety: none; one thread at a time (the dirty flag may be polled from the frame).

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

struct ScriptRecord
{
    std::string path;
    std::string name;
    std::string extra; // teleprompter records only
};

class ScriptLibrary
{
public:
    virtual ~ScriptLibrary() = default;

    // Reads the records, or scans the folder when there are none (creating a missing folder,
    // which leaves the library empty and writes nothing); sets the dirty flag unless the
    // folder was missing.
    void ReloadLibrary();
    std::vector<std::filesystem::path> GetScriptNames() const;
    const std::vector<ScriptRecord>& GetRecords() const { return m_records; }
    bool HasScript(const std::string& name) const;
    // Deletes the script's file and its first record.
    void RemoveScript(const std::string& name);
    // Moves the script one place towards the end / the front (nothing at the edges).
    void IncreasePosition(const std::string& name);
    void DecreasePosition(const std::string& name);
    bool GetIsDirty() const { return m_dirty; }
    void SetIsDirty(bool dirty) { m_dirty = dirty; }

protected:
    ScriptLibrary(const char* folder, const char* extension, const char* recordsFile, bool hasExtra);
    // The script file of a name, relative to ProgramData.
    std::filesystem::path ScriptFile(const std::string& name) const;
    bool SaveRecords() const;
    int FindRecord(const std::string& name) const;
    void Swap(int index, int other);

    const char* m_folder;
    const char* m_extension;
    const char* m_recordsFile;
    bool m_hasExtra;
    std::vector<ScriptRecord> m_records;
    std::atomic<bool> m_dirty{false};
};

class PythonScriptLibrary : public ScriptLibrary
{
public:
    PythonScriptLibrary();
    // Appends a record (no test for an existing name; no file is made); always true.
    bool AddScript(const std::string& name, const std::string& path);
};

class TeleprompterScriptLibrary : public ScriptLibrary
{
public:
    TeleprompterScriptLibrary();
    // Writes the text as "scripts/<name>.txt"; false when the name was listed already (its
    // text is replaced all the same) or is no plain name (nothing written).
    bool CreateScript(const std::string& name, const std::string& text);
    // Gives the first record of oldName the new name and moves its file.
    bool RenameScript(const std::string& oldName, const std::string& newName);
    // Rewrites a listed script's text.
    bool ReplaceScriptText(const std::string& name, const std::string& text);
    // The text of "scripts/<name>.txt"; empty when it is missing or damaged.
    std::string GetScript(const std::string& name) const;
};
