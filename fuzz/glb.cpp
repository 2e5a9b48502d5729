// Binary glTF files imported as the mesh manager imports one into a project's store: the
// container and its JSON, every accessor checked against its buffer, the texture images
// combined, and the mesh records written.
#include "fuzzmesh.h"

int FuzzGlb(const uint8_t* data, size_t size)
{
    return FuzzSupport::ImportMeshFile(&MeshImporters::ReadGLTFMeshes, "fuzz.glb", data, size);
}
