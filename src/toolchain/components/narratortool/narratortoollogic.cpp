/*
 * Binds one hand's radial menu to the narration player and draws status next to the controller.
 * Configure loads the icons that SetSection later puts on the sections. Update then draws the
 * displays, writes a default layout and lets the player's state overwrite parts of it, and the
 * section callbacks lead back into the action methods. The actions keep no state of their own:
 * they reach the player through the Core at each call and change it there, and the next Update
 * shows the result. Both hands share the player's hide-prompt flags, of which each instance lowers
 * only its own.
 */
#include "toolchain/components/narratortool/narratortoollogic.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "audio/audioscene.h"
#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "toolchain/components/narratortool/narratortoolmenuhandler.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/confirmationprompt.h"
#include "vrwidgets/vrselector.h"

namespace
{
using Radial = RadialMenuComponent;
}

NarratorToolLogic::NarratorToolLogic(ToolchainTool* tool) : ToolComponent(tool)
{
}

NarratorToolLogic::~NarratorToolLogic() = default;

Core* NarratorToolLogic::GetCore() const
{
    // The Core is looked up at each call and not kept. A component without a tool gets null, which
    // Update turns into an early return.
    return m_tool != nullptr ? m_tool->GetCore() : nullptr;
}

bool NarratorToolLogic::IsInactive()
{
    return false;
}

// The member pointer is wrapped in a lambda that captures this, so the radial menu must not call
// it once this component is gone.
void NarratorToolLogic::SetSection(int32_t section, const std::shared_ptr<SB::Texture>& icon,
                                   void (NarratorToolLogic::*action)(), const char* label)
{
    Radial* radial = GetSibling<Radial>();
    if (radial == nullptr)
        return;
    radial->SetButtonIcon(section, icon);
    radial->SetButtonCallback(section, Radial::ON_SELECT, [this, action] { (this->*action)(); });
    // The section may still carry the fast-forward callback from the playing state, which would go
    // on running under the new label if it were not emptied here.
    radial->SetButtonCallback(section, Radial::WHILE_CURRENT, nullptr);
    radial->SetButtonLabel(section, label);
}

// Icon, callbacks and label go together: a callback left behind would keep an apparently empty
// section working.
void NarratorToolLogic::ClearSection(int32_t section)
{
    Radial* radial = GetSibling<Radial>();
    if (radial == nullptr)
        return;
    radial->SetButtonIcon(section, nullptr);
    radial->SetButtonCallback(section, Radial::ON_SELECT, nullptr);
    radial->SetButtonCallback(section, Radial::WHILE_CURRENT, nullptr);
    radial->SetButtonLabel(section, "");
}

// Has to run before the first Update, whose layouts use the icons fetched here. Up and down are
// missing because Update writes them each frame, whereas left and right keep these values until a
// state changes them.
void NarratorToolLogic::Configure(const pugi::xml_node&)
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_playIcon = textures.GetTexture("playIcon.pvr", true);
    m_pauseIcon = textures.GetTexture("pauseIcon.pvr", true);
    m_recordIcon = textures.GetTexture("captureIcon.pvr", true);
    m_stopIcon = textures.GetTexture("stopIcon.pvr", true);
    m_nextIcon = textures.GetTexture("next_icon.pvr", true);
    m_previousIcon = textures.GetTexture("previous_icon.pvr", true);
    if (Radial* radial = GetSibling<Radial>())
        radial->SetButtonLabel(Radial::SECTION_CENTER, "Cancel");
    SetSection(Radial::SECTION_RIGHT, m_nextIcon, &NarratorToolLogic::NextSlide, "Next Slide");
    SetSection(Radial::SECTION_LEFT, m_previousIcon, &NarratorToolLogic::PreviousSlide, "Previous Slide");
}

// Serves as both play and resume. A paused player resumes what it was playing, so a selection
// changed in the meantime has no effect until that playback is stopped. In other states the
// panel's selection decides between a presentation and a narration; without a panel the player is
// handed an empty name.
void NarratorToolLogic::Play()
{
    Core* core = GetCore();
    NarrationPlayer* player = core != nullptr ? core->GetNarrationPlayer() : nullptr;
    if (player == nullptr)
        return;
    if (player->GetState() == NarrationPlayer::STATE_PAUSED)
    {
        player->ResumePlaying();
        return;
    }
    NarratorToolMenuHandler* panel = GetSibling<NarratorToolMenuHandler>();
    const std::string name = panel != nullptr ? panel->GetSelectedName() : std::string();
    if (panel != nullptr && panel->IsPresentationSelected())
    {
        if (core->GetPresentationManager() != nullptr)
            core->GetPresentationManager()->PlayPresentation(name, 0);
    }
    else
        player->Play(name);
}

void NarratorToolLogic::Pause()
{
    Core* core = GetCore();
    if (core != nullptr && core->GetNarrationPlayer() != nullptr)
        core->GetNarrationPlayer()->PausePlaying();
}

void NarratorToolLogic::Record()
{
    Core* core = GetCore();
    NarrationPlayer* player = core != nullptr ? core->GetNarrationPlayer() : nullptr;
    if (player == nullptr)
        return;
    const MultiplayerClient* client = core->GetMultiplayerClient();
    // A missing client counts as state 0, so recording does not depend on multiplayer being there.
    const int32_t session = client != nullptr ? client->GetState() : 0;
    if (session == 2 || session == 4)
        return;
    player->RecordWithCountdown(ChooseNarrationName(core));
}

void NarratorToolLogic::Stop()
{
    Core* core = GetCore();
    NarrationPlayer* player = core != nullptr ? core->GetNarrationPlayer() : nullptr;
    if (player == nullptr)
        return;
    // Read once, before anything is stopped, so that one call handles one state. Idle and a
    // pending take match neither branch and are left alone.
    const int32_t state = player->GetState();
    if (state == NarrationPlayer::STATE_RECORDING)
        player->StopRecording();
    else if (state == NarrationPlayer::STATE_PLAYING || state == NarrationPlayer::STATE_PAUSED)
    {
        player->StopPlaying();
        // The presentation manager is stopped separately, and only in state 1, the state in which
        // PlaybackTimes reads the presentation's clock.
        PresentationManager* presentations = core->GetPresentationManager();
        if (presentations != nullptr && presentations->GetState() == 1)
            presentations->StopPlaying();
    }
}

void NarratorToolLogic::FastForward()
{
    Core* core = GetCore();
    NarrationPlayer* player = core != nullptr ? core->GetNarrationPlayer() : nullptr;
    if (player == nullptr)
        return;
    if (core->GetKeyFrameManager() != nullptr && core->GetKeyFrameManager()->GetIsCapturing())
        return;
    // Both values are set anew on each call, since this runs as the section's WHILE_CURRENT
    // callback; nothing in this class sets them back.
    player->SetNextTimeMultiplier(3.0f);
    player->SetFastForwardPressed(true);
}

// Only the playing state blocks the step. Slides still move while recording or paused, which
// matches the layouts in which Update offers the two slide sections.
void NarratorToolLogic::StepSlide(bool next)
{
    Core* core = GetCore();
    // Slides do not move under a playing narration.
    if (core != nullptr && core->GetNarrationPlayer() != nullptr &&
        core->GetNarrationPlayer()->GetState() == NarrationPlayer::STATE_PLAYING)
        return;
    ControllerDisplay::StepPodiumPreview(core, next);
}

void NarratorToolLogic::NextSlide()
{
    StepSlide(true);
}

void NarratorToolLogic::PreviousSlide()
{
    StepSlide(false);
}

void NarratorToolLogic::Save()
{
    Core* core = GetCore();
    if (core == nullptr || core->GetNarrationPlayer() == nullptr)
        return;
    core->GetNarrationPlayer()->SaveRecording();
    // Raises the flags of both hands, as either radial menu may be open. Each hand's Update closes
    // its own menu and lowers its own flag.
    core->GetNarrationPlayer()->SetHidePrompt({true, true});
}

void NarratorToolLogic::Delete()
{
    Core* core = GetCore();
    if (core == nullptr || core->GetNarrationPlayer() == nullptr)
        return;
    core->GetNarrationPlayer()->DiscardRecording();
    core->GetNarrationPlayer()->SetHidePrompt({true, true});
    // The dropped take may be the panel's selection, because the panel follows the recording's
    // name during a take. Only this hand's panel is cleared here; the other one compares its
    // selection with the library when the player returns to idle.
    if (NarratorToolMenuHandler* panel = GetSibling<NarratorToolMenuHandler>())
        panel->ClearSelection();
}

// Minutes are neither padded nor folded into hours: 75 of 3725 seconds reads 1:15 / 62:05.
std::string NarratorToolLogic::TimeLabelText(int32_t elapsed, int32_t total)
{
    char text[128];
    std::snprintf(text, sizeof(text), "<c#aaaaaaff>%d:%02d</c> <b>/ %d:%02d</b>", elapsed / 60, elapsed % 60,
                  total / 60, total % 60);
    return text;
}

std::pair<int32_t, int32_t> NarratorToolLogic::PlaybackTimes() const
{
    Core* core = GetCore();
    NarrationPlayer* player = core != nullptr ? core->GetNarrationPlayer() : nullptr;
    if (player == nullptr)
        return {0, 0};
    PresentationManager* presentations = core->GetPresentationManager();
    const std::string playing = player->GetPlayingNarrationName();
    double elapsed = 0.0;
    double total = 0.0;
    if (presentations != nullptr && presentations->GetState() == 1)
    {
        // In a presentation the player's seconds are added to the time the manager gives for the
        // playing narration: 40 plus 12.7 makes 52.7, shown as 52 seconds. With no narration
        // playing, the player's part is left out.
        elapsed = presentations->GetElapsedPresentationTime(playing) + (playing.empty() ? 0.0 : player->GetElapsedSeconds());
        total = presentations->GetCurrentPlayingPresentationDuration();
    }
    else
    {
        elapsed = player->GetElapsedSeconds();
        total = player->GetRecordingDurationSeconds(playing);
    }
    // NaN and infinity have no defined conversion to an integer, so they become 0, as negative
    // times do. Fractions are cut off: 59.9 seconds shows as 0:59.
    const auto whole = [](double seconds) { return std::isfinite(seconds) && seconds > 0.0 ? int32_t(seconds) : 0; };
    return {whole(elapsed), whole(total)};
}

// Update calls this only after it has found both the Core and the player, which is why neither is
// tested here.
void NarratorToolLogic::DrawDisplays(float dt)
{
    Core* core = GetCore();
    const SB::VR::IControllerPtr controller = m_tool != nullptr ? m_tool->m_controller : nullptr;
    NarrationPlayer* player = core->GetNarrationPlayer();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    if (controller == nullptr || renderer == nullptr ||
        (core->GetKeyFrameManager() != nullptr && core->GetKeyFrameManager()->GetIsCapturing()))
        return;
    // The first three columns of the pose serve as axes, so what is placed along them moves and
    // turns with the controller.
    const glm::mat4 pose = ControllerDisplay::ScenePose(core, controller);
    const glm::vec3 x(pose[0]);
    const glm::vec3 y(pose[1]);
    const glm::vec3 z(pose[2]);
    const glm::vec3 tip = GetPointerPosition(controller);

    const MultiplayerClient* client = core->GetMultiplayerClient();
    // No client counts as not muted, so the meter also shows without multiplayer. Without an audio
    // scene it is drawn at level 0.
    if (client == nullptr || !client->GetIsMuted())
    {
        const int32_t level = core->GetAudioScene() != nullptr ? core->GetAudioScene()->GetCaptureAmplitude() : 0;
        ControllerDisplay::DrawLevelMeter(*renderer, tip, x, z, level, {200, 0, 0, 255}, {0, 200, 0, 255});
    }

    const int32_t state = player->GetState();
    const bool right = m_tool->m_isRightHand;
    const VRSelector* selector = core->GetVRSelector();
    const VirtualDisplay* display = core->GetVirtualDisplay();
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    // View 5 belongs to the right hand and view 4 to the left, the same numbers Update uses to
    // hide them.
    if (selector != nullptr && selector->ShouldUseVirtualDisplay() && display != nullptr &&
        display->IsViewVisible(right ? 5 : 4) && labels != nullptr &&
        (state == NarrationPlayer::STATE_PLAYING || state == NarrationPlayer::STATE_PAUSED))
    {
        const auto [elapsed, total] = PlaybackTimes();
        const std::string text = TimeLabelText(elapsed, total);
        TextEngine& engine = TextEngine::GetInstance();
        const int32_t style = engine.GetFontStyle("Large");
        // Measured first, because both the label texture and the billboard take their size from
        // the result.
        const glm::ivec2 size = engine.MeasureText(text, glm::ivec4(255), style);
        const SB::TexturePtr label =
            labels->GetLabel(text, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), style, size, true);
        renderer->AddVertex(tip + 0.075f * y + 0.01f * z, 0.00025f, 0, 0, 0, 255);
        renderer->SetTexture(label, size.x, size.y, size.x / 2, size.y / 2);
        renderer->EndBillboards();
    }

    if (state == NarrationPlayer::STATE_RECORDING)
    {
        // The clock advances only while recording and keeps its value between takes. Brightness is
        // the absolute sine times 255: a clock of 0.5 gives 122, and one fade in and out takes pi,
        // about 3.14 seconds.
        m_blinkClock += dt;
        // The negated comparison also catches NaN, for which a plain test against the limit would
        // be false.
        if (!(m_blinkClock < FLT_MAX))
            m_blinkClock = 0.0f;
        ControllerDisplay::DrawRecordingLight(*renderer, tip, x, z, int(std::fabs(std::sin(m_blinkClock)) * 255.0f));
    }
}

void NarratorToolLogic::Update(float dt)
{
    Core* core = GetCore();
    NarrationPlayer* player = core != nullptr ? core->GetNarrationPlayer() : nullptr;
    if (player == nullptr)
        return;
    // A negative, infinite or NaN frame time counts as 0, so it cannot spoil the blink clock.
    const float step = std::isfinite(dt) && dt > 0.0f ? dt : 0.0f;
    DrawDisplays(step);

    // c. The default layout of up and down.
    SetSection(Radial::SECTION_UP, m_playIcon, &NarratorToolLogic::Play, "Play");
    SetSection(Radial::SECTION_DOWN, m_recordIcon, &NarratorToolLogic::Record, "Record");

    // d. Both radial menus close once a take was saved or dropped.
    const bool right = m_tool->m_isRightHand;
    // Without a controller the flag stays raised and is dealt with once there is one.
    if (m_tool->m_controller != nullptr)
    {
        // The pair holds both hands' flags, so it is read, changed in one place and written back;
        // overwriting the other half would leave the other hand's menu open.
        std::pair<bool, bool> hide = player->GetHidePrompt();
        bool& own = right ? hide.first : hide.second;
        if (own && core->GetVirtualDisplay() != nullptr)
            core->GetVirtualDisplay()->SetViewVisible(right ? 5 : 4, false);
        own = false;
        player->SetHidePrompt(hide);
    }

    // e. The layout by state.
    const int32_t state = player->GetState();
    NarratorToolMenuHandler* panel = GetSibling<NarratorToolMenuHandler>();
    switch (state)
    {
    // The default layout has just put Play on the upper section. It is taken away again when
    // nothing is selected, as there would be no name to play.
    case NarrationPlayer::STATE_IDLE:
        if (panel == nullptr || panel->GetSelectedName().empty())
            ClearSection(Radial::SECTION_UP);
        SetSection(Radial::SECTION_LEFT, m_previousIcon, &NarratorToolLogic::PreviousSlide, "Previous Slide");
        SetSection(Radial::SECTION_RIGHT, m_nextIcon, &NarratorToolLogic::NextSlide, "Next Slide");
        break;
    case NarrationPlayer::STATE_RECORDING:
        ClearSection(Radial::SECTION_UP);
        SetSection(Radial::SECTION_DOWN, m_stopIcon, &NarratorToolLogic::Stop, "Stop");
        SetSection(Radial::SECTION_LEFT, m_previousIcon, &NarratorToolLogic::PreviousSlide, "Previous Slide");
        SetSection(Radial::SECTION_RIGHT, m_nextIcon, &NarratorToolLogic::NextSlide, "Next Slide");
        break;
    case NarrationPlayer::STATE_PLAYING:
        SetSection(Radial::SECTION_UP, m_pauseIcon, &NarratorToolLogic::Pause, "Pause");
        SetSection(Radial::SECTION_DOWN, m_stopIcon, &NarratorToolLogic::Stop, "Stop");
        ClearSection(Radial::SECTION_LEFT);
        // Bound by hand and not through SetSection, because fast forward has to run for as long as
        // the section is current and not once on selection.
        if (Radial* radial = GetSibling<Radial>())
        {
            radial->SetButtonIcon(Radial::SECTION_RIGHT, m_nextIcon);
            radial->SetButtonCallback(Radial::SECTION_RIGHT, Radial::ON_SELECT, nullptr);
            radial->SetButtonCallback(Radial::SECTION_RIGHT, Radial::WHILE_CURRENT, [this] { FastForward(); });
            radial->SetButtonLabel(Radial::SECTION_RIGHT, "Fast Forward");
        }
        break;
    // Up keeps the default Play, which resumes in this state. Left and right must be written
    // again, since playing emptied the one and turned the other into fast forward.
    case NarrationPlayer::STATE_PAUSED:
        SetSection(Radial::SECTION_DOWN, m_stopIcon, &NarratorToolLogic::Stop, "Stop");
        SetSection(Radial::SECTION_LEFT, m_previousIcon, &NarratorToolLogic::PreviousSlide, "Previous Slide");
        SetSection(Radial::SECTION_RIGHT, m_nextIcon, &NarratorToolLogic::NextSlide, "Next Slide");
        break;
    case NarrationPlayer::STATE_TAKE_PENDING:
        // True only on the first frame of a pending take, so the menu is refreshed once and not on
        // each frame.
        if (m_rememberedState != NarrationPlayer::STATE_TAKE_PENDING)
            if (Radial* radial = GetSibling<Radial>())
                radial->RefreshMenu(right);
        if (ConfirmationPrompt* prompt = core->GetConfirmationPrompt())
        {
            // Bound again on each frame of the pending take. The callbacks belong to this hand's
            // component, so Delete clears the selection of this hand's panel.
            prompt->BindFirstButton([this] { Save(); });
            prompt->BindSecondButton([this] { Delete(); });
            prompt->SetFirstText("Save");
            prompt->SetSecondText("Delete");
            prompt->Show(false);
        }
        break;
    default:
        Print(LOG_ERROR, "Unhandled state in NarrationToolLogic::Update()");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        break;
    }
    // Stored last, so that the switch above still sees the state of the previous frame.
    m_rememberedState = state;
}
