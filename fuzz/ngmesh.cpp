// Precomputed meshes in the ngmesh form (u32 vertex count, float triples, u32 indices to the
// end), imported as the mesh manager imports a file into a project's store.
#include "foundation/meshset/meshimporters.h"
#include "foundation/meshset/surfacemesh.h"
#include "fuzzstore.h"
#include "fuzzsupport.h"

int FuzzNgmesh(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    // One store for the whole run: each import replaces the mesh of the one before.
    static ProjectIO::DBAccessor store = FuzzSupport::ScratchStore("mesh-store");
    SurfaceMesh scratch(0, "fuzz", 0);
    MeshImporters::ReadNgmeshMeshes(scratch, FuzzSupport::WriteScratchFile("fuzz.ng", data, size), store);
    return 0;
}
