// Precomputed meshes in the ngmesh form (u32 vertex count, float triples, u32 indices to the
// end), imported as the mesh manager imports a file into a project's store.
#include "fuzzmesh.h"

int FuzzNgmesh(const uint8_t* data, size_t size)
{
    return FuzzSupport::ImportMeshFile(&MeshImporters::ReadNgmeshMeshes, "fuzz.ng", data, size);
}
