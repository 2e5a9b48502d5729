#pragma once
// The project entry functions: how the rest of the engine reaches project files. They create
// a native project, open an existing one by path (restoring its metadata store from the
// ".lvm" archive, or from its ".bak" copy) and locate the project that a path names.
//
// Opening keeps a process-wide table of the implementations it opened, keyed by the path
// exactly as passed: opening the same path again while a facade of the first open lives
// hands out the same implementation (and so the same metadata store).
//
// For now these open native projects; a path naming an Imaris file, or no project at all,
// gives an unopened project (status PS_INVALID) with an error logged.
//
// Thread safety: the functions may be called from any thread; the open-project table has a
// lock of its own. Two projects of the same name cannot have their metadata stores open at
// once (their store folders in LocalAppData coincide).

#include <filesystem>
#include <string>

#include "projectfileio/project.h"

namespace ProjectIO
{

// Creates the native project <path>/<projectName>/ (removing an old one of that name, and a
// store folder left behind by an earlier project of the name) with an empty blocks file and
// a new metadata store, and returns it opened for writing: Init comes next. With the mask
// flag it creates the mask file <path>/<projectName> instead, without a metadata store.
Project CreateProject(const std::filesystem::path& path, const std::string& projectName, bool mask = false);

// Opens the project that the path names (a project folder or its ".lvg" file): the blocks
// file, then the metadata store (the store folder when it is still there and opens, else
// unpacked from the archive, refreshing the ".bak" copy, else from the ".bak" copy, else a new
// empty store); then the experiment named by "currentExp" is selected again.
Project OpenProject(const std::filesystem::path& path);

// Finds the project a path names: a ".lvg" or ".ims" path (exact extension) by its name;
// a folder by "<folder>/<folder name>.lvg", then ".ims", then its only ".lvg", then its only
// ".ims" file. Fills the absolute folder, the project name and whether it is an Imaris file.
bool LocateProjectFile(const std::filesystem::path& path, std::filesystem::path& folder, std::string& name,
                       bool& isImaris);

} // namespace ProjectIO
