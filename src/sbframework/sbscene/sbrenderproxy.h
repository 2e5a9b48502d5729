#pragma once
// SB::RenderProxy is one drawable of the scene: a shared mesh with a shared material
// instance, plus per-proxy values (world matrices, linear colours, time, texture-coordinate
// offset and scale, rim light, fully-lit flag). Proxies are values: the scene renderer queues
// copies, which share the mesh and the material instance.
//
// Instances: a proxy with an instance list (world matrices, SetInstanceMatrices) draws one
// copy per entry, the i-th coloured by the i-th colour (white past the colour list's end);
// without one, a proxy with exactly one world matrix draws that matrix with the first colour
// as the mesh's single instance, and one with more draws whatever instance data the mesh's
// owner uploaded. Draw and DrawWithShader upload the same instance data.
// Colours are handed in as sRGB and stored linear (r, g, b raised to 2.2).
//
// A proxy without a mesh, a material instance or a world matrix is not drawn (an empty world
// list raises an assertion first).
//
// Thread safety: none; render thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbshader/shader.h"

namespace SB
{

class IMesh;
class MaterialInstance;

class RenderProxy
{
public:
    RenderProxy();

    void SetMesh(std::shared_ptr<IMesh> mesh) { m_mesh = std::move(mesh); }
    const std::shared_ptr<IMesh>& GetMesh() const { return m_mesh; }
    // Also fetches the records of the instance program's uniforms that Draw sets (sun, sky,
    // fully-lit flag, instance buffers); Draw fetches them again when the program changed.
    void SetMaterialInstance(std::shared_ptr<MaterialInstance> instance);
    const std::shared_ptr<MaterialInstance>& GetMaterialInstance() const { return m_materialInstance; }

    // The colour list becomes one entry, the sRGB colour made linear.
    void SetColor(const glm::vec4& srgb);
    // Appends one instance colour, made linear.
    void AddColor(const glm::vec4& srgb);
    // Empties the colour list (an instance drawn without colours is white).
    void ClearInstanceColors() { m_colors.clear(); }
    // Replaces the colour list with colours that are linear already.
    void SetLinearColors(std::vector<glm::vec4> linear) { m_colors = std::move(linear); }
    // The first colour (linear); white when the list is empty.
    glm::vec4 GetColor() const;
    const std::vector<glm::vec4>& GetColors() const { return m_colors; }

    // The world list becomes that one matrix.
    void SetWorldMatrix(const glm::mat4& matrix);
    // Replaces entry index when it exists, else appends one entry.
    void SetWorldMatrix(const glm::mat4& matrix, size_t index);
    const std::vector<glm::mat4>& GetWorldMatrices() const { return m_worldMatrix; }
    // The world matrices of the copies to draw instanced; empty (the default): none, the world
    // list places the mesh.
    void SetInstanceMatrices(std::vector<glm::mat4> matrices) { m_instances = std::move(matrices); }
    const std::vector<glm::mat4>& GetInstanceMatrices() const { return m_instances; }

    void SetTime(float time) { m_time = time; }
    float GetTime() const { return m_time; }
    void SetUVOffset(const glm::vec2& offset) { m_uvOffset = offset; }
    void SetUVScale(const glm::vec2& scale) { m_uvScale = scale; }
    void SetRimLight(float rimLight) { m_rimLight = rimLight; }
    void SetFullyLit(bool fullyLit) { m_fullyLit = fullyLit; }
    bool GetFullyLit() const { return m_fullyLit; }
    // The model flag of the node that holds the proxy (SB::SceneNode::PropagateRenderFlag).
    void SetRenderFlag(bool flag) { m_renderFlag = flag; }
    bool GetRenderFlag() const { return m_renderFlag; }

    // Binds the material instance, sets the built-in, lighting and instance uniforms, uploads
    // the instances (above) and draws the mesh.
    void Draw(const glm::mat4& viewProjection, const glm::vec3& eye);
    // Draws the mesh with a program the caller made current: uniforms and instances, no
    // material (the instance buffers are bound on units 0 and 1, as for Draw).
    void DrawWithShader(Shader& shader, const glm::mat4& viewProjection, const glm::vec3& eye);
    // The transform, time, colour and texture-coordinate uniforms the program has.
    void ApplyUniforms(const Shader& shader, const glm::mat4& viewProjection, const glm::vec3& eye) const;
    // Uploads the mesh and releases its CPU copies.
    void UploadMesh();

private:
    bool CanDraw() const;
    // Hands the instance list, or the single world matrix, with their colours to the mesh.
    void UploadInstances();

    // The records of the uniforms Draw sets beyond the program's built-in ones, looked up by
    // name once per program instead of on every draw.
    struct ProgramRecords
    {
        // The program they belong to (NO_PROGRAM: none fetched yet).
        uint32_t program = Shader::NO_PROGRAM;
        Shader::UniformRecord sunDirection;
        Shader::UniformRecord sunLuminance;
        Shader::UniformRecord skyLuminance;
        Shader::UniformRecord fullyLit;
        Shader::UniformRecord colorBuffer;
        Shader::UniformRecord matrixBuffer;
    };
    void FetchProgramRecords(const Shader& shader);

    std::shared_ptr<IMesh> m_mesh;
    std::shared_ptr<MaterialInstance> m_materialInstance;
    ProgramRecords m_records;
    std::vector<glm::mat4> m_worldMatrix;
    std::vector<glm::mat4> m_instances;
    std::vector<glm::vec4> m_colors;
    glm::vec2 m_uvOffset{0.0f, 0.0f};
    glm::vec2 m_uvScale{1.0f, 1.0f};
    float m_time = 0.0f;
    float m_rimLight = 0.0f;
    bool m_fullyLit = false;
    bool m_renderFlag = false;
};

// sRGB to the engine's linear colour: red, green and blue raised to 2.2, alpha unchanged.
glm::vec4 ColorToLinear(const glm::vec4& srgb);

} // namespace SB
