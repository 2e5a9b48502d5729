/*
 * Adds key frames and moves the time of the KeyFrameManager from one hand's trigger and radial
 * menu. Configure binds the menu sections to the methods below; entering the right or left section
 * merely sets a flag, and Update turns the time spent there into steps. Both ways of adding a key
 * frame pass through PrepareKeyFrame, which either refuses or brings the world state up to date
 * before the track records it. The manager is fetched through the tool's Core on each use and may
 * be null.
 */
#include "toolchain/components/keyframetool/keyframetoollogic.h"

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "toolchain/components/keyframetool/keyframetoolmenuhandler.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

// The time moves by this much per step, one step per STEP_SECONDS while stepping.
constexpr int32_t STEP_MILLISECONDS = 100;
constexpr float STEP_SECONDS = 0.05f;

} // namespace

KeyFrameToolLogic::KeyFrameToolLogic(ToolchainTool* tool) : ToolComponent(tool)
{
}

KeyFrameToolLogic::~KeyFrameToolLogic() = default;

KeyFrameManager* KeyFrameToolLogic::Manager() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    return core != nullptr ? core->GetKeyFrameManager() : nullptr;
}

void KeyFrameToolLogic::Configure(const pugi::xml_node&)
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_showIcon = textures.GetTexture("show.pvr", true);
    m_hideIcon = textures.GetTexture("hide.pvr", true);
    m_nextIcon = textures.GetTexture("next_icon.pvr", true);
    m_previousIcon = textures.GetTexture("previous_icon.pvr", true);
    m_copyIcon = textures.GetTexture("captureButton.pvr", true);
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    if (radial == nullptr)
        return;
    using R = RadialMenuComponent;
    radial->SetButtonLabel(R::SECTION_CENTER, "Cancel");
    // The indicators start hidden when the setting says so.
    const bool hidden = ConfigManager::GetBoolVariable("hideKeyFrameIndicatorsByDefault");
    // Icon and label name what a selection will do, not the present state: hidden indicators offer
    // "Show Frames".
    radial->SetButtonIcon(R::SECTION_UP, hidden ? m_showIcon : m_hideIcon);
    radial->SetButtonLabel(R::SECTION_UP, hidden ? "Show Frames" : "Hide Frames");
    radial->SetButtonCallback(R::SECTION_UP, R::ON_SELECT, [this] { ToggleIndicators(); });
    radial->SetButtonIcon(R::SECTION_DOWN, m_copyIcon);
    radial->SetButtonLabel(R::SECTION_DOWN, "Copy Previous Keyframe");
    radial->SetButtonCallback(R::SECTION_DOWN, R::ON_SELECT, [this] { CopyPreviousKeyFrame(); });
    radial->SetButtonIcon(R::SECTION_RIGHT, m_nextIcon);
    // Stepping runs from entering the section until it is left or selected. Both endings need a
    // callback, or the time would go on running after the menu is done.
    radial->SetButtonCallback(R::SECTION_RIGHT, R::ON_ENTER, [this] { StartStepping(true); });
    radial->SetButtonCallback(R::SECTION_RIGHT, R::ON_LEAVE, [this] { StopStepping(); });
    radial->SetButtonCallback(R::SECTION_RIGHT, R::ON_SELECT, [this] { StopStepping(); });
    radial->SetButtonLabel(R::SECTION_RIGHT, "Increase Place On Timeline");
    radial->SetButtonIcon(R::SECTION_LEFT, m_previousIcon);
    radial->SetButtonCallback(R::SECTION_LEFT, R::ON_ENTER, [this] { StartStepping(false); });
    radial->SetButtonCallback(R::SECTION_LEFT, R::ON_LEAVE, [this] { StopStepping(); });
    radial->SetButtonCallback(R::SECTION_LEFT, R::ON_SELECT, [this] { StopStepping(); });
    radial->SetButtonLabel(R::SECTION_LEFT, "Decrease Place On Timeline");
}

void KeyFrameToolLogic::ToggleIndicators()
{
    KeyFrameManager* manager = Manager();
    if (manager == nullptr)
        return;
    const bool show = !manager->GetShowIndicators();
    manager->SetShowIndicators(show);
    if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
    {
        radial->SetButtonIcon(RadialMenuComponent::SECTION_UP, show ? m_hideIcon : m_showIcon);
        radial->SetButtonLabel(RadialMenuComponent::SECTION_UP, show ? "Hide Frames" : "Show Frames");
    }
}

// Tests every reason to refuse before changing anything, so a false return leaves no trace.
// Callers may use Manager() without a null check after true, since a null manager is one of the
// refusals.
bool KeyFrameToolLogic::PrepareKeyFrame()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    KeyFrameManager* manager = Manager();
    if (core == nullptr || manager == nullptr || manager->GetIsCapturing() || core->GetProject() == nullptr)
        return false;
    manager->SetShowIndicators(true);
    // The world state must hold the projects' present settings.
    if (VoxelProject* volume = BaseProject::ToVoxelProject(core->GetProject()))
        volume->ShareProjectSettings();
    if (VoxelProject* attached = core->GetAttachedProject())
        attached->ShareProjectSettings();
    if (MultiplayerClient* client = core->GetMultiplayerClient())
    {
        // Clears what an earlier rotation key frame may have left in the client, so that a plain
        // key frame does not take over its rotation.
        client->UpdateRotationCount(0);
        client->UpdateRotationDirection(glm::vec3(0.0f));
        client->UpdateRotationPoint(glm::vec3(0.0f));
    }
    return true;
}

bool KeyFrameToolLogic::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button != TRIGGER || !PrepareKeyFrame())
        return false;
    KeyFrameManager* manager = Manager();
    if (const std::shared_ptr<WorldStateTrack> track = manager->GetWorldStateTrack())
        track->AddKeyFrame(manager->GetTime(), 0, true);
    // Marks the panels of both hands for a rebuild, as either may be showing the track.
    manager->SetAreMenusDirty(true, true);
    RefreshTimeline();
    return true;
}

void KeyFrameToolLogic::CopyPreviousKeyFrame()
{
    if (!PrepareKeyFrame())
        return;
    KeyFrameManager* manager = Manager();
    // The flag must be up exactly while AddKeyFrame runs, hence set just before it and cleared
    // just after.
    manager->SetUsePrevCamera(true);
    if (const std::shared_ptr<WorldStateTrack> track = manager->GetWorldStateTrack())
        track->AddKeyFrame(manager->GetTime(), 0, true);
    manager->SetUsePrevCamera(false); // consumed by the track; never left for a later key frame
    manager->SetAreMenusDirty(true, true);
}

void KeyFrameToolLogic::StartStepping(bool forward)
{
    m_steppingForward = forward;
    m_steppingBackward = !forward;
    // Update adds to the accumulator while idle too, so without this reset the first frame of
    // stepping would make up for all the idle time in one leap.
    m_accumulator = 0.0f;
}

void KeyFrameToolLogic::StopStepping()
{
    m_steppingForward = false;
    m_steppingBackward = false;
}

void KeyFrameToolLogic::RefreshTimeline()
{
    if (KeyFrameToolMenuHandler* menu = GetSibling<KeyFrameToolMenuHandler>())
        menu->RefreshTimeline();
}

void KeyFrameToolLogic::Update(float dt)
{
    KeyFrameManager* manager = Manager();
    if (manager == nullptr)
        return;
    m_accumulator += dt;
    int32_t delta = 0;
    if ((m_steppingForward || m_steppingBackward) && m_accumulator > STEP_SECONDS)
    {
        // Takes whole steps and keeps the remainder, which makes the speed independent of the
        // frame rate: 0.12 s gives int(2.4) = 2 steps, a delta of 200 ms, and 0.02 s stays for the
        // next frame.
        const int steps = int(m_accumulator * (1.0f / STEP_SECONDS));
        m_accumulator -= float(steps) * STEP_SECONDS;
        delta = (m_steppingForward ? 1 : -1) * steps * STEP_MILLISECONDS;
    }
    const int32_t time = manager->GetTime();
    if (m_movingKeyFrame)
    {
        // A move of 0 would only rewrite the stored track.
        if (delta != 0)
            manager->SetTimeAndMoveKeyFrame(KeyFrameManager::TRACK_WORLD_STATE, time + delta);
    }
    else
        manager->SetTime(time + delta, false);
    if (delta != 0)
        RefreshTimeline();
}
