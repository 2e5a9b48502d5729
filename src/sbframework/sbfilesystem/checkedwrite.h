#pragma once
// Replacing a whole file so that a failed write never costs its old content: the bytes go to
// the file's name with ".tmp" appended, are flushed to disk, every user is granted access, and
// the temporary is renamed over the file. Index files of the libraries and rewritten records
// (narration and presentation files given a new thumbnail) go through it.
//
// Names given by users and files become file names only when they are plain names
// (IsPlainFileName), so that no name reaches outside the folder it is meant for.
//
// Thread safety: callable from any thread; callers keep two writers of one file apart.

#include <filesystem>
#include <string>

#include "sbframework/sbfilesystem/filesystem.h"

namespace SB
{

// Returns whether path (relative to location, or absolute) now holds bytes. On failure the
// old file stays as it was, the temporary is removed, and "Cannot write the <what> to ..." or
// "Cannot replace the <what> ..." is logged as an error.
bool WriteFileChecked(const std::filesystem::path& path, Location::Type location, const std::string& bytes,
                      const char* what);

// A plain file or folder name: not empty, not "." or "..", without "/", "\\" or NUL.
bool IsPlainFileName(const std::string& name);
// The name made plain: every "/", "\\" and NUL becomes "_", and an empty name, "." or ".."
// becomes "_". A plain name comes back unchanged.
std::string ToPlainFileName(const std::string& name);

} // namespace SB
