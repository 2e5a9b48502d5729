#pragma once
// What the mesh file targets share: the bytes written as a file of the given name and imported
// by one of the mesh manager's importers, as a file the user picked, into the run's one store
// (each import replaces the mesh of the one before).

#include <filesystem>

#include "foundation/meshset/meshimporters.h"
#include "foundation/meshset/surfacemesh.h"
#include "fuzzstore.h"
#include "fuzzsupport.h"

namespace FuzzSupport
{

using MeshImporter = bool (*)(SurfaceMesh&, const std::filesystem::path&, ProjectIO::DBAccessor&);

inline int ImportMeshFile(MeshImporter import, const char* fileName, const uint8_t* data, size_t size)
{
    Quiet();
    static ProjectIO::DBAccessor store = ScratchStore("mesh-store");
    SurfaceMesh scratch(0, "fuzz", 0);
    import(scratch, WriteScratchFile(fileName, data, size), store);
    return 0;
}

} // namespace FuzzSupport
