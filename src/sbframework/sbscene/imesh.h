#pragma once
// SB::IMesh is what a render proxy draws: a triangle mesh (SB::Mesh) or the engine's
// rectangle (SB::TexturedQuad). The operations are those of drawing one instance set: set and
// upload the per-instance matrices and colours, upload the geometry once, draw with a
// program. A drawable that keeps no instance data answers the instance operations by doing
// nothing.
//
// Thread safety: none. Every operation runs on the thread that owns the OpenGL context.

#include <cstdint>

#include <glm/fwd.hpp>

namespace SB
{

class CollisionMesh;
class Shader;

class IMesh
{
public:
    virtual ~IMesh() = default;

    // Draws the geometry with the given program's attribute locations; the caller has made
    // the program current and set its uniforms.
    virtual void Draw(const Shader& shader) = 0;
    // The caller's per-instance arrays (not copied, not owned); they must hold at least the
    // instance count entries when uploaded.
    virtual void SetInstanceMatrices(const glm::mat4* matrices) = 0;
    virtual void SetInstanceColors(const glm::vec4* colors) = 0;
    virtual void SetInstanceCount(int32_t count) = 0;
    // Uploads the geometry; with release, the CPU copies are freed afterwards. Returns
    // whether the geometry is on the GPU.
    virtual bool Upload(bool release) = 0;
    virtual void UploadInstanceMatrices() = 0;
    virtual void UploadInstanceColors() = 0;
    // The picking model, or null.
    virtual CollisionMesh* GetCollisionMesh() const = 0;
    // Whether Draw draws the uploaded instance set (true) or one plain copy (false).
    virtual bool IsInstanced() const = 0;
};

} // namespace SB
