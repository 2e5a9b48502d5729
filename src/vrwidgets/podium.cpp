/*
 * Runs a ring of buttons and grab handles around the headset wearer, with a recorder mode and a
 * viewer mode. The constructor loads models, builds the buttons from a table and registers their
 * spheres with the object scene; a button's action arrives in Press by name. Update rebuilds the
 * whole state per frame: visibility and colours first, then the stand's place, then labels,
 * handles and the buttons' own updates. NonGUIDraw afterwards renders the stand and the button
 * instances left by Update. Positions hang on m_position and m_frame, so the order of steps in
 * Update matters.
 */
#include "vrwidgets/podium.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtx/rotate_vector.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/narrationlibrary.h"
#include "geometryrenderer/geometryrenderer.h"
#include "hud/hud.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "keyframes/keyframemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "presentations/preview.h"
#include "projects/baseproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbscene/sbrenderproxy.h"
#include "sbframework/sbscene/scene.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbscene/scenerenderer.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/flipmenu.h"
#include "vrwidgets/imagearc.h"
#include "vrwidgets/imagerender.h"
#include "vrwidgets/podiumbutton.h"
#include "vrwidgets/teleprompter.h"
#include "vrwidgets/vrselector.h"

namespace
{

// These values index LABEL_TEXTS, m_labels and m_labelSizes alike, so the order must match the
// text table, and a new label also needs the array sizes and the constructor's loop bound of 6
// raised.
enum LabelIndex
{
    LABEL_SCRIPTS,
    LABEL_SLIDES,
    LABEL_MOVE_TELEPROMPTER,
    LABEL_MOVE_CAMERA,
    LABEL_MOVE_PODIUM,
    LABEL_RESUME,
};
const char* const LABEL_TEXTS[6] = {"Scripts", "Slides", "Move Teleprompter", "Move Studio Camera", "Move Podium",
                                    "Resume"};

// The twenty buttons: name, ring angle, ring radius, label at construction ("" none).
struct ButtonSpec
{
    const char* name;
    float angle;
    float radius;
    const char* label;
};
// The names are the keys of m_buttons and the strings Press compares. Most lookups use at(), which
// throws on an unknown key, so a renamed button must be renamed everywhere. Angles are in degrees.
// Two buttons may share a place when they belong to different modes, as record and togglePlay do
// at 90 degrees and radius 0.5.
const ButtonSpec BUTTONS[] = {
    {"prevSlide", 60, 0.6f, ""},
    {"nextSlide", 50, 0.6f, ""},
    {"autoScroll", 125, 0.7f, "Auto Scroll OFF"},
    {"prevScript", 130, 0.6f, ""},
    {"nextScript", 120, 0.6f, ""},
    {"record", 90, 0.5f, "Start Recording"},
    {"recordAccept", 80, 0.5f, "Save Narration"},
    {"recordDecline", 100, 0.5f, "Delete Narration"},
    {"minimize", 130, 0.5f, "Minimize Podium"},
    {"fullScript", 120, 0.5f, "Display Full Script"},
    {"toggleTeleprompter", 105, 0.6f, "Toggle Teleprompter"},
    {"toggleDroneCamera", 105, 0.7f, "Toggle Studio Camera"},
    {"toggleFixedPosition", 50, 0.5f, "Toggle Fixed Location"},
    {"resetPosition", 0, 0.0f, "Reset Podium Position"},
    {"showPreview", 65, 0.5f, "Show Slides"},
    {"stateSwitch", 90, 0.7f, "Current Mode: Recorder"},
    {"togglePlay", 90, 0.5f, "Playing"},
    {"stop", 105, 0.5f, "Stop"},
    {"toggleFastForward", 80, 0.5f, "Fast Forward"},
    {"resetTeleprompterPosition", 70, 0.7f, "Reset Teleprompter"},
};

const glm::ivec4 HANDLE_COLOUR(80, 80, 210, 255);

// Drops z, the vertical axis here. The result is not normalised and has zero length for a vertical
// input, so callers must check the length before normalising.
glm::vec3 Horizontal(const glm::vec3& v)
{
    return glm::vec3(v.x, v.y, 0.0f);
}

} // namespace

// The models are loaded before CreateButtons because every button is given the button model's
// pointer, and the object scene is filled last because it needs the finished spheres and handles.
// Without a core or a material factory the models stay null, and later code tests for that.
Podium::Podium(Core* core) : m_core(core)
{
    m_buttons.reserve(8);
    m_offset = ConfigManager::GetVec2Variable("podiumOffset");
    if (SB::IMaterialFactory* materials = core != nullptr ? core->GetMaterialFactory() : nullptr)
    {
        // The scene is a temporary used just for loading; the returned root is held by a
        // unique_ptr that outlives it.
        const auto load = [materials](const char* path, bool flag) {
            SB::Scene scene;
            scene.SetMaterialFactory(materials);
            std::unique_ptr<SB::SceneNode> root(scene.LoadModel(path, flag));
            if (root != nullptr)
            {
                root->PropagateRenderFlag(true);
                root->UploadMeshes(true);
            }
            return root;
        };
        m_stand = load("models/Podium/HalfSquareTorus.bdae", false);
        m_resumeModel = load("models/PlayPauseButton/PlayButton.bdae", false);
        m_buttonModel = load("models/Podium/Button.bdae", true);
    }
    CreateButtons();

    m_podiumHandle = std::make_shared<InteractivePoint>();
    m_podiumHandle->SetRadius(0.03f);
    m_teleprompterHandle = std::make_shared<InteractivePoint>();
    m_cameraHandle = std::make_shared<InteractivePoint>();
    m_resumeControl = std::make_shared<StaticInteractivePoint>();
    m_resumeControl->SetRadius(0.045f);
    // The state is checked again at the moment of the grab, so a narration that is no longer
    // paused is left alone.
    m_resumeControl->SetOnGrab([this]() {
        NarrationPlayer* player = m_core != nullptr ? m_core->GetNarrationPlayer() : nullptr;
        if (player != nullptr && player->GetState() == NarrationPlayer::STATE_PAUSED)
            player->ResumePlaying();
    });
    m_previousIcon = SB::TextureManager::GetInstance().GetTexture("previous_icon.pvr", true);
    m_nextIcon = SB::TextureManager::GetInstance().GetTexture("next_icon.pvr", true);

    LabelTextureFactory* labels = core != nullptr ? core->GetLabelTextureFactory() : nullptr;
    if (labels != nullptr)
    {
        // The text engine is a shared singleton, so its DPI is saved, set to 72 for measuring and
        // making these labels, and put back afterwards. Returning early between the two SetDPI
        // calls would change the text size for everyone else.
        TextEngine& engine = TextEngine::GetInstance();
        const glm::ivec2 saved = engine.GetDPI();
        engine.SetDPI(72, 72);
        const int style = engine.GetFontStyle("Medium");
        for (int i = 0; i < 6; ++i)
        {
            m_labelSizes[i] = engine.MeasureText(LABEL_TEXTS[i], glm::ivec4(255), style);
            m_labels[i] = labels->GetLabel(LABEL_TEXTS[i], glm::vec4(255.0f), glm::vec4(0.0f), style, m_labelSizes[i],
                                           true);
        }
        engine.SetDPI(saved.x, saved.y);
    }

    if (ObjectScene* scene = core != nullptr ? core->GetObjectScene() : nullptr)
    {
        for (const ButtonSpec& spec : BUTTONS)
            scene->AddObject(m_buttons.at(spec.name)->GetSphere(), "Default");
        scene->AddObject(m_podiumHandle, "Default");
        scene->AddObject(m_teleprompterHandle, "Default");
        scene->AddObject(m_cameraHandle, "Default");
        scene->AddObject(m_resumeControl, "Default");
    }
    // Two thumbnail sources exist from here on: the one the Core already holds, for recorder mode,
    // and a new one, for viewer mode. SetMode swaps which of them the Core holds.
    m_projectThumbnails = core != nullptr ? core->GetPreview() : nullptr;
    m_slideThumbnails = new PresentationThumbnailSource();
    m_slideThumbnails->SetCore(core);
    m_slideThumbnails->Reload();
}

Podium::~Podium()
{
    // The constructor reads this value back, so the stand returns at the distance and height at
    // which it was last left. The Core must still be alive here, as its current preview decides
    // which source is deleted.
    ConfigManager::SetVec2Variable("podiumOffset", m_offset);
    ConfigManager::SaveConfig();
    // The Core deletes the source it holds; the podium the other one.
    if (m_core != nullptr && m_core->GetPreview() == m_slideThumbnails)
        delete m_projectThumbnails;
    else
        delete m_slideThumbnails;
}

// Builds one button per table row, all sharing the one button model. The placement vector holds
// angle and radius, not a point; the exception is resetPosition, which Update later gives a real
// position at the second hand.
void Podium::CreateButtons()
{
    for (const ButtonSpec& spec : BUTTONS)
    {
        auto button = std::make_unique<PodiumButton>(m_core, m_buttonModel.get());
        button->SetPlacement(glm::vec3(spec.angle, spec.radius, 0.0f));
        if (spec.label[0] != '\0')
            button->SetLabel(spec.label, spec.name == std::string("resetPosition") ? "ControllerLabel" : "Medium");
        // The name is captured by value, so the action does not depend on the loop variable, which
        // is gone by the time a button is pressed.
        const std::string name = spec.name;
        button->SetAction([this, name]() { Press(name); });
        m_buttons.emplace(name, std::move(button));
    }
    PodiumButton& reset = *m_buttons.at("resetPosition");
    reset.SetDrawnAsModel(false);
    reset.SetSize(0.015f);
    reset.SetAttached(true);
}

// Unlike at(), an unknown name gives null here. The podium keeps ownership of the button.
PodiumButton* Podium::GetButton(const std::string& name) const
{
    const auto found = m_buttons.find(name);
    return found != m_buttons.end() ? found->second.get() : nullptr;
}

Preview* Podium::CurrentPreview() const
{
    return m_core != nullptr ? m_core->GetPreview() : nullptr;
}

// Besides storing the mode, this swaps the Core's thumbnail source and the active image kind: kind
// 0 goes with the recorder, kind 1 with the viewer. Any other mode value is stored but swaps
// nothing, and ApplyModeButtons then adds no mode-specific buttons.
void Podium::SetMode(int mode)
{
    m_mode = mode;
    if (mode != MODE_RECORDER && mode != MODE_VIEWER)
        return;
    const bool recorder = mode == MODE_RECORDER;
    if (m_core != nullptr)
    {
        // The source taken out of the Core stays with the podium.
        m_core->SetPreview(recorder ? m_projectThumbnails : m_slideThumbnails);
        if (ImageRender* images = m_core->GetImageRender())
        {
            images->SetKindActive(recorder ? 0 : 1, true);
            images->SetKindActive(recorder ? 1 : 0, false);
        }
        if (ImageArc* arc = m_core->GetImageArc())
            arc->ResetSlots();
    }
}

// Switches off the stand, handles and buttons. The image arc and preview follow m_shown instead of
// being forced off: they disappear when the podium is minimized, but stay when it is merely the
// player asking interfaces to hide.
void Podium::HideAll()
{
    if (m_stand != nullptr)
        m_stand->SetVisible(false);
    m_podiumHandle->m_isEnabled = false;
    m_teleprompterHandle->m_isEnabled = false;
    m_cameraHandle->m_isEnabled = false;
    m_resumeControl->m_isEnabled = false;
    if (ImageArc* arc = m_core != nullptr ? m_core->GetImageArc() : nullptr)
        arc->SetIsVisible(m_shown);
    if (Preview* preview = CurrentPreview())
        preview->SetIsVisible(m_shown);
    for (auto& [name, button] : m_buttons)
        button->SetActive(false);
}

// Handles a button by name. The player state is read once at the top, so the branches decide on
// the state before the press. When a needed object is null its branch is skipped and the press
// does nothing. toggleFastForward has no branch because Update polls whether it is held.
void Podium::Press(const std::string& name)
{
    if (m_core == nullptr)
        return;
    NarrationPlayer* player = m_core->GetNarrationPlayer();
    Teleprompter* teleprompter = m_core->GetTeleprompter();
    const int state = player != nullptr ? player->GetState() : NarrationPlayer::STATE_IDLE;
    const SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    if (name == "prevSlide" || name == "nextSlide")
    {
        if (Preview* preview = CurrentPreview())
            name == "nextSlide" ? preview->SelectNext() : preview->SelectPrevious();
    }
    else if (name == "autoScroll" && teleprompter != nullptr)
    {
        teleprompter->ToggleAutoScroll();
        m_buttons.at(name)->SetLabel(teleprompter->GetAutoScroll() ? "Auto Scroll ON" : "Auto Scroll OFF");
    }
    else if ((name == "prevScript" || name == "nextScript") && teleprompter != nullptr)
    {
        const std::vector<std::string> names = teleprompter->GetScriptNames();
        const auto found = std::find(names.begin(), names.end(), teleprompter->GetCurrentScriptName());
        // This also covers an empty script list, so the modulo below never divides by zero.
        if (found == names.end())
            return;
        const size_t index = size_t(found - names.begin());
        // Both directions wrap around: with three scripts, next from index 2 gives 3 % 3 = 0, and
        // previous from 0 gives (0 + 3 - 1) % 3 = 2. Adding the size first keeps the unsigned
        // index from underflowing. Previous on a script scrolled to its end rewinds that script
        // instead of leaving it.
        if (name == "nextScript")
            teleprompter->SetScript(names[(index + 1) % names.size()]);
        else if (teleprompter->IsScrolledToEnd())
            teleprompter->ResetScroll();
        else
            teleprompter->SetScript(names[(index + names.size() - 1) % names.size()]);
    }
    else if (name == "record" && player != nullptr)
    {
        const MultiplayerClient* client = m_core->GetMultiplayerClient();
        const int session = client != nullptr ? client->GetState() : MultiplayerClient::STATE_NOT_CONNECTED;
        // The order of the tests matters: a running recording can be stopped even in a multiplayer
        // session, a pending take must be saved or deleted before a new one, and only a new
        // recording is refused while a session is connected or paused.
        if (state == NarrationPlayer::STATE_RECORDING)
            player->StopRecording();
        else if (state == NarrationPlayer::STATE_TAKE_PENDING)
        {
            if (HUD* hud = m_core->GetHUD())
                hud->ShowMessage(SAVE_OR_DELETE_PROMPT, 2000);
        }
        else if (session != MultiplayerClient::STATE_CONNECTED && session != MultiplayerClient::STATE_PAUSED)
        {
            // The recording is named after the script being shown, failing that after the project,
            // and failing both after the time.
            std::string recording;
            if (teleprompter != nullptr && teleprompter->GetIsVisible() && !teleprompter->GetScriptNames().empty())
                recording = teleprompter->GetCurrentScriptName();
            else if (m_core->GetProject() != nullptr)
                recording = m_core->GetProject()->GetProjectName();
            else
                recording = NarrationPlayer::GetTimeStampFilename();
            player->RecordWithCountdown(recording);
        }
    }
    else if ((name == "recordAccept" || name == "recordDecline") && player != nullptr)
    {
        name == "recordAccept" ? player->SaveRecording() : player->DiscardRecording();
        player->SetHidePrompt({true, true});
    }
    else if (name == "minimize")
    {
        if (ConfigManager::GetBoolVariable("demoMode"))
            return;
        // The arc and preview are switched at once; the stand, handles and buttons follow in the
        // next Update, which calls HideAll when m_shown is false. The flip menu's item is kept in
        // step with it.
        m_shown = !m_shown;
        if (ImageArc* arc = m_core->GetImageArc())
            arc->SetIsVisible(m_shown);
        if (Preview* preview = CurrentPreview())
            preview->SetIsVisible(m_shown);
        if (FlipMenu* flip = m_core->GetFlipMenu())
            flip->SetItemState("Podium", m_shown);
    }
    else if (name == "fullScript" && teleprompter != nullptr)
        teleprompter->SetSingleScript(!teleprompter->GetSingleScript());
    else if (name == "toggleTeleprompter" && teleprompter != nullptr)
        teleprompter->SetIsVisible(!teleprompter->GetIsVisible());
    else if (name == "toggleDroneCamera")
    {
        if (DroneCamera* camera = m_core->GetDroneCamera())
            camera->SetDroneEnabled(!camera->GetIsDroneEnabled());
    }
    else if (name == "toggleFixedPosition")
    {
        ConfigManager::SetBoolVariable("toggleFixedLocation", !ConfigManager::GetBoolVariable("toggleFixedLocation"));
        ConfigManager::SaveConfig();
    }
    else if (name == "resetPosition" && world != nullptr)
    {
        // Puts the podium 0.5 along world y and 0.3 below the head: a head at (1, 2, 1.7) gives
        // (1, 2.5, 1.4). The handle has to move too, because with a fixed location Update takes
        // m_position from the handle and would otherwise undo the reset. Its rotation is cleared
        // as well.
        const glm::vec3 head = world->GetWorldHeadPosition();
        m_position = glm::vec3(head.x, head.y + 0.5f, head.z - 0.3f);
        m_podiumHandle->SetTransform(m_position, glm::mat4(1.0f));
    }
    else if (name == "showPreview")
    {
        m_previewShown = !m_previewShown;
        if (ImageArc* arc = m_core->GetImageArc())
            arc->SetIsVisible(m_previewShown);
        if (Preview* preview = CurrentPreview())
            preview->SetIsVisible(m_previewShown);
        if (ImageRender* images = m_core->GetImageRender())
            images->SetKindActive(m_mode == MODE_RECORDER ? 0 : 1, m_previewShown);
    }
    else if (name == "stateSwitch")
    {
        // Leaving the recorder is always allowed, but going back needs an idle player: during
        // playback Update would switch to the viewer again in the next frame.
        if (m_mode == MODE_RECORDER)
            SetMode(MODE_VIEWER);
        else if (state == NarrationPlayer::STATE_IDLE)
            SetMode(MODE_RECORDER);
    }
    else if (name == "togglePlay" && player != nullptr)
    {
        if (state == NarrationPlayer::STATE_PAUSED)
            player->ResumePlaying();
        else if (state == NarrationPlayer::STATE_PLAYING)
            player->PausePlaying();
        else if (state == NarrationPlayer::STATE_IDLE)
        {
            // With nothing playing, the last name in the library's list is played; an empty list
            // or a missing library does nothing.
            const NarrationLibrary* library = m_core->GetNarrationLibrary();
            const std::vector<std::string> files = library != nullptr ? library->GetFileNames() : std::vector<std::string>();
            if (!files.empty())
                player->Play(files.back());
        }
    }
    else if (name == "stop" && player != nullptr)
    {
        // A running presentation stops too: left alone, it would start its next slide as soon
        // as it saw the player idle. Its state is read before the player stops.
        PresentationManager* presentations = m_core->GetPresentationManager();
        const bool presenting =
            presentations != nullptr && presentations->GetState() == PresentationManager::STATE_PLAYING;
        player->StopPlaying();
        if (presenting)
            presentations->StopPlaying();
    }
    else if (name == "resetTeleprompterPosition" && teleprompter != nullptr && world != nullptr)
    {
        // The third column of the eye matrix points backwards, so subtracting its unit vector from
        // the head places the teleprompter one unit in front of the gaze. A zero column is skipped
        // since normalising it would give NaN.
        const glm::vec3 eyeBack(world->GetWorldEyeMatrix()[2]);
        if (glm::length(eyeBack) > 0.0f)
            teleprompter->SetPosition(world->GetWorldHeadPosition() - glm::normalize(eyeBack));
    }
}

// Switches on the buttons of the current mode. Update has just switched all of them off, so a
// button that is activated neither here nor in a later step stays hidden.
void Podium::ApplyModeButtons()
{
    const auto activate = [this](const char* name) { m_buttons.at(name)->SetActive(true); };
    for (const char* name : {"toggleFixedPosition", "showPreview", "stateSwitch", "minimize", "resetPosition"})
        activate(name);
    PodiumButton& minimize = *m_buttons.at("minimize");
    minimize.SetDrawnAsModel(true);
    minimize.SetAttached(false);
    minimize.SetPlacement(glm::vec3(130.0f, 0.5f, 0.0f));
    minimize.SetColor(GUILoader::GetInstance().GetColorVariable("YellowSea"));
    m_buttons.at("stateSwitch")->SetPlacement(glm::vec3(90.0f, 0.7f, 0.0f));
    // SetLabel is called only on a change of text, since this runs every frame.
    const auto relabel = [this](const char* name, const char* text) {
        if (m_buttons.at(name)->GetLabelText() != text)
            m_buttons.at(name)->SetLabel(text);
    };
    if (m_mode == MODE_VIEWER)
    {
        relabel("stateSwitch", "Current Mode: Viewer");
        relabel("showPreview", "Show Scenes");
        for (const char* name : {"togglePlay", "toggleFastForward", "stop"})
            activate(name);
    }
    else if (m_mode == MODE_RECORDER)
    {
        relabel("stateSwitch", "Current Mode: Recorder");
        relabel("showPreview", "Show Slides");
        for (const char* name : {"toggleDroneCamera", "toggleTeleprompter", "prevSlide", "nextSlide", "autoScroll",
                                 "prevScript", "nextScript", "fullScript", "record"})
            activate(name);
        // The joystick handles can be grabbed in recorder mode only; Update clears both flags just
        // before this runs.
        m_teleprompterHandle->m_isEnabled = true;
        m_cameraHandle->m_isEnabled = true;
    }
}

// Sets what depends on the player's state s. It must run after Update's default colours, which
// would otherwise overwrite togglePlay; record and autoScroll get their colour here alone. Save
// and delete appear just while a take is pending. m_core must not be null.
void Podium::ApplyStateButtons(int s)
{
    const GUILoader& colours = GUILoader::GetInstance();
    const glm::vec4 malibu = colours.GetColorVariable("Malibu");
    const glm::vec4 cerise = colours.GetColorVariable("Cerise");
    const Teleprompter* teleprompter = m_core->GetTeleprompter();
    m_buttons.at("record")->SetColor(s == NarrationPlayer::STATE_RECORDING ? malibu : cerise);
    m_buttons.at("togglePlay")->SetColor(s == NarrationPlayer::STATE_PLAYING ? malibu : cerise);
    // Any state other than playing reads "Paused", idle included.
    const char* play = s == NarrationPlayer::STATE_PLAYING ? "Playing" : "Paused";
    if (m_buttons.at("togglePlay")->GetLabelText() != play)
        m_buttons.at("togglePlay")->SetLabel(play);
    m_buttons.at("autoScroll")
        ->SetColor(teleprompter != nullptr && teleprompter->GetAutoScroll() ? malibu : cerise);
    if (s == NarrationPlayer::STATE_TAKE_PENDING)
    {
        m_buttons.at("recordAccept")->SetActive(true);
        m_buttons.at("recordDecline")->SetActive(true);
    }
    const char* record = s == NarrationPlayer::STATE_RECORDING ? "Stop Recording" : "Start Recording";
    if (m_buttons.at("record")->GetLabelText() != record)
        m_buttons.at("record")->SetLabel(record);
}

// The resting point of a joystick handle in world space. The frame's translation is cleared
// because m_position is added separately. The side axis is turned about the up axis and scaled to
// 0.6, then shifted by -0.6 along the facing axis and 0.1 up. With an identity frame, 90 degrees
// gives (0, 0.6, 0) + (0, -0.6, 0.1), which is 0.1 straight above m_position.
glm::vec3 Podium::GetJoystickRest(float angleDegrees) const
{
    glm::mat4 frame = m_frame;
    frame[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    return m_position + glm::vec3(frame * glm::vec4(0.0f, -0.6f, 0.1f, 1.0f)) +
           0.6f * glm::rotate(glm::vec3(frame[0]), glm::radians(angleDegrees), glm::vec3(frame[2]));
}

// Computes m_facing, m_side, m_position and m_frame from the head and gaze. The stand follows the
// head at once, but its bearing turns only after the gaze has moved more than TURN_LIMIT_DEGREES
// away, so small head movements do not drag the buttons along.
void Podium::Place(float seconds)
{
    const SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    const SB::Camera* camera = m_core->GetCamera();
    if (world == nullptr || camera == nullptr)
        return;
    const glm::vec3 head = world->GetWorldHeadPosition();
    const glm::vec3 forward = Horizontal(camera->GetDirection());
    // Looking straight up or down gives no horizontal gaze: the stand keeps its bearing.
    if (glm::length(forward) > 1e-6f)
    {
        const glm::vec3 g = glm::normalize(forward);
        // Rounding can push the dot product of two unit vectors slightly past 1, where acos
        // returns NaN; the clamp prevents that.
        const float c = std::clamp(m_facing.x * g.x + m_facing.y * g.y, -1.0f, 1.0f);
        const float turn = std::acos(c) * 57.29578f;
        if (m_facing == glm::vec3(0.0f))
            m_facing = g;
        else if (turn > TURN_LIMIT_DEGREES)
        {
            // Moves a fraction of the way equal to the frame time, so the turn slows as it closes
            // in. Facing (1, 0) with gaze (0, 1) and 0.1 s gives (0.9, 0.1), a turn of about 6
            // degrees.
            const glm::vec3 turned = m_facing + (g - m_facing) * seconds;
            // Exactly opposite the gaze a frame of one second would cancel the facing.
            if (glm::length(turned) > 1e-6f)
                m_facing = glm::normalize(turned);
        }
        if (m_podiumHandle->m_isGrabbed)
        {
            // Dragging the handle changes only height and distance along the gaze. With the gaze
            // along y and the handle at (0.1, 0.5, -0.4) from the head, m_offset becomes (0.5,
            // -0.4) and the sideways 0.1 is dropped. The max keeps the stand from going behind the
            // head.
            const glm::vec3 p = m_podiumHandle->m_position;
            m_offset.y = p.z - head.z;
            m_offset.x = std::max(0.0f, (p.x - head.x) * g.x + (p.y - head.y) * g.y);
        }
    }
    // Reached when no horizontal gaze has been seen yet; a zero facing would turn into NaN in the
    // normalising below.
    if (m_facing == glm::vec3(0.0f))
        m_facing = glm::vec3(0.0f, 1.0f, 0.0f);
    // The facing turned clockwise by 90 degrees: (0, 1, 0) gives (1, 0, 0). The cross product of
    // side and facing then points up, so the frame's columns are side, facing and up.
    m_side = glm::normalize(glm::vec3(m_facing.y, -m_facing.x, 0.0f));
    m_position = head + m_offset.x * m_facing + glm::vec3(0.0f, 0.0f, m_offset.y);
    const glm::vec3 side = glm::normalize(m_side);
    const glm::vec3 facing = glm::normalize(m_facing);
    m_frame = glm::mat4(glm::vec4(side, 0.0f), glm::vec4(facing, 0.0f), glm::vec4(glm::normalize(glm::cross(side, facing)), 0.0f),
                        glm::vec4(m_position.x, m_position.y, m_position.z - 0.02f, 1.0f));
}

// Draws one textured quad. Labels and icons may be null, for instance without a label factory, and
// are then skipped before a vertex is queued, which would otherwise be left without its End call.
void Podium::DrawBillboard(const glm::vec3& at, float size, const std::shared_ptr<SB::Texture>& texture,
                           const glm::ivec2& pixels)
{
    GeometryRenderer* geometry = m_core->GetGeometryRenderer();
    if (geometry == nullptr || texture == nullptr)
        return;
    geometry->AddVertex(at, size, 255, 255, 255, 255);
    geometry->SetTexture(texture, pixels, pixels / 2);
    geometry->EndBillboards();
}

void Podium::DrawRingIcon(const std::shared_ptr<SB::Texture>& texture, float angle, float radius)
{
    DrawBillboard(RingPoint(m_position, m_frame, angle, radius, 0.05f), 0.0001f, texture, glm::ivec2(256, 256));
}

void Podium::DrawRingLabel(const std::shared_ptr<SB::Texture>& texture, float angle, float radius, float height,
                           const glm::ivec2& size)
{
    DrawBillboard(RingPoint(m_position, m_frame, angle, radius, height), 0.0005f, texture, size);
}

void Podium::DrawHandle(const glm::vec3& at)
{
    if (GeometryRenderer* geometry = m_core->GetGeometryRenderer())
    {
        geometry->AddVertex(at, 0.03f, HANDLE_COLOUR.r, HANDLE_COLOUR.g, HANDLE_COLOUR.b, HANDLE_COLOUR.a);
        geometry->EndSWCSpheres();
    }
}

template <class Get, class Set>
void Podium::UpdateJoystick(InteractivePoint& handle, float angle, float seconds, Get get, Set set)
{
    const glm::vec3 rest = GetJoystickRest(angle);
    if (!handle.m_isGrabbed)
    {
        handle.SetTransform(rest, glm::mat4(1.0f));
        DrawHandle(rest);
        return;
    }
    const glm::vec3 d = handle.m_position - rest;
    if (GeometryRenderer* geometry = m_core->GetGeometryRenderer())
    {
        // The red line runs on from the handle by the same displacement, showing the direction and
        // speed of the movement.
        geometry->AddVertex(handle.m_position, 0.0025f, 255, 0, 0);
        geometry->AddVertex(handle.m_position + d, 0.0025f, 255, 0, 0);
        geometry->EndLines();
    }
    set(get() + d * seconds);
    handle.SetTransform(handle.m_position, glm::mat4(1.0f));
    DrawHandle(handle.m_position);
}

// The per-frame pass. The resume control comes first, then the early exits for a hidden podium and
// for key frame capture, then mode and colours; everything from Place on runs only with the
// virtual display.
void Podium::Update(float seconds)
{
    if (m_core == nullptr)
        return;
    const VRSelector* selector = m_core->GetVRSelector();
    const bool vr = selector != nullptr && selector->ShouldUseVirtualDisplay();
    NarrationPlayer* player = m_core->GetNarrationPlayer();
    const int s = player != nullptr ? player->GetState() : NarrationPlayer::STATE_IDLE;
    const bool paused = s == NarrationPlayer::STATE_PAUSED && vr;
    if (m_resumeModel != nullptr)
        m_resumeModel->SetVisible(paused);
    m_resumeControl->m_isEnabled = paused;
    if (paused)
    {
        // The resume control floats beside the second hand, 0.1 along the hand's x axis and 0.05
        // against its z axis. The model is marked dirty before its world matrix is read, so that
        // the label is placed from this frame's pose.
        const glm::mat4& H = m_secondHandTransform;
        const glm::vec3 p = glm::vec3(H[3] + 0.1f * H[0] - 0.05f * H[2]) + m_secondHandPosition;
        if (m_resumeModel != nullptr)
        {
            m_resumeModel->GetLocalMatrices()[0] = glm::mat4(H[0], H[1], H[2], glm::vec4(p, 1.0f));
            m_resumeModel->MarkDirty();
            const glm::mat4& W = m_resumeModel->GetWorldMatrix();
            DrawBillboard(glm::vec3(W[3] - 0.1f * W[2]), 0.0005f, m_labels[LABEL_RESUME], m_labelSizes[LABEL_RESUME]);
        }
        m_resumeControl->SetTransform(p, glm::mat4(1.0f));
    }
    if (!m_shown || (player != nullptr && player->InterfacesShouldHide()))
    {
        HideAll();
        return;
    }
    const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    // During capture the frame ends here with the preview hidden; nothing else on the podium is
    // moved or updated.
    if (keyFrames != nullptr && keyFrames->GetIsCapturing())
    {
        if (Preview* preview = CurrentPreview())
            preview->SetIsVisible(false);
        return;
    }
    // Playback forces the viewer, whoever started it, so the recorder's buttons are not offered
    // while a narration runs.
    if (s == NarrationPlayer::STATE_PLAYING && m_mode != MODE_VIEWER)
        SetMode(MODE_VIEWER);

    // These are default colours. Later steps override some of them: ApplyStateButtons for
    // togglePlay, and the hold test near the end for toggleFastForward.
    const GUILoader& colours = GUILoader::GetInstance();
    const glm::vec4 malibu = colours.GetColorVariable("Malibu");
    const glm::vec4 cerise = colours.GetColorVariable("Cerise");
    const glm::vec4 yellow = colours.GetColorVariable("YellowSea");
    for (const char* name : {"nextSlide", "nextScript", "recordAccept"})
        m_buttons.at(name)->SetColor(malibu);
    for (const char* name : {"showPreview", "stop", "prevSlide", "prevScript", "recordDecline"})
        m_buttons.at(name)->SetColor(cerise);
    for (const char* name : {"toggleFixedPosition", "toggleFastForward", "togglePlay", "toggleDroneCamera",
                             "toggleTeleprompter", "resetPosition", "fullScript", "minimize", "stateSwitch",
                             "resetTeleprompterPosition"})
        m_buttons.at(name)->SetColor(yellow);

    if (m_stand != nullptr)
        m_stand->SetVisible(vr);
    m_podiumHandle->m_isEnabled = vr;
    if (Preview* preview = CurrentPreview())
        preview->SetIsVisible(vr);
    m_teleprompterHandle->m_isEnabled = false;
    m_cameraHandle->m_isEnabled = false;
    for (auto& [name, button] : m_buttons)
        button->SetActive(false);
    ApplyModeButtons();
    if (!vr)
        return;

    Place(seconds);
    const bool fixed = ConfigManager::GetBoolVariable("toggleFixedLocation");
    // Overrides ApplyModeButtons, which has just activated this button: resetting makes sense only
    // while the location is fixed.
    m_buttons.at("resetPosition")->SetActive(fixed);
    glm::mat4 labelOrientation(1.0f);
    if (fixed)
    {
        // With a fixed location the handle is the master and replaces the position Place computed.
        // A handle still at the exact origin counts as not yet placed and takes the podium's
        // position. The frame uses the handle's axes, so turning the handle turns the stand.
        if (m_podiumHandle->m_position == glm::vec3(0.0f))
            m_podiumHandle->SetTransform(m_position, glm::mat4(1.0f));
        else
            m_position = m_podiumHandle->m_position;
        const glm::mat4 R = m_podiumHandle->GetModelMatrix();
        const glm::vec4 o = R * glm::vec4(0.0f, 0.05f, -0.02f, 1.0f);
        m_frame = glm::mat4(R[0], R[1], R[2], glm::vec4(m_position + glm::vec3(o), o.w));
        labelOrientation = m_podiumHandle->m_rotation;
    }
    DrawBillboard(m_position + glm::vec3(labelOrientation * glm::vec4(0.0f, 0.0f, 0.04f, 1.0f)), 0.0005f,
                  m_labels[LABEL_MOVE_PODIUM], m_labelSizes[LABEL_MOVE_PODIUM]);
    if (m_stand != nullptr)
    {
        m_stand->GetLocalMatrices()[0] = m_frame;
        m_stand->MarkDirty();
    }
    // The translation is cleared only after the stand has been given the full matrix. The ring
    // points, arc and buttons below receive m_position separately, so leaving it in would hand
    // them the position twice.
    m_frame[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);

    if (m_mode == MODE_RECORDER)
    {
        // The angles and radius repeat those of the script and slide buttons in BUTTONS and must
        // change with them. The two captions sit midway between their pairs, at 125 and 55
        // degrees.
        DrawRingIcon(m_previousIcon, 130.0f, 0.6f);
        DrawRingIcon(m_nextIcon, 120.0f, 0.6f);
        DrawRingIcon(m_previousIcon, 60.0f, 0.6f);
        DrawRingIcon(m_nextIcon, 50.0f, 0.6f);
        DrawRingLabel(m_labels[LABEL_SCRIPTS], 125.0f, 0.6f, 0.05f, m_labelSizes[LABEL_SCRIPTS]);
        DrawRingLabel(m_labels[LABEL_SLIDES], 55.0f, 0.6f, 0.05f, m_labelSizes[LABEL_SLIDES]);
    }
    if (m_previewShown)
    {
        const ImageRender* images = m_core->GetImageRender();
        if (ImageArc* arc = m_core->GetImageArc(); arc != nullptr && images != nullptr)
        {
            // One slot per active layer, up to five: 3 layers give 3 slots, 8 give 5.
            arc->SetSlotCount(std::min(int(images->GetActiveLayers(false).size()), 5));
            arc->SetCenter(m_position);
            arc->SetTransform(m_frame);
            arc->SetRadius(0.6f);
        }
    }
    ApplyStateButtons(s);
    for (auto& [name, button] : m_buttons)
        button->SetOrientation(m_frame);
    // This has to follow the loop above, which gave every button the stand's orientation. The
    // reset button rides on the second hand instead, so its placement is a point in space and its
    // orientation is the hand's.
    PodiumButton& reset = *m_buttons.at("resetPosition");
    reset.SetAttached(true);
    reset.SetPlacement(m_secondHandPosition + glm::vec3(m_secondHandTransform * glm::vec4(0.1f, -0.01f, 0.05f, 1.0f)));
    reset.SetOrientation(m_secondHandTransform);

    // A free handle is put back on the podium each frame, after Place has read any drag from it.
    // This also means that switching to a fixed location starts from where the podium stands. A
    // fixed handle keeps its own position and rotation.
    if (!fixed)
    {
        m_podiumHandle->SetTransform(m_position, glm::mat4(1.0f));
        DrawHandle(m_position);
    }
    else
    {
        m_podiumHandle->SetTransform(m_podiumHandle->m_position, m_podiumHandle->m_rotation);
        DrawHandle(m_podiumHandle->m_position);
    }
    Teleprompter* teleprompter = m_core->GetTeleprompter();
    if (teleprompter != nullptr && teleprompter->GetIsVisible())
    {
        UpdateJoystick(
            *m_teleprompterHandle, 75.0f, seconds, [teleprompter] { return teleprompter->GetPosition(); },
            [teleprompter](const glm::vec3& p) { teleprompter->SetPosition(p); });
        DrawRingLabel(m_labels[LABEL_MOVE_TELEPROMPTER], 75.0f, 0.6f, 0.15f, m_labelSizes[LABEL_MOVE_TELEPROMPTER]);
    }
    DroneCamera* camera = m_core->GetDroneCamera();
    if (camera != nullptr && camera->GetIsDroneEnabled() && m_mode != MODE_VIEWER)
    {
        UpdateJoystick(
            *m_cameraHandle, 90.0f, seconds, [camera] { return camera->GetDronePosition(); },
            [camera](const glm::vec3& p) { camera->SetDronePosition(p); });
        DrawRingLabel(m_labels[LABEL_MOVE_CAMERA], 90.0f, 0.6f, 0.15f, m_labelSizes[LABEL_MOVE_CAMERA]);
    }
    PodiumButton& fastForward = *m_buttons.at("toggleFastForward");
    // Fast forward works while held, so the grab is polled and the player is given the factor 3
    // anew in each such frame.
    if (fastForward.GetSphere()->m_isGrabbed)
    {
        fastForward.SetColor(malibu);
        if (player != nullptr)
        {
            player->SetNextTimeMultiplier(3.0f);
            player->SetFastForwardPressed(true);
        }
    }
    else
        fastForward.SetColor(cerise);
    m_buttons.at("resetTeleprompterPosition")->SetActive(teleprompter != nullptr && teleprompter->GetIsVisible());

    if (m_buttonModel != nullptr)
    {
        // Cuts the matrix list back to its first entry before the buttons update, so that
        // instances from the last frame are not drawn again. NonGUIDraw treats the entries after
        // the first as one per button.
        m_buttonModel->GetLocalMatrices().resize(1);
        for (const char* part : PodiumButton::MODEL_PARTS)
            if (SB::SceneNode* node = m_buttonModel->FindChild(part); node != nullptr && !node->GetProxies().empty())
                node->GetProxies().front().ClearInstanceColors();
    }
    int index = 0;
    for (auto& [name, button] : m_buttons)
        button->Update(m_position, index++);
}

// Draws what the last Update left behind: the stand if visible, then each model part once with a
// matrix per button instance. Parts missing from the model, or without a mesh, are skipped.
void Podium::NonGUIDraw(SB::SceneRenderer& renderer)
{
    const SB::Camera* camera = m_core != nullptr ? m_core->GetCamera() : nullptr;
    if (camera == nullptr)
        return;
    if (m_stand != nullptr && m_stand->IsVisible())
        renderer.AddNode(*m_stand).Draw(*camera);
    if (m_buttonModel == nullptr)
        return;
    const std::vector<glm::mat4>& instances = m_buttonModel->GetLocalMatrices();
    // The test avoids an unsigned underflow on an empty list: 0 or 1 matrices give no instances, 6
    // give 5.
    const size_t count = instances.size() > 1 ? instances.size() - 1 : 0;
    if (count == 0)
        return;
    std::vector<glm::mat4> matrices(count);
    for (const char* name : PodiumButton::MODEL_PARTS)
    {
        SB::SceneNode* part = m_buttonModel->FindChild(name);
        if (part == nullptr || part->GetProxies().empty() || part->GetProxies().front().GetMesh() == nullptr)
            continue;
        // The part's own matrix is applied first and the button's second, which keeps the part at
        // its place within the button.
        const glm::mat4 local = part->GetLocalMatrices().front();
        for (size_t j = 0; j < count; ++j)
            matrices[j] = instances[j + 1] * local;
        // One copy of the part per button (white past the part's own colours).
        part->GetProxies().front().SetInstanceMatrices(matrices);
        renderer.AddNode(*part).Draw(*camera);
    }
}
