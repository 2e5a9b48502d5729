#pragma once
// The layouts a user's file really comes in, for the table every file writer of the engine is
// run over: a new file, a plain file, a symbolic link (and a dangling one), a hard link, modes
// 600 and 444, extended attributes with an access control list, another owner, a writable file
// (and a new one) in a read-only folder, a bind-mounted file, a name of 251 bytes, a disk that
// fills mid-write, the leftover of a writer that crashed, a user's file named like one, a
// folder whose default access control list opens new files (to a file without a list, and to a
// new file), a pipe without and with a reader, an append-only folder (a file, a new file) and
// a crash while a hard-linked file is copied into.
//
// For each layout the writer is handed the path the user named; afterwards every file that was
// not the engine's is there byte for byte with its mode, owner, group, links and extended
// attributes, the new text (the one the writer writes to a fresh path) is where the user will
// look for it (a new file with the mode and list any new file there gets; a pipe's reader
// receives it), nothing else was left in the folder, and the writer's answer is true. After
// the crash the file's old text must still be on disk, and the next write puts the new text in
// place and leaves nothing behind. The rows that need root (another owner, a user without
// root's rights, a mount namespace, an append-only folder) or a system-call filter are
// skipped, with the reason given, where they cannot be made.

#include <filesystem>
#include <functional>
#include <string>

namespace LvTest
{

// write(path) writes the file at path as the writer under test does and says whether it
// succeeded; it may run in a child process (a user without root's rights, a file-size limit, a
// mount namespace of its own). name is the file's name in the control row (its extension is
// kept in the long-name row). Failures are reported as GoogleTest failures naming the row. A
// writer that waits for good (on a pipe no process reads) fails its row after a minute.
// comparable, where given, is what of a text written must equal the control's (a writer that
// stamps the time of writing into its file leaves the stamp out of it).
void CheckWriterOverFileLayouts(const std::string& name,
                                const std::function<bool(const std::filesystem::path&)>& write,
                                const std::function<std::string(const std::string&)>& comparable = {});

} // namespace LvTest
