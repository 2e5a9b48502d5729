#pragma once
// The host's mesh file import: --import-mesh FILE (repeatable) stores an FBX, GLB, OBJ (with
// its MTL textures), STEP or ngmesh file as a mesh of the project before the window opens it,
// one line per file: the mesh stored (its vertices and triangles), or that nothing was stored
// (the importer's warning above says why). The snapshot then shows the meshes.
//
// Thread safety: the host's main thread, before the engine opens the project.

#include <string>
#include <vector>

struct MeshImportOptions
{
    std::vector<std::string> files;

    bool Requested() const { return !files.empty(); }
};

// Reads --import-mesh at argv[i]. Returns 2 when it took it with its file, 0 when the argument
// is another, -1 when the file is missing (reported).
int ParseMeshImportArgument(int argc, char** argv, int i, MeshImportOptions& options);
void PrintMeshImportUsage();
// Imports the files into the project at path: 0 when every file stored a mesh, 1 when one
// stored nothing or the project did not open (reported).
int ImportMeshFiles(const MeshImportOptions& options, const std::string& project);
