#pragma once
// SurfaceMesh is one triangle surface of a project: imported from a file, created from the
// volume or a mask, or loaded from the project store. It holds its geometry as CPU arrays
// while it is built, stored or edited, and as an OpenGL vertex/index buffer pair once
// uploaded; beside it the name, the bounding box, its own transformation, colour, opacity,
// flags (visible, appended, highlighted, per-vertex colours, texture coordinates), an
// optional 3-D material texture (one layer per material), a triangle query for picking and
// the review records of its tags.
//
// Vertex layout (docs/mesh-records.md): floats per vertex = 4 (+1 with colours, +2 with
// texture coordinates): x, y, z; a word of three signed normal bytes (unit normal x 127) and
// the texture slot; with colours a word of r, g, b and the slot; with texture coordinates u, v.
// Indices: at most 65534 of them are 16-bit, more are 32-bit; exactly one array is present
// while the CPU geometry is.
//
// Thread safety: the mesh has no lock. Construction from a record, SetGeometry,
// RebuildTriangleQuery and the store writers run on the mesh manager's workers or import
// thread, before the mesh is handed to the engine thread; everything that touches OpenGL
// (Upload, Render, ReadBackGeometry, CreateMaterialTexture) runs on the engine thread. The
// visible, appended and highlighted flags may be read and changed from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "foundation/meshset/meshrecords.h"
#include "sbframework/sbscene/gpubuffer.h"

class Raster;
struct MarchingCubesMesh;
namespace ProjectIO
{
class DBAccessor;
}
namespace SB
{
class CollisionMesh;
class Shader;
class Texture;
} // namespace SB

class SurfaceMesh
{
public:
    // A mesh made at run time (mesh creation, mesh tools): appended set.
    explicit SurfaceMesh(std::string name);
    // An importer's scratch mesh: the identifier text is second as 16 lower-case hex digits,
    // "-", first in lower-case hex; appended clear.
    SurfaceMesh(uint64_t first, std::string name, uint64_t second);
    // A mesh loaded from its stored record. The caller checked the record (indexWidth not
    // negative); a record whose sizes or blocks do not hold together leaves the mesh without
    // geometry (IsComplete false), as does a raised cancel flag between steps. The triangle
    // query comes from the stored collision record when one is given and accepted
    // (RestoreTriangleQuery), else it is built.
    SurfaceMesh(MeshGeometryRecord record, std::string name, const std::atomic<bool>& cancel,
                std::string_view collisionRecord = {});
    ~SurfaceMesh();
    SurfaceMesh(const SurfaceMesh&) = delete;
    SurfaceMesh& operator=(const SurfaceMesh&) = delete;

    // --- Geometry ---------------------------------------------------------------------------
    // Moves the floats in; vertex count = size / floats per vertex.
    void SetVertices(std::vector<float>&& vertices, int floatsPerVertex);
    // Sets the vertex count and allocates count x 4 floats (the stride stays).
    float* AllocateVertices(int count);
    void SetIndices32(std::vector<uint32_t>&& indices);
    void SetIndices16(std::vector<uint16_t>&& indices);
    uint32_t* AllocateIndices32(int count);
    uint16_t* AllocateIndices16(int count);
    // Fills the mesh from a marching-cubes mesh: stride 4, indices by the width rule, the box
    // from the mesh's corners; then the triangle query. Stops between steps on cancel.
    void SetGeometry(const MarchingCubesMesh& mesh, const std::atomic<bool>& cancel);
    // Releases the CPU arrays; the counts stay.
    void FreeCpuGeometry();
    bool HasCpuVertices() const { return !m_vertices.empty(); }
    const std::vector<float>& GetVertices() const { return m_vertices; }
    const std::vector<uint16_t>& GetIndices16() const { return m_indices16; }
    const std::vector<uint32_t>& GetIndices32() const { return m_indices32; }
    // Index i of the CPU array present (16- or 32-bit). REQUIRES i < GetIndexCount().
    uint32_t GetIndex(size_t i) const;
    int32_t GetVertexCount() const { return m_vertexCount; }
    int32_t GetIndexCount() const { return m_indexCount; }
    int32_t GetFloatsPerVertex() const { return m_floatsPerVertex; }
    // Whether a triangle query exists (a mesh decoded or built completely).
    bool IsComplete() const { return m_triangleQuery != nullptr; }

    // Engine thread: fills new CPU arrays from the GPU buffers: 4 floats per vertex when
    // positionsAndNormalsOnly, else the stride (which does not change either way).
    void ReadBackGeometry(bool positionsAndNormalsOnly);
    // Builds the triangle query from the CPU positions and indices (nothing when skip).
    void RebuildTriangleQuery(bool skip);
    // The triangle query from a stored collision record ("meshCollision::<mesh>") instead of a
    // build, when the record was made over exactly the CPU positions and indices and holds
    // together (it is untrusted); false otherwise, leaving the query as it was.
    bool RestoreTriangleQuery(std::string_view record);
    // Whether the current triangle query came from a stored record.
    bool IsTriangleQueryRestored() const { return m_triangleQueryRestored; }
    // The collision record of the current triangle query; empty without one.
    std::string GetCollisionRecord() const;
    // The nearest hit along the ray in mesh coordinates, in units of the direction's length;
    // 3.4028235e38 for no hit (or no triangle query).
    float IntersectRay(const glm::vec3& origin, const glm::vec3& direction) const;
    // True when no triangle touches the box spanned by the corners (or there is no query).
    bool IsOutsideBox(const glm::vec3& corner, const glm::vec3& oppositeCorner) const;
    SB::CollisionMesh* GetTriangleQuery() const { return m_triangleQuery.get(); }
    int GetKind() const { return 1; }

    // Engine thread: uploads the arrays when both counts are non-zero (the buffers made anew),
    // then releases the CPU arrays when release is set.
    void Upload(bool release);
    bool IsUploaded() const { return m_buffers.GetVertexBuffer() != 0 && m_buffers.GetIndexCount() > 0; }
    // Engine thread: draws with the program (made current, its uniforms set by the caller).
    void Render(SB::Shader* program);

    // --- Attributes -------------------------------------------------------------------------
    std::string GetName() const { return m_name; }
    const std::string& GetIdentifierText() const { return m_identifierText; }
    MeshBoundingBox GetBoundingBox() const { return {m_boundsMin, m_boundsMax}; }
    void SetBoundingBox(const glm::vec3& boundsMin, const glm::vec3& boundsMax);
    glm::vec3 GetBoundsCenter() const { return m_boundsCenter; }
    glm::vec3 GetHalfExtent() const { return m_halfExtent; }
    glm::mat4 GetTransformation() const { return m_transformation; }
    void SetTransformation(const glm::mat4& transformation) { m_transformation = transformation; }
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    bool IsAppended() const { return m_appended; }
    void SetAppended(bool appended) { m_appended = appended; }
    bool IsHighlighted() const { return m_highlighted; }
    void SetHighlighted(bool highlighted) { m_highlighted = highlighted; }
    bool HasColors() const { return m_hasColors; }
    bool HasTexture() const { return m_hasTexture; }
    // Importers: the attribute streams the next WriteRecords interleaves.
    void SetAttributeFlags(bool hasColors, bool hasTexture);
    // Red, green, blue as the set gives them (0 to 255 for stored and palette colours).
    glm::vec3 GetColor() const { return m_color; }
    void SetColor(const glm::vec3& color) { m_color = color; }
    float GetOpacity() const { return m_opacity; }
    void SetOpacity(float opacity) { m_opacity = opacity; }
    const std::vector<std::string>& GetTagNames() const { return m_tagNames; }
    void SetTagNames(std::vector<std::string> names) { m_tagNames = std::move(names); }
    std::vector<std::shared_ptr<MeshTagRecord>> GetTagRecords() const { return m_tagRecords; }
    void SetTagRecords(std::vector<std::shared_ptr<MeshTagRecord>> records) { m_tagRecords = std::move(records); }
    bool HasTagRecord(const std::shared_ptr<MeshTagRecord>& record) const;
    // Squared distances from the viewer to the box centre and to the box (0 inside).
    void UpdateViewerDistances(const glm::vec3& viewer);
    float GetSquaredCenterDistance() const { return m_squaredCenterDistance; }
    float GetSquaredBoxDistance() const { return m_squaredBoxDistance; }
    float GetMaterialLayerCount() const { return m_materialLayerCount; }
    std::shared_ptr<SB::Texture> GetMaterialTexture() const { return m_materialTexture; }
    // Takes the other mesh's material texture (shared), layer count and attribute flags.
    void CopyMaterial(std::shared_ptr<SurfaceMesh> other);

    // --- Storing ----------------------------------------------------------------------------
    // An importer's first storing: interleaves positions (3 floats per vertex), colours (3
    // bytes, may be empty), texture coordinates (2 floats, may be empty) and texture slots (1
    // byte, may be empty) with area-weighted normals, and writes the geometry, box and meta
    // records. The vertex and index counts, one index array and the flags are set before.
    // False when a stream is shorter than the vertex count needs or an index is past it.
    bool WriteRecords(ProjectIO::DBAccessor& db, const std::vector<float>& positions,
                      const std::vector<uint8_t>& colors, const std::vector<float>& uvs,
                      const std::vector<uint8_t>& slots);
    // Writes geometry, box, meta and colour records from the interleaved array, with the
    // matrix baked in when it is not the identity (the record's box is then the moved one).
    void WriteRecordsWithColor(ProjectIO::DBAccessor& db, const MeshBoundingBox& box, const glm::vec3& color,
                               const glm::mat4& matrix);
    // WriteRecordsWithColor with the mesh's own box; with the identity the CPU arrays are
    // released afterwards, otherwise they stay, holding the moved geometry.
    void SaveToDB(ProjectIO::DBAccessor& db, const glm::vec3& color, const glm::mat4& matrix);
    // Stores the combined material raster (one layer per material) under "meshMaterials::".
    void SaveMaterials(const Raster& raster, ProjectIO::DBAccessor& db);
    // An importer's texture images (PNG and JPEG by the image readers, other kinds as the
    // binary glTF import decodes its images; empty entries allowed, leaving their layer zero) as
    // the material record: one image alone, several as one layer each in the first image's
    // pixel type, as wide as the widest (rounded up to 4) and as high as the highest. An image
    // that is missing, no regular file or cannot be decoded is said in a warning and leaves its
    // layer zero. False, storing nothing, for an empty list or no readable image.
    bool ImportTextureImages(const std::vector<std::string>& paths, ProjectIO::DBAccessor& db);
    // The same with layers given as rasters: a valid given[i] is layer i as it is (its path
    // empty), as a material of a flat colour beside textured ones.
    bool ImportTextureImages(const std::vector<std::string>& paths, const std::vector<Raster>& given,
                             ProjectIO::DBAccessor& db);
    // Engine thread: the 3-D material texture from a stored record; a record without blob
    // clears the texture flag; a type the mesh program does not draw, or a blob that does not
    // decode to the raster's size, gives the fallback texture "noise.pvr" with one layer.
    void CreateMaterialTexture(MeshMaterialRecord record);

private:
    // The arrays a triangle query is built over: three floats per vertex, three indices per
    // triangle, from the CPU arrays.
    void TriangleQueryInputs(std::vector<float>& positions, std::vector<int32_t>& indices) const;
    // False when the store did not take the records.
    bool WriteGroup(ProjectIO::DBAccessor& db, const MeshBoundingBox& box, const glm::vec3* color);

    glm::vec3 m_color = glm::vec3(0.0f);
    std::vector<std::string> m_tagNames;
    float m_opacity = 0.0f;
    std::unique_ptr<SB::CollisionMesh> m_triangleQuery;
    SB::GPUBuffer m_buffers;
    std::string m_name;
    std::string m_identifierText;
    uint64_t m_firstIdentifier = 0;
    uint64_t m_secondIdentifier = 0;
    std::shared_ptr<SB::Texture> m_materialTexture;
    std::vector<float> m_vertices;
    std::vector<uint32_t> m_indices32;
    std::vector<uint16_t> m_indices16;
    int32_t m_vertexCount = 0;
    int32_t m_indexCount = 0;
    int32_t m_floatsPerVertex = 4;
    glm::vec3 m_boundsMin = glm::vec3(0.0f);
    glm::vec3 m_boundsMax = glm::vec3(0.0f);
    glm::vec3 m_boundsCenter = glm::vec3(0.0f);
    glm::vec3 m_halfExtent = glm::vec3(0.0f);
    glm::mat4 m_transformation = glm::mat4(1.0f);
    std::atomic<bool> m_visible{true};
    std::atomic<bool> m_appended{false};
    std::atomic<bool> m_highlighted{false};
    bool m_hasColors = false;
    bool m_hasTexture = false;
    bool m_triangleQueryRestored = false;
    float m_squaredCenterDistance = 0.0f;
    float m_squaredBoxDistance = 0.0f;
    float m_materialLayerCount = 0.0f;
    std::vector<std::shared_ptr<MeshTagRecord>> m_tagRecords;
};
