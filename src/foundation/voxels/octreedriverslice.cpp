// Slices of the resident blocks: one slice through a slice camera into the renderer's colour
// target, and the three orthogonal patches queued in the project's data slice renderer.

#include <glm/matrix.hpp>

#include "foundation/voxels/dataslicerenderer.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "projects/itransformation.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/uniform.h"

// Returns null without a renderer or before binding. The result is the renderer's own target,
// which the next slice draws into again, so a caller that needs several slices has to copy each
// one first.
SB::FBO* OctreeDriver::RenderSlice(const glm::mat4& view, const glm::mat4& projection, bool useIntensity)
{
    if (!m_renderer || !m_bound)
        return nullptr;
    m_renderer->SetVolumeBlendMode(0);
    SB::Camera camera;
    camera.SetViewMatrix(view);
    camera.SetInverseViewMatrix(glm::inverse(view));
    camera.SetProjectionMatrix(projection);
    // Distortion is switched off for the flat slice and set back to this saved value at the end.
    const bool foveated = m_renderer->IsVoxelDistortionOn();
    m_renderer->SetVoxelDistortion(false);

    SB::Shader* program = ApplySliceRender(useIntensity);
    ApplyPalette();
    m_renderer->BeginSlicePass(glm::ivec2(512, 512));

    m_drawList.clear();
    const NodeBox volume = GetVolumeBox();
    const glm::mat4 model = m_transformation ? m_transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    // Set before the nodes are collected; the request distances in the selection code are measured
    // from it too.
    m_localEyePosition = glm::vec3(glm::inverse(model) * glm::vec4(GetEyePosition(), 1.0f));
    if (m_resolutionMode != 0)
    {
        // The call needs a set to fill, but the ids are not used here: drawing goes by m_drawList.
        std::set<uint64_t> ids;
        CollectFixedLevelNodes(0, volume, ids);
    }
    else
        CollectDrawNodes(0, volume);
    if (program)
    {
        for (const DrawListEntry& entry : m_drawList)
        {
            program->Use();
            SB::SetUniform(program, "u_bbMin", NormalisedMin(entry.box));
            SB::SetUniform(program, "u_bbMax", NormalisedMax(entry.box));
            DrawNode(camera, entry.node, entry, program);
        }
    }

    m_renderer->EndSlicePass();
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, 0);
    m_renderer->SetVoxelDistortion(foveated);
    return m_renderer->GetColourTarget();
}

void OctreeDriver::RenderOrthogonalPatches()
{
    if (!m_orthogonalPatchesEnabled || !m_renderer || m_sliceFbos.size() < 3)
        return;
    const glm::vec3 p = m_patchPosition;
    const glm::mat4 m = m_patchTransform;
    const float a = m_patchScale;
    // Column 1 of each matrix becomes the patch normal: y for the first, -x for the second and z
    // for the third, so the patches are mutually perpendicular.
    const glm::mat4 rotations[3] = {
        glm::mat4(1.0f),
        glm::mat4(glm::vec4(0, 1, 0, 0), glm::vec4(-1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, 0, 0, 1)),
        glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 0, 1)),
    };
    // RenderSlice and the copy below change the bindings, so the caller's framebuffers are saved
    // here and restored at the end.
    GLint drawBinding = 0, readBinding = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBinding);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);

    const glm::mat4 w = m_transformation ? m_transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    auto world = [&](const glm::vec3& local) { return glm::vec3(w * glm::vec4(local, 1.0f)); };
    for (int i = 0; i < 3; ++i)
    {
        const glm::mat4 q = m * rotations[i];
        const glm::vec3 q0(q[0]), q1(q[1]), q2(q[2]);
        // Three corners of a square with edge a around p; the fourth follows from them. With a =
        // 2, p at the origin and no rotation they are (-1, 0, 1), (1, 0, 1) and (-1, 0, -1).
        const glm::vec3 corners[3] = {p + a * (-q0 + q2) / 2.0f, p + a * (q0 + q2) / 2.0f, p - a * (q0 + q2) / 2.0f};
        if (m_dataSliceRenderer)
            for (const glm::vec3& corner : corners)
                m_dataSliceRenderer->AddSlice(world(corner), 0.0f, 0, 0, 0, 0);

        const glm::vec3 origin = world(p);
        const glm::vec3 x = world(p + a * q0 / 2.0f) - origin;
        const glm::vec3 y = world(p - a * q2 / 2.0f) - origin;
        const glm::vec3 z = world(p + 0.01f * a * q1) - origin;
        // Maps the clip cube onto the patch: x and y from -1 to 1 span its full edge, and z
        // reaches 0.01 * a to either side. Its inverse therefore serves as the view with an
        // identity projection.
        const glm::mat4 frame(glm::vec4(x, 0.0f), glm::vec4(y, 0.0f), glm::vec4(z, 0.0f), glm::vec4(origin, 1.0f));
        SB::FBO* target = RenderSlice(glm::inverse(frame), glm::mat4(1.0f), false);
        if (!target)
            continue;
        // Fetched ahead of the two binds, because a framebuffer bound during its creation would
        // displace them.
        SB::FBO* slice = GetSliceTarget(i); // may bind its new framebuffer
        target->BindRead();
        slice->BindDraw();
        // The size matches the one given to BeginSlicePass, so pixels are copied one to one.
        glBlitFramebuffer(0, 0, 512, 512, 0, 0, 512, 512, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (m_dataSliceRenderer)
        {
            m_dataSliceRenderer->SetTexture(slice->GetColorTexture());
            m_dataSliceRenderer->AttachCurrentTexture();
        }
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawBinding));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readBinding));
}
