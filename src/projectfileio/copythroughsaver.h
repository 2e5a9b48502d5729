#pragma once
// Copying one of a project's files over another as the careful saver writes a file
// (SB::ReplacingFile, checkedwrite.h): the target is replaced through a link to the file it
// names, keeps its mode, owner, group and access control list, and is whole or as it was. The
// project's writers use it where a second name or a rename cannot stand for the file: a
// backup of another mode or on another disk, a file a replacement puts in place through a
// link. Callable from any thread; two copies onto one target end as the last one renamed.

#include <filesystem>
#include <string>

namespace ProjectIO
{

// Writes the bytes of source as the whole of target; false with the reason ("... could not be
// read: ...", or the saver's "Cannot write <target>: <reason>") when the copy failed, target
// then being as it was.
bool CopyThroughSaver(const std::filesystem::path& source, const std::filesystem::path& target, std::string& failure);

} // namespace ProjectIO
