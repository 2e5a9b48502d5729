/*
 * Puts the wristwatch on one hand's controller and lets the flip menu follow it, working the pose
 * out afresh on each call.
 */
#include "toolchain/toolchain.h"

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "sbframework/sbvr/controller.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/flipmenu.h"
#include "vrwidgets/wristwatch.h"

void Toolchain::UpdateWristAnchor(Core* core)
{
    if (core == nullptr || core->GetWristwatch() == nullptr || core->GetVRWorldTransform() == nullptr)
        return;
    const SB::VR::IControllerPtr& wrist = ConfigManager::GetBoolVariable("isPrimaryWristHand") ? m_leftController : m_rightController;
    if (wrist == nullptr)
        return;
    glm::mat4 orientation = wrist->GetPose();
    // Drops any translation held in the pose, so the position comes from GetPosition alone.
    orientation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const glm::mat4 pose = core->GetVRWorldTransform()->TransformPose(orientation, wrist->GetPosition());
    Wristwatch& watch = *core->GetWristwatch();
    watch.UpdateTransform(pose);
    // Read after UpdateTransform, so the menu gets this call's watch transform, not the previous
    // one.
    if (FlipMenu* menu = core->GetFlipMenu())
        menu->SetTransform(watch.GetTransform());
}
