/*
 * Places a sampling box at the controller, casts rays for it on a button release, and saves or
 * resets the result from the radial menu. Update sizes the box and FollowController turns the
 * controller's pose into m_boxTransform, which the release and SaveActiveSite hand on. While the
 * caster holds results, Update leaves depth and pose as they were. Actions that change the caster
 * go through Share, which chooses between the multiplayer client and the local caster.
 */
#include "toolchain/components/raycastertool/raycastertoollogic.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "core/core.h"
#include "foundation/roimanager/raycaster.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/project.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"

RayCasterToolLogic::RayCasterToolLogic(ToolchainTool* tool) : ToolComponent(tool) {}

RayCasterToolLogic::~RayCasterToolLogic() = default;

VoxelProject* RayCasterToolLogic::CurrentProject() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    return core != nullptr ? core->GetCurrentProject() : nullptr;
}

RayCaster* RayCasterToolLogic::CurrentRayCaster() const
{
    VoxelProject* project = CurrentProject();
    return project != nullptr ? project->GetRayCaster() : nullptr;
}

template <class Publish, class Apply> void RayCasterToolLogic::Share(Publish publish, Apply apply)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    const int32_t state = client != nullptr ? client->GetState() : MultiplayerClient::STATE_NOT_CONNECTED;
    // Connected, the change is only published; recording, it is published and applied; in other
    // states, or without a client, it is only applied. Both callables run before Share returns, so
    // they may capture locals by reference.
    if (state == MultiplayerClient::STATE_CONNECTED || state == MultiplayerClient::STATE_RECORDING)
        publish(*client);
    if (state != MultiplayerClient::STATE_CONNECTED)
        apply();
}

void RayCasterToolLogic::Configure(const pugi::xml_node&)
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_increaseIcon = textures.GetTexture("Drone_SelfieStickUP.pvr", false);
    m_decreaseIcon = textures.GetTexture("Drone_SelfieStickDOWN.pvr", false);
    m_resetIcon = textures.GetTexture("Cutplane_ResetCut.pvr", false);
    m_saveIcon = textures.GetTexture("roiButton.pvr", false);

    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    if (radial == nullptr)
        return;
    using R = RadialMenuComponent;
    radial->SetButtonLabel(R::SECTION_CENTER, "Cancel");
    radial->SetButtonIcon(R::SECTION_UP, m_increaseIcon);
    // Entering only sets a flag; Update moves the depth while it stays set, and leaving or
    // choosing the section clears it. The callbacks capture this, so the component must outlive
    // them.
    radial->SetButtonCallback(R::SECTION_UP, R::ON_ENTER, [this] { m_increasing = true, m_decreasing = false; });
    radial->SetButtonCallback(R::SECTION_UP, R::ON_LEAVE, [this] { m_increasing = m_decreasing = false; });
    radial->SetButtonCallback(R::SECTION_UP, R::ON_SELECT, [this] { m_increasing = m_decreasing = false; });
    radial->SetButtonLabel(R::SECTION_UP, "Increase Max Distance");
    radial->SetButtonIcon(R::SECTION_DOWN, m_decreaseIcon);
    radial->SetButtonCallback(R::SECTION_DOWN, R::ON_ENTER, [this] { m_increasing = false, m_decreasing = true; });
    radial->SetButtonCallback(R::SECTION_DOWN, R::ON_LEAVE, [this] { m_increasing = m_decreasing = false; });
    radial->SetButtonCallback(R::SECTION_DOWN, R::ON_SELECT, [this] { m_increasing = m_decreasing = false; });
    radial->SetButtonLabel(R::SECTION_DOWN, "Decrease Max Distance");
    radial->SetButtonIcon(R::SECTION_LEFT, m_resetIcon);
    radial->SetButtonCallback(R::SECTION_LEFT, R::ON_SELECT, [this] { ResetRayCaster(); });
    radial->SetButtonLabel(R::SECTION_LEFT, "Reset Ray Caster");
    radial->SetButtonIcon(R::SECTION_RIGHT, m_saveIcon);
    radial->SetButtonCallback(R::SECTION_RIGHT, R::ON_SELECT, [this] { SaveActiveSite(); });
    radial->SetButtonLabel(R::SECTION_RIGHT, "Save Active Site");
}

// --- Box width --------------------------------------------------------------------------------

float RayCasterToolLogic::QuantiseHalfWidth(float requested, double step)
{
    // A zero voxel size or an empty stack would make every box NaN or infinite, drawn and
    // shared with the peers as such.
    if (!std::isfinite(step) || !(step > 0.0))
        return requested;
    // Less than one step becomes a whole step, so the width does not round down to 0.
    if (step > double(requested))
        return float(step);
    // Half a step is added and the remainder cut off, which rounds to the nearest multiple: with a
    // step of 0.01, 0.034 becomes 0.039 and then 0.03, while 0.036 becomes 0.041 and then 0.04.
    const float v = float(step * 0.5 + double(requested));
    return float(double(v) - std::fmod(double(v), step));
}

double RayCasterToolLogic::QuantisationStep() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* main = core != nullptr ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    if (main == nullptr)
        return 0.0;
    const double stack = main->GetStackSize().x;
    const double voxel = main->GetProjectFile().GetVoxelSize().x;
    // This equals voxel / stack: a stack of 512 with voxels of 0.5 gives 1/1024. A voxel size of 0
    // gives 0 and an empty stack gives infinity, and for both QuantiseHalfWidth returns the
    // request unchanged.
    return 1.0 / (stack / voxel);
}

void RayCasterToolLogic::QuantiseBoxSize()
{
    const float width = QuantiseHalfWidth(m_boxSize.x, QuantisationStep());
    m_boxSize.x = width;
    m_boxSize.z = width;
}

void RayCasterToolLogic::SetBoxScale(float halfWidth)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr || BaseProject::ToVoxelProject(core->GetProject()) == nullptr)
        return;
    const float width = QuantiseHalfWidth(halfWidth, QuantisationStep());
    m_boxSize.x = width;
    m_boxSize.z = width;
}

void RayCasterToolLogic::SetLockMode(int32_t mode)
{
    if (mode >= LOCK_UNLOCKED && mode < LOCK_MODE_COUNT)
        m_lockMode = mode;
}

// --- Per frame ----------------------------------------------------------------------------------

void RayCasterToolLogic::Update(float)
{
    VoxelProject* project = CurrentProject();
    if (project == nullptr)
        return;
    // Done before the tests below, so the width follows a changed step even while results are
    // shown.
    QuantiseBoxSize();
    RayCaster* caster = project->GetRayCaster();
    if (caster == nullptr || caster->HasResults() || !m_tool->m_controller)
        return;
    // The depth moves one DEPTH_STEP per update, whatever the frame time.
    if (m_increasing)
        m_boxSize.y += DEPTH_STEP;
    else if (m_decreasing)
        m_boxSize.y -= DEPTH_STEP;
    m_boxSize.y = std::clamp(m_boxSize.y, DEPTH_MIN, DEPTH_MAX);
    FollowController(*project, *caster);
}

void RayCasterToolLogic::FollowController(VoxelProject& project, RayCaster& caster)
{
    const ITransformation& t = *project.GetTransformation();
    Core* core = m_tool->GetCore();
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const SB::VR::IControllerPtr& controller = m_tool->m_controller;

    const float k = t.GetScale() / t.GetUnitScale();
    // glm::translate multiplies on the right, so the shift by -1 in y and z comes before the
    // scaling and grows with the box: with k = 1 and a size of (0.1, 0.4, 0.1), the shape's origin
    // lands at (0, -0.4, -0.1) from the controller.
    const glm::mat4 shape = glm::translate(glm::scale(glm::mat4(1.0f), k * m_boxSize), glm::vec3(0.0f, -1.0f, -1.0f));

    // The pose as an orientation: any translation it carries is the position's.
    glm::mat4 orientation = controller->GetPose();
    const glm::vec3 position = controller->GetPosition() + glm::vec3(orientation[3]);
    orientation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const glm::mat4 sceneOrientation = world != nullptr ? world->TransformMatrix(orientation) : orientation;
    const glm::vec3 scenePosition = world != nullptr ? world->TransformPoint(position) : position;
    const glm::mat4 toProject = t.GetInverseTransform();
    const glm::vec4 pProject = toProject * glm::vec4(scenePosition, 1.0f);

    // The fourth column may now hold the inverse transform's own translation, so both branches
    // below replace it with the controller's position.
    glm::mat4 pose = toProject * sceneOrientation;
    if (m_lockMode == LOCK_UNLOCKED)
    {
        pose[3] = pProject;
        m_flipped = false;
        m_controllerPose = pose;
        m_boxTransform = pose * shape;
    }
    else
    {
        const glm::vec3 forward(sceneOrientation * glm::vec4(0.0f, -1.0f, 0.0f, 0.0f));
        const glm::mat4 placement = t.GetLocalTransform();
        glm::mat4 lock(1.0f);
        glm::vec3 reference(0.0f);
        // Each lock gives the box's -y axis a direction, and reference is the matching axis of the
        // local transform: axial takes -y to -z, sagittal takes it to +x, and the default keeps
        // it.
        switch (m_lockMode)
        {
        case LOCK_AXIAL:
            lock = glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 0, 1));
            reference = -glm::vec3(placement[2]);
            break;
        case LOCK_SAGITTAL:
            lock = glm::mat4(glm::vec4(0, 1, 0, 0), glm::vec4(-1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, 0, 0, 1));
            reference = glm::vec3(placement[0]);
            break;
        default:
            reference = -glm::vec3(placement[1]);
            break;
        }
        // True when the controller points against the locked direction: a reference of (0, 0, -1)
        // and a forward of (0, 0, 0.9) give -0.9, so the box is flipped. At a right angle the
        // product is 0 and it is not.
        m_flipped = glm::dot(reference, forward) < 0.0f;
        const glm::mat4 frame = lock * toProject * (t.GetBaseRotation() * t.GetRotation());
        // The axes come from frame alone, so the controller's orientation decides the side of a
        // locked box but not its axes.
        for (int c = 0; c < 3; ++c)
            pose[c] = frame[c];
        pose[3] = pProject;
        m_controllerPose = pose;
        // Negating y and z is a half turn about x, not a mirroring. It acts after shape, so an
        // offset of (0, -0.4, -0.1) becomes (0, 0.4, 0.1); m_controllerPose stays unflipped.
        const glm::mat4 flip = glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, -1.0f, -1.0f));
        m_boxTransform = m_flipped ? pose * flip * shape : pose * shape;
    }
    // A pending export stops only the drawing; m_boxTransform is already up to date.
    if (!caster.IsExportPending())
        caster.DrawSampleBox(m_boxTransform, core->GetUserGeometrySync());
}

// --- Input and radial actions --------------------------------------------------------------------

bool RayCasterToolLogic::OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    VoxelProject* project = CurrentProject();
    RayCaster* caster = project != nullptr ? project->GetRayCaster() : nullptr;
    if (button != 4 || caster == nullptr || !m_tool->m_controller || caster->HasResults())
        return false;
    const glm::mat4 box = m_boxTransform;
    const bool skipPreview = caster->GetSkipPreview() != 0;
    Share(
        [&](MultiplayerClient& client) {
            // Cleared before the new transform goes out, so that a flag set for an earlier site
            // does not count for this one.
            client.UpdateIsRayCasterSaved(false);
            client.UpdateRayCasterTransform(box);
            // Connected, the peers' RayCasters (and ours, through the shared state) save the
            // analysed site at once.
            if (skipPreview && client.GetState() == MultiplayerClient::STATE_CONNECTED)
                client.UpdateIsRayCasterSaved(true);
        },
        [&] {
            // The box is set before CastRays, which takes no argument of its own. The pending mark
            // is what SaveActiveSite checks later.
            caster->SetTransform(box);
            caster->SetSitePending(1);
            project->CastRays();
            caster->SetUpdateFlags({1, 1});
        });
    // With the preview skipped, the size is remembered here for the next reset instead of in
    // SaveActiveSite.
    if (skipPreview)
        m_savedBoxSize = m_boxSize;
    return true;
}

void RayCasterToolLogic::ResetRayCaster()
{
    if (RayCaster* caster = CurrentRayCaster())
        Share([](MultiplayerClient& client) { client.UpdateRayCasterTransform(glm::mat4(1.0f)); },
              [caster] {
                  caster->ResetResults();
                  caster->SetUpdateFlags({1, 1});
              });
    if (m_tool != nullptr && m_tool->m_controller)
        m_tool->m_controller->Vibrate(RESET_PULSE, 0);
    // The size, depth included, goes back to the last saved one, even when there is no caster to
    // reset.
    m_boxSize = m_savedBoxSize;
    m_increasing = m_decreasing = false;
}

void RayCasterToolLogic::SaveActiveSite()
{
    RayCaster* caster = CurrentRayCaster();
    if (caster == nullptr || !caster->IsSitePending())
        return;
    const glm::mat4 box = m_boxTransform;
    // The client gets only the flag, since the release already sent it the box; the local caster
    // is given the box itself.
    Share([](MultiplayerClient& client) { client.UpdateIsRayCasterSaved(true); },
          [caster, box] { caster->SaveComputeReset(box); });
    m_savedBoxSize = m_boxSize;
}
