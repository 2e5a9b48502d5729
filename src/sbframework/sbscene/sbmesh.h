#pragma once
// SB::Mesh owns the CPU copy of one triangle mesh (interleaved vertex bytes described by
// attribute offsets, 16-bit or 32-bit indices), checks it, uploads it into its SB::GPUBuffer
// and draws it instanced with any program. Meshes are made by the model loader and by
// feature code, shared through std::shared_ptr by render proxies, and may carry a collision
// mesh for picking.
//
// Creators fill the public fields directly: allocate the vertex and index arrays, set the
// counts, the stride and the attribute offsets (-1: the mesh has no such attribute), then
// call Upload once. Per frame: SetInstanceCount, SetInstanceMatrices, SetInstanceColors,
// UploadInstanceColors, UploadInstanceMatrices, then Draw with the program current.
//
// Vertex attributes, bound by Draw to the program's attribute slots:
//   position "a_pos" 3 floats; normal "a_normal" 3 signed bytes (not normalised; programs
//   normalise); colour "a_color" 3 floats; uv "a_uv" 2 floats; uv2 "a_uv2" 2 floats;
//   alpha "a_alpha" 1 float.
//
// Upload refuses geometry that would make the GPU read out of bounds: an index outside the
// vertices (each is logged), an attribute that does not fit inside the stride, negative
// counts, or vertices without data. A refused mesh keeps its CPU copies and draws nothing.
//
// Thread safety: none. Every operation runs on the thread that owns the OpenGL context; a
// mesh may be destroyed after the context is gone (the GPU buffer then is not touched).

#include <cstdint>
#include <memory>

#include "sbframework/sbscene/gpubuffer.h"
#include "sbframework/sbscene/imesh.h"

namespace SB
{

// A CPU-side record a mesh's creator attaches; the mesh only deletes it.
class MeshAuxiliary
{
public:
    virtual ~MeshAuxiliary() = default;
};

class Mesh : public IMesh
{
public:
    // Bytes of one element of each attribute.
    static constexpr int32_t POSITION_BYTES = 12;
    static constexpr int32_t NORMAL_BYTES = 3;
    static constexpr int32_t COLOR_BYTES = 12;
    static constexpr int32_t UV_BYTES = 8;
    static constexpr int32_t ALPHA_BYTES = 4;

    Mesh() = default;
    // Frees the CPU copies, the auxiliary record and the collision mesh, then releases the
    // GPU buffer.
    ~Mesh() override;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    // Binds the vertex attributes the program and the mesh both have, this mesh's instance
    // textures on units 0 and 1, and draws the instance count copies.
    void Draw(const Shader& shader) override;
    void SetInstanceMatrices(const glm::mat4* matrices) override { m_instanceMatrices = matrices; }
    void SetInstanceColors(const glm::vec4* colors) override { m_instanceColors = colors; }
    void SetInstanceCount(int32_t count) override { m_instanceCount = count; }
    // Checks the geometry (see above), then uploads the 32-bit indices when present, else the
    // 16-bit ones, with the vertices; with release the CPU copies are freed (also when no
    // index array was present). A mesh whose copies were released keeps its GPU buffers on
    // a later call. Returns whether geometry is on the GPU.
    bool Upload(bool release) override;
    void UploadInstanceMatrices() override;
    void UploadInstanceColors() override;
    CollisionMesh* GetCollisionMesh() const override { return m_collisionMesh; }
    bool IsInstanced() const override { return true; }

    const GPUBuffer& GetGPUBuffer() const { return m_gpuBuffer; }
    GPUBuffer& GetGPUBuffer() { return m_gpuBuffer; }

    // Owned; deleted with the mesh.
    std::unique_ptr<MeshAuxiliary> m_auxiliary;
    // Owned picking model (null: no picking); deleted with the mesh.
    CollisionMesh* m_collisionMesh = nullptr;
    // Used when present; else the 16-bit array.
    std::unique_ptr<int32_t[]> m_rawIntIndices;
    std::unique_ptr<uint16_t[]> m_rawShortIndices;
    // The caller's per-instance arrays (not owned).
    const glm::mat4* m_instanceMatrices = nullptr;
    const glm::vec4* m_instanceColors = nullptr;
    // Vertex count x stride bytes.
    std::unique_ptr<uint8_t[]> m_rawVertices;
    int32_t m_verticesCount = 0;
    int32_t m_indicesCount = 0;
    int32_t m_instanceCount = 1;
    int32_t m_stride = 0;
    int32_t m_positionOffset = -1;
    int32_t m_normalOffset = -1;
    int32_t m_colorOffset = -1;
    int32_t m_uvOffset = -1;
    int32_t m_uv2Offset = -1;
    int32_t m_alphaOffset = -1;

private:
    bool CheckGeometry() const;

    GPUBuffer m_gpuBuffer;
};

} // namespace SB
