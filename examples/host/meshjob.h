#pragma once
// The host's mesh options, run on the opened volume once it has streamed in (manual mode),
// after the region options:
//   --mesh              meshes the voxels above 30 % of the data range (the render's
//                       threshold raised there), within the region box, at the finest level;
//   --mesh-mask         meshes the painted masks of the selected region (with --mask
//                       LABELS.tif: one mesh per label) at the finest level;
//   --mesh-simplify     simplifies each mesh to about a third of its triangles;
//   --mesh-components   one mesh per connected component of at least 100 vertices and 100
//                       triangles.
// Each mesh made is printed as "mesh L: V vertices, T triangles, E open edges, area A,
// volume W" (physical units), then the set's totals; the snapshot shows them.
//
// Thread safety: the engine's thread.

class VoxelProject;

struct MeshJobOptions
{
    bool threshold = false;
    bool masks = false;
    bool simplify = false;
    bool components = false;

    bool Requested() const { return threshold || masks; }
    bool Any() const { return threshold || masks || simplify || components; }
};

// Reads one mesh option at argv[i]. Returns 1 when it was one, 0 otherwise.
int ParseMeshArgument(const char* argument, MeshJobOptions& options);
// The options' lines of --help.
void PrintMeshUsage();
// Makes the meshes, running frames (added to frames) until they are in the set (bounded);
// false when none was made (reported).
bool RunMeshJob(const MeshJobOptions& options, VoxelProject& volume, int& frames);
