/*
 * Fills and runs the room panel of one hand. Update compares the client's slots, state and teacher
 * with the values of the last change, and RebuildUserList then clones a row for each other
 * occupied slot. The row controls carry their slot number as argument or in their name, which is
 * how EventReceiver_OnEvent gets from an action back to the user and the row. The two hands'
 * panels stay in step through the client's pair of dirty flags: several actions refresh their own
 * panel at once and mark the other, whose next Update rebuilds it.
 */
#include "toolchain/components/multiplayertool/multiplayertoolmenuhandler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <glm/gtc/matrix_transform.hpp>

#include "audio/audioscene.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "menustates/menustate.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"

// The position in this list is the number that is saved in the configuration and sent to the room,
// so reordering changes the meaning of saved values. The names are also the prefixes of the menu
// elements ("happy_button", "happy_face"), and the first one is the fallback for an unknown name.
const std::vector<std::string> AvatarEmotionNames = {"neutral", "happy", "sad", "angry", "party"};

namespace
{

using WSBlock = StateSync::WorldState::StateBlock;
// Used for the row anchors and for the scroll length, which must agree: three rows stand at 0, 165
// and 330 and need a length of 495.
constexpr float MULTIPLAYER_ROW_PITCH = 165.0f;

// The horizontal forward (minus the third axis, x and y) normalised; zero when there is none.
glm::vec2 HorizontalForward(const glm::mat4& matrix)
{
    const glm::vec2 forward(-matrix[2].x, -matrix[2].y);
    const float length = glm::length(forward);
    // The length test also keeps the division away from zero and from NaN. The exact zero returned
    // here is what TeleportBeside compares with, and a normalised vector can't equal it.
    return std::isfinite(length) && length > 1e-6f ? forward / length : glm::vec2(0.0f);
}

// The high byte of the 16-bit narration state is the slot, the low byte the menu id: 788 is 3 x
// 256 + 20, so slot 3 teaches. Since 0 stands for no teacher, a user in slot 0 can't be told apart
// from none, and "set_teacher" asks for an id above 0.
uint8_t TeacherSlot(const StateSync::WorldState* world)
{
    return world != nullptr ? uint8_t(world->GetBlockValue<uint16_t>(WSBlock::NARRATION_MENU_STATE) >> 8) : 0;
}

// The top menu's id published with the teacher's slot.
int TopMenuId(Core* core)
{
    MenuStateMachine* menus = core->GetMenuStateMachine();
    MenuState* top = menus != nullptr ? menus->GetTopState() : nullptr;
    return top != nullptr ? top->GetMenuId() : 0;
}

} // namespace

bool TeleportBeside(SB::VRWorldTransform& world, const glm::mat4& headMatrix)
{
    const glm::vec2 f = HorizontalForward(headMatrix);
    const glm::vec2 g = HorizontalForward(world.GetEyeMatrix());
    const glm::vec3 p(headMatrix[3]);
    // All checks come before the first change to the world, so a refusal leaves it as it was. One
    // NaN or infinite coordinate makes the whole sum non-finite, so a single test covers the
    // three.
    if (f == glm::vec2(0.0f) || g == glm::vec2(0.0f) || !std::isfinite(p.x + p.y + p.z))
        return false;
    // The cross product of the two unit vectors is the sine of the turn from g to f. Rounding can
    // push it slightly past 1, where asin would give NaN, hence the clamp.
    float angle = std::asin(std::clamp(f.y * g.x - f.x * g.y, -1.0f, 1.0f));
    // asin covers only a quarter turn to either side; a negative dot product means the turn is
    // larger. With g = (1, 0) and f = (-0.6, 0.8) the sine is 0.8 and asin gives 0.927, but the
    // dot product is -0.6, so the angle becomes 3.142 - 0.927 = 2.214.
    if (f.x * g.x + f.y * g.y < 0.0f)
        angle = float(M_PI) - angle;
    world.SetRotation(angle);
    // Read after the rotation is set, because turning the world also swings the head around the
    // world's position. A head position taken earlier would leave the user beside the target.
    const glm::vec3 head = world.GetWorldHeadPosition();
    // Shifts the position by what the head still lacks: with the head at (1, 0, 0), the target at
    // (5, 2, 0) and the position at the origin, the new position is (4, 2, 0).
    world.SetPosition(p - head + world.GetPosition());
    world.StopAnimation();
    return true;
}

MultiplayerToolMenuHandler::MultiplayerToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool)
{
    // Loaded once and cloned for each row. If it is null, RebuildUserList leaves the list empty.
    m_rowTemplate = GUILoader::GetInstance().LoadDOC("MultiplayerUserItemTemplate.xml");
}

MultiplayerToolMenuHandler::~MultiplayerToolMenuHandler()
{
    delete m_rowTemplate;
}

// Null without a tool, so callers check the result before they use any neighbour.
Core* MultiplayerToolMenuHandler::GetCore() const
{
    return m_tool != nullptr ? m_tool->GetCore() : nullptr;
}

bool MultiplayerToolMenuHandler::IsRightHand() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

bool MultiplayerToolMenuHandler::ReceivesWristActions()
{
    return true;
}

// Reads the pair, sets one flag and writes the pair back, so that this hand's own flag keeps its
// value. The first flag belongs to the right hand and the second to the left: a right-hand panel
// turns (false, false) into (false, true).
void MultiplayerToolMenuHandler::SetOtherHandDirty()
{
    Core* core = GetCore();
    MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    if (client == nullptr)
        return;
    std::pair<bool, bool> dirty = client->GetAreMenusDirty();
    (IsRightHand() ? dirty.second : dirty.first) = true;
    client->SetAreMenusDirty(dirty);
}

// Attaches the whole menu to this hand's channel. It is called again whenever the rows change,
// since newly cloned rows have not been attached yet.
void MultiplayerToolMenuHandler::Register()
{
    Core* core = GetCore();
    if (m_menu != nullptr && core != nullptr && core->GetEventManager() != nullptr)
        m_menu->AttachEvents(core->GetEventManager(), ToolPanel::HandChannel(IsRightHand()));
}

SB::GUIElement* MultiplayerToolMenuHandler::CreateMenu()
{
    // m_menu has to be set before the three calls below, which look up their elements in it.
    // RebuildUserList ends with Register, so no separate call is needed here.
    m_menu = GUILoader::GetInstance().LoadDOC("MultiplayerToolMenu.xml");
    RebuildUserList();
    RefreshEmotionButtons();
    RefreshMuteButton();
    return m_menu;
}

void MultiplayerToolMenuHandler::RebuildUserList()
{
    Core* core = GetCore();
    auto* scroll = dynamic_cast<SB::ScrollWindow*>(ToolPanel::Find(m_menu, "user_volumes_scrollwindow"));
    if (scroll == nullptr)
    {
        SetOtherHandDirty();
        return;
    }
    // Works on a copy of the child list, because removing a row changes the list being walked.
    // Children with other names are part of the menu and stay.
    for (SB::GUIElement* row : std::vector<SB::GUIElement*>(scroll->GetChildren()))
        if (row->GetName() == "item_root")
        {
            // Events are detached while the row still exists. RemoveChild hands the row back, and
            // it is deleted here.
            row->DetachEvents();
            delete scroll->RemoveChild(row);
        }
    MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    const StateSync::WorldState* world = core != nullptr ? core->GetWorldState() : nullptr;
    const uint8_t teacher = TeacherSlot(world);
    // -1 matches no slot, so without a client nothing counts as the own user and the reset button
    // stays disabled.
    const int32_t own = client != nullptr ? client->GetUserId() : -1;
    const int32_t state = client != nullptr ? client->GetState() : 0;
    m_rowCount = 0;
    if (client != nullptr && state == MultiplayerClient::STATE_CONNECTED && m_rowTemplate != nullptr)
    {
        std::vector<std::string> names;
        if (world != nullptr)
            world->GetSection(StateSync::WorldState::SECTION_USER_NAMES, names);
        const uint32_t slots = client->GetClientSlots();
        AudioScene* audio = core->GetAudioScene();
        for (int32_t slot = 0; slot < 32; ++slot)
        {
            // Bit n of the mask stands for slot n. With a mask of 13 (slots 0, 2 and 3) and own
            // slot 0, rows are built for 2 and 3.
            if ((slots & (1u << slot)) == 0 || slot == own)
                continue;
            SB::GUIElement* row = m_rowTemplate->Clone();
            row->SetName("item_root");
            // Placed by the count of rows built so far, not by slot, so empty slots leave no gaps.
            row->SetAnchor(SB::AK_TOP, SB::AU_PT, float(m_rowCount) * MULTIPLAYER_ROW_PITCH);
            // The name list can be shorter than the slot number; the name is then empty, and the
            // row is still shown.
            const std::string name = size_t(slot) < names.size() ? names[size_t(slot)] : std::string();
            ToolPanel::SetText(ToolPanel::Find(row, "username"), name);
            // Marks both hands, as the name is missing in both panels.
            if (name.empty())
                client->SetAreMenusDirty({true, true});
            // One 4-byte colour per slot, so slot 3 is read 12 bytes into the block. Red is in
            // bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0xFF8000 becomes (1, 0.502, 0).
            const uint32_t rgb = world->GetBlockValue<uint32_t>(WSBlock::USER_COLORS + 4u * uint32_t(slot));
            if (SB::GUIElement* colour = ToolPanel::Find(row, "user_color"))
                colour->GetProxy().SetColor(glm::vec4(float((rgb >> 16) & 0xFF) / 255.0f,
                                                      float((rgb >> 8) & 0xFF) / 255.0f, float(rgb & 0xFF) / 255.0f,
                                                      1.0f));
            const float gain = audio != nullptr ? audio->GetUserGain(slot) : 1.0f;
            const std::string number = std::to_string(slot);
            SB::GUIElement* slider = ToolPanel::Find(row, "user_volume_slider");
            // The slot number comes back as the argument of the slider's "user_volume" action.
            ToolPanel::SetArgument(slider, number);
            ToolPanel::SetSliderValue(slider, gain);
            SB::GUIElement* value = ToolPanel::Find(row, "user_volume_value");
            ToolPanel::SetText(value, ToolPanel::FormatGain(gain));
            // Renamed with the slot number so that the volume action can find this row's text in
            // the whole menu.
            if (value != nullptr)
                value->SetName("user_volume_value_" + number);
            ToolPanel::SetArgument(ToolPanel::Find(row, "multiplayer_teleport_button"), number);
            SB::GUIElement* mute = ToolPanel::Find(row, "mute_icon");
            ToolPanel::SetVisible(mute, gain == 0.0f);
            // Besides making the icon findable by slot, the new name keeps it apart from the
            // panel's own "mute_icon", which RefreshMuteButton looks up.
            if (mute != nullptr)
                mute->SetName("mute_icon_" + number);
            ToolPanel::SetVisible(ToolPanel::Find(row, "leader_icon"), slot == int32_t(teacher));
            scroll->AddChild(row);
            ++m_rowCount;
        }
    }
    scroll->SetInternalLength(MULTIPLAYER_ROW_PITCH * float(m_rowCount));

    // Sets enabling and colour together, so that a disabled button is also shown gray.
    auto setButton = [this](const char* name, bool enabled, const char* colour) {
        SB::GUIElement* button = ToolPanel::Find(m_menu, name);
        ToolPanel::SetEnabled(button, enabled);
        ToolPanel::SetColour(button, enabled ? colour : "InactiveGray");
    };
    setButton("set_teacher_button", teacher == 0, "AccentDarker");
    // The test for a non-zero teacher is needed because slot 0 would otherwise equal the value for
    // no teacher.
    setButton("reset_teacher_button", own >= 0 && own == int32_t(teacher) && teacher != 0, "RedButton");
    setButton("disconnect_server_button", state == MultiplayerClient::STATE_CONNECTED, "RedButton");
    Register();
}

void MultiplayerToolMenuHandler::RefreshEmotionButtons()
{
    // A saved number outside the list matches no index, and all buttons then get the unselected
    // colours.
    const int current = ConfigManager::GetIntVariable("avatarEmotion");
    for (size_t i = 0; i < AvatarEmotionNames.size(); ++i)
    {
        const bool chosen = int(i) == current;
        ToolPanel::SetColour(ToolPanel::Find(m_menu, AvatarEmotionNames[i] + "_button"),
                             chosen ? "AccentDark" : "AccentDarker");
        ToolPanel::SetColour(ToolPanel::Find(m_menu, AvatarEmotionNames[i] + "_face"),
                             chosen ? "OffWhite" : "InactiveLightGray");
    }
}

void MultiplayerToolMenuHandler::RefreshMuteButton()
{
    Core* core = GetCore();
    const MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    // Without a client the button is drawn as not muted.
    const bool muted = client != nullptr && client->GetIsMuted();
    ToolPanel::SetColour(ToolPanel::Find(m_menu, "mute_button"), muted ? "RedButtonSolid" : "RedButton");
    ToolPanel::SetColour(ToolPanel::Find(m_menu, "mute_icon"), muted ? "OffWhite" : "InactiveLightGray");
}

void MultiplayerToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    Core* core = GetCore();
    MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    if (client == nullptr)
        return;
    const std::string& a = event.action;
    if (a == "user_volume")
    {
        char* end = nullptr;
        const long slot = std::strtol(event.argument.c_str(), &end, 10);
        // end stays at the start of the text when there are no digits, which tells an invalid
        // argument from a real "0". The range check also bounds the number used for the gain and
        // the element names.
        if (end == event.argument.c_str() || slot < 0 || slot > 31)
            return;
        if (core->GetAudioScene() != nullptr)
            core->GetAudioScene()->SetUserGain(int(slot), event.x);
        const std::string number = std::to_string(slot);
        ToolPanel::SetText(ToolPanel::Find(m_menu, "user_volume_value_" + number), ToolPanel::FormatGain(event.x));
        ToolPanel::SetVisible(ToolPanel::Find(m_menu, "mute_icon_" + number), event.x == 0.0f);
        // The mark makes the other hand rebuild its whole list, so it is left out for events with
        // the flag set.
        if (!event.flag)
            SetOtherHandDirty();
    }
    else if (a == "disconnect_multiplayer")
    {
        if (client->GetState() == MultiplayerClient::STATE_NOT_CONNECTED)
            return;
        client->Disconnect();
        client->Deinit();
        if (SB::GUIElement* scroll = ToolPanel::Find(m_menu, "user_volumes_scrollwindow"))
            for (SB::GUIElement* row : std::vector<SB::GUIElement*>(scroll->GetChildren()))
                if (row->GetName() == "item_root")
                {
                    // The rows go at once here, without waiting for Update to notice the new
                    // state.
                    row->DetachEvents();
                    delete scroll->RemoveChild(row);
                }
        Register();
    }
    else if (a == "teleport_to")
    {
        char* end = nullptr;
        const long slot = std::strtol(event.argument.c_str(), &end, 10);
        // The menu closes before the checks below, so it also closes when the teleport is refused.
        // The range test there comes before the shift, which is defined only for 0 to 31.
        if (core->GetMenuStateMachine() != nullptr)
            core->GetMenuStateMachine()->CloseTopState();
        const StateSync::WorldState* world = core->GetWorldState();
        SB::VRWorldTransform* transform = core->GetVRWorldTransform();
        // Only an occupied slot has a head to stand at.
        if (client->GetState() != MultiplayerClient::STATE_CONNECTED || end == event.argument.c_str() || slot < 0 ||
            slot > 31 || (client->GetClientSlots() & (1u << slot)) == 0 || world == nullptr || transform == nullptr)
            return;
        // A matrix of 16 floats takes 64 bytes, so the head of slot 2 starts 128 bytes into the
        // block.
        TeleportBeside(*transform, world->GetBlockValue<glm::mat4>(WSBlock::HEAD_TRANSFORMS + 64u * uint32_t(slot)));
    }
    else if (a == "emotion")
    {
        const auto found = std::find(AvatarEmotionNames.begin(), AvatarEmotionNames.end(), event.argument);
        // An unknown name becomes 0, "neutral"; "party" gives 4.
        const int number = found != AvatarEmotionNames.end() ? int(found - AvatarEmotionNames.begin()) : 0;
        // Stored before the refresh, because RefreshEmotionButtons reads the chosen number from
        // the configuration.
        ConfigManager::SetIntVariable("avatarEmotion", number);
        ConfigManager::SaveConfig();
        RefreshEmotionButtons();
        client->UpdateAvatarEmotion(uint8_t(number));
        SetOtherHandDirty();
    }
    else if (a == "mute")
    {
        client->SetIsMuted(!client->GetIsMuted());
        RefreshMuteButton();
        SetOtherHandDirty();
    }
    else if (a == "set_teacher")
    {
        // Only while nobody teaches (the button is disabled otherwise).
        if (TeacherSlot(core->GetWorldState()) == 0 && client->GetUserId() > 0)
            client->UpdateNarrationMenuState(PublishedMenuId(client->GetUserId(), TopMenuId(core)));
    }
    else if (a == "reset_teacher")
    {
        // Only the teacher's own id matches the high byte, so another user's action changes
        // nothing. Writing 0 clears slot and menu id together.
        if (TeacherSlot(core->GetWorldState()) == client->GetUserId())
            client->UpdateNarrationMenuState(0);
    }
    else if (a == "enable_mirror_mode")
    {
        client->UpdateIsMirrorModeEnabled(event.checked);
        client->UpdateConferenceTableID(1);
        client->UpdateChairCount(10);
        // Puts the box at the opposite of the requested mode; Update then sets it from the world
        // state, so it shows the room's mode and not just the click.
        ToolPanel::SetChecked(ToolPanel::Find(m_menu, "enable_mirror_mode_checkbox"), !event.checked);
    }
}

void MultiplayerToolMenuHandler::Update(float)
{
    Core* core = GetCore();
    MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    if (m_menu == nullptr || client == nullptr)
        return;
    const uint32_t slots = client->GetClientSlots();
    const uint8_t state = uint8_t(client->GetState());
    const uint8_t teacher = TeacherSlot(core->GetWorldState());
    if (slots != m_userSlots || state != m_clientState || teacher != m_teacher)
    {
        // Remembered before the rebuild, so one change causes one rebuild. The dirty flag is not
        // touched in this branch; if it is set, the next update handles it.
        m_userSlots = slots;
        m_clientState = state;
        m_teacher = teacher;
        RebuildUserList();
    }
    else
    {
        std::pair<bool, bool> dirty = client->GetAreMenusDirty();
        // A reference into the local pair: clearing it changes dirty, which must be written back
        // to the client. It picks the flag that the other hand's SetOtherHandDirty sets.
        bool& own = IsRightHand() ? dirty.first : dirty.second;
        if (own)
        {
            // Cleared first: a row whose name has not arrived sets the flags again, so the list
            // keeps being rebuilt until the name is known.
            own = false;
            client->SetAreMenusDirty(dirty);
            RebuildUserList();
            RefreshEmotionButtons();
            RefreshMuteButton();
        }
    }
    // Copied on each update, so a change made by another user appears without a rebuild.
    if (core->GetWorldState() != nullptr)
        ToolPanel::SetChecked(ToolPanel::Find(m_menu, "enable_mirror_mode_checkbox"),
                              core->GetWorldState()->GetIsMirrorModeEnabled());
}
