#pragma once
// CutPlaneToolScene is the scene of the cut-plane tool: the controller model of the default
// scene, the slab-width wheel on the touchpad and the raw-data patch.
//
// Wheel: 25 steps, wrap-around, no inertia. While slab clipping is on for the touching hand
// ("useSlabClippingR/L" by the event controller's hand) a touch of the touchpad starts the
// wheel and the scene consumes every touch and untouch (of any button); without slab clipping
// touches pass on to the tool's other components. Update turns the wheel with the tool's
// controller and keeps the step of this frame and of the previous one for the tool's logic,
// which updates after the scene (the scene role comes first in the tool's table).
//
// Patch: SetRawDataPatch renders a square slice of the current project's resident voxels
// (centre and edge length in project coordinates, orientation whose x and z columns span the
// square) through OctreeDriver::RenderSlice, copies it into the scene's own 512 x 512 target
// and queues it as a textured quad in the project's slice renderer. The framebuffer bindings
// current before the call are current again after it.
//
// Thread safety: none; engine thread with the GL context current.
#include <memory>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "toolchain/components/touchpadwheel.h"
#include "toolchain/defaulttoolscene.h"

namespace SB
{
class FBO;
}

class CutPlaneToolScene : public DefaultToolScene
{
public:
    static constexpr int32_t WHEEL_STEPS = 25;
    static constexpr int PATCH_SIZE = 512;

    explicit CutPlaneToolScene(ToolchainTool* tool);
    ~CutPlaneToolScene() override;

    bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Base Configure, then the wheel (25 steps, inertia off, velocity 0), the two steps and
    // the patch target (RGBA8, linear, no depth; only while a GL context is current).
    void Configure(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool IsInactive() override { return false; }

    // Renders and queues the patch (see the header comment). Nothing without a current
    // volume project, its octree's slice or the patch target.
    void SetRawDataPatch(const glm::vec3& centre, const glm::mat4& orientation, float size);

    int32_t GetStepNow() const { return m_stepNow; }
    int32_t GetStepBefore() const { return m_stepBefore; }
    TouchpadWheel& GetWheel() { return m_wheel; }
    SB::FBO* GetPatchTarget() const { return m_patchTarget.get(); }

private:
    // Slab clipping of the controller's hand.
    static bool SlabClippingOn(const SB::VR::IControllerPtr& controller);

    TouchpadWheel m_wheel;
    int32_t m_stepNow = 0;
    int32_t m_stepBefore = 0;
    std::unique_ptr<SB::FBO> m_patchTarget;
};
