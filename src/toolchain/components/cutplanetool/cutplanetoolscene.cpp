/*
 * Tracks a touch wheel in whole steps and draws a square patch of raw voxel data. Button 3 starts
 * and ends wheel touches, and Update advances the wheel, keeping the step before and after so that
 * a change can be told from the pair. Separately, SetRawDataPatch renders a slice of the current
 * project, copies it into a texture held by this scene and passes that to the project's slice
 * renderer.
 */
#include "toolchain/components/cutplanetool/cutplanetoolscene.h"

#include <glm/matrix.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/dataslicerenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgl/gl.h"
#include "toolchain/toolchaintool.h"

CutPlaneToolScene::CutPlaneToolScene(ToolchainTool* tool) : DefaultToolScene(tool)
{
    // Configure switches the inertia off again; the wrap-around set here stays.
    m_wheel.m_inertia[0] = true;
    m_wheel.m_wrapAround = true;
}

CutPlaneToolScene::~CutPlaneToolScene() = default;

bool CutPlaneToolScene::SlabClippingOn(const SB::VR::IControllerPtr& controller)
{
    // A null controller counts as the left hand.
    const bool right = controller && controller->IsRightHand();
    return ConfigManager::GetBoolVariable(right ? "useSlabClippingR" : "useSlabClippingL");
}

bool CutPlaneToolScene::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    // With slab clipping on, every button touch is consumed, though only button 3 moves the wheel.
    if (!SlabClippingOn(controller))
        return false;
    if (button == 3)
        m_wheel.BeginTouch(controller);
    return true;
}

bool CutPlaneToolScene::OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    // Done before the setting is looked at, so a touch begun while clipping was on still ends if
    // it has been switched off since.
    if (button == 3)
        m_wheel.EndTouch();
    return SlabClippingOn(controller);
}

void CutPlaneToolScene::Configure(const pugi::xml_node& element)
{
    DefaultToolScene::Configure(element);
    m_wheel.m_stepCount[0] = WHEEL_STEPS;
    m_wheel.m_inertia[0] = false;
    m_wheel.m_velocity[0] = 0.0f;
    // Both steps start equal, so no movement is seen before the first update.
    m_stepNow = m_wheel.m_currentStep[0];
    m_stepBefore = m_stepNow;
}

void CutPlaneToolScene::Update(float dt)
{
    m_wheel.Update(m_tool != nullptr ? m_tool->m_controller : nullptr, dt);
    // Must precede the next line, or the old step would be lost.
    m_stepBefore = m_stepNow;
    m_stepNow = m_wheel.m_currentStep[0];
}

void CutPlaneToolScene::SetRawDataPatch(const glm::vec3& centre, const glm::mat4& orientation, float size)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    DataSliceRenderer* slices = project != nullptr ? project->GetDataSliceRenderer() : nullptr;
    if (slices == nullptr)
        return;
    const glm::mat4 model = project->GetTransformation()->GetCorrectedTransform();
    // Takes a point of a unit square in the x-z plane to scene space. The zero w drops any
    // translation in the orientation. With identity matrices, centre at the origin and size 2,
    // (0.5, 0, 0) becomes (1, 0, 0).
    auto scene = [&](const glm::vec3& local) {
        return glm::vec3(model * glm::vec4(centre + size * glm::vec3(orientation * glm::vec4(local, 0.0f)), 1.0f));
    };
    // The slice frame maps the square onto -1..1 in x and y and 1 % of its edge on either side
    // onto -1..1 in z.
    const glm::vec3 origin(model * glm::vec4(centre, 1.0f));
    // Subtracting the origin leaves pure directions. In the same example the columns are (1, 0,
    // 0), (0, 0, -1) and (0, 0.02, 0). The second runs along local -z, as v does in the corners
    // below. The size must not be zero, because this matrix is inverted.
    const glm::mat4 frame(glm::vec4(scene(glm::vec3(0.5f, 0.0f, 0.0f)) - origin, 0.0f),
                          glm::vec4(scene(glm::vec3(0.0f, 0.0f, -0.5f)) - origin, 0.0f),
                          glm::vec4(scene(glm::vec3(0.0f, 0.01f, 0.0f)) - origin, 0.0f), glm::vec4(origin, 1.0f));

    // Both bindings are saved because the copy below binds its own read and draw targets.
    GLint drawBinding = 0;
    GLint readBinding = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBinding);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);
    // The target is made on first use, where the GL context is current for certain (after the
    // bindings are saved: making it binds it).
    if (!m_patchTarget)
    {
        m_patchTarget = std::make_unique<SB::FBO>();
        m_patchTarget->Init(PATCH_SIZE, PATCH_SIZE, false, true, true, false);
    }
    SB::FBO* slice = project->GetOctree()->RenderSlice(glm::inverse(frame), glm::mat4(1.0f), false);
    if (slice != nullptr)
    {
        slice->BindRead();
        m_patchTarget->BindDraw();
        // Source and target rectangles are equal, so texels are copied one to one without scaling.
        glBlitFramebuffer(0, 0, PATCH_SIZE, PATCH_SIZE, 0, 0, PATCH_SIZE, PATCH_SIZE, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readBinding));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawBinding));
    // Tested only after the bindings are restored, so a failed slice leaves the caller's
    // framebuffers in place and adds no patch.
    if (slice == nullptr)
        return;
    // One corner and its two neighbours: texel (u, v) lies at P0 + u (P1 - P0) + v (P2 - P0).
    for (const glm::vec3& corner : {glm::vec3(-0.5f, 0.0f, 0.5f), glm::vec3(0.5f, 0.0f, 0.5f), glm::vec3(-0.5f, 0.0f, -0.5f)})
        slices->AddSlice(scene(corner), 0.0f, 0, 0, 0, 0);
    slices->SetTexture(m_patchTarget->GetColorTexture());
    slices->AttachCurrentTexture();
}
