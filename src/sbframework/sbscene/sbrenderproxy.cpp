/*
 * Draws one mesh with per-proxy values, either through its material instance (Draw) or through a
 * program the caller has made current (DrawWithShader). Both paths test CanDraw, hand instance
 * data to the mesh, set the built-in uniforms and then draw. The mesh may be shared with other
 * proxies, so UploadInstances runs on each draw. Draw also sets lighting and buffer uniforms
 * through m_records, a cache tied to one program number.
 */
#include "sbframework/sbscene/sbrenderproxy.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include "sbframework/sbassert.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/imesh.h"
#include "sbframework/sbscene/materialinstance.h"

namespace SB
{

namespace
{

const glm::vec4 WHITE(1.0f);

void SetInt(const Shader::UniformRecord& record, GLint value)
{
    if (record.location != -1)
        glUniform1iv(record.location, 1, &value);
}

void SetVec3(const Shader::UniformRecord& record, const glm::vec3& value)
{
    if (record.location != -1)
        glUniform3fv(record.location, 1, glm::value_ptr(value));
}

} // namespace

// The 2.2 power approximates the exact sRGB curve: 0.5 becomes about 0.218, while 0 and 1 stay. A
// negative component would give NaN.
glm::vec4 ColorToLinear(const glm::vec4& srgb)
{
    return glm::vec4(std::pow(srgb.r, 2.2f), std::pow(srgb.g, 2.2f), std::pow(srgb.b, 2.2f), srgb.a);
}

// One identity matrix and one white colour let a new proxy draw as a single instance once it has a
// mesh and a material.
RenderProxy::RenderProxy() : m_worldMatrix(1, glm::mat4(1.0f)), m_colors(1, WHITE) {}

void RenderProxy::SetMaterialInstance(std::shared_ptr<MaterialInstance> instance)
{
    m_materialInstance = std::move(instance);
    if (m_materialInstance == nullptr)
        return;
    // A shader may be missing here; Draw then fetches the records itself when the program numbers
    // differ.
    if (const Shader* shader = m_materialInstance->GetShader())
        FetchProgramRecords(*shader);
}

void RenderProxy::FetchProgramRecords(const Shader& shader)
{
    m_records.program = shader.GetProgram();
    m_records.sunDirection = shader.GetParameter("u_sunDirection");
    m_records.sunLuminance = shader.GetParameter("u_sunLuminance");
    m_records.skyLuminance = shader.GetParameter("u_skyLuminance");
    m_records.fullyLit = shader.GetParameter("u_fullyLit");
    m_records.colorBuffer = shader.GetParameter("u_color_tbo");
    m_records.matrixBuffer = shader.GetParameter("u_model_matrix_tbo");
}

void RenderProxy::SetColor(const glm::vec4& srgb)
{
    m_colors.assign(1, ColorToLinear(srgb));
}

// A new proxy already holds one white entry, so without ClearInstanceColors first the added colour
// lands at index 1.
void RenderProxy::AddColor(const glm::vec4& srgb)
{
    m_colors.push_back(ColorToLinear(srgb));
}

glm::vec4 RenderProxy::GetColor() const
{
    return m_colors.empty() ? WHITE : m_colors.front();
}

void RenderProxy::SetWorldMatrix(const glm::mat4& matrix)
{
    m_worldMatrix.assign(1, matrix);
}

// Past the end the matrix goes to the next free place, not to index: with one entry, index 5
// stores it at 1.
void RenderProxy::SetWorldMatrix(const glm::mat4& matrix, size_t index)
{
    if (index < m_worldMatrix.size())
        m_worldMatrix[index] = matrix;
    else
        m_worldMatrix.push_back(matrix);
}

bool RenderProxy::CanDraw() const
{
    LVASSERT(!m_worldMatrix.empty(), " Attempt to draw Render Proxy Failed. World Matrix not present");
    return m_mesh != nullptr && !m_worldMatrix.empty();
}

void RenderProxy::Draw(const glm::mat4& viewProjection, const glm::vec3& eye)
{
    if (!CanDraw() || m_materialInstance == nullptr || m_materialInstance->GetShader() == nullptr)
        return;
    // glUniform calls write to the current program, so Bind has to come before them.
    m_materialInstance->Bind();
    const Shader& shader = *m_materialInstance->GetShader();
    if (m_records.program != shader.GetProgram())
        FetchProgramRecords(shader);

    SetInt(shader.u_texture, 0);
    SetInt(shader.u_lightmap, 1);
    if (shader.u_rand.location != -1)
    {
        // The remainder is 0 to 65534, so the value stays below 1.
        const float random = float(std::rand() % 65535) / 65535.0f;
        glUniform1fv(shader.u_rand.location, 1, &random);
    }
    // The proxy's lighting constants take over from the global values Bind uploaded.
    SetVec3(m_records.sunDirection, glm::vec3(1.0f, 0.0f, 1.0f));
    SetVec3(m_records.sunLuminance, glm::vec3(0.8f));
    SetVec3(m_records.skyLuminance, glm::vec3(0.3f));

    if (m_records.fullyLit.location != -1)
    {
        const float value = m_fullyLit ? 1.0f : 0.0f;
        glUniform1fv(m_records.fullyLit.location, 1, &value);
    }
    SetInt(m_records.colorBuffer, 0);
    SetInt(m_records.matrixBuffer, 1);

    UploadInstances();
    ApplyUniforms(shader, viewProjection, eye);
    m_mesh->Draw(shader);
    m_materialInstance->Unbind();
}

void RenderProxy::UploadInstances()
{
    const bool instanced = !m_instances.empty();
    // Several world matrices without an instance list: the mesh keeps the count and data it
    // already has.
    if (!instanced && m_worldMatrix.size() != 1)
        return;
    const std::vector<glm::mat4>& matrices = instanced ? m_instances : m_worldMatrix;
    // One colour per instance: the mesh reads as many as it draws.
    std::vector<glm::vec4> padded;
    // padded lives outside the block below so that its storage lasts until the uploads. With three
    // matrices and one red colour it holds red, white, white.
    const glm::vec4* colours = m_colors.data();
    if (m_colors.size() < matrices.size())
    {
        padded = m_colors;
        padded.resize(matrices.size(), WHITE);
        colours = padded.data();
    }
    m_mesh->SetInstanceCount(int32_t(matrices.size()));
    m_mesh->SetInstanceMatrices(matrices.data());
    m_mesh->SetInstanceColors(colours);
    m_mesh->UploadInstanceColors();
    m_mesh->UploadInstanceMatrices();
    // The pointers are not kept beyond this upload.
    m_mesh->SetInstanceMatrices(nullptr);
    m_mesh->SetInstanceColors(nullptr);
}

// Unlike Draw, sets no texture units, lighting, fully-lit flag or instance buffer units; a program
// that uses them needs them set by the caller.
void RenderProxy::DrawWithShader(Shader& shader, const glm::mat4& viewProjection, const glm::vec3& eye)
{
    if (!CanDraw())
        return;
    UploadInstances();
    ApplyUniforms(shader, viewProjection, eye);
    m_mesh->Draw(shader);
}

void RenderProxy::ApplyUniforms(const Shader& shader, const glm::mat4& viewProjection, const glm::vec3& eye) const
{
    // Only the first world matrix feeds these uniforms, even when an instance list is drawn.
    const glm::mat4 world = m_worldMatrix.empty() ? glm::mat4(1.0f) : m_worldMatrix.front();
    const glm::mat4 worldViewProjection = viewProjection * world;
    if (shader.u_WVP.location != -1)
        glUniformMatrix4fv(shader.u_WVP.location, 1, GL_FALSE, glm::value_ptr(worldViewProjection));
    if (shader.u_IWVP.location != -1)
    {
        const glm::mat4 inverse = glm::inverse(worldViewProjection);
        glUniformMatrix4fv(shader.u_IWVP.location, 1, GL_FALSE, glm::value_ptr(inverse));
    }
    if (shader.u_VP.location != -1)
        glUniformMatrix4fv(shader.u_VP.location, 1, GL_FALSE, glm::value_ptr(viewProjection));
    if (shader.u_W.location != -1)
        glUniformMatrix4fv(shader.u_W.location, 1, GL_FALSE, glm::value_ptr(world));
    SetVec3(shader.u_eyePosition, eye);
    if (shader.u_time.location != -1)
        glUniform1fv(shader.u_time.location, 1, &m_time);
    // The empty test guards front(). Five colours into an array of 3 send 3; a record count of 0
    // is raised to 1.
    if (shader.u_color.location != -1 && !m_colors.empty())
    {
        // Never more entries than the program's array holds.
        const GLsizei count = GLsizei(std::min<size_t>(m_colors.size(), size_t(std::max(shader.u_color.count, 1))));
        glUniform4fv(shader.u_color.location, count, glm::value_ptr(m_colors.front()));
    }
    if (shader.u_rimlight.location != -1)
        glUniform1fv(shader.u_rimlight.location, 1, &m_rimLight);
    if (shader.u_uv0.location != -1)
        glUniform2fv(shader.u_uv0.location, 1, glm::value_ptr(m_uvOffset));
    if (shader.u_uvt.location != -1)
        glUniform2fv(shader.u_uvt.location, 1, glm::value_ptr(m_uvScale));
}

// Passing true frees the mesh's CPU arrays; with Mesh, a second call then finds no indices and
// keeps the GPU data.
void RenderProxy::UploadMesh()
{
    if (m_mesh != nullptr)
        m_mesh->Upload(true);
}

} // namespace SB
