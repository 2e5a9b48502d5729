/*
 * Maps one hand's buttons and radial menu to confetti, microphone, slide and launch actions. A
 * touchpad press, a slide step or an answered prompt only sets m_refreshWanted; the next Update
 * then calls RefreshRadialMenu, which either opens the launch prompt or fills the up and down
 * sections. m_roomLayoutShown decides between the two, since the prompt can open only while it is
 * false, and m_declinedItem keeps a touchpad press from offering a refused item again. The running
 * confetti is tracked by the confetti manager's source, which is compared with the controller to
 * tell the hands apart.
 */
#include "toolchain/components/multiplayertool/multiplayertoollogic.h"

#include "core/core.h"
#include "datalibraries/supplementalfilemanager.h"
#include "datalibraries/supplementallibrary.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "vrwidgets/confettimanager.h"
#include "vrwidgets/confirmationprompt.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{
using Radial = RadialMenuComponent;
} // namespace

// Sets the centre, right and left sections once. Up and down are left to RefreshRadialMenu, which
// the first Update runs because m_refreshWanted starts true. The callbacks capture this, so they
// may run only while this component lives.
MultiplayerToolLogic::MultiplayerToolLogic(ToolchainTool* tool) : ToolComponent(tool)
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_confettiIcon = textures.GetTexture("confetti.pvr", true);
    m_nextIcon = textures.GetTexture("next_icon.pvr", true);
    m_previousIcon = textures.GetTexture("previous_icon.pvr", true);
    m_micOffIcon = textures.GetTexture("micOff.pvr", true);
    m_micOnIcon = textures.GetTexture("micOn.pvr", true);
    if (Radial* radial = GetSibling<Radial>())
    {
        radial->SetButtonLabel(Radial::SECTION_CENTER, "Cancel");
        radial->SetButtonIcon(Radial::SECTION_RIGHT, m_nextIcon);
        radial->SetButtonCallback(Radial::SECTION_RIGHT, Radial::ON_SELECT, [this] { NextSlide(); });
        radial->SetButtonLabel(Radial::SECTION_RIGHT, "Next Slide");
        radial->SetButtonIcon(Radial::SECTION_LEFT, m_previousIcon);
        radial->SetButtonCallback(Radial::SECTION_LEFT, Radial::ON_SELECT, [this] { PreviousSlide(); });
        radial->SetButtonLabel(Radial::SECTION_LEFT, "Previous Slide");
    }
}

MultiplayerToolLogic::~MultiplayerToolLogic() = default;

Core* MultiplayerToolLogic::GetCore() const
{
    return m_tool != nullptr ? m_tool->GetCore() : nullptr;
}

bool MultiplayerToolLogic::IsRightHand() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

bool MultiplayerToolLogic::IsInactive()
{
    return false;
}

bool MultiplayerToolLogic::IsUnavailable()
{
    Core* core = GetCore();
    const MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    return client == nullptr || client->GetState() != MultiplayerClient::STATE_CONNECTED;
}

// An empty result means there is nothing to launch: no manager or library, an index outside the
// list, or another file format. With three files, indices 0 to 2 pass the range check.
std::string MultiplayerToolLogic::LaunchableItem() const
{
    Core* core = GetCore();
    SupplementalFileManager* manager = core != nullptr ? core->GetSupplementalFileManager() : nullptr;
    SupplementalLibrary* library = core != nullptr ? core->GetSupplementalLibrary() : nullptr;
    if (manager == nullptr || library == nullptr)
        return "";
    const int index = manager->GetSlideIndex();
    const std::vector<SupplementalLibrary::Path> files = library->GetActiveFilesList();
    if (index < 0 || size_t(index) >= files.size())
        return "";
    const SupplementalLibrary::Path& item = files[size_t(index)];
    return SupplementalLibrary::GetFileFormat(item) == 2 ? item.string() : std::string();
}

void MultiplayerToolLogic::StopConfetti()
{
    Core* core = GetCore();
    if (core == nullptr)
        return;
    if (ConfettiManager* confetti = core->GetConfettiManager())
        confetti->SetSource(nullptr);
    MultiplayerClient* client = core->GetMultiplayerClient();
    if (client != nullptr && client->IsActiveState())
        client->UpdateConfetti({0.0, IsRightHand()});
}

bool MultiplayerToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    Core* core = GetCore();
    if (button == TRIGGER)
    {
        if (core != nullptr && core->GetConfettiManager() != nullptr)
        {
            // Set even when the client is absent or inactive, so the local confetti does not
            // depend on a room. The release and Update later compare this source with their
            // controller.
            core->GetConfettiManager()->SetSource(controller);
            // The others stream confetti from this hand while its item carries a time.
            MultiplayerClient* client = core->GetMultiplayerClient();
            if (client != nullptr && client->IsActiveState())
                client->UpdateConfetti({client->GetTime(), IsRightHand()});
        }
        return true;
    }
    if (button == GRIP)
    {
        StopConfetti();
        return false;
    }
    if (button == TOUCHPAD)
    {
        const std::string item = LaunchableItem();
        // After a.lvc was refused, a press while a.lvc is current keeps the room layout; with
        // b.lvc current the refusal is dropped and the next refresh may prompt.
        if (!item.empty() && item != m_declinedItem)
        {
            m_roomLayoutShown = false;
            m_declinedItem.clear();
        }
        m_refreshWanted = true;
        return true;
    }
    return false;
}

void MultiplayerToolLogic::ShowMuteSection()
{
    Radial* radial = GetSibling<Radial>();
    Core* core = GetCore();
    MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    if (radial == nullptr)
        return;
    // The section names what a click will do, not the present state: a muted microphone shows
    // "Unmute" with the mic-on icon. Without a client it reads "Mute".
    const bool muted = client != nullptr && client->GetIsMuted();
    radial->SetButtonLabel(Radial::SECTION_DOWN, muted ? "Unmute" : "Mute");
    radial->SetButtonIcon(Radial::SECTION_DOWN, muted ? m_micOnIcon : m_micOffIcon);
}

bool MultiplayerToolLogic::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (button == TOUCHPAD)
    {
        // While the room layout is not shown, as when a launch prompt is open, the release is left
        // unhandled.
        if (!m_roomLayoutShown)
            return false;
        ShowMuteSection();
        return true;
    }
    if (button == TRIGGER)
    {
        Core* core = GetCore();
        ConfettiManager* confetti = core != nullptr ? core->GetConfettiManager() : nullptr;
        // The other hand's release leaves this hand's confetti running.
        if (confetti != nullptr && confetti->GetSource() != nullptr && confetti->GetSource() == controller)
            StopConfetti();
        return true;
    }
    return false;
}

void MultiplayerToolLogic::Update(float)
{
    Core* core = GetCore();
    ConfettiManager* confetti = core != nullptr ? core->GetConfettiManager() : nullptr;
    const SB::VR::IControllerPtr own = m_tool != nullptr ? m_tool->m_controller : nullptr;
    // The null check on the own controller matters: with no source and no controller, two null
    // pointers would compare equal.
    if (confetti != nullptr && own != nullptr && confetti->GetSource() == own)
    {
        // A state list too short to hold the trigger counts as released. Stopping empties the
        // source, so a release event that arrives later finds no match and does not publish a
        // second stop.
        const std::vector<int32_t>& states = own->GetButtonStates();
        // The release may reach the update before its event: the room hears the stop either way.
        if (states.size() <= size_t(TRIGGER) || (states[TRIGGER] & 2) == 0)
            StopConfetti();
    }
    if (m_refreshWanted)
        RefreshRadialMenu();
}

void MultiplayerToolLogic::RefreshRadialMenu()
{
    Core* core = GetCore();
    ConfirmationPrompt* prompt = core != nullptr ? core->GetConfirmationPrompt() : nullptr;
    // This branch leaves m_roomLayoutShown false until the prompt is answered; the other two set
    // it.
    if (!m_roomLayoutShown && !LaunchableItem().empty() && prompt != nullptr)
    {
        prompt->BindFirstButton([this] { Launch(); });
        prompt->BindSecondButton([this] { DontLaunch(); });
        prompt->SetFirstText("Launch Data");
        prompt->SetSecondText("Don't Launch Data");
        prompt->Show(false);
    }
    else if (Radial* radial = GetSibling<Radial>())
    {
        radial->SetButtonIcon(Radial::SECTION_UP, m_confettiIcon);
        radial->SetButtonCallback(Radial::SECTION_UP, Radial::ON_SELECT, [this] { PartyMode(); });
        radial->SetButtonLabel(Radial::SECTION_UP, "Party Mode");
        radial->SetButtonCallback(Radial::SECTION_DOWN, Radial::ON_SELECT, [this] { Mute(); });
        ShowMuteSection();
        m_roomLayoutShown = true;
    }
    else
        m_roomLayoutShown = true;
    // Cleared on every branch, so the prompt opens once per request and not on each frame.
    m_refreshWanted = false;
}

void MultiplayerToolLogic::PartyMode()
{
    Core* core = GetCore();
    if (core == nullptr)
        return;
    MultiplayerClient* client = core->GetMultiplayerClient();
    const bool active = client != nullptr && client->IsActiveState();
    if (active)
        client->UpdatePartyMode(client->GetTime());
    const NarrationPlayer* player = core->GetNarrationPlayer();
    const bool recording = player != nullptr && player->GetState() == NarrationPlayer::STATE_RECORDING;
    // In an active room the message alone is sent, unless a narration is being recorded, when the
    // burst is spawned here as well. Outside an active room it is only spawned here.
    if ((!active || recording) && core->GetConfettiManager() != nullptr)
        core->GetConfettiManager()->Spawn();
}

void MultiplayerToolLogic::Mute()
{
    Core* core = GetCore();
    MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    if (client == nullptr)
        return;
    // The section's label is not changed here; ShowMuteSection reads the new state at the
    // touchpad's release or the next refresh.
    client->SetIsMuted(!client->GetIsMuted());
    client->SetAreMenusDirty({true, true});
}

// The step comes first and the prompt decision waits for the next Update, which reads the current
// item afterwards. Dropping the refusal lets an item refused earlier be offered again when the
// user steps back to it.
void MultiplayerToolLogic::StepSlide(bool next)
{
    ControllerDisplay::StepPodiumPreview(GetCore(), next);
    m_declinedItem.clear();
    m_refreshWanted = true;
    m_roomLayoutShown = false;
}

void MultiplayerToolLogic::NextSlide()
{
    StepSlide(true);
}

void MultiplayerToolLogic::PreviousSlide()
{
    StepSlide(false);
}

void MultiplayerToolLogic::Launch()
{
    m_refreshWanted = true;
    m_declinedItem.clear();
    // Looked up again at the click, not kept from when the prompt opened, so the item current now
    // is launched. If it is no longer launchable, nothing starts and m_roomLayoutShown keeps its
    // value.
    const std::string item = LaunchableItem();
    Core* core = GetCore();
    if (!item.empty() && core != nullptr && core->GetSupplementalFileManager() != nullptr)
    {
        core->GetSupplementalFileManager()->LaunchLVC(item);
        m_roomLayoutShown = false;
    }
}

void MultiplayerToolLogic::DontLaunch()
{
    m_refreshWanted = true;
    // Sends the next refresh to the radial menu branch, so the refusal does not bring the same
    // prompt straight back.
    m_roomLayoutShown = true;
    Core* core = GetCore();
    SupplementalFileManager* manager = core != nullptr ? core->GetSupplementalFileManager() : nullptr;
    SupplementalLibrary* library = core != nullptr ? core->GetSupplementalLibrary() : nullptr;
    m_declinedItem.clear();
    if (manager != nullptr && library != nullptr)
    {
        const int index = manager->GetSlideIndex();
        const std::vector<SupplementalLibrary::Path> files = library->GetActiveFilesList();
        // The path is stored whatever its format, because OnButtonPress compares it only with a
        // launchable item. An index out of range leaves the refusal empty.
        if (index >= 0 && size_t(index) < files.size())
            m_declinedItem = files[size_t(index)].string();
    }
}
