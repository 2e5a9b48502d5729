/*
 * Brings one structure from the command line into an opened project. ParseStructureArgument fills
 * a StructureOptions, which ShowStructure later consumes: it caches the file or download, writes a
 * "pdb::" key into the project's database, has the project read that database again and then looks
 * the name up in the PDBManager. Each step needs the one before it, and a failure on the way ends
 * the job with a message on stderr and false.
 */
#include "structurejob.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <glm/mat4x4.hpp>

#include "configsettings/configmanager.h"
#include "foundation/molecules/moleculardownloader.h"
#include "foundation/molecules/pdbmanager.h"
#include "foundation/molecules/pdbstructure.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbserialise.h"
#include "console.h"

int ParseStructureArgument(int argc, char** argv, int i, StructureOptions& options)
{
    const char* argument = argv[i];
    const bool structure = std::strcmp(argument, "--structure") == 0;
    const bool server = std::strcmp(argument, "--structure-server") == 0;
    if (!structure && !server)
        return 0;
    // An empty value counts as missing, because an empty string in StructureOptions means the
    // option was not given.
    if (i + 1 >= argc || argv[i + 1][0] == '\0')
    {
        std::fprintf(stderr, "lumivox-host: %s needs a value\n", argument);
        return -1;
    }
    (structure ? options.structure : options.server) = argv[i + 1];
    return 2;
}

void PrintStructureUsage()
{
    std::printf("molecular structures:\n"
                "  --structure FILE|ID  cache a .pdb, .ent or .cif file, or download the structure of that\n"
                "                       identifier, list it in the opened project (the synthetic one\n"
                "                       unless --open) and show it with the volume (manual mode)\n"
                "  --structure-server URL\n"
                "                       the structure download service (\"URL/download/ID.pdb\"); by\n"
                "                       default the setting structureDownloadAddress, empty: no downloads\n");
}

bool ShowStructure(const StructureOptions& options, VoxelProject* project)
{
    if (project == nullptr)
    {
        std::fprintf(stderr, "lumivox-host: --structure: no opened project to show it in\n");
        return false;
    }
    // Must come before the downloader is used, so that a download can take its address from the
    // setting.
    if (!options.server.empty())
        ConfigManager::SetStringVariable("structureDownloadAddress", options.server);
    const std::filesystem::path path(options.structure);
    std::error_code error;
    // The error_code overload does not throw: a path that cannot be examined gives false, and the
    // text is then tried as an identifier.
    const bool isFile = std::filesystem::is_regular_file(path, error);
    MolecularDownloader downloader;
    const bool cached = isFile ? downloader.LoadPDB(std::filesystem::absolute(path).string())
                               : downloader.DownloadPDB(options.structure);
    if (!cached)
    {
        std::fprintf(stderr, "lumivox-host: --structure: %s could not be %s: %s\n", options.structure.c_str(),
                     isFile ? "read" : "downloaded", downloader.GetError().c_str());
        return false;
    }
    std::string name = StructureCacheName(isFile ? path.stem().string() : options.structure);
    // The key and the lookup below use the bare name, so the four characters of the ending go:
    // "1abc.bin" becomes "1abc".
    name.resize(name.size() - 4); // without ".bin"

    ProjectIO::DBAccessor accessor = project->GetProjectFile().GetDBAccessor();
    // The key carries an identity matrix, so the entry starts without any shift, turn or scaling.
    accessor.SetValue(accessor.ScopedKey("pdb::" + name), glm::mat4(1.0f));
    project->ReinjectDB();
    PDBManager* manager = project->GetPDBManager();
    const std::vector<std::string> names = manager->GetStructureNames();
    // Success is judged by the manager listing the name, not by the write above. The index found
    // here also selects the counts.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
        {
            const PDBManager::StructureCounts counts = manager->GetStructureCounts(i);
            HostLine("%s: %zu chains, %zu residues, %zu atoms, %zu bonds", name.c_str(), counts.chains, counts.residues,
                     counts.atoms, counts.bonds);
            return true;
        }
    std::fprintf(stderr, "lumivox-host: --structure: the project did not load %s\n", name.c_str());
    return false;
}
