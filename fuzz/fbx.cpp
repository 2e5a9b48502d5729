// FBX files, binary or text, imported as the mesh manager imports one into a project's store:
// the reader's record tree, scene and triangulated geometry, the embedded textures extracted
// and combined, and the mesh records written.
#include "fuzzmesh.h"

int FuzzFbx(const uint8_t* data, size_t size)
{
    return FuzzSupport::ImportMeshFile(&MeshImporters::ReadFBXMeshes, "fuzz.fbx", data, size);
}
