/*
 * Runs the narrator panel: it shows the player's state, holds the selection and starts actions on
 * what is selected. GUI events arrive by action name, act on the player or change the selection,
 * and mark the list stale without touching its rows. Update sets the controls from the player's
 * state, advances a running hold-to-delete and rebuilds a stale list last, so marks made by events
 * and by its own earlier steps are served together. The selection is a name plus a flag that tells
 * presentations from narrations, and the two have to be read together. The two hands' panels meet
 * through flags kept in the player and through a deletion event.
 */
#include "toolchain/components/narratortool/narratortoolmenuhandler.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "audio/audioscene.h"
#include "capture/capturemanager.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/narrationlibrary.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/supplementalfilemanager.h"
#include "datalibraries/volumelibrary.h"
#include "keyframes/keyframemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/sblog.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/toolchaintool.h"
#include "vrwidgets/teleprompter.h"

namespace fs = std::filesystem;

// Indexed by the player's state number, so the order must follow the states from 0 to 4. Update
// checks the range before it reads the table.
const std::string NarratorToolMenuHandler::s_stateTexts[5] = {
    "<b><c#FFFFFF88>IDLE</c></b>",   "<b><c#FFFFFF88>RECORDING</c></b>", "<b><c#FFFFFF88>PLAYING</c></b>",
    "<b><c#FFFFFF88>PAUSED</c></b>", "<b><c#FFFFFF88>CONFIRM</c></b>",
};

namespace
{

// The distance between the tops of two rows, in points.
constexpr float ROW_PITCH = 85.0f;
// Tied to the factor of 50 in UpdateHoldToDelete, which turns 2 seconds into 100 percent; changing
// one means changing the other.
constexpr float DELETE_HOLD_SECONDS = 2.0f;

bool EqualNoCase(const std::string& a, const std::string& b)
{
    // The sizes are compared first, because std::equal is given no end for b and would read past a
    // shorter one. The casts are needed because tolower is undefined for negative char values. The
    // comparison goes byte by byte.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The names the filter keeps rows for: the current and the attached project's (each empty
// when there is none).
std::pair<std::string, std::string> OpenProjectNames(Core* core)
{
    std::pair<std::string, std::string> names;
    if (core == nullptr)
        return names;
    if (VoxelProject* current = core->GetCurrentProject())
        names.first = current->GetProjectName();
    if (VoxelProject* attached = core->GetAttachedProject())
        names.second = attached->GetProjectName();
    return names;
}

} // namespace

// Tries the sources in order and moves on while the name is still empty: a visible teleprompter
// that has scripts, then the main project, then a time stamp. A visible teleprompter without
// scripts therefore leads to the project's name, and the time stamp covers a session without a
// project. Both the radial menu and the panel's capture button name their takes here.
std::string ChooseNarrationName(Core* core)
{
    std::string name;
    Teleprompter* teleprompter = core != nullptr ? core->GetTeleprompter() : nullptr;
    if (teleprompter != nullptr && teleprompter->GetIsVisible() && !teleprompter->GetScriptNames().empty())
        name = teleprompter->GetCurrentScriptName();
    if (name.empty() && core != nullptr && core->GetProject() != nullptr)
        name = core->GetProject()->GetProjectName();
    if (name.empty())
        name = NarrationPlayer::GetTimeStampFilename();
    // Script and project names may hold separators: the take must stay in the library folder.
    return SB::ToPlainFileName(name);
}

NarratorToolMenuHandler::NarratorToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool)
{
    // Loaded once and kept outside the panel: RebuildList clones it for each row, and the
    // destructor deletes it.
    m_rowTemplate = GUILoader::GetInstance().LoadDOC("NarratorToolButtonTemplate.xml");
}

NarratorToolMenuHandler::~NarratorToolMenuHandler()
{
    delete m_rowTemplate;
}

Core* NarratorToolMenuHandler::GetCore() const
{
    return m_tool != nullptr ? m_tool->GetCore() : nullptr;
}

bool NarratorToolMenuHandler::IsRightHand() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

// Changes only what the slider and its text show. The gain itself is set by the callers, or has
// already been changed elsewhere when Update calls this.
void NarratorToolMenuHandler::ShowVolume(float gain)
{
    ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "volume_slider"), gain);
    ToolPanel::SetText(ToolPanel::Find(m_menu, "volume_value"), ToolPanel::FormatGain(gain));
}

// Restores the panel from what outlives it: the filter box from its member and the volume from the
// configuration, which is also applied to the audio scene. The list is only marked stale here; the
// next Update that finds a player fills it.
SB::GUIElement* NarratorToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("NarratorToolMenu.xml");
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "filter_opened_projects_checkbox"), m_filterOpenedProjects);
    const float volume = ConfigManager::GetFloatVariable("narratorVolume");
    Core* core = GetCore();
    if (core != nullptr && core->GetAudioScene() != nullptr)
        core->GetAudioScene()->SetUserGain(0, volume);
    ShowVolume(volume);
    m_listDirty = true;
    return m_menu;
}

// The press starts the hold, while the action event of the same name ends it. A short click
// therefore deletes nothing.
void NarratorToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIPress& event)
{
    if (event.action == "recording_delete_current")
        ArmDelete(event.pointer);
}

// Remembers which pointer pressed, so that the release of the other hand's pointer does not cancel
// the hold and UpdateHoldToDelete watches the right trigger. The hold time is not touched here, as
// ResetDeleteHold zeroes it when a hold ends.
void NarratorToolMenuHandler::ArmDelete(int32_t controllerNumber)
{
    m_deleteArmed = true;
    m_deleteController = controllerNumber;
}

void NarratorToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    Core* core = GetCore();
    NarrationPlayer* player = core != nullptr ? core->GetNarrationPlayer() : nullptr;
    PresentationManager* presentations = core != nullptr ? core->GetPresentationManager() : nullptr;
    if (player == nullptr)
        return;
    // The state from before the action. The branches below go on using it after they have stopped
    // or started the player.
    const int32_t s = player->GetState();
    const std::string& a = event.action;
    if (a == "recording_pause_play")
    {
        // Play needs a selection, but pausing and resuming do not, since they act on what is
        // already running. Recording and a pending take fall through without effect.
        if (s == NarrationPlayer::STATE_IDLE && !m_selectedName.empty())
        {
            if (m_presentationSelected)
            {
                if (presentations != nullptr)
                    presentations->PlayPresentation(m_selectedName, 0);
            }
            else
                player->Play(m_selectedName);
        }
        else if (s == NarrationPlayer::STATE_PLAYING)
            player->PausePlaying();
        else if (s == NarrationPlayer::STATE_PAUSED)
            player->ResumePlaying();
    }
    else if (a == "play_all")
    {
        // Starts with the first name the player lists and not with the selected one; the selection
        // only has to be a narration. The play-all mark is set before Play is called.
        const std::vector<std::string> names = player->GetRecordingNames();
        if (NarrationSelected() && !names.empty())
        {
            player->SetIsPlayingAll(true);
            player->Play(names.front());
        }
    }
    else if (a == "recording_capture")
    {
        // A running or paused player asserts, whereas a pending take is ignored without a word.
        if (s == NarrationPlayer::STATE_IDLE)
            player->RecordWithCountdown(ChooseNarrationName(core));
        else if (s >= NarrationPlayer::STATE_RECORDING && s <= NarrationPlayer::STATE_PAUSED)
            LVASSERT(false, "Cannot start recording in current state.");
    }
    else if (a == "recording_stop")
    {
        if (s == NarrationPlayer::STATE_IDLE)
            LVASSERT(false, "Cannot stop recording while idle.");
        else if (s == NarrationPlayer::STATE_RECORDING)
        {
            // The take's name is read while it is still being recorded, so that the new narration
            // is the selected one when the list is rebuilt.
            m_selectedName = player->GetCurrentRecordingName();
            player->StopRecording();
            m_listDirty = true;
        }
        else if (s == NarrationPlayer::STATE_PLAYING || s == NarrationPlayer::STATE_PAUSED)
        {
            player->StopPlaying();
            if (presentations != nullptr && presentations->GetState() == 1)
                presentations->StopPlaying();
            KeyFrameManager* keyFrames = core->GetKeyFrameManager();
            // The saved state is essential, because the player has already been told to stop. Only
            // playback that was running, not paused, while key frames were being captured also
            // resets the capture's duration and the display image.
            if (s == NarrationPlayer::STATE_PLAYING && keyFrames != nullptr && keyFrames->GetIsCapturing())
            {
                if (core->GetCaptureManager() != nullptr)
                    if (const auto receiver = core->GetCaptureManager()->GetCaptureReceiver())
                        receiver->SetDuration(0);
                if (core->GetSupplementalFileManager() != nullptr)
                    core->GetSupplementalFileManager()->SetDisplayImage("");
            }
        }
    }
    else if (a == "trim_remaining")
    {
        // The player's state is not tested here: Update enables this button only while paused.
        if (!m_presentationSelected)
            player->TrimRemaining();
    }
    else if (a == "redub_audio")
    {
        if (NarrationSelected())
        {
            player->Play(m_selectedName);
            player->SetIsRedubbingAudio(true);
        }
    }
    else if (a == "recording_delete_current")
    {
        // Only the pointer that started the hold can cancel it.
        if (event.pointer == m_deleteController)
            ResetDeleteHold();
    }
    else if (a == "selected_recording")
    {
        // The highlight is part of the rows, so a new selection shows only after a rebuild.
        m_selectedName = event.argument;
        m_presentationSelected = false;
        m_listDirty = true;
    }
    else if (a == "selected_presentation")
    {
        m_selectedName = event.argument;
        m_presentationSelected = true;
        m_listDirty = true;
        if (presentations != nullptr)
            presentations->CheckProjects(m_selectedName);
    }
    else if (a == "recording_deleted")
        m_listDirty = true;
    else if (a == "record_video")
    {
        if (!m_selectedName.empty())
        {
            // Video recording starts only when Play or PlayPresentation reports success; otherwise
            // there would be nothing running to record.
            if (m_presentationSelected)
            {
                if (presentations != nullptr && presentations->PlayPresentation(m_selectedName, 0))
                    presentations->RecordVideo();
            }
            else if (player->Play(m_selectedName))
                player->RecordVideo();
        }
    }
    else if (a == "narration_rootfolder")
    {
        m_narrationsOpen = !m_narrationsOpen;
        m_listDirty = true;
    }
    else if (a == "narration_subfolder")
    {
        // The argument is the path RebuildList gave to the folder's row. The list returns to the
        // top, because the old offset belonged to the rows of another folder.
        m_currentFolder = fs::path(event.argument);
        ToolPanel::SetVisible(ToolPanel::Find(m_menu, "BackButton"), true);
        if (auto* scroll = dynamic_cast<SB::ScrollWindow*>(ToolPanel::Find(m_menu, "recordings_scrollwindow")))
            scroll->SetScrollOffset(0.0f);
        m_listDirty = true;
    }
    else if (a == "previous_dir")
    {
        // Climbs one level and stops at the top folder: narration/a/b becomes narration/a, then
        // narration, where the Back button disappears.
        if (m_currentFolder != fs::path("narration"))
        {
            m_currentFolder = m_currentFolder.parent_path();
            // A path with a single component has an empty parent, which would match no folder in
            // the list, so the top folder takes its place.
            if (m_currentFolder.empty())
                m_currentFolder = "narration";
            m_listDirty = true;
            if (m_currentFolder == fs::path("narration"))
                ToolPanel::SetVisible(ToolPanel::Find(m_menu, "BackButton"), false);
            if (auto* scroll = dynamic_cast<SB::ScrollWindow*>(ToolPanel::Find(m_menu, "recordings_scrollwindow")))
                scroll->SetScrollOffset(0.0f);
        }
    }
    else if (a == "presentation_folder")
    {
        m_presentationsOpen = !m_presentationsOpen;
        m_listDirty = true;
    }
    else if (a == "filter_opened_projects")
    {
        // The box on the panel is asked for its state, and the event's own value serves only when
        // the box cannot be found.
        SB::GUIElement* box = ToolPanel::Find(m_menu, "filter_opened_projects_checkbox");
        m_filterOpenedProjects = box != nullptr ? ToolPanel::IsChecked(box) : event.checked;
        m_listDirty = true;
        m_presentationSelected = false;
        // The selected row may vanish under the new filter. With an empty name RebuildList picks a
        // default again.
        m_selectedName.clear();
    }
    else if (a == "change_volume")
    {
        // The value goes to the audio scene, the display and the saved configuration, from which
        // CreateMenu reads it back.
        if (core->GetAudioScene() != nullptr)
            core->GetAudioScene()->SetUserGain(0, event.x);
        ShowVolume(event.x);
        ConfigManager::SetFloatVariable("narratorVolume", event.x);
        ConfigManager::SaveConfig();
        // An event that carries the flag changes the volume without running the player's callback.
        if (!event.flag)
            player->PerformVolumeCallback();
    }
    else if (a == "restore_state")
    {
        if (NarrationSelected())
            player->RestoreState(m_selectedName);
    }
}

void NarratorToolMenuHandler::SetStateDescription(SB::GUIElement* panel, const std::string& text)
{
    ToolPanel::SetText(ToolPanel::Find(panel, "state_description"), text);
}

namespace
{

// A red button and its background, enabled or not.
void SetRedControl(SB::GUIElement* panel, const char* button, const char* background, bool on)
{
    SB::GUIElement* element = ToolPanel::Find(panel, button);
    ToolPanel::SetEnabled(element, on);
    ToolPanel::SetColour(element, on ? "RedSolid" : "InactiveLightGray");
    ToolPanel::SetColour(ToolPanel::Find(panel, background), on ? "RedButton" : "TransparentGray");
}

// An accent button and its background, enabled or not.
void SetAccentControl(SB::GUIElement* panel, const char* button, const char* background, bool on)
{
    SB::GUIElement* element = ToolPanel::Find(panel, button);
    ToolPanel::SetEnabled(element, on);
    ToolPanel::SetColour(element, on ? "AccentSolid" : "InactiveLightGray");
    ToolPanel::SetColour(ToolPanel::Find(panel, background), on ? "AccentDarker" : "TransparentGray");
}

} // namespace

void NarratorToolMenuHandler::SetStopButtonEnabled(SB::GUIElement* panel, bool on)
{
    SetRedControl(panel, "recording_stop_button", "recording_stop_background", on);
}

void NarratorToolMenuHandler::SetCaptureButtonEnabled(bool on)
{
    SetRedControl(m_menu, "recording_capture_button", "capture_background", on);
}

void NarratorToolMenuHandler::SetTrimButtonEnabled(bool on)
{
    SetRedControl(m_menu, "trim_remaining_button", "trim_remaining_background", on);
}

// A selected presentation overrides the caller, because UpdateHoldToDelete removes only narration
// files.
void NarratorToolMenuHandler::SetDeleteButtonEnabled(bool on)
{
    const bool enabled = on && !m_presentationSelected;
    SB::GUIElement* button = ToolPanel::Find(m_menu, "delete_current_recording_button");
    ToolPanel::SetEnabled(button, enabled);
    ToolPanel::SetColour(button, enabled ? "RedButton" : "TransparentGray");
}

// Play all, record audio and restore state need a narration at rest; pause/play needs only the
// caller's consent, and record video also works for a presentation at rest. With a presentation
// paused, for example, the caller passes true and false, and only pause/play and record video
// light up.
void NarratorToolMenuHandler::SetPlaybackButtons(bool enabled, bool playing)
{
    const bool n = enabled && !playing && !m_presentationSelected;
    SB::GUIElement* box = ToolPanel::Find(m_menu, "recording_pause_play_checkbox");
    ToolPanel::SetChecked(box, playing);
    SetAccentControl(m_menu, "recording_pause_play_checkbox", "recording_pause_play_background", enabled);
    SetAccentControl(m_menu, "play_all_button", "play_all_background", n);
    SetRedControl(m_menu, "record_audio_button", "record_audio_background", n);
    SetAccentControl(m_menu, "restore_state_button", "restore_state_background", n);
    SetRedControl(m_menu, "record_video_button", "record_video_background", enabled && !playing);
}

// Takes a percentage, from 0 for an empty bar to 100 for a full one.
void NarratorToolMenuHandler::SetDeleteProgress(float percent)
{
    if (SB::GUIElement* bar = ToolPanel::Find(m_menu, "delete_current_recording_progress"))
        bar->SetAnchor(SB::AK_WIDTH, SB::AU_REL, percent);
}

// The one way out of a hold, whether released, cancelled or completed. With the mark lowered,
// Update stops counting until the next press.
void NarratorToolMenuHandler::ResetDeleteHold()
{
    m_deleteArmed = false;
    m_holdTime = 0.0f;
    SetDeleteProgress(0.0f);
}

// Runs once per frame while a hold is armed. The trigger is read from the device itself, so the
// hold also ends when the release happens away from the button and no action event arrives.
void NarratorToolMenuHandler::UpdateHoldToDelete(float dt)
{
    DefaultToolDevices* devices = GetSibling<DefaultToolDevices>();
    // Pointer numbers follow the toolchain's pointers: 0 the right controller, 1 the left.
    SB::VR::IControllerPtr controller;
    if (devices != nullptr)
        controller = m_deleteController == 0 ? devices->GetRightDevice() : devices->GetLeftDevice();
    if (!ToolPanel::TriggerPressed(controller))
    {
        ResetDeleteHold();
        return;
    }
    // A negative or non-finite frame time adds nothing, so a bad frame cannot complete the hold.
    m_holdTime += std::isfinite(dt) && dt > 0.0f ? dt : 0.0f;
    if (m_holdTime <= DELETE_HOLD_SECONDS)
    {
        // After 1.5 seconds the bar stands at 75 percent. The limit itself still counts as
        // holding; deletion needs the first frame beyond 2 seconds.
        SetDeleteProgress(m_holdTime * 50.0f);
        return;
    }
    // Disarmed before anything is deleted, so that one hold removes at most one narration even if
    // the trigger stays down.
    ResetDeleteHold();
    controller->Vibrate(1.0f, 0);
    Core* core = GetCore();
    NarrationLibrary* library = core != nullptr ? core->GetNarrationLibrary() : nullptr;
    if (library == nullptr || m_selectedName.empty())
        return;
    // Selections are names without an extension, so a selection of Intro is looked up as
    // Intro.lvn.
    const fs::path path = library->GetPathFromFilename(m_selectedName + ".lvn");
    if (path.empty() || !library->RemoveFile(path))
        return;
    // Reached only when the file was really removed; after a failure the selection and the list
    // stay as they are. Update rebuilds the list later in the same frame.
    m_listDirty = true;
    m_selectedName.clear();
    if (SB::EventManager* events = core->GetEventManager())
    {
        SB::BasicEvents::GUIAction deleted;
        deleted.action = "recording_deleted";
        // Sent to the other hand's channel, since this panel has just marked its own list. The
        // receiving panel answers by marking its list too.
        events->Send(deleted, ToolPanel::HandChannel(!IsRightHand()));
    }
    library->NarrationDeletedFromVR();
}

// Does nothing until CreateMenu has made the panel and a player exists. The order matters: the
// steps that can change the selection or mark the list come before the rebuild at the end.
void NarratorToolMenuHandler::Update(float dt)
{
    Core* core = GetCore();
    NarrationPlayer* player = core != nullptr ? core->GetNarrationPlayer() : nullptr;
    if (m_menu == nullptr || player == nullptr)
        return;
    const bool right = IsRightHand();

    // a. What makes the list stale.
    const bool projectOpen = core->GetProject() != nullptr;
    // Only the closing of the main project is noticed here. On that frame the player's flag is not
    // read and stays raised for the next one.
    if (m_projectWasOpen && !projectOpen)
        m_listDirty = true;
    else
    {
        // Only this hand's half of the pair is lowered, so the other panel still finds its own.
        std::pair<bool, bool> dirty = player->GetAreMenusDirty();
        bool& own = right ? dirty.first : dirty.second;
        if (own)
        {
            if (player->GetState() == NarrationPlayer::STATE_IDLE)
                m_listDirty = true;
            // Lowered in the other states too, without a rebuild. When a recording or a pending
            // take ends in idle, the switch below marks the list itself.
            own = false;
            player->SetAreMenusDirty(dirty);
        }
    }
    m_projectWasOpen = projectOpen;

    // b. The controls by the player's state.
    const int32_t s = player->GetState();
    MultiplayerClient* client = core->GetMultiplayerClient();
    const int32_t session = client != nullptr ? client->GetState() : 0;
    PresentationManager* presentations = core->GetPresentationManager();
    switch (s)
    {
    case NarrationPlayer::STATE_IDLE:
        // Covers a recording that ended without passing through a pending take, for instance one
        // stopped from the radial menu.
        if (m_rememberedState == NarrationPlayer::STATE_RECORDING)
            m_listDirty = true;
        // A take dropped from the other hand's prompt leaves this panel selecting a narration
        // that does not exist: Play would be refused. Select again from the library.
        if (m_rememberedState == NarrationPlayer::STATE_TAKE_PENDING)
        {
            const std::vector<std::string> names = player->GetRecordingNames();
            if (!m_presentationSelected && std::find(names.begin(), names.end(), m_selectedName) == names.end())
                m_selectedName.clear();
            m_listDirty = true;
        }
        SetStopButtonEnabled(m_menu, false);
        SetPlaybackButtons(!m_selectedName.empty(), false);
        // The same session rule as NarratorToolLogic::Record, so the button is not offered where
        // the radial menu would refuse.
        SetCaptureButtonEnabled(session != 2 && session != 4);
        SetDeleteButtonEnabled(!m_selectedName.empty());
        SetTrimButtonEnabled(false);
        break;
    case NarrationPlayer::STATE_RECORDING:
        // Repeated on each frame, so both hands' panels have the take selected when it ends,
        // whichever of them started it.
        m_selectedName = player->GetCurrentRecordingName();
        m_presentationSelected = false;
        SetStopButtonEnabled(m_menu, true);
        SetPlaybackButtons(false, false);
        SetCaptureButtonEnabled(false);
        SetDeleteButtonEnabled(false);
        SetTrimButtonEnabled(false);
        break;
    case NarrationPlayer::STATE_PLAYING:
        SetStopButtonEnabled(m_menu, true);
        SetPlaybackButtons(true, true);
        SetCaptureButtonEnabled(false);
        SetDeleteButtonEnabled(false);
        SetTrimButtonEnabled(false);
        break;
    case NarrationPlayer::STATE_PAUSED:
        SetStopButtonEnabled(m_menu, true);
        SetPlaybackButtons(true, false);
        SetCaptureButtonEnabled(false);
        SetDeleteButtonEnabled(false);
        // Cutting is offered for a lone narration only. State 1 of the manager means that a
        // presentation is in progress, and without a manager there can be none.
        SetTrimButtonEnabled(presentations == nullptr || presentations->GetState() != 1);
        break;
    case NarrationPlayer::STATE_TAKE_PENDING:
        SetStopButtonEnabled(m_menu, false);
        SetPlaybackButtons(false, false);
        SetCaptureButtonEnabled(false);
        SetDeleteButtonEnabled(false);
        SetTrimButtonEnabled(false);
        break;
    default:
        Print(LOG_ERROR, "Unhandled state in NarratorToolMenuHandler::Update()");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        break;
    }
    // An unknown state keeps the previous text, as it would index outside the table.
    if (s >= 0 && s <= 4)
        SetStateDescription(m_menu, s_stateTexts[s]);
    m_rememberedState = s;

    // c. Hold-to-delete.
    if (m_deleteArmed)
        UpdateHoldToDelete(dt);

    // d. The Back button below the top folder.
    ToolPanel::SetVisible(ToolPanel::Find(m_menu, "BackButton"),
                          !EqualNoCase(m_currentFolder.generic_string(), "narration"));

    // e. The narrator volume changed elsewhere.
    std::pair<bool, bool> slider = player->GetShouldUpdateVolumeSlider();
    // Either hand's flag refreshes this panel, but only its own is lowered, so the other panel
    // still gets its turn. The gain is read back from the audio scene, which holds the current
    // value.
    if (slider.first || slider.second)
    {
        if (core->GetAudioScene() != nullptr)
            ShowVolume(core->GetAudioScene()->GetUserGain(0));
        (right ? slider.first : slider.second) = false;
        player->SetShouldUpdateVolumeSlider(slider);
    }

    // f. The list.
    if (m_listDirty)
    {
        // However many events marked the list, it is rebuilt at most once per frame.
        RebuildList();
        m_listDirty = false;
    }
}

// Throws the rows away and creates them afresh from top to bottom: the narrations' folder row with
// its entries, then the presentations' row with its files. It may also fill an empty selection on
// the way, so it is more than a display step.
void NarratorToolMenuHandler::RebuildList()
{
    Core* core = GetCore();
    auto* scroll = dynamic_cast<SB::ScrollWindow*>(ToolPanel::Find(m_menu, "recordings_scrollwindow"));
    if (core == nullptr || scroll == nullptr || m_rowTemplate == nullptr)
        return;
    NarrationPlayer* player = core->GetNarrationPlayer();
    NarrationLibrary* narrations = core->GetNarrationLibrary();
    // Events are detached before the old rows are deleted and attached again at the very end, when
    // the new rows are in place.
    scroll->DetachEvents();
    scroll->DeleteChildren();
    const std::vector<std::string> names = player != nullptr ? player->GetRecordingNames() : std::vector<std::string>();
    const std::pair<std::string, std::string> open = OpenProjectNames(core);
    auto matchesOpen = [&](const std::string& name) { return name == open.first || name == open.second; };
    float y = 0.0f;

    // Places a row at the running height and moves that on: the first three rows start at 0, 85
    // and 170. The row becomes a child of the scroll window, whose DeleteChildren removes it at
    // the next rebuild; callers may only adjust it. The template carries both folder icons, and
    // callers remove those that do not apply.
    auto addRow = [&](const std::string& label, const std::string& action, const std::string& argument) {
        SB::GUIElement* row = m_rowTemplate->Clone();
        row->SetAnchor(SB::AK_TOP, SB::AU_PT, y);
        ToolPanel::SetText(ToolPanel::Find(row, "ButtonLabel"), label);
        ToolPanel::SetAction(ToolPanel::Find(row, "Button"), action, argument);
        scroll->AddChild(row);
        y += ROW_PITCH;
        return row;
    };
    auto markSelected = [&](SB::GUIElement* row) {
        if (SB::GUIElement* button = ToolPanel::Find(row, "Button"))
        {
            const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("Accent");
            button->GetProxy().SetColor(accent * 0.9f);
        }
    };

    // The narrations' folder row.
    const std::string folderName = m_currentFolder == fs::path("narration") ? std::string("Narrations")
                                                                             : m_currentFolder.filename().string();
    SB::GUIElement* root = addRow(folderName, "narration_rootfolder", m_currentFolder.generic_string());
    // An open folder loses the closed icon and a closed one the open icon, so one of the two
    // remains.
    ToolPanel::RemoveChild(root, m_narrationsOpen ? "ButtonIconClosed" : "ButtonIconOpen");
    if (narrations != nullptr && m_narrationsOpen)
    {
        struct Entry
        {
            bool folder = false;
            std::string name;
            fs::path path;
        };
        // Each entry at its place in the library's order of its folder; one number, one row.
        std::map<int32_t, Entry> entries;
        const std::string current = m_currentFolder.generic_string();
        // Only direct children get a row. Inside narration/a, the folder narration/a/b is listed
        // but narration/a/b/c is not.
        for (const fs::path& folder : narrations->GetFolders())
            if (EqualNoCase(folder.parent_path().generic_string(), current))
                entries[narrations->GetIndexByPath(folder)] = Entry{true, folder.filename().string(), folder};
        // The library's files are its narrations in order (the names are their stems): one
        // pass, no search per name. The first file of a name is the one Play finds.
        std::set<std::string> seen;
        for (const fs::path& path : narrations->GetFiles())
        {
            const std::string name = path.stem().string();
            // The name is noted before the folder is compared. If the first Intro lies in
            // narration/a, a second one in narration/b gets no row even inside narration/b, since
            // selecting it would play the first.
            if (!seen.insert(name).second)
                continue;
            if (EqualNoCase(path.parent_path().generic_string(), current))
                entries[narrations->GetIndexByPath(path)] = Entry{false, name, path};
        }
        for (const auto& [index, entry] : entries)
        {
            (void)index;
            // Folders are handled before the filter test, so they stay visible even when it hides
            // the narrations inside them.
            if (entry.folder)
            {
                SB::GUIElement* row = addRow(entry.name, "narration_subfolder", entry.path.generic_string());
                ToolPanel::RemoveChild(row, "ButtonIconOpen");
                SB::GUIElement* button = ToolPanel::Find(row, "Button");
                if (button != nullptr)
                {
                    button->SetAnchor(SB::AK_LEFT, SB::AU_REL, 3.0f);
                    button->SetAnchor(SB::AK_RIGHT, SB::AU_PT, 0.0f);
                }
                continue;
            }
            if (m_filterOpenedProjects && player != nullptr)
            {
                // One open project among those required is enough. A narration that requires none
                // is hidden, because none_of is true for an empty list.
                const std::vector<std::string> required = player->GetRecordingRequiredProjects(entry.name);
                if (std::none_of(required.begin(), required.end(), matchesOpen))
                    continue;
            }
            // Happens at the first narration that passes the filter. The default is the last name
            // the player lists, and the highlight goes to the row of that name when the loop
            // reaches it.
            if (m_selectedName.empty() && !names.empty())
            {
                m_selectedName = names.back();
                m_presentationSelected = false;
            }
            SB::GUIElement* row = addRow(entry.name, "selected_recording", entry.name);
            ToolPanel::RemoveChild(row, "ButtonIconOpen");
            ToolPanel::RemoveChild(row, "ButtonIconClosed");
            // The flag is compared as well as the name, since a presentation may bear the same
            // name as a narration.
            if (entry.name == m_selectedName && !m_presentationSelected)
                markSelected(row);
        }
    }

    // The presentations' folder row.
    SB::GUIElement* presentationsRow = addRow("Presentations", "presentation_folder", "");
    ToolPanel::RemoveChild(presentationsRow, m_presentationsOpen ? "ButtonIconClosed" : "ButtonIconOpen");
    PresentationLibrary* presentationLibrary = core->GetPresentationLibrary();
    PresentationManager* presentations = core->GetPresentationManager();
    if (presentationLibrary != nullptr && m_presentationsOpen)
    {
        const std::vector<fs::path> files = presentationLibrary->GetFiles();
        for (const fs::path& file : files)
        {
            if (m_filterOpenedProjects)
            {
                VolumeLibrary* volumes = core->GetVolumeLibrary();
                // Stays false without a presentation manager or volume library, so the filter then
                // hides each presentation.
                bool keep = false;
                if (presentations != nullptr && volumes != nullptr)
                    for (const auto& project : presentations->ReadPresentationFile(file, SB::Location::ProgramData).projects)
                    {
                        const std::string name = volumes->GetProjectByHash(project.hash).name;
                        // Without an open project the names to compare with are empty, so a
                        // nameless project would match them if it were not ruled out first.
                        keep = keep || (!name.empty() && matchesOpen(name));
                    }
                if (!keep)
                    continue;
            }
            // Narrations come first in the list, so a presentation becomes the default only when
            // no narration row has filled the selection.
            if (m_selectedName.empty() && !files.empty())
            {
                m_selectedName = files.back().stem().string();
                m_presentationSelected = true;
            }
            const std::string name = file.stem().string();
            SB::GUIElement* row = addRow(name, "selected_presentation", name);
            ToolPanel::RemoveChild(row, "ButtonIconOpen");
            ToolPanel::RemoveChild(row, "ButtonIconClosed");
            if (name == m_selectedName && m_presentationSelected)
                markSelected(row);
        }
    }

    // The running height ends one full pitch below the last row's top, of which 30 points are
    // taken off. The two folder rows alone give 170 - 30 = 140.
    scroll->SetInternalLength(std::max(y - 30.0f, 0.0f));
    scroll->SetPageSize(75.0f);
    if (SB::EventManager* events = core->GetEventManager())
        scroll->AttachEvents(events, ToolPanel::HandChannel(IsRightHand()));
}
