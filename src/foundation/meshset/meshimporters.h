#pragma once
// The mesh file importers behind MeshManager's reader slots: each turns one file into the stored
// records of one surface mesh (named like the scratch mesh), merging everything the file holds
// (meshes, primitives, shapes, faces) into one vertex and one index array, written through
// SurfaceMesh::WriteRecords, and its texture images into the material record
// (SurfaceMesh::ImportTextureImages). No model transformation, axis change or unit scale of the
// file is applied, except the fixed 1/8 of ngmesh positions.
// - ReadFBXMeshes: binary or text FBX through FBXR, triangulated; UV set 0 and the diffuse
//   textures of the first four materials of each mesh, extracted from the embedded media into
//   a private temporary folder of this import (removed afterwards); a material without a
//   texture beside textured ones is a layer of its diffuse colour, materials of no texture at
//   all an untextured mesh, and a texture named but not embedded drops the textures, saying so.
// - ReadGLTFMeshes: binary glTF; every triangle-list primitive of each mesh, with u8/u16/u32
//   indices or without (then its vertices in turn, three a triangle); primitives of points,
//   lines, triangle strips or fans are left out with a warning (strips and fans are not read),
//   and a file of nothing else is refused saying so; POSITION,
//   TEXCOORD_0 (v flipped), COLOR_0 (float or byte); every accessor checked against its
//   buffer, a sparse accessor without a view bounded, over all its uses in the file, by the
//   sparse elements the file holds; a position that is not a finite number refuses the file;
//   textures combined one layer per image. A file that requires an extension (extensionsRequired: Draco or meshopt
//   compression, quantized geometry, ...) is refused naming it, since none is implemented;
//   extensions only used are left aside and the geometry read without them.
// - ReadNgmeshMeshes: u32 N, N float triples (x 1/8), u32 triangle indices to the end.
// - ReadOBJMeshes: OBJ with MTL diffuse textures (ObjFileReader), one layer per material; a
//   texture file that is missing or cannot be decoded leaves its layer empty, saying so.
// - ReadSTEPMeshes: STEP shapes triangulated (each transferred shape once). The CAD kernel
//   runs in a reader process (started on the first STEP import and kept between imports) that
//   hands the triangles back through a socket, because it faults (reads through null) on some
//   damaged files: a reader that dies, or whose answer is not whole, refuses the file in one
//   warning naming it, and the engine goes on (the next import starts a new reader).
//   ReadCancellableSTEPMeshes also ends the read when cancel is raised (the reader killed and
//   reaped, the file refused in one warning, nothing stored), however long the kernel would
//   take or wait, and tells progress (0 to 1, the share of the file's parts meshed) as the
//   reader meshes; ReadSTEPMeshes reads until the reader answers. Each part (a solid, or a
//   face in no solid) is meshed with a linear deflection of 1 mm or a thousandth of its
//   bounding box's diagonal, whichever is more (StepAnswer), so that a part in metres takes
//   the triangles of the same part in millimetres.
// Each returns true when it stored a mesh; otherwise it logs why and stores nothing.
//
// Thread safety: the importers run on the mesh manager's import thread; several may run at
// once on different files (nothing is shared but the store accessor; each STEP import holds a
// reader of its own). No OpenGL. A STEP reader that ends is reaped before ReadSTEPMeshes
// returns, the idle ones when the engine exits, and a reader ends by itself when its engine
// is gone; the engine must not ignore SIGCHLD or reap children it did not start.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/voxels/raster.h"

class SurfaceMesh;
namespace ProjectIO
{
class DBAccessor;
}

namespace MeshImporters
{

// The streams one import hands to SurfaceMesh::WriteRecords, with its indices before their
// width is chosen.
struct MeshStreams
{
    std::vector<float> positions; // three per vertex
    std::vector<uint8_t> colors;  // three per vertex (used with hasColors)
    std::vector<float> uvs;       // two per vertex (used with hasTexture)
    std::vector<uint8_t> slots;   // one per vertex, or empty
    std::vector<uint32_t> indices;
    bool hasColors = false;
    bool hasTexture = false;
};

// Stores the streams as the scratch mesh's records (16- or 32-bit indices by the width rule)
// and releases its CPU arrays. False, storing nothing, without triangles or when a stream or
// index does not fit the vertices (logged).
bool StoreStreams(SurfaceMesh& scratch, ProjectIO::DBAccessor& db, const MeshStreams& streams);

bool ReadFBXMeshes(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db);
bool ReadGLTFMeshes(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db);
// The parse behind ReadGLTFMeshes: the file's streams and material texture (invalid when the
// file has none or its images are unreadable) without storing them. False, logged with the
// mesh name, when the file is refused.
bool ReadGLTFStreams(const std::filesystem::path& path, const std::string& name, MeshStreams& streams,
                     Raster& texture);
bool ReadNgmeshMeshes(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db);
bool ReadOBJMeshes(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db);
bool ReadSTEPMeshes(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db);
bool ReadCancellableSTEPMeshes(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db,
                               const std::atomic<bool>& cancel,
                               const std::function<void(float)>& progress = std::function<void(float)>());

// The raster converted to another 8- or 16-bit integer type: channels added (grey repeated,
// alpha opaque) or dropped (grey from the mean), depth scaled. Other types: an invalid raster.
Raster ConvertTextureLayer(const Raster& image, Raster::DataType type);
// One layer per image, each converted to the first valid image's type and resized to the
// largest width (rounded up to a multiple of 4) and height; invalid images leave their layer
// zero. minimumSide is where the largest width and height start.
Raster CombineTextureLayers(const std::vector<Raster>& images, int minimumSide);
// An image file's bytes decoded as the binary glTF import decodes its images (PNG, JPEG, Targa,
// BMP, GIF ..., each checked for its size first, keeping its channels); an invalid raster with
// the reason in error when they cannot be. index names the image in that reason.
Raster DecodeTextureImage(const uint8_t* bytes, size_t size, int index, std::string& error);

} // namespace MeshImporters
