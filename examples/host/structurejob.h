#pragma once
// The host's structure job (--structure FILE|ID, --structure-server URL): brings a molecular
// structure into the structure cache as the front end does through the molecular downloader
// (a path that names a file is parsed, ".pdb" or ".cif"; anything else is a structure
// identifier fetched from the server or the setting "structureDownloadAddress"), lists it
// under the opened project's "pdb::<NAME>" key and reloads the project's structures, so the
// window shows it with the volume. It prints "<NAME>: c chains, r residues, a atoms, b bonds".
//
// Thread safety: ShowStructure runs on the engine thread (manual mode).

#include <string>

class VoxelProject;

struct StructureOptions
{
    std::string structure; // a path or an identifier; empty: none
    std::string server;    // the download service's address; empty keeps the setting
};

// Reads "--structure FILE|ID" or "--structure-server URL" at argv[i]. Returns the arguments
// used (0 when argv[i] is neither), or -1 when the value is missing (reported).
int ParseStructureArgument(int argc, char** argv, int i, StructureOptions& options);
void PrintStructureUsage();

// Caches the structure and shows it in the project. False, said on the console, when it could
// not be cached or loaded.
bool ShowStructure(const StructureOptions& options, VoxelProject* project);
