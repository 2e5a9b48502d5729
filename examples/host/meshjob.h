#pragma once
// The host's mesh options, run on the opened volume once it has streamed in (manual mode),
// after the region options:
//   --mesh              meshes the voxels above 30 % of the data range (the render's
//                       threshold raised there), within the region box, at the finest level;
//   --mesh-mask         meshes the painted masks of the selected region (with --mask
//                       LABELS.tif: one mesh per label) at the finest level;
//   --mesh-simplify     simplifies each mesh to about a third of its triangles;
//   --mesh-components   one mesh per connected component of at least 100 vertices and 100
//                       triangles;
//   --mesh-smooth N     N smoothing passes over each mesh (default 0);
//   --mesh-depth N      mesh N levels below the smallest node holding the region box instead
//                       of the finest level;
//   --keep-meshes       stores the meshes made in the project (a later --open shows them);
//   --export-obj DIR    writes every stored mesh of the project as DIR/<mesh>.obj (the
//                       mesh's extension replaced), with a progress line (after the meshes
//                       are kept, when both are given). A name another mesh of the run took,
//                       or at which a file stands that is not one of the engine's OBJ files
//                       (a user's file, a link), gives DIR/<mesh>_2.obj and so on;
//   --tag-meshes TAG    before the window opens the project, adds TAG to the project's tags
//                       and to every mesh it stores, with the project's metadata operations
//                       as the front end does (so a mesh review has the tag to walk).
// Each mesh made is printed as "mesh L: V vertices, T triangles, E open edges, area A,
// volume W" (physical units), then the set's totals; the snapshot shows them.
//
// Thread safety: the engine's thread.

#include <string>

class VoxelProject;

struct MeshJobOptions
{
    bool threshold = false;
    bool masks = false;
    bool simplify = false;
    bool components = false;
    int smooth = -1;
    int depth = -1;
    bool keep = false;
    std::string exportDir;
    std::string tag;

    bool Requested() const { return threshold || masks; }
    bool Any() const { return threshold || masks || simplify || components || smooth >= 0 || depth >= 0 || keep; }
    bool Exports() const { return !exportDir.empty(); }
    bool Tags() const { return !tag.empty(); }
};

// Reads one mesh option at argv[i] (value: argv[i + 1] or null). Returns how many arguments
// it took (1 or 2), 0 when it was none, -1 for a mesh option with a bad value (reported).
int ParseMeshArgument(const char* argument, const char* value, MeshJobOptions& options);
// The options' lines of --help.
void PrintMeshUsage();
// Opens the project at the path, adds the tag to its tags (kept when listed already) and to
// every mesh it stores, prints "tagged N mesh(es) TAG" and closes it again; false (reported)
// when the project does not open, stores no mesh or refuses the tag.
bool TagStoredMeshes(const std::string& projectPath, const std::string& tag);
// Makes the meshes, running frames (added to frames) until they are in the set (bounded),
// keeps and exports them as asked; false when none was made or a step failed (reported).
bool RunMeshJob(const MeshJobOptions& options, VoxelProject& volume, int& frames);
