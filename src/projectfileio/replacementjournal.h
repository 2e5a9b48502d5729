#pragma once
// ProjectIO::ReplacementJournal makes the commit of a project replacement (ProjectReplacement,
// projectio.h) one step, as a journal makes a transaction one: the new project is whole in the
// replacement's hidden folder inside the project folder, and the commit changes the project
// folder name by name, so that a process killed in the middle leaves the old files and the new
// ones in two places. The journal, written into the hidden folder and flushed to disk before
// the first name changes, says which names change and how; every later run that takes the
// project (a replacement's Begin, an open, RemoveProject) finds the journal of a commit whose
// process is gone and finishes it, or, where that cannot be done, puts the old project back.
// docs/file-removal.md gives the steps and the journal's lines.
//
// The steps, one per name of the project folder, in the order they are done:
// - Remove: an old file of the project that the new one has not (a backup, a mask octree)
//   waits in the hidden folder as "old-<name>".
// - Move: an old file of the name (when there is one) becomes a second name "old-<name>" in
//   the hidden folder (renamed there where the file system has no second names), and the new
//   file is renamed over the name: the name never stands empty. The new file was given the
//   old one's owner, group, attributes and mode first.
// - Copy: where the old file cannot be renamed over as it is (a link, another disk, other
//   names, another owner, a mount point), the new bytes are written into it as the careful
//   saver writes (CopyThroughSaver), whole or not at all; no old copy is kept, so such a step
//   cannot be undone and comes after the others.
// The blocks file is the last name of its kind. Once every step is done the old files, the
// journal and the hidden folder go (Finish).
//
// Thread safety: the functions keep no state. The caller holds the project's blocks-file lock
// (or FinishCutShort takes it), so no two runs change one project folder at once.

#include <filesystem>
#include <string>
#include <vector>

namespace ProjectIO
{

class ReplacementJournal
{
public:
    struct Step
    {
        enum class Kind
        {
            Remove,
            Move,
            Copy,
        };
        Kind kind = Kind::Move;
        // The name in the project folder; for Move and Copy also the new file's name in the
        // hidden folder.
        std::string name;
        // Move: a file stood at the name when the commit began.
        bool hadOld = false;
    };

    // The journal's name in the hidden folder.
    static constexpr const char* FileName = "journal";
    // The name an old file waits under in the hidden folder: "old-" + its name.
    static std::string AsideName(const std::string& name) { return "old-" + name; }
    // Whether an entry of a hidden folder is the journal or an old file waiting there; the
    // name of that old file goes into *original.
    static bool IsJournalEntry(const std::string& entry, std::string* original);

    // Flushes the new files of the steps to disk, then writes the journal of the steps into
    // the hidden folder (a new file, never one of another's name) and flushes it and the
    // folder: from then on the commit is finished by whoever finds it. False with the reason.
    static bool Write(const std::filesystem::path& staging, const std::vector<Step>& steps, std::string& failure);
    // The steps of a whole journal; false when the folder has none or the journal is cut short
    // (the commit had not begun: no name was changed).
    static bool Read(const std::filesystem::path& staging, std::vector<Step>& steps);
    // Does the steps in order, each from where a commit cut short left it. On a failure the
    // steps done are undone in reverse order and false comes back with the reason; *restored
    // says whether the old project is then whole in its folder again, in which case the journal
    // goes (else it stays for a later run).
    static bool Apply(const std::filesystem::path& folder, const std::filesystem::path& staging,
                      const std::vector<Step>& steps, std::string& failure, bool* restored = nullptr);
    // Once every step is done: removes the old files, the journal, whatever else is left in
    // the hidden folder, and the folder.
    static void Finish(const std::filesystem::path& folder, const std::filesystem::path& staging);

    // Finishes every commit of the project <folder>/<name> whose process is gone and whose
    // journal is whole (a journal cut short goes, leaving an unfinished replacement's folder).
    // With locked the caller holds the project's blocks-file lock; else it is taken for the
    // while and nothing is done when another holds it.
    static void FinishCutShort(const std::filesystem::path& folder, const std::string& name, bool locked);
};

} // namespace ProjectIO
