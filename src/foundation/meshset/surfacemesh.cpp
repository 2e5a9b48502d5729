/*
 * Holds one triangle mesh as interleaved float vertices and 16- or 32-bit indices, and moves it
 * between the project database, memory, GPU buffers and a collision tree. Geometry comes from a
 * stored record, a marching cubes result or separate attribute streams. It is drawn with Render
 * after Upload, and is written by WriteGroup, where both store paths end. The vertex layout is
 * shared by all of these: three position floats, a word of three normal bytes and a slot byte,
 * then an optional colour word and two optional texture coordinates. The stride and the two
 * attribute flags must therefore agree. Counts outlive the CPU arrays, so a mesh whose arrays were
 * emptied can still be drawn or read back.
 */
#include "foundation/meshset/surfacemesh.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <system_error>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "foundation/voxels/marchingcubes/marchingcubesmesh.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbscene/collisionmesh.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/uniform.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"

namespace
{

// Stands for "no hit" in IntersectRay, and is the start value from which WriteRecordsWithColor
// shrinks its box onto the moved vertices.
constexpr float SURFACE_LARGEST = std::numeric_limits<float>::max();
// The texture unit the mesh program samples its material texture from.
constexpr uint32_t MATERIAL_UNIT = 10;

// The float is only a container for four packed bytes, so it is copied with memcpy and never
// converted as a number. Byte 0 is the first in memory, which is the order the vertex attributes
// read.
int8_t ByteOf(float word, int byte)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    return int8_t(bytes[byte]);
}

// Replaces bytes 0 to 2 and keeps byte 3, because that byte carries the vertex's slot and must
// survive a change of the normal.
void SetBytes(float& word, const int8_t (&values)[3])
{
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    for (int i = 0; i < 3; ++i)
        bytes[i] = uint8_t(values[i]);
    std::memcpy(&word, bytes, 4);
}

// The counterpart of ByteOf: the bytes go into the word in memory order, so b3 lands where
// WriteRecords puts the slot.
float WordOf(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    const uint8_t bytes[4] = {b0, b1, b2, b3};
    float word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// The formats of the material raster types the mesh program draws; false for the others.
bool MaterialFormats(int32_t type, GLint& internalFormat, GLenum& format, GLenum& component)
{
    switch (type)
    {
    // The 8-bit types go in as sRGB, so the shader samples linear values; the 16-bit types have no
    // sRGB format in OpenGL and are sampled as stored.
    case Raster::RGB8: internalFormat = GL_SRGB8, format = GL_RGB, component = GL_UNSIGNED_BYTE; return true;
    case Raster::RGB16: internalFormat = GL_RGB16, format = GL_RGB, component = GL_UNSIGNED_SHORT; return true;
    case Raster::RGBA8: internalFormat = GL_SRGB8_ALPHA8, format = GL_RGBA, component = GL_UNSIGNED_BYTE; return true;
    case Raster::RGBA16: internalFormat = GL_RGBA16, format = GL_RGBA, component = GL_UNSIGNED_SHORT; return true;
    default: return false;
    }
}

// The fallback material: the one layer of the "noise.pvr" image as a 3-D texture (the mesh
// program samples a 3-D texture), made once and shared while somebody holds it.
std::shared_ptr<SB::Texture> FallbackTexture()
{
    // A weak pointer, so the cache does not keep the texture alive: after the last mesh using it
    // lets go, the next call builds it again.
    static std::weak_ptr<SB::Texture> cached;
    if (std::shared_ptr<SB::Texture> texture = cached.lock())
        return texture;
    std::shared_ptr<SB::Texture> noise = SB::TextureManager::GetInstance().GetTexture("noise.pvr", false);
    std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
    // The caller stores this null as its material texture, and Render then binds no texture.
    if (texture == nullptr || texture->GetName() == SB::Texture::NO_TEXTURE)
        return nullptr;
    const GLsizei width = noise != nullptr ? GLsizei(noise->GetWidth()) : 0;
    const GLsizei height = noise != nullptr ? GLsizei(noise->GetHeight()) : 0;
    // Without the noise image the sizes are 0 and become 1 x 1: a single texel of four bytes, all
    // 128, is uploaded instead.
    std::vector<uint8_t> pixels(size_t(std::max(width, 1)) * size_t(std::max(height, 1)) * 4, 128);
    if (width > 0 && height > 0)
    {
        noise->Bind(0);
        // RGBA rows are whole multiples of four bytes, so the default pack alignment adds no
        // padding and the buffer of width x height x 4 is exactly filled.
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        noise->Unbind();
    }
    texture->Bind3D(0);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, std::max(width, 1), std::max(height, 1), 1, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, pixels.data());
    // Only level 0 is given, and OpenGL's default minifying filter wants mipmaps: without this
    // line the texture would be incomplete and would not sample as intended.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    texture->Unbind3D();
    texture->SetSize(uint32_t(std::max(width, 1)), uint32_t(std::max(height, 1)));
    cached = texture;
    return texture;
}

} // namespace

// The text is taken from m_name because the parameter has already been moved from.
SurfaceMesh::SurfaceMesh(std::string name) : m_name(std::move(name)), m_identifierText(m_name)
{
    m_appended = true;
}

// The text puts the second number first, padded to 16 digits, and the first one unpadded: first
// 0x1a and second 0x2b give "000000000000002b-1a". The longest result is 33 characters, well
// inside the buffer.
SurfaceMesh::SurfaceMesh(uint64_t first, std::string name, uint64_t second)
    : m_name(std::move(name)), m_firstIdentifier(first), m_secondIdentifier(second)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%016" PRIx64 "-%" PRIx64, second, first);
    m_identifierText = text;
}

// Restores a mesh from its stored record. Each refusal or cancel before the final moves leaves the
// mesh with its box but without vertices or indices, so a caller must be ready for an empty mesh.
// No exception reports this, only the log.
SurfaceMesh::SurfaceMesh(MeshGeometryRecord record, std::string name, const std::atomic<bool>& cancel,
                         std::string_view collisionRecord)
    : m_name(std::move(name))
{
    SetBoundingBox(record.boundsMin, record.boundsMax);
    std::string error;
    if (!MeshRecords::CheckGeometry(record, error))
    {
        Print(LOG_WARNING, "The stored geometry of mesh %s is not read: %s", m_name.c_str(), error.c_str());
        return;
    }
    // The stride alone tells the attributes, as colours add one float and texture coordinates two:
    // 4 is plain, 5 has colours, 6 has texture coordinates, 7 has both. So an odd stride means
    // colours, and one above 5 means texture coordinates.
    m_floatsPerVertex = record.vertexStride;
    m_hasColors = record.vertexStride % 2 == 1;
    m_hasTexture = record.vertexStride > 5;
    if (cancel)
        return;
    // CheckGeometry made the sizes whole multiples of the element sizes: each block decodes
    // straight into its typed array.
    std::vector<float> vertices(size_t(record.vertexBytes) / 4);
    if (!MeshRecords::DecodeBlockInto(record.vertexData, record.vertexBytes, vertices.data()))
    {
        Print(LOG_WARNING, "The stored vertices of mesh %s do not decode to their size", m_name.c_str());
        return;
    }
    record.vertexData = {};
    if (cancel)
        return;
    // For example, 2400 vertex bytes are 600 floats, which at a stride of 6 make 100 vertices; 600
    // index bytes of width 2 make 300 indices, or 100 triangles.
    const size_t vertexCount = vertices.size() / size_t(m_floatsPerVertex);
    const size_t indexCount = size_t(record.indexBytes) / size_t(record.indexWidth);
    std::vector<uint16_t> indices16;
    std::vector<uint32_t> indices32;
    if (record.indexWidth == 2)
        indices16.resize(indexCount);
    else
        indices32.resize(indexCount);
    if (!MeshRecords::DecodeBlockInto(record.indexData, record.indexBytes,
                                      record.indexWidth == 2 ? static_cast<void*>(indices16.data()) : indices32.data()))
    {
        Print(LOG_WARNING, "The stored indices of mesh %s do not decode to their size", m_name.c_str());
        return;
    }
    // An index past the vertices would reach outside the buffers when drawn or queried.
    for (size_t i = 0; i < indexCount; ++i)
    {
        if ((record.indexWidth == 2 ? indices16[i] : indices32[i]) >= vertexCount)
        {
            Print(LOG_WARNING, "The stored geometry of mesh %s is not read: an index past the vertices",
                  m_name.c_str());
            return;
        }
    }
    // The members are filled only now that both blocks have decoded and all indices are in range,
    // so a refused record never leaves vertices without matching indices.
    m_vertexCount = int32_t(vertexCount);
    m_vertices = std::move(vertices);
    m_indexCount = int32_t(indexCount);
    m_indices16 = std::move(indices16);
    m_indices32 = std::move(indices32);
    // A stored tree that restores spares the rebuild. An empty record or one that is refused falls
    // through to a fresh build, while a cancel leaves the geometry in place without a tree.
    if (cancel || (!collisionRecord.empty() && RestoreTriangleQuery(collisionRecord)))
        return;
    RebuildTriangleQuery(false);
}

SurfaceMesh::~SurfaceMesh()
{
    m_triangleQuery.reset();
    m_buffers.Release();
}

// Counts whole vertices only: 14 floats at a stride of 4 count as 3 vertices. A stride of 0 or
// less counts none, which avoids the division. The attribute flags, the box and the collision tree
// stay as they were, so the caller brings them into line itself.
void SurfaceMesh::SetVertices(std::vector<float>&& vertices, int floatsPerVertex)
{
    m_floatsPerVertex = floatsPerVertex;
    m_vertexCount = floatsPerVertex > 0 ? int32_t(vertices.size() / size_t(floatsPerVertex)) : 0;
    m_vertices = std::move(vertices);
    vertices.clear();
}

// Gives zeroed room for four floats a vertex, the layout without colours or texture coordinates,
// and does not change m_floatsPerVertex. The pointer holds until m_vertices is next resized or
// replaced; a negative count is taken as 0.
float* SurfaceMesh::AllocateVertices(int count)
{
    m_vertexCount = std::max(count, 0);
    m_vertices.assign(size_t(m_vertexCount) * 4, 0.0f);
    return m_vertices.data();
}

// The 16-bit array must be emptied here: GetIndex prefers it whenever it holds anything, and would
// go on returning the former indices.
void SurfaceMesh::SetIndices32(std::vector<uint32_t>&& indices)
{
    m_indexCount = int32_t(indices.size());
    m_indices16.clear();
    m_indices32 = std::move(indices);
    indices.clear();
}

void SurfaceMesh::SetIndices16(std::vector<uint16_t>&& indices)
{
    m_indexCount = int32_t(indices.size());
    m_indices32.clear();
    m_indices16 = std::move(indices);
    indices.clear();
}

uint32_t* SurfaceMesh::AllocateIndices32(int count)
{
    m_indexCount = std::max(count, 0);
    m_indices16.clear();
    m_indices32.assign(size_t(m_indexCount), 0);
    return m_indices32.data();
}

uint16_t* SurfaceMesh::AllocateIndices16(int count)
{
    m_indexCount = std::max(count, 0);
    m_indices32.clear();
    m_indices16.assign(size_t(m_indexCount), 0);
    return m_indices16.data();
}

// The non-empty array decides the width, so at most one of the two may be filled. There is no
// range check: callers keep i below the size of the array that is present.
uint32_t SurfaceMesh::GetIndex(size_t i) const
{
    return m_indices16.empty() ? m_indices32[i] : uint32_t(m_indices16[i]);
}

// Copies a marching cubes result into the plain layout of four floats a vertex, then builds its
// collision tree. The cancel flag is looked at between the steps, not inside them.
void SurfaceMesh::SetGeometry(const MarchingCubesMesh& mesh, const std::atomic<bool>& cancel)
{
    FreeCpuGeometry();
    // The mesh's arrays may be longer than the part in use, or shorter than the counts claim; the
    // smaller number keeps the copies inside them.
    const size_t vertexCount = std::min<size_t>(size_t(mesh.vertexCount), mesh.vertices.size());
    const size_t indexCount = std::min<size_t>(size_t(mesh.triangleCount) * 3, mesh.indices.size());
    m_floatsPerVertex = 4;
    m_vertexCount = int32_t(vertexCount);
    m_indexCount = int32_t(indexCount);
    if (MeshRecords::IndexWidth(int64_t(indexCount), int64_t(vertexCount)) == 2)
    {
        m_indices16.resize(indexCount);
        for (size_t i = 0; i < indexCount; ++i)
            m_indices16[i] = uint16_t(mesh.indices[i]);
    }
    else
    {
        m_indices32.resize(indexCount);
        for (size_t i = 0; i < indexCount; ++i)
            m_indices32[i] = uint32_t(mesh.indices[i]);
    }
    // A cancel here leaves the counts set but m_vertices empty, which Upload takes as nothing to
    // send.
    if (cancel)
        return;
    m_vertices.resize(vertexCount * 4);
    for (size_t v = 0; v < vertexCount; ++v)
    {
        std::memcpy(&m_vertices[v * 4], &mesh.vertices[v].position, 12);
        // Four bytes are copied, so the byte behind the three normal components fills the slot
        // position of the word.
        std::memcpy(&m_vertices[v * 4 + 3], mesh.vertices[v].normal, 4);
    }
    SetBoundingBox(mesh.boundsMin, mesh.boundsMax);
    // The flag is read once, at this call; a cancel that comes during the build does not stop it.
    RebuildTriangleQuery(cancel);
}

// Empties the arrays but keeps the counts, the stride and the collision tree. ReadBackGeometry
// sizes its reads by those counts, and rays can still be tested against the tree.
void SurfaceMesh::FreeCpuGeometry()
{
    m_indices16 = {};
    m_indices32 = {};
    m_vertices = {};
}

// Fills the CPU arrays again from the GPU buffers, sized by the kept counts. In the short form
// just the first four floats of each vertex are kept, and m_floatsPerVertex goes on describing the
// GPU buffer, not the shortened array.
void SurfaceMesh::ReadBackGeometry(bool positionsAndNormalsOnly)
{
    const int k = positionsAndNormalsOnly ? 4 : m_floatsPerVertex;
    const size_t count = size_t(std::max(m_vertexCount, 0));
    if (k == m_floatsPerVertex)
    {
        m_vertices.assign(count * size_t(k), 0.0f);
        if (count != 0)
            m_buffers.ReadVertices(m_vertices.data(), m_vertexCount, k);
    }
    else
    {
        // The buffer is interleaved, so the whole of it is read and then thinned: at a stride of
        // 7, vertex 2 starts at float 14 and its first 16 bytes go to float 8.
        std::vector<float> all(count * size_t(m_floatsPerVertex), 0.0f);
        if (count != 0)
            m_buffers.ReadVertices(all.data(), m_vertexCount, m_floatsPerVertex);
        m_vertices.assign(count * size_t(k), 0.0f);
        for (size_t v = 0; v < count; ++v)
            std::memcpy(&m_vertices[v * size_t(k)], &all[v * size_t(m_floatsPerVertex)], size_t(k) * 4);
    }
    m_indices16.clear();
    m_indices32.clear();
    // Both arrays are empty at this point and cannot tell the width, so it comes from the same
    // rule that SetGeometry and WriteGroup use.
    if (MeshRecords::IndexWidth(m_indexCount, m_vertexCount) == 4)
    {
        m_indices32.assign(size_t(m_indexCount), 0);
        m_buffers.ReadIndices(m_indices32.data(), m_indexCount);
    }
    else
    {
        m_indices16.assign(size_t(std::max(m_indexCount, 0)), 0);
        if (m_indexCount > 0)
            m_buffers.ReadIndices(m_indices16.data(), m_indexCount);
    }
}

// Produces the exact input of the collision tree: tight positions and signed indices. Building,
// restoring and the comparison in WriteGroup all go through here, since the stored hash matches
// only when the same geometry is laid out the same way.
void SurfaceMesh::TriangleQueryInputs(std::vector<float>& positions, std::vector<int32_t>& indices) const
{
    const size_t stride = size_t(std::max(m_floatsPerVertex, 1));
    const size_t count = std::min(size_t(std::max(m_vertexCount, 0)), m_vertices.size() / stride);
    positions.resize(count * 3);
    for (size_t v = 0; v < count; ++v)
        std::memcpy(&positions[v * 3], &m_vertices[v * stride], 12);
    indices.resize(size_t(std::max(m_indexCount, 0)));
    const size_t present = m_indices16.empty() ? m_indices32.size() : m_indices16.size();
    // The count may be larger than what is in memory, for instance after FreeCpuGeometry; cutting
    // to the array present keeps GetIndex in range.
    indices.resize(std::min(indices.size(), present));
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = int32_t(GetIndex(i));
}

void SurfaceMesh::RebuildTriangleQuery(bool skip)
{
    if (skip)
        return;
    std::vector<float> positions;
    std::vector<int32_t> indices;
    TriangleQueryInputs(positions, indices);
    // Built beside the old tree and swapped in when complete, so a build that throws leaves the
    // former one in place.
    auto query = std::make_unique<SB::CollisionMesh>();
    query->Build(positions, indices);
    m_triangleQuery = std::move(query);
    m_triangleQueryRestored = false;
}

// Tries to take over a stored tree instead of building one. The hash of the current positions and
// indices, with the triangle count, ties the record to this geometry, so a tree made for another
// state of the mesh is refused. On false the present tree is untouched and the caller has to
// rebuild.
bool SurfaceMesh::RestoreTriangleQuery(std::string_view record)
{
    std::vector<float> positions;
    std::vector<int32_t> indices;
    TriangleQueryInputs(positions, indices);
    std::vector<uint8_t> tree;
    std::string error;
    if (!MeshRecords::DecodeCollision(record, MeshRecords::TreeInputHash(positions, indices),
                                      uint32_t(indices.size() / 3), tree, error))
    {
        Print(LOG_INFO, "The stored collision tree of mesh %s is rebuilt: %s", m_name.c_str(), error.c_str());
        return false;
    }
    auto query = std::make_unique<SB::CollisionMesh>();
    if (!query->Restore(positions, indices, tree.data(), tree.size()))
    {
        Print(LOG_INFO, "The stored collision tree of mesh %s is rebuilt: the tree does not hold together",
              m_name.c_str());
        return false;
    }
    m_triangleQuery = std::move(query);
    m_triangleQueryRestored = true;
    return true;
}

// The hash is taken over the tree's own vertices and indices, not the mesh's arrays, so this works
// after FreeCpuGeometry too. An empty string means there is no tree or it could not be stored.
std::string SurfaceMesh::GetCollisionRecord() const
{
    std::vector<uint8_t> tree;
    if (m_triangleQuery == nullptr || !m_triangleQuery->StoreTree(tree))
        return {};
    const std::vector<int32_t>& indices = m_triangleQuery->GetTriangleIndices();
    return MeshRecords::EncodeCollision(MeshRecords::TreeInputHash(m_triangleQuery->GetVertices(), indices),
                                        uint32_t(indices.size() / 3), tree);
}

// Returns the largest float on a miss and when there is no tree, so callers can compare distances
// without a separate hit flag. The value is set again after a miss, whatever the cast left in it.
float SurfaceMesh::IntersectRay(const glm::vec3& origin, const glm::vec3& direction) const
{
    float distance = SURFACE_LARGEST;
    if (m_triangleQuery != nullptr && !m_triangleQuery->RayCast(origin, direction, distance))
        distance = SURFACE_LARGEST;
    return distance;
}

// A mesh without a tree counts as outside; otherwise the answer of BoxQuery is passed on
// unchanged.
bool SurfaceMesh::IsOutsideBox(const glm::vec3& corner, const glm::vec3& oppositeCorner) const
{
    return m_triangleQuery == nullptr || m_triangleQuery->BoxQuery(corner, oppositeCorner);
}

void SurfaceMesh::Upload(bool release)
{
    // All three are needed: the counts survive FreeCpuGeometry, so they alone do not show that
    // there is data to send.
    if (m_vertexCount > 0 && m_indexCount > 0 && !m_vertices.empty())
    {
        m_buffers.Create();
        // The width sent follows the array that is filled, as in GetIndex.
        const bool narrow = !m_indices16.empty();
        m_buffers.Upload(m_vertices.data(), m_vertexCount, m_floatsPerVertex * 4,
                         narrow ? static_cast<const void*>(m_indices16.data()) : m_indices32.data(), m_indexCount,
                         narrow ? 2 : 4);
        SB::GPUBuffer::Unbind();
    }
    // This also happens when the upload was skipped.
    if (release)
        FreeCpuGeometry();
}

// Draws the uploaded buffers with the attributes the program asks for. It needs no CPU arrays,
// only the stride, the flags and the buffers.
void SurfaceMesh::Render(SB::Shader* program)
{
    if (program == nullptr || !IsUploaded())
        return;
    const int32_t layers = program->GetParameter("u_mtlCount").location;
    if (layers >= 0)
        SB::SetUniform(layers, m_materialLayerCount);
    m_buffers.Bind();
    const bool textured = m_hasTexture && m_materialTexture != nullptr;
    if (textured)
        m_materialTexture->Bind3D(MATERIAL_UNIT);
    const GLsizei stride = GLsizei(m_floatsPerVertex * 4);
    std::vector<GLuint> enabled;
    // A negative location means the program has no such active attribute, and it is skipped.
    // GL_FALSE passes bytes on as plain numbers, so the shader sees normal components up to 127
    // and colours up to 255, not fractions of 1.
    auto attribute = [&](int32_t location, GLint components, GLenum type, size_t offset)
    {
        if (location < 0)
            return;
        glEnableVertexAttribArray(GLuint(location));
        glVertexAttribPointer(GLuint(location), components, type, GL_FALSE, stride,
                              reinterpret_cast<const void*>(offset));
        // The divisor is kept with the attribute slot: an earlier instanced draw could have left
        // another value, and the vertices would then no longer advance one by one.
        glVertexAttribDivisor(GLuint(location), 0);
        enabled.push_back(GLuint(location));
    };
    attribute(program->a_pos.location, 3, GL_FLOAT, 0);
    // With texture coordinates but no colours, the fourth component brings in the slot byte at
    // offset 15.
    attribute(program->a_normal.location, m_hasTexture && !m_hasColors ? 4 : 3, GL_BYTE, 12);
    if (m_hasColors)
        attribute(program->a_color.location, 3, GL_UNSIGNED_BYTE, 16);
    // The coordinates follow the 16 bytes of position and normal word, and the 4 bytes of the
    // colour word when there is one.
    if (m_hasTexture)
        attribute(program->a_uv.location, 2, GL_FLOAT, m_hasColors ? 20 : 16);
    m_buffers.Draw();
    // Slots left enabled would make a later draw with another layout fetch from arrays it did not
    // set up.
    for (GLuint location : enabled)
        glDisableVertexAttribArray(location);
    if (textured)
        m_materialTexture->Unbind3D();
    SB::GPUBuffer::Unbind();
}

void SurfaceMesh::SetBoundingBox(const glm::vec3& boundsMin, const glm::vec3& boundsMax)
{
    m_boundsMin = boundsMin;
    m_boundsMax = boundsMax;
    m_boundsCenter = (boundsMin + boundsMax) * 0.5f;
    m_halfExtent = (boundsMax - boundsMin) * 0.5f;
}

// Render derives the attribute offsets from these flags, while its step comes from
// m_floatsPerVertex. The stride must be 4, plus 1 for colours, plus 2 for texture coordinates.
void SurfaceMesh::SetAttributeFlags(bool hasColors, bool hasTexture)
{
    m_hasColors = hasColors;
    m_hasTexture = hasTexture;
}

// Compares the pointers, not the contents: an equal but separate record is not found.
bool SurfaceMesh::HasTagRecord(const std::shared_ptr<MeshTagRecord>& record) const
{
    for (const std::shared_ptr<MeshTagRecord>& own : m_tagRecords)
        if (own == record)
            return true;
    return false;
}

// Stores squared distances, which order meshes the same way without a root. For a box from (0,0,0)
// to (4,2,2) and a viewer at (7,1,1), d is (5,0,0), so the centre distance is 25. Less the half
// extent (2,1,1) and clamped at 0, the offset is (3,0,0), so the box distance is 9. Inside the box
// it is 0.
void SurfaceMesh::UpdateViewerDistances(const glm::vec3& viewer)
{
    const glm::vec3 d = viewer - m_boundsCenter;
    m_squaredCenterDistance = glm::dot(d, d);
    const glm::vec3 outside = glm::max(glm::abs(d) - m_halfExtent, glm::vec3(0.0f));
    m_squaredBoxDistance = glm::dot(outside, outside);
}

// The texture is shared, not copied. The flags come along and steer the vertex layout, so both
// meshes need vertices with the same attributes.
void SurfaceMesh::CopyMaterial(std::shared_ptr<SurfaceMesh> other)
{
    if (other == nullptr)
        return;
    m_materialLayerCount = other->m_materialLayerCount;
    m_materialTexture = other->m_materialTexture;
    m_hasColors = other->m_hasColors;
    m_hasTexture = other->m_hasTexture;
}

// Builds the interleaved vertices from separate streams, with normals computed from the triangles,
// and stores them. The counts, indices and attribute flags must be set beforehand. Both checks
// come before any change to the mesh, so a refusal leaves it as it was.
bool SurfaceMesh::WriteRecords(ProjectIO::DBAccessor& db, const std::vector<float>& positions,
                               const std::vector<uint8_t>& colors, const std::vector<float>& uvs,
                               const std::vector<uint8_t>& slots)
{
    const size_t n = size_t(std::max(m_vertexCount, 0));
    const size_t indexCount = size_t(std::max(m_indexCount, 0));
    const size_t present = m_indices16.empty() ? m_indices32.size() : m_indices16.size();
    // Colours and texture coordinates are required only when their flag is set; an empty slot
    // stream is allowed and means slot 0 throughout.
    if (positions.size() < n * 3 || (m_hasColors && colors.size() < n * 3) || (m_hasTexture && uvs.size() < n * 2) ||
        (!slots.empty() && slots.size() < n) || present < indexCount)
    {
        Print(LOG_ERROR, "Mesh %s is not stored: its attribute streams are shorter than its vertices", m_name.c_str());
        return false;
    }
    for (size_t i = 0; i < indexCount; ++i)
        if (GetIndex(i) >= n)
        {
            Print(LOG_ERROR, "Mesh %s is not stored: an index past its vertices", m_name.c_str());
            return false;
        }
    // Unnormalised face normals: larger triangles weigh more.
    std::vector<glm::vec3> normals(n, glm::vec3(0.0f));
    // The bound t + 2 drops one or two leftover indices that do not make a triangle.
    for (size_t t = 0; t + 2 < indexCount; t += 3)
    {
        const uint32_t i0 = GetIndex(t), i1 = GetIndex(t + 1), i2 = GetIndex(t + 2);
        const glm::vec3 p0(positions[i0 * 3], positions[i0 * 3 + 1], positions[i0 * 3 + 2]);
        const glm::vec3 p1(positions[i1 * 3], positions[i1 * 3 + 1], positions[i1 * 3 + 2]);
        const glm::vec3 p2(positions[i2 * 3], positions[i2 * 3 + 1], positions[i2 * 3 + 2]);
        // The length is twice the triangle's area, which gives the weight. For (0,0,0), (1,0,0),
        // (0,1,0) the result is (0,0,1), so counter-clockwise corners face the viewer.
        const glm::vec3 face = glm::cross(p0 - p1, p0 - p2);
        normals[i0] += face;
        normals[i1] += face;
        normals[i2] += face;
    }
    const int s = 4 + (m_hasColors ? 1 : 0) + (m_hasTexture ? 2 : 0);
    m_floatsPerVertex = s;
    m_vertices.assign(n * size_t(s), 0.0f);
    MeshBoundingBox box{glm::vec3(1e12f), glm::vec3(-1e24f)};
    for (size_t v = 0; v < n; ++v)
    {
        float* out = &m_vertices[v * size_t(s)];
        const glm::vec3 p(positions[v * 3], positions[v * 3 + 1], positions[v * 3 + 2]);
        out[0] = p.x, out[1] = p.y, out[2] = p.z;
        box.boundsMin = glm::min(box.boundsMin, p);
        box.boundsMax = glm::max(box.boundsMax, p);
        // The sum is zero for a vertex in no triangle or only in flat ones; its bytes then stay 0
        // instead of dividing by zero.
        const float length = glm::length(normals[v]);
        int8_t bytes[3] = {0, 0, 0};
        // Rounds down: 0.5 gives 63 and -0.5 gives -64. Should rounding push a component just
        // below -1, the result is -128, which still fits the byte.
        if (length > 0.0f)
            for (int c = 0; c < 3; ++c)
                bytes[c] = int8_t(std::floor(normals[v][c] / length * 127.0f));
        const uint8_t slot = slots.empty() ? 0 : slots[v];
        // The slot is packed behind the normal, and again behind the colour when there is one.
        out[3] = WordOf(uint8_t(bytes[0]), uint8_t(bytes[1]), uint8_t(bytes[2]), slot);
        int word = 4;
        if (m_hasColors)
            out[word++] = WordOf(colors[v * 3], colors[v * 3 + 1], colors[v * 3 + 2], slot);
        if (m_hasTexture)
        {
            out[word++] = uvs[v * 2];
            out[word++] = uvs[v * 2 + 1];
        }
    }
    return WriteGroup(db, box, nullptr);
}

// Bakes the matrix into the vertices held in memory before storing them, so a second call with the
// same matrix moves them again. With the identity the vertices and the given box are stored as
// they are.
void SurfaceMesh::WriteRecordsWithColor(ProjectIO::DBAccessor& db, const MeshBoundingBox& givenBox,
                                        const glm::vec3& color, const glm::mat4& matrix)
{
    MeshBoundingBox box = givenBox;
    if (matrix != glm::mat4(1.0f))
    {
        // The given box belongs to the unmoved vertices, so it is gathered anew from the moved
        // ones.
        box = {glm::vec3(SURFACE_LARGEST), glm::vec3(-SURFACE_LARGEST)};
        // The 3 x 3 part leaves out the translation, which must not turn a direction.
        const glm::mat3 linear(matrix);
        const size_t s = size_t(std::max(m_floatsPerVertex, 1));
        const size_t n = std::min(size_t(std::max(m_vertexCount, 0)), m_vertices.size() / s);
        for (size_t v = 0; v < n; ++v)
        {
            float* p = &m_vertices[v * s];
            const glm::vec3 moved = glm::vec3(matrix * glm::vec4(p[0], p[1], p[2], 1.0f));
            p[0] = moved.x, p[1] = moved.y, p[2] = moved.z;
            box.boundsMin = glm::min(box.boundsMin, moved);
            box.boundsMax = glm::max(box.boundsMax, moved);
            const glm::vec3 normal = linear * glm::vec3(ByteOf(p[3], 0), ByteOf(p[3], 1), ByteOf(p[3], 2));
            // The matrix may scale, so the length is taken after the transform and the normal is
            // brought back to 127.
            const float length = glm::length(normal);
            int8_t bytes[3] = {0, 0, 0};
            if (length > 0.0f)
                for (int c = 0; c < 3; ++c)
                    bytes[c] = int8_t(std::trunc(normal[c] / length * 127.0f));
            SetBytes(p[3], bytes);
        }
    }
    WriteGroup(db, box, &color);
}

// Compresses the geometry and writes it with its box, sizes and collision tree, for both store
// paths. The index array must hold m_indexCount entries, as GetIndex does not check. Without a
// colour no colour record is written, and one stored earlier stays.
bool SurfaceMesh::WriteGroup(ProjectIO::DBAccessor& db, const MeshBoundingBox& box, const glm::vec3* color)
{
    MeshGeometryRecord record;
    const size_t vertexBytes = size_t(std::max(m_vertexCount, 0)) * size_t(m_floatsPerVertex) * 4;
    const size_t indexCount = size_t(std::max(m_indexCount, 0));
    // The stored width always follows the rule, whichever array the mesh holds.
    const int width = MeshRecords::IndexWidth(m_indexCount, m_vertexCount);
    std::vector<uint8_t> indices(indexCount * size_t(width));
    for (size_t i = 0; i < indexCount; ++i)
    {
        const uint32_t value = GetIndex(i);
        if (width == 2)
        {
            const uint16_t narrow = uint16_t(value);
            std::memcpy(&indices[i * 2], &narrow, 2);
        }
        else
            std::memcpy(&indices[i * 4], &value, 4);
    }
    // The two blocks are compressed at once (the coder is most of a store's time); the indices
    // beside the vertices only when they are large enough to pay for a thread (and here when
    // none can be started).
    constexpr size_t INDEX_BYTES_BESIDE = 64 << 10;
    // The task reads the indices by reference. The future is declared after them, so if anything
    // below throws, its destructor first waits for the task and only then are the indices
    // destroyed.
    std::future<std::vector<uint8_t>> indexBlock;
    if (indices.size() >= INDEX_BYTES_BESIDE)
        try
        {
            indexBlock = std::async(std::launch::async,
                                    [&indices] { return MeshRecords::CompressBlock(indices.data(), indices.size()); });
        }
        catch (const std::system_error&)
        {
        }
    // The smaller size keeps the coder from reading past the array when it is shorter than the
    // count says.
    record.vertexData = MeshRecords::CompressBlock(m_vertices.data(), std::min(vertexBytes, m_vertices.size() * 4));
    record.vertexBytes = int32_t(vertexBytes);
    record.vertexStride = m_floatsPerVertex;
    // The future is valid only when a task was started; for a small block or after a failed start
    // the indices are compressed here.
    record.indexData =
        indexBlock.valid() ? indexBlock.get() : MeshRecords::CompressBlock(indices.data(), indices.size());
    record.indexBytes = int32_t(indices.size());
    record.indexWidth = width;
    record.boundsMin = box.boundsMin;
    record.boundsMax = box.boundsMax;

    // One batch: a reader, or an engine killed half way, finds the old mesh or the new one,
    // never new geometry beside the old box and sizes.
    using ProjectIO::DBAccessor;
    std::vector<std::pair<std::string, std::string>> records = {
        {db.ScopedKey(MeshRecords::GEOMETRY + m_name), DBAccessor::Encode(record)},
        {db.ScopedKey(MeshRecords::BOX + m_name), DBAccessor::Encode(box)},
        {db.ScopedKey(MeshRecords::META + m_name),
         DBAccessor::Encode(std::pair<int32_t, int32_t>(m_vertexCount, m_indexCount / 3))}};
    if (color != nullptr)
        records.emplace_back(db.ScopedKey(MeshRecords::COLOR + m_name), DBAccessor::Encode(*color));
    // The collision tree goes with the geometry when it was built over exactly what is
    // written; otherwise a former tree must not stay beside the new geometry.
    std::vector<std::string> deletes;
    std::string collision;
    if (m_triangleQuery != nullptr)
    {
        std::vector<float> positions;
        std::vector<int32_t> written;
        TriangleQueryInputs(positions, written);
        // Compares bytes, so even 0 against -0 counts as different; that costs only the stored
        // tree. The test for empty keeps null pointers away from memcmp.
        const auto same = [](const auto& a, const auto& b) {
            return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
        };
        // Vertices moved by WriteRecordsWithColor fail this test, since the tree still holds the
        // old positions.
        if (same(positions, m_triangleQuery->GetVertices()) && same(written, m_triangleQuery->GetTriangleIndices()))
            collision = GetCollisionRecord();
    }
    if (!collision.empty())
        records.emplace_back(db.ScopedKey(MeshRecords::COLLISION + m_name), std::move(collision));
    else
        deletes.push_back(db.ScopedKey(MeshRecords::COLLISION + m_name));
    return db.WriteTogether(records, deletes);
}

// Stores with the mesh's current box. Only with the identity are the CPU arrays emptied
// afterwards; after another matrix the moved vertices stay in memory.
void SurfaceMesh::SaveToDB(ProjectIO::DBAccessor& db, const glm::vec3& color, const glm::mat4& matrix)
{
    WriteRecordsWithColor(db, GetBoundingBox(), color, matrix);
    if (matrix == glm::mat4(1.0f))
        FreeCpuGeometry();
}

// The raster's depth becomes the number of material layers. Its type and size are stored beside
// the data because CreateMaterialTexture needs them to work out the decoded size.
void SurfaceMesh::SaveMaterials(const Raster& raster, ProjectIO::DBAccessor& db)
{
    MeshMaterialRecord record;
    record.dataType = raster.GetDataType();
    record.width = raster.GetSize().x;
    record.height = raster.GetSize().y;
    record.layerCount = raster.GetSize().z;
    bool compressed = false;
    record.textureData = MeshRecords::EncodeTexture(raster.GetData(), size_t(raster.GetDataSize()), compressed);
    Print(LOG_INFO, compressed ? "Material texture compressed" : "Compression not required");
    db.Delete(MeshRecords::MATERIAL + m_name);
    db.SetValue(db.ScopedKey(MeshRecords::MATERIAL + m_name), record);
    Print(LOG_INFO, "All materials saved in project data.");
}

// Turns a stored material into a 3-D texture with one slice a layer, so it needs a current GL
// context. A record without data turns texturing off, while one that is damaged or cannot be drawn
// gets the fallback texture.
void SurfaceMesh::CreateMaterialTexture(MeshMaterialRecord record)
{
    if (record.textureData.empty())
    {
        Print(LOG_INFO, "texture image not found, rendering without material");
        // Render then skips the texture coordinates, but its stride still steps over them.
        m_hasTexture = false;
        return;
    }
    Print(LOG_INFO, "creating texture image for %s", m_name.c_str());
    GLint internalFormat = 0;
    GLenum format = 0, component = 0;
    const glm::ivec3 size(record.width, record.height, record.layerCount);
    // The type and the sizes are tested before a byte count is computed from them, and the
    // decoding below is skipped when they fail.
    const bool drawn = MaterialFormats(record.dataType, internalFormat, format, component) &&
                       glm::all(glm::greaterThan(size, glm::ivec3(0))) && size.x <= 16384 && size.y <= 16384 &&
                       size.z <= 2048;
    std::vector<uint8_t> pixels;
    std::string error;
    if (drawn &&
        !MeshRecords::DecodeTexture(record.textureData,
                                    size_t(Raster::GetPaddedDataSize(Raster::DataType(record.dataType), size)), pixels,
                                    error))
    {
        Print(LOG_WARNING, "The material texture of mesh %s is damaged (%s): drawn with the fallback texture",
              m_name.c_str(), error.c_str());
        pixels.clear();
    }
    if (!drawn || pixels.empty())
    {
        m_materialTexture = FallbackTexture();
        // The fallback image is a single slice deep, so the shader must be told of one layer.
        m_materialLayerCount = 1.0f;
        return;
    }
    // The leading four bytes only choose the wording of this message; the pixels are already
    // decoded.
    Print(LOG_INFO, record.textureData.size() >= 8 && record.textureData[0] == 0xFF && record.textureData[1] == 0xFF &&
                            record.textureData[2] == 0xFF && record.textureData[3] == 0xFF
                        ? "texture image loaded"
                        : "texture image decompressed");
    std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
    if (texture == nullptr)
        return;
    m_materialTexture = texture;
    m_materialLayerCount = float(size.z);
    texture->Bind3D(0);
    // With OpenGL's default unpack alignment each row starts at a multiple of four bytes: a row of
    // 5 RGB8 pixels takes 16 bytes, not 15. The decoded pixels must be laid out that way.
    glTexImage3D(GL_TEXTURE_3D, 0, internalFormat, size.x, size.y, size.z, 0, format, component, pixels.data());
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    texture->Unbind3D();
    texture->SetSize(uint32_t(size.x), uint32_t(size.y));
    Print(LOG_INFO, "texture created");
}
