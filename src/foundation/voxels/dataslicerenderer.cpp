/*
 * Draws textured patches from corners collected on the CPU, three corners to a patch. AddSlice
 * stores corners, AttachCurrentTexture then pairs those not yet paired with the current texture,
 * and Draw walks the pairs in steps of three. A corner that was never attached is not drawn. The
 * lists survive a draw, so the same patches appear again until Reset empties them. Vertices and
 * indices are handed to OpenGL straight from client memory, which ties Draw to having no buffers
 * bound.
 */
#include "foundation/voxels/dataslicerenderer.h"

#include <cstddef>

#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/framestats.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"
#include "sbframework/sbtexture/texture.h"

using SB::SetUniform;

// Three position floats take bytes 0 to 11, the value 12 to 15 and the four colour bytes 16 to 19.
// Draw's stride and offsets are written as these numbers, so a changed layout must be changed
// there too.
static_assert(sizeof(DataSliceRenderer::SliceVertex) == 20, "the vertex arrays read 20-byte corners");

void DataSliceRenderer::Init()
{
    m_program = SB::ShaderManager::GetInstance().GetShader("Slice.fs", "GlowGeometry.vs", "GeometryPlane.gs");
}

void DataSliceRenderer::AddSlice(const glm::vec3& position, float value, int r, int g, int b, int a)
{
    SliceVertex vertex{};
    vertex.position[0] = position.x;
    vertex.position[1] = position.y;
    vertex.position[2] = position.z;
    vertex.value = value;
    // Only the low byte is kept, with no clamping: 256 becomes 0 and -1 becomes 255.
    vertex.colour[0] = static_cast<uint8_t>(r & 0xFF);
    vertex.colour[1] = static_cast<uint8_t>(g & 0xFF);
    vertex.colour[2] = static_cast<uint8_t>(b & 0xFF);
    vertex.colour[3] = static_cast<uint8_t>(a & 0xFF);
    m_sliceVertices.push_back(vertex);
}

void DataSliceRenderer::AttachCurrentTexture()
{
    const int32_t count = static_cast<int32_t>(m_sliceVertices.size());
    // Starts where the last call stopped, so earlier corners keep their texture. With three
    // attached and three more added, this pairs indices 3, 4 and 5.
    for (int32_t i = m_attachedCount; i < count; ++i)
        m_sliceTextures.push_back({i, m_currentTexture});
    m_attachedCount = count;
}

void DataSliceRenderer::Reset()
{
    m_sliceVertices.clear();
    m_sliceTextures.clear();
    // Must return to zero with the lists, or the next attach would skip the first new corners.
    m_attachedCount = 0;
}

void DataSliceRenderer::OnNonUIRender(const SB::Camera& camera, VoxelProject* project)
{
    // The identity model matrix means the corners are taken as already being in world space.
    Draw(camera, glm::mat4(1.0f), project);
}

void DataSliceRenderer::ApplyProjectRender(VoxelProject* project)
{
    // The patches show the project's data as its volume does: through its palette (left on
    // unit 5 by the slice pass) or depth map, or through its channel colours.
    RenderSchemes* schemes = project != nullptr ? project->GetRenderSchemes() : nullptr;
    RenderSchemes::Render* render = schemes != nullptr ? schemes->GetCurrentRender() : nullptr;
    if (render == nullptr)
        return;
    // The palette wins when both options are on; the channel colour matrix is sent only when
    // neither is.
    if (render->IsOptionEnabled("COLORMAP"))
        SetUniform(m_program, "u_mapMode", 1);
    else if (render->IsOptionEnabled("ZMAP"))
        SetUniform(m_program, "u_mapMode", 2);
    else
        SetUniform(m_program, "u_colorMatrix", project->GetOctree()->GetColorMatrix());
    if (render->IsOptionEnabled("GRAD"))
        SetUniform(m_program, "u_gradMode", 1);
    if (render->IsOptionEnabled("COLORRGB"))
    {
        SetUniform(m_program, "u_rgbaMode", 1);
        const RenderSchemes::Render::Parameter<glm::vec3>* intensity = render->FindVec3Parameter("Intensity");
        // Stays zero when no float parameter feeds this uniform. The search goes by uniform name,
        // unlike the lookups by parameter name around it.
        float alpha = 0.0f;
        for (const RenderSchemes::Render::Parameter<float>& parameter : render->GetFloatVect())
        {
            if (parameter.uniform == "u_intensity_alpha")
            {
                alpha = parameter.GetValue();
                break;
            }
        }
        SetUniform(m_program, "u_intensity_rgba",
                   glm::vec4(intensity != nullptr ? intensity->GetValue() : glm::vec3(0.0f), alpha));
    }
    if (const RenderSchemes::Render::Parameter<float>* intensity = render->FindFloatParameter("Intensity"))
        SetUniform(m_program, "u_intensity", intensity->GetValue());
}

void DataSliceRenderer::Draw(const SB::Camera& camera, const glm::mat4& model, VoxelProject* project)
{
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_TRUE);
    // With no buffer bound, the pointers given below are read as client addresses; a bound buffer
    // would turn them into offsets.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDisable(GL_CULL_FACE);
    if (m_sliceTextures.empty() || !m_program || m_program->GetProgram() == SB::Shader::NO_PROGRAM)
    {
        // Culling is switched back on here as at the normal end; the other states set above stay
        // as they are on both paths.
        glEnable(GL_CULL_FACE);
        return;
    }
    m_program->Use();
    SB::SetUniform(m_program->u_WV.location, camera.GetViewMatrix() * model);
    SB::SetUniform(m_program->u_P.location, camera.GetProjectionMatrix());
    if (m_program->GetParameter("u_texture").location >= 0)
    {
        SetUniform(m_program, "u_texture", 0);
        SetUniform(m_program, "u_colormap", 5);
        // Uniforms keep their values in the program between draws, so the modes are cleared first;
        // ApplyProjectRender writes only those that the current render turns on.
        SetUniform(m_program, "u_mapMode", 0);
        SetUniform(m_program, "u_gradMode", 0);
        SetUniform(m_program, "u_rgbaMode", 0);
        SetUniform(m_program, "u_colorMatrix", glm::mat4(1.0f));
        ApplyProjectRender(project);
    }

    const char* base = reinterpret_cast<const char*>(m_sliceVertices.data());
    // A location is negative when the linked program has no such active attribute; that array is
    // then neither set up nor disabled.
    const GLint position = m_program->a_pos.location;
    const GLint weight = m_program->a_weight.location;
    const GLint colour = m_program->a_color.location;
    if (position >= 0)
    {
        glEnableVertexAttribArray(GLuint(position));
        glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 20, base);
    }
    if (weight >= 0)
    {
        glEnableVertexAttribArray(GLuint(weight));
        glVertexAttribPointer(GLuint(weight), 1, GL_FLOAT, GL_FALSE, 20, base + 12);
    }
    if (colour >= 0)
    {
        glEnableVertexAttribArray(GLuint(colour));
        // Not normalised, so a colour byte of 255 reaches the shader as 255.0, not 1.0.
        glVertexAttribPointer(GLuint(colour), 4, GL_UNSIGNED_BYTE, GL_FALSE, 20, base + 16);
    }
    // An incomplete last group is skipped: seven entries draw the groups at 0 and 3. Adding to g,
    // not subtracting from the size, avoids unsigned wrap-around on short lists.
    for (size_t g = 0; g + 2 < m_sliceTextures.size(); g += 3)
    {
        // The first corner's texture serves the whole patch; when it is null, unit 0 keeps what
        // was bound before.
        if (m_sliceTextures[g].texture)
            m_sliceTextures[g].texture->Bind(0);
        // A local array is enough, since OpenGL reads client-side indices before the draw call
        // returns.
        const uint32_t indices[3] = {uint32_t(m_sliceTextures[g].index), uint32_t(m_sliceTextures[g + 1].index),
                                     uint32_t(m_sliceTextures[g + 2].index)};
        glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, indices);
        SB::FrameStats::GetInstance().AddDrawCall();
        // Each patch is submitted as one triangle but counted as two.
        SB::FrameStats::GetInstance().AddTriangles(2);
    }
    // The arrays point into the vertex list, whose storage may move when corners are added, so
    // they must not stay enabled for later draws.
    for (GLint location : {position, weight, colour})
        if (location >= 0)
            glDisableVertexAttribArray(GLuint(location));
    glEnable(GL_CULL_FACE);
}
