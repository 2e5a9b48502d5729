/*
 * Keeps the active and the previous tool of each hand's controller and passes input, frame updates
 * and drawing on to them. Init must run first, once a shared pointer owns the object.
 * OnDevicesChanged assigns controllers to hands and gives an empty hand its default tools; a
 * selection goes through the menus or straight to SetHandTool, which updates both tool maps and
 * calls OnDevicesChanged again. Update runs the components of the held tools and publishes hand
 * poses and tool names to the multiplayer client, and NonGUIDraw draws the own hands and then
 * those of other users, read from the shared world state.
 */
#include "toolchain/toolchain.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbvr/posecontroller.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchain/components/transformationtool/transformationtool.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/defaulttoolscene.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/toolfactory/controllerconstants.h"
#include "usagereporter/usagereporter.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/roommanager.h"
#include "vrwidgets/vrselector.h"

namespace
{

using WS = StateSync::WorldState;

constexpr int USER_SLOTS = WS::USER_SLOT_COUNT;
// In mirror mode only these slots are drawn.
constexpr int LAST_MIRROR_SLOT = 10;
// Another user's hands are hidden while the own head is within this distance of that user's
// head, on the positive side of its third axis.
constexpr float HEAD_REGION = 0.4f;

// One NaN or infinite element is enough to reject the matrix.
bool IsFinite(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}

// The scene pose of a controller: translation to its scene position times its orientation
// carried into the scene.
glm::mat4 ScenePose(const SB::VRWorldTransform* world, const SB::VR::IController& controller)
{
    glm::mat4 orientation = controller.GetPose();
    // The pose's own translation is wiped, because the position is passed separately and would
    // otherwise be applied twice.
    orientation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    if (world == nullptr)
        return glm::translate(glm::mat4(1.0f), controller.GetPosition()) * orientation;
    return world->TransformPose(orientation, controller.GetPosition());
}

// A missing state gives an empty list, which NameAt then reads as an empty name for whatever slot
// is asked.
std::vector<std::string> ToolNames(const WS* state, int section)
{
    std::vector<std::string> names;
    if (state != nullptr)
        state->GetSection(section, names);
    return names;
}

const std::string& NameAt(const std::vector<std::string>& names, int index)
{
    // Static, so that the returned reference outlives the call. A name that is found refers into
    // the caller's list instead and lasts only as long as that list.
    static const std::string empty;
    return index >= 0 && size_t(index) < names.size() ? names[size_t(index)] : empty;
}

} // namespace

Toolchain::Toolchain(Core* core)
    : m_sceneRenderer(std::make_unique<SB::SceneRenderer>()), m_toolFactory(core), m_core(core),
      m_controllerConstants(new ControllerConstants())
{
}

Toolchain::~Toolchain()
{
    // The constants are held by a raw pointer that the constructor fills with new, so this object
    // owns them and must free them here.
    delete m_controllerConstants;
}

void Toolchain::Init()
{
    // LoadTools needs a shared pointer to this object, which does not exist yet while the
    // constructor runs; that is why loading waits for Init.
    const std::shared_ptr<Toolchain> self = shared_from_this(); // throws std::bad_weak_ptr
    m_toolFactory.LoadTools(self);
    m_controllerConstants->Load();
    // One controller poses for the hands of all other users. DrawRemoteHands moves it to a hand,
    // draws that hand's tool and goes on to the next.
    auto fake = std::make_shared<SB::VR::PoseController>("multiplayerFakeController", -1);
    fake->SetOrientation(glm::mat4(1.0f));
    fake->SetPosition(glm::vec3(0.0f));
    fake->SetRightHand(false);
    m_fakeController = fake;
    for (bool right : {true, false})
        if (const std::shared_ptr<ToolchainTool> tool = m_toolFactory.GetRemoteTool(DEFAULT_TOOL, right))
            tool->m_controller = m_fakeController;
}

// --- Events ----------------------------------------------------------------------------------

template <class Event> void Toolchain::DispatchToTool(const SB::VR::IControllerPtr& controller, Event&& event)
{
    // The copy keeps the tool alive while its components handle the event.
    const std::shared_ptr<ToolchainTool> tool = m_activeTools[controller];
    // Indexing m_activeTools adds an empty entry for a controller without a tool, so code that
    // reads the map has to check the tool as well as the entry.
    if (tool != nullptr)
        tool->DispatchInput(event);
}

void Toolchain::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button)
{
    if (controller == nullptr)
        return;
    DispatchToTool(controller, [controller, other, button](ToolComponent& component) {
        return component.OnButtonPress(controller, other, button);
    });
    // Only the flag is set here. Update adds up the time while it stays set, and the release puts
    // the time back to zero.
    if (button == GRIP_BUTTON)
        (controller->IsRightHand() ? m_rightGripHeld : m_leftGripHeld) = true;
}

void Toolchain::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button)
{
    if (controller == nullptr)
        return;
    // The tool in the hand gets its release before a quick switch can replace it.
    DispatchToTool(controller, [controller, other, button](ToolComponent& component) {
        return component.OnButtonUnpress(controller, other, button);
    });
    if (button == GRIP_BUTTON)
    {
        // QuickSwitch reads the grip time, so it has to run before the time is cleared below.
        QuickSwitch(controller);
        const bool right = controller->IsRightHand();
        (right ? m_rightGripHeld : m_leftGripHeld) = false;
        (right ? m_rightGripTime : m_leftGripTime) = 0.0f;
    }
}

void Toolchain::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button)
{
    if (controller == nullptr)
        return;
    DispatchToTool(controller, [controller, other, button](ToolComponent& component) {
        return component.OnButtonTouch(controller, other, button);
    });
}

void Toolchain::OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button)
{
    if (controller == nullptr)
        return;
    DispatchToTool(controller, [controller, other, button](ToolComponent& component) {
        return component.OnButtonUntouch(controller, other, button);
    });
}

// Swaps the active and the previous tool after a short grip. SetHandTool files the replaced tool
// as the previous one, so with X active and Y previous, one short grip gives Y and the next gives
// X again.
void Toolchain::QuickSwitch(const SB::VR::IControllerPtr& controller)
{
    const bool right = controller->IsRightHand();
    const float held = right ? m_rightGripTime : m_leftGripTime;
    // A grip of exactly QUICK_SWITCH_SECONDS still switches. One pressed and released between two
    // updates has a time of 0 and switches too.
    if (ConfigManager::GetBoolVariable("demoMode") || held > QUICK_SWITCH_SECONDS)
        return;
    // Drops the entries of controllers that are no longer in either hand, so a late release from
    // one of them finds no previous tool and changes nothing.
    SyncToolDevices();
    const auto previous = m_previousTools.find(controller);
    if (previous == m_previousTools.end() || previous->second == nullptr)
        return;
    // Copied, because the selection below replaces the map entry the name comes from.
    const std::string name = previous->second->m_name;
    // SetHandTool does the same when it replaces the key frame tool; here it happens before the
    // name is passed on, whatever the selection then does.
    const auto active = m_activeTools.find(controller);
    if (active != m_activeTools.end() && active->second != nullptr &&
        active->second->GetDisplayName() == KEY_FRAME_TOOL_DISPLAY_NAME && m_core != nullptr)
        if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
            keyFrames->SetPlayIntroSequence(false);
    SelectTool(right ? 1 : 0, name);
    controller->Vibrate(QUICK_SWITCH_PULSE, 0);
}

void Toolchain::OnDevicesChanged(SB::VR::TrackedDeviceList& devices, SB::VR::IControllerPtr left,
                                 SB::VR::IControllerPtr right)
{
    // Flags first: the runtimes map buttons by hand as soon as the controllers are in use, and
    // the selections below read them.
    if (right)
        right->SetRightHand(true);
    if (left)
        left->SetRightHand(false);
    ++m_deviceChanges;
    // SetHandTool passes m_controllers itself back in, and then there is nothing to copy.
    if (&devices != &m_controllers)
        m_controllers = devices;
    // The parameters are copies of their own, so moving from them works even when the caller
    // passed these very members.
    m_leftController = std::move(left);
    m_rightController = std::move(right);
    if (m_core != nullptr)
        if (VirtualDisplay* display = m_core->GetVirtualDisplay())
            display->SetControllers(m_rightController, m_leftController);
    // A controller without a tool gets the defaults; each selection comes back here through
    // SetLeftHandTool / SetRightHandTool, by when the hand has a tool. A controller that
    // changed hands holds tools of the other hand's set, which that hand's controller may be
    // given too: it starts again from the defaults of its new hand.
    for (int hand = 0; hand < 2; ++hand)
    {
        // A copy and not a reference, because the selections below re-enter this method and assign
        // both members again.
        const SB::VR::IControllerPtr controller = hand == 0 ? m_leftController : m_rightController;
        if (controller == nullptr)
            continue;
        if (const std::shared_ptr<ToolchainTool> held = GetDeviceTool(controller))
        {
            const ToolMap& own = hand == 0 ? m_toolFactory.m_leftTools : m_toolFactory.m_rightTools;
            // Compares the tool object and not just its name, since both hands' sets can hold a
            // tool of the same name.
            if (FindToolInMap(own, held->m_name) == held)
                continue;
            m_activeTools.erase(controller);
            m_previousTools.erase(controller);
        }
        // The order matters: the second selection pushes the first into the previous slot, so the
        // hand ends with DEFAULT_TOOL active and DEFAULT_PREVIOUS_TOOL ready for a quick switch.
        // The nested calls end because SetHandTool stores the tool before it calls back, and a
        // hand that holds a tool of its own set is skipped above.
        SelectTool(hand, DEFAULT_PREVIOUS_TOOL);
        SelectTool(hand, DEFAULT_TOOL);
    }
    // Runs after the selections, when the hands have received their tools, so that a tool picked
    // just now also learns the devices.
    for (const SB::VR::IControllerPtr& controller : {m_leftController, m_rightController})
        if (controller != nullptr)
            if (const std::shared_ptr<ToolchainTool> tool = GetDeviceTool(controller))
                if (DefaultToolDevices* devicesComponent = tool->GetComponent<DefaultToolDevices>())
                    devicesComponent->SetDevices(m_controllers, m_leftController, m_rightController);
    SyncToolDevices();
}

// Restores the rule that both maps contain only the controllers of the present hands and that each
// tool in them points to the controller it is filed under.
void Toolchain::SyncToolDevices()
{
    for (ControllerToolMap* map : {&m_previousTools, &m_activeTools})
        for (auto entry = map->begin(); entry != map->end();)
        {
            const SB::VR::IControllerPtr& controller = entry->first;
            if (controller == nullptr || (controller != m_rightController && controller != m_leftController))
            {
                // The erase returns the entry after the removed one, so the step at the end of the
                // loop must be skipped.
                entry = map->erase(entry);
                continue;
            }
            if (entry->second != nullptr && entry->second->m_controller != controller)
                entry->second->m_controller = controller;
            ++entry;
        }
}

// --- Selection -------------------------------------------------------------------------------

void Toolchain::SelectTool(int hand, const std::string& name)
{
    MenuStateMachine* menus = m_core != nullptr ? m_core->GetMenuStateMachine() : nullptr;
    // Menus that hold another toolchain, or none, would not reach these hands, so only menus that
    // hold this one are asked.
    if (menus != nullptr && menus->GetToolchain().get() == this)
    {
        menus->SelectTool(hand, name);
        return;
    }
    // Without menus that know this toolchain, the selection is made here.
    if (hand != 0)
        SetRightHandTool(GetToolFromMap(m_toolFactory.m_rightTools, name));
    else
        SetLeftHandTool(m_toolFactory.GetTool(name));
}

void Toolchain::SetLeftHandTool(std::shared_ptr<ToolchainTool> tool)
{
    SetHandTool(false, std::move(tool));
}

void Toolchain::SetRightHandTool(std::shared_ptr<ToolchainTool> tool)
{
    SetHandTool(true, std::move(tool));
}

// Puts a tool into a hand, files the replaced one as previous, publishes the names and lets
// OnDevicesChanged hand out the devices.
void Toolchain::SetHandTool(bool rightHand, std::shared_ptr<ToolchainTool> tool)
{
    const SB::VR::IControllerPtr controller = rightHand ? m_rightController : m_leftController;
    // An unknown name arrives here as a null tool and leaves the hand as it was.
    if (controller == nullptr || tool == nullptr)
        return;
    std::shared_ptr<ToolchainTool> active = m_activeTools[controller];
    // Choosing the held tool again must change nothing. Otherwise it would become its own previous
    // tool, and a quick switch would have nothing to go back to.
    if (active == tool)
        return;
    if (active != nullptr && active->GetDisplayName() == KEY_FRAME_TOOL_DISPLAY_NAME && m_core != nullptr)
        if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
            keyFrames->SetPlayIntroSequence(false);
    tool->m_controller = controller;
    tool->m_isRightHand = rightHand;
    // On a hand's first selection this stores a null tool, which QuickSwitch and
    // GetPreviousToolName both check for.
    m_previousTools[controller] = std::move(active);
    m_activeTools[controller] = tool;
    if (MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr)
    {
        static const std::string none;
        // The client takes the left name first and the right one second, whichever hand changed.
        // If the right hand takes B while the left holds A, it is sent A and B; a hand without a
        // tool is sent as an empty name.
        const std::string& other = ActiveToolName(rightHand ? m_leftController : m_rightController, none);
        client->UpdateToolNames(rightHand ? other : tool->m_name, rightHand ? tool->m_name : other);
    }
    // Both maps must be complete by now, because this call looks up the tools again and would give
    // defaults to a hand that seems empty.
    OnDevicesChanged(m_controllers, m_leftController, m_rightController);
}

// Returns a reference either into the tool or to the caller's fallback, so the fallback has to
// outlive its use; the callers pass static strings. Looking up with find adds no entry to the map.
const std::string& Toolchain::ActiveToolName(const SB::VR::IControllerPtr& controller, const std::string& none)
{
    if (controller == nullptr)
        return none;
    const auto found = m_activeTools.find(controller);
    return found != m_activeTools.end() && found->second != nullptr ? found->second->m_name : none;
}

const std::string& Toolchain::GetLeftHandToolName()
{
    static const std::string empty;
    return ActiveToolName(m_leftController, empty);
}

const std::string& Toolchain::GetRightHandToolName()
{
    static const std::string empty;
    return ActiveToolName(m_rightController, empty);
}

const std::string& Toolchain::GetPreviousToolName(bool rightHand)
{
    static const std::string empty;
    const SB::VR::IControllerPtr& controller = rightHand ? m_rightController : m_leftController;
    const auto found = controller != nullptr ? m_previousTools.find(controller) : m_previousTools.end();
    return found != m_previousTools.end() && found->second != nullptr ? found->second->m_name : empty;
}

std::shared_ptr<ToolchainTool> Toolchain::GetDeviceTool(SB::VR::IControllerPtr controller)
{
    if (controller == nullptr)
        return nullptr;
    // Unlike DispatchToTool this does not index the map, so asking about an unknown controller
    // leaves no empty entry behind.
    const auto found = m_activeTools.find(controller);
    return found != m_activeTools.end() ? found->second : nullptr;
}

void Toolchain::RefreshToolNames()
{
    // Cleared first, so repeated calls do not pile up names.
    m_unavailableToolNames.clear();
    VRSelector* selector = m_core != nullptr ? m_core->GetVRSelector() : nullptr;
    const bool headset = selector != nullptr && selector->ShouldUseVirtualDisplay();
    for (const SelectableTool& entry : ToolFactory::GetSelectableTools(m_toolFactory.m_rightTools))
    {
        const std::shared_ptr<ToolchainTool> tool = GetToolFromMap(m_toolFactory.m_rightTools, entry.name);
        if (tool == nullptr)
            continue;
        // Written either way, so with the headset display in use it also takes back the mark that
        // EnableAllTools put on the right hand's tools.
        tool->m_scenePending = !headset;
        for (const std::shared_ptr<ToolComponent>& component : tool->m_components)
            if (component != nullptr && component->IsUnavailable())
            {
                // One unavailable component is enough, and the break keeps a tool with several of
                // them from being listed more than once.
                m_unavailableToolNames.push_back(tool->GetDisplayName());
                break;
            }
    }
}

void Toolchain::EnableAllTools()
{
    ++m_enableAllTools;
    // The names come from the right hand's set alone, but the mark goes to the tools of both
    // hands.
    for (const SelectableTool& entry : ToolFactory::GetSelectableTools(m_toolFactory.m_rightTools))
        for (const std::shared_ptr<ToolchainTool>& tool :
             {GetToolFromMap(m_toolFactory.m_rightTools, entry.name), m_toolFactory.GetTool(entry.name)})
            if (tool != nullptr)
                tool->m_scenePending = true;
}

void Toolchain::ResetToDefaultTools()
{
    for (int hand = 0; hand < 2; ++hand)
    {
        if ((hand == 0 ? m_leftController : m_rightController) == nullptr)
            continue;
        // Same order as in OnDevicesChanged. A hand with X active first gets DEFAULT_PREVIOUS_TOOL
        // with X as previous, then DEFAULT_TOOL with DEFAULT_PREVIOUS_TOOL as previous, so X is
        // gone from both slots.
        SelectTool(hand, DEFAULT_PREVIOUS_TOOL);
        SelectTool(hand, DEFAULT_TOOL);
    }
}

// --- Frame -----------------------------------------------------------------------------------

void Toolchain::UpdateHand(const SB::VR::IControllerPtr& controller, glm::mat4& handMatrix, float dt)
{
    if (controller == nullptr)
        return;
    const SB::VRWorldTransform* world = m_core != nullptr ? m_core->GetVRWorldTransform() : nullptr;
    // Filled before the tool is looked up, so a hand without a tool still has a pose to publish.
    // With no controller the matrix stays the identity that Update set.
    handMatrix = ScenePose(world, *controller);
    // Holding the tool here keeps it alive if one of its components switches the hand to another
    // tool during the loop.
    const std::shared_ptr<ToolchainTool> tool = GetDeviceTool(controller);
    if (tool == nullptr)
        return;
    // By index, each component held for its call: an update may change the table.
    for (size_t i = 0; i < tool->m_components.size(); ++i)
        if (const std::shared_ptr<ToolComponent> component = tool->m_components[i])
            component->Update(dt);
    m_controllerConstants->ApplyButtonLabels(controller, *tool);
}

void Toolchain::Update(float dt)
{
    // A broken frame time must not reach the grip timers (a NaN time would always switch).
    if (!std::isfinite(dt) || dt < 0.0f)
        dt = 0.0f;
    // Must precede both hands, since UpdateHand applies the button labels for the new frame.
    m_controllerConstants->ClearDrawnLabels();
    glm::mat4 right(1.0f);
    glm::mat4 left(1.0f);
    UpdateHand(m_rightController, right, dt);
    UpdateHand(m_leftController, left, dt);

    if (m_usageReporter != nullptr)
    {
        const std::string& rightName = GetRightHandToolName();
        const std::string& leftName = GetLeftHandToolName();
        // A right-hand tool named Paint and an empty left hand give the key "PaintR_NoToolL".
        const std::string key = (rightName.empty() ? std::string("NoToolR") : rightName + "R") + "_" +
                                (leftName.empty() ? std::string("NoToolL") : leftName + "L");
        m_usageReporter->UpdateLogTime(key, dt);
    }

    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    const WS* state = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    if (client != nullptr && client->IsActiveState())
    {
        if (state != nullptr && state->GetIsMirrorModeEnabled())
        {
            // In mirror mode the positions are published relative to the seat focus point. The
            // fourth component subtracted is 0, so the translation column keeps its 1 and the
            // matrix stays a valid pose.
            const glm::vec3 centre = GetSeatFocusPoint();
            right[3] -= glm::vec4(centre, 0.0f);
            left[3] -= glm::vec4(centre, 0.0f);
        }
        client->UpdateHandleTransforms(left, right);
    }
    m_sceneRenderer->UpdateTime();
    if (client != nullptr && client->IsActiveState())
    {
        const int user = client->GetUserId();
        const std::vector<std::string> leftNames = ToolNames(state, WS::SECTION_FIRST_TOOL_NAMES);
        const std::vector<std::string> rightNames = ToolNames(state, WS::SECTION_SECOND_TOOL_NAMES);
        // A slot whose names are missing from the shared state, or lie beyond the end of the list,
        // has them sent again. A user id of -1 has no slot to check.
        if (user != -1 && (NameAt(leftNames, user).empty() || NameAt(rightNames, user).empty()))
            client->UpdateToolNames(GetLeftHandToolName(), GetRightHandToolName());
    }
    // Counted at the end of the frame and only while the grip is held, so QuickSwitch sees the sum
    // of the frame times since the press.
    if (m_rightGripHeld)
        m_rightGripTime += dt;
    if (m_leftGripHeld)
        m_leftGripTime += dt;
}

void Toolchain::NonGUIDraw(SB::Camera* camera)
{
    // Last frame's proxies and the list of drawn remote hands are emptied before the tools draw
    // afresh.
    m_sceneRenderer->ClearProxies();
    m_drawnRemoteHands.clear();
    const NarrationPlayer* narration = m_core != nullptr ? m_core->GetNarrationPlayer() : nullptr;
    const KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;
    const int32_t narrationState = narration != nullptr ? narration->GetState() : NarrationPlayer::STATE_IDLE;
    const bool capturing = keyFrames != nullptr && keyFrames->GetIsCapturing();
    // The own hands are left out only while a narration plays and key frames are being captured.
    // Other users' hands are drawn in either case.
    if (!(narrationState == NarrationPlayer::STATE_PLAYING && capturing))
        for (const SB::VR::IControllerPtr& controller : {m_rightController, m_leftController})
        {
            const std::shared_ptr<ToolchainTool> tool = GetDeviceTool(controller);
            DefaultToolScene* scene = tool != nullptr ? tool->GetComponent<DefaultToolScene>() : nullptr;
            if (scene != nullptr && !scene->IsInactive())
                scene->Draw(*m_sceneRenderer, camera);
        }
    DrawRemoteHands(camera);
}

void Toolchain::DrawRemoteHands(SB::Camera* camera)
{
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    const WS* state = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    const NarrationPlayer* narration = m_core != nullptr ? m_core->GetNarrationPlayer() : nullptr;
    const int32_t narrationState = narration != nullptr ? narration->GetState() : NarrationPlayer::STATE_IDLE;
    const int32_t clientState = client != nullptr ? client->GetState() : MultiplayerClient::STATE_NOT_CONNECTED;
    const bool narrating =
        narrationState == NarrationPlayer::STATE_PLAYING || narrationState == NarrationPlayer::STATE_PAUSED;
    // Past this check the core is known to exist, since the state came from it, and the code below
    // uses it without asking again. A narration is enough to go on without a connected client.
    if (state == nullptr || m_fakeController == nullptr ||
        !(clientState == MultiplayerClient::STATE_CONNECTED || clientState == MultiplayerClient::STATE_PAUSED ||
          narrating))
        return;
    const int ownUser = client != nullptr ? client->GetUserId() : -1;
    // Without a client no slot is marked as occupied and the own id of -1 matches none, so only
    // the narration's slot 0 can be drawn.
    const uint32_t slots = client != nullptr ? client->GetClientSlots() : 0u;
    const bool mirror = state->GetIsMirrorModeEnabled();
    const SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    const RoomManager* room = m_core->GetRoom();
    const glm::vec3 ownHead = world != nullptr ? world->GetWorldHeadPosition() : glm::vec3(0.0f);
    const std::vector<std::string> names[2] = {ToolNames(state, WS::SECTION_FIRST_TOOL_NAMES),
                                               ToolNames(state, WS::SECTION_SECOND_TOOL_NAMES)};
    const uint32_t handOffsets[2] = {WS::StateBlock::FIRST_HAND_TRANSFORMS, WS::StateBlock::SECOND_HAND_TRANSFORMS};
    for (int slot = 0; slot < USER_SLOTS; ++slot)
    {
        const bool narrationSlot = narrating && slot == 0;
        // Each bit stands for one slot: a value of 5 marks slots 0 and 2. Slot 0 passes during a
        // narration even if it is the own one or unoccupied.
        if (!narrationSlot && (slot == ownUser || (slots & (1u << slot)) == 0))
            continue;
        // Slots are visited in rising order, so the first one past the limit ends the loop.
        if (slot > LAST_MIRROR_SLOT && mirror)
            break;
        // A matrix takes 64 bytes, 16 floats of 4 bytes, so slot 3 starts 192 bytes into the
        // table.
        const glm::mat4 head = state->GetBlockValue<glm::mat4>(WS::StateBlock::HEAD_TRANSFORMS + 64u * uint32_t(slot));
        for (int hand = 0; hand < 2; ++hand)
        {
            glm::mat4 pose = state->GetBlockValue<glm::mat4>(handOffsets[hand] + 64u * uint32_t(slot));
            // Unpublished (identity) and damaged (non-finite) matrices draw nothing.
            if (pose == glm::mat4(1.0f) || !IsFinite(pose))
                continue;
            // Done after the identity test, because an unpublished pose would no longer be
            // recognisable once it is moved.
            if (mirror && room != nullptr)
                ApplyUserSeatTransform(pose, slot, ownUser, *room);
            const glm::vec3 headPosition(head[3]);
            const float side = glm::dot(ownHead - headPosition, glm::vec3(head[2]));
            const float distance = glm::length(headPosition - ownHead);
            // An own head 0.3 away along the axis gives side 0.3 and hides the hand; 0.3 the other
            // way gives -0.3 and draws it. Written as a negated condition, it also hides the hand
            // when the head matrix yields NaN, as every comparison is then false.
            if (!(side <= 0.0f || distance >= HEAD_REGION || narrationSlot || mirror))
                continue;
            const std::string& name = NameAt(names[hand], slot);
            if (name.empty())
                continue;
            const std::shared_ptr<ToolchainTool> tool = m_toolFactory.GetRemoteTool(name, hand == 1);
            if (tool == nullptr)
                continue;
            glm::mat4 orientation = pose;
            orientation[3] = glm::vec4(0.0f, 0.0f, 0.0f, pose[3][3]);
            const glm::vec3 position(pose[3]);
            // The shared pose is in scene space, while a controller carries its pose before the
            // world transform, as ScenePose shows. The inverse undoes that step, so drawing can
            // apply the transform again and land on the published place.
            m_fakeController->SetPosition(world != nullptr ? world->InverseTransformPoint(position) : position);
            m_fakeController->SetOrientation(world != nullptr ? world->InverseTransformMatrix(orientation) : orientation);
            m_fakeController->SetRightHand(hand == 1);
            // The fake controller is reused for the next hand, so it must be posed and assigned
            // right before this tool draws.
            tool->m_controller = m_fakeController;
            DefaultToolScene* scene = tool->GetComponent<DefaultToolScene>();
            if (scene == nullptr || scene->IsInactive())
                continue;
            tool->m_isRightHand = hand == 1;
            scene->Draw(*m_sceneRenderer, camera);
            // The remote user's cursor at the pointer tip of a hand holding the transformation tool.
            if (TransformationTool* transformation = tool->GetComponent<TransformationTool>())
                transformation->DrawOverlay(int32_t(slot));
            // Reached only by hands that were really drawn; the skipped ones are not recorded.
            m_drawnRemoteHands.emplace_back(slot, hand);
        }
    }
}
