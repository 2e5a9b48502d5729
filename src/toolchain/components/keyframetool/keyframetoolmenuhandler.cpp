/*
 * Builds the key-frame panel, carries out its actions and draws its timeline from the world-state
 * track. CreateMenu loads the panel and does the first build; from then on Update calls
 * RefreshTimeline, which sets the cursor, hold and rotation controls and leaves markers and bars
 * to RebuildTimeline. The manager's pair of dirty flags, first for the right hand and second for
 * the left, links the two hands' panels: edits such as a new hold or a deleted key frame set both,
 * and a panel clears its own once rebuilt. Deleting all key frames takes many frames: a press arms
 * it and Update counts the hold.
 */
#include "toolchain/components/keyframetool/keyframetoolmenuhandler.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "capture/capturemanager.h"
#include "capture/keyframecapturereceiver.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/baseproject.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/scrollwindow.h"
#include "sbframework/sbscene/materiallibrary.h"
#include "sbframework/sbscene/sbmaterial.h"
#include "sbframework/sbscene/texturedquad.h"
#include "sbframework/sbshader/shadermanager.h"
#include "statesync/worldstate.h"
#include "toolchain/components/keyframetool/keyframetoollogic.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/toolchaintool.h"
#include "vrwidgets/roommanager.h"

namespace
{

constexpr int TRACK = KeyFrameManager::TRACK_WORLD_STATE;

// The colour of a GUI colour variable, its alpha replaced by 1 when opaque is set.
glm::vec4 Colour(const char* variable, bool opaque)
{
    glm::vec4 colour = GUILoader::GetInstance().GetColorVariable(variable);
    if (opaque)
        colour.a = 1.0f;
    return colour;
}

} // namespace

const char* const KeyFrameToolMenuHandler::CAPTURE_CAPTION = "Recording Keyframe Video";

KeyFrameToolMenuHandler::KeyFrameToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool)
{
    // The bar is cloned out of its document once and cloned again for each rotation shown. If the
    // document or the element is missing, the template stays null and AddRotationBar draws
    // nothing.
    m_rotationTemplateDocument = GUILoader::GetInstance().LoadDOC("RotationKeyframeTemplate.xml");
    if (m_rotationTemplateDocument != nullptr)
        if (SB::GUIElement* bar = m_rotationTemplateDocument->FindChild("keyframe_rotation"))
            m_rotationTemplate = bar->Clone();
}

KeyFrameToolMenuHandler::~KeyFrameToolMenuHandler()
{
    // The handler owns both the template clone and the document it came from; the bars on the
    // timeline are separate clones and are not touched here.
    delete m_rotationTemplate;
    delete m_rotationTemplateDocument;
    m_markerMaterial.reset();
}

KeyFrameManager* KeyFrameToolMenuHandler::Manager() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    return core != nullptr ? core->GetKeyFrameManager() : nullptr;
}

bool KeyFrameToolMenuHandler::IsRightHand() const
{
    return m_tool != nullptr && m_tool->m_isRightHand;
}

int32_t KeyFrameToolMenuHandler::HoldMilliseconds(float seconds)
{
    // NaN, infinity, zero and negative values all mean no hold, which also keeps them away from
    // the integer conversion below.
    if (!std::isfinite(seconds) || seconds <= 0.0f)
        return 0;
    // The cap of 2.0e9 lies below the largest int32_t, 2147483647, so the conversion cannot
    // overflow.
    const float milliseconds = std::min(seconds * 1000.0f, 2.0e9f);
    // Integer division rounds down to tenths of a second: 1.25 s is 1250 ms, 1250 / 100 = 12, and
    // the result is 1200.
    return int32_t(milliseconds) / 100 * 100;
}

bool KeyFrameToolMenuHandler::RotationDirection(const std::string& argument, glm::vec3& direction)
{
    // The axis is the first character and the sign the three characters from the third on;
    // a shorter argument names no direction.
    if (argument.size() < 3)
        return false;
    // "x_pos" has "pos" from index 2 and gives +1; any other ending, such as that of "x_neg",
    // gives -1. The length check above matters because compare throws when its start lies past the
    // end of the string.
    const float sign = argument.compare(2, 3, "pos") == 0 ? 1.0f : -1.0f;
    switch (argument[0])
    {
    case 'x':
        direction = glm::vec3(sign, 0.0f, 0.0f);
        return true;
    case 'y':
        direction = glm::vec3(0.0f, sign, 0.0f);
        return true;
    case 'z':
        direction = glm::vec3(0.0f, 0.0f, sign);
        return true;
    default:
        return false;
    }
}

// Inverse of RotationDirection for the six axis directions, by exact comparison. A zero vector
// gives an empty name, which RefreshTimeline reads as no button selected; anything else, such as
// (0.5, 0.5, 0), gives "custom".
std::string KeyFrameToolMenuHandler::RotationButtonName(const glm::vec3& d)
{
    static const std::pair<glm::vec3, const char*> names[] = {
        {glm::vec3(1, 0, 0), "x_pos"},  {glm::vec3(-1, 0, 0), "x_neg"}, {glm::vec3(0, 1, 0), "y_pos"},
        {glm::vec3(0, -1, 0), "y_neg"}, {glm::vec3(0, 0, 1), "z_pos"},  {glm::vec3(0, 0, -1), "z_neg"},
        {glm::vec3(0, 0, 0), ""}};
    for (const auto& [direction, name] : names)
        if (d == direction)
            return name;
    return "custom";
}

std::string KeyFrameToolMenuHandler::VideoPath(const std::string& projectName, const std::string& timeStamp)
{
    // The project name becomes a folder, so it is first made fit for use as a path component.
    // Without a name the video lies directly in the video location.
    const std::string stem =
        projectName.empty() ? timeStamp : SB::FileSystem::SafePathComponent(projectName) + "/" + timeStamp;
    const std::string name = SB::FileSystem::ReserveFreeFileName(stem, ".mp4", SB::Location::UserVideos);
    // The free name is sought with the extension, so that it is tested against real video files,
    // and the four characters of ".mp4" are then cut off: "Brain/stamp.mp4" is returned as
    // "Brain/stamp".
    return name.substr(0, name.size() - 4);
}

SB::GUIElement* KeyFrameToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("KeyFrameToolMenu.xml");
    // While this is false, RebuildTimeline leaves the scroll window's events attached; it turns
    // true after the first build below.
    m_built = false;
    SB::Shader* program = SB::ShaderManager::GetInstance().GetShader("Sprite.fs", "Sprite.vs");
    std::shared_ptr<SB::Material> material = SB::MaterialLibrary::GetInstance().CreateMaterial("timeline_event", program);
    m_markerMaterial = material != nullptr ? material->CreateInstance("timeline_event") : nullptr;
    auto* scroll = dynamic_cast<SB::ScrollWindow*>(ToolPanel::Find(m_menu, "keyframe_timeline_scrollwindow"));
    if (scroll != nullptr)
        scroll->SetPageSize(FLT_MIN); // never settles on pages
    auto* timeline = dynamic_cast<SB::Timeline*>(ToolPanel::Find(m_menu, "keyframe_timeline"));
    // A negative width means the layout has not set one yet. The width anchor's value stands in
    // for it, and this must come before SetZoom, which multiplies the width into the scroll
    // length.
    if (timeline != nullptr && timeline->GetWidth() < 0.0f)
        for (const SB::GUIAnchor& anchor : timeline->GetAnchors())
            if (anchor.kind == SB::AK_WIDTH)
            {
                timeline->SetWidth(anchor.value);
                break;
            }
    KeyFrameManager* manager = Manager();
    if (m_tool != nullptr && m_tool->m_controller != nullptr && manager != nullptr)
    {
        const bool right = m_tool->m_controller->IsRightHand();
        SetZoom(ConfigManager::GetFloatVariable(right ? "timelineZoomR" : "timelineZoomL"), right);
        // The buttons are enabled here, once both a controller and a manager are known to exist.
        ToolPanel::SetEnabled(ToolPanel::Find(m_menu, "keyframe_pause_play_button"), true);
        ToolPanel::SetEnabled(ToolPanel::Find(m_menu, "keyframe_capture_button"), true);
        RefreshTimeline();
        RebuildTimeline(manager->GetTotalTime(), true);
        m_built = true;
    }
    return m_menu;
}

// Stores the zoom as the hand's setting, saves it at once and applies it to read-out, slider and
// timeline. A value that is not finite or not above 0 becomes 1, so a stored 0 cannot collapse the
// timeline.
void KeyFrameToolMenuHandler::SetZoom(float zoom, bool right)
{
    if (!std::isfinite(zoom) || zoom <= 0.0f)
        zoom = 1.0f;
    ConfigManager::SetFloatVariable(right ? "timelineZoomR" : "timelineZoomL", zoom);
    ConfigManager::SaveConfig();
    ToolPanel::SetLabel(m_menu, "keyframe_timeline_zoom_value", ToolPanel::FormatNumber("%.1f", zoom), 4);
    ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "keyframe_timeline_zoom_slider"), zoom);
    auto* timeline = dynamic_cast<SB::Timeline*>(ToolPanel::Find(m_menu, "keyframe_timeline"));
    if (timeline == nullptr)
        return;
    timeline->SetZoom(zoom);
    // The scrolled content grows with the zoom: at zoom 2 it is twice as long as the timeline is
    // wide.
    if (auto* scroll = dynamic_cast<SB::ScrollWindow*>(ToolPanel::Find(m_menu, "keyframe_timeline_scrollwindow")))
        scroll->SetInternalLength(zoom * timeline->GetWidth());
}

void KeyFrameToolMenuHandler::SetHold(float seconds)
{
    ToolPanel::SetSliderValue(ToolPanel::Find(m_menu, "keyframe_hold_slider"), seconds);
    ToolPanel::SetLabel(m_menu, "keyframe_hold_slider_value", ToolPanel::FormatNumber("%.1f", seconds));
}

void KeyFrameToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIPress& event)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (event.action != "delete_all_keyframes" || core == nullptr || core->GetProject() == nullptr)
        return;
    // Pressing merely arms the deletion. The pointer is remembered so that UpdateHoldToDelete
    // watches that hand's trigger and the other hand cannot keep the hold alive.
    m_deleteArmed = true;
    m_deleteController = event.pointer;
}

void KeyFrameToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    KeyFrameManager* manager = Manager();
    if (manager == nullptr)
        return;
    Core* core = m_tool->GetCore();
    const std::shared_ptr<WorldStateTrack> track = manager->GetWorldStateTrack();
    // A missing track counts as empty, so the play and capture branches below need no null check
    // of their own.
    const bool empty = track == nullptr || track->GetKeyFrames().empty();
    KeyFrameToolLogic* logic = GetSibling<KeyFrameToolLogic>();
    const std::string& a = event.action;
    bool dirty = false;
    if (a == "keyframe_timeline_zoom")
        SetZoom(event.x, m_tool->m_controller != nullptr ? m_tool->m_controller->IsRightHand() : IsRightHand());
    else if (a == "keyframe_hold")
    {
        SetHold(event.x);
        const auto [start, hold] = manager->GetKeyFrameTime(TRACK);
        if (start >= 0 && track != nullptr)
        {
            // The time goes to the key frame's start first, so a shortened hold cannot leave the
            // cursor behind the key frame's end. Moving the key frame from start to start then
            // changes nothing but its hold.
            manager->SetTime(start, false);
            track->MoveKeyFrame(start, start, HoldMilliseconds(event.x));
            dirty = true;
        }
    }
    else if (a == "keyframe_pause_play")
    {
        // With no key frames there is nothing to play, so the button's tick is taken back and the
        // manager is left alone.
        if (empty)
            ToolPanel::SetChecked(ToolPanel::Find(m_menu, "keyframe_pause_play_button"), false);
        else
        {
            // Ends the moving mode before playback is switched, so that radial steps no longer
            // drag a key frame along.
            if (logic != nullptr)
                logic->SetMovingKeyFrame(false);
            manager->SetPlayKeyFrameSequence(event.checked);
            dirty = true;
        }
    }
    else if (a == "jump_next" || a == "jump_previous")
    {
        manager->JumpTimeToKeyFrame(TRACK, a == "jump_next");
        RefreshTimeline();
    }
    else if (a == "move_keyframe")
    {
        if (logic != nullptr)
            logic->SetMovingKeyFrame(event.checked);
        dirty = true;
    }
    else if (a == "delete_keyframe")
    {
        manager->DeleteCurrentKeyFrame(TRACK);
        // Set before RefreshTimeline so that its rebuild happens now and drops the deleted marker;
        // that rebuild clears this hand's flag.
        manager->SetAreMenusDirty(true, true);
        RefreshTimeline();
        dirty = true;
    }
    else if (a == "delete_all_keyframes")
    {
        // An action from the pointer that armed the deletion ends the hold early; one from the
        // other pointer leaves it running.
        if (event.pointer == m_deleteController)
            ResetDeleteHold();
    }
    else if (a == "360")
    {
        AddRotationKeyFrame(event);
        manager->SetAreMenusDirty(true, true);
        RefreshTimeline();
        dirty = true;
    }
    else if (a == "keyframe_capture")
    {
        if (empty)
            ToolPanel::SetChecked(ToolPanel::Find(m_menu, "keyframe_capture_button"), false);
        else if (event.checked)
        {
            StartVideoCapture();
            dirty = true;
        }
        else
        {
            // The receiver is detached before the capturing flag falls.
            if (CaptureManager* capture = core != nullptr ? core->GetCaptureManager() : nullptr)
                capture->SetReciever(nullptr);
            manager->SetIsCapturing(false);
            dirty = true;
        }
    }
    if (dirty)
        manager->SetAreMenusDirty(true, true);
}

// Writes the rotation to the client first and then adds the key frame, since the track records the
// world state as it stands at that moment. Unticking a button clears the rotation; an empty
// argument takes the manager's own direction; a named one such as "z_neg" gives (0, 0, -1). An
// unknown name sets the count to 1 but leaves the direction as it was.
void KeyFrameToolMenuHandler::AddRotationKeyFrame(const SB::BasicEvents::GUIAction& event)
{
    Core* core = m_tool->GetCore();
    KeyFrameManager* manager = Manager();
    MultiplayerClient* client = core != nullptr ? core->GetMultiplayerClient() : nullptr;
    if (client != nullptr)
    {
        if (!event.checked)
        {
            client->UpdateRotationCount(0);
            client->UpdateRotationDirection(glm::vec3(0.0f));
        }
        else if (event.argument.empty())
        {
            client->UpdateRotationCount(1);
            client->UpdateRotationDirection(manager->GetRotationDirection());
        }
        else
        {
            client->UpdateRotationCount(1);
            glm::vec3 direction(0.0f);
            if (RotationDirection(event.argument, direction))
                client->UpdateRotationDirection(direction);
        }
    }
    if (const std::shared_ptr<WorldStateTrack> track = manager->GetWorldStateTrack())
        track->AddKeyFrame(manager->GetTime(), 0, false);
}

void KeyFrameToolMenuHandler::StartVideoCapture()
{
    Core* core = m_tool->GetCore();
    KeyFrameManager* manager = Manager();
    CaptureManager* capture = core != nullptr ? core->GetCaptureManager() : nullptr;
    if (capture == nullptr)
        return;
    // The recording covers the sequence from its start: the time is rewound and playback stopped
    // before the receiver is made with the manager's end time.
    manager->SetTime(0, true);
    manager->SetPlayKeyFrameSequence(false);
    const BaseProject* project = core->GetProject();
    const std::string relative =
        VideoPath(project != nullptr ? project->GetProjectName() : std::string(), SB::FileSystem::GenDateTimeSecStr());
    const std::string path = SB::FileSystem::GetAbsolutePath(relative, SB::Location::UserVideos).string();
    capture->SetReciever(std::make_shared<KeyFrameCaptureReceiver>(path, KeyFrameCaptureReceiver::VideoSize(),
                                                                   manager->GetEndTime(), core));
    // Raised after the receiver is in place, so that a capture started by this flag finds
    // somewhere to deliver its frames.
    manager->SetShouldStartCapture(true);
    if (RoomManager* room = core->GetRoom())
        room->OpenProgressBar(CAPTURE_CAPTION);
}

void KeyFrameToolMenuHandler::SetDeleteProgress(float percent)
{
    if (SB::GUIElement* bar = ToolPanel::Find(m_menu, "delete_all_keyframes_progress"))
        bar->SetAnchor(SB::AK_WIDTH, SB::AU_REL, percent);
}

void KeyFrameToolMenuHandler::ResetDeleteHold()
{
    m_deleteArmed = false;
    m_holdTime = 0.0f;
    SetDeleteProgress(0.0f);
}

// Runs once per frame while the deletion is armed. Releasing the watched trigger at any moment
// before the limit resets the time and the bar, so separate short presses do not add up.
void KeyFrameToolMenuHandler::UpdateHoldToDelete(float dt)
{
    DefaultToolDevices* devices = GetSibling<DefaultToolDevices>();
    // Pointer numbers follow the toolchain's pointers: 0 the right controller, 1 the left.
    SB::VR::IControllerPtr watched;
    if (devices != nullptr)
        watched = m_deleteController == 0 ? devices->GetRightDevice() : devices->GetLeftDevice();
    if (!ToolPanel::TriggerPressed(watched))
    {
        ResetDeleteHold();
        return;
    }
    // A negative or non-finite dt counts as 0; a single NaN would otherwise stay in the sum and no
    // comparison with the limit would work again.
    m_holdTime += std::isfinite(dt) && dt > 0.0f ? dt : 0.0f;
    if (m_holdTime <= DELETE_HOLD_SECONDS)
    {
        // The bar's width is a percentage: half the required time shows 50.
        SetDeleteProgress(m_holdTime / DELETE_HOLD_SECONDS * 100.0f);
        return;
    }
    // Disarms before deleting, so one long hold deletes once even if the trigger stays down.
    ResetDeleteHold();
    if (m_tool->m_controller != nullptr)
        m_tool->m_controller->Vibrate(1.0f, 0);
    KeyFrameManager* manager = Manager();
    manager->DeleteAllKeyFrames();
    RebuildTimeline(manager->GetTotalTime(), true);
    RefreshTimeline();
}

void KeyFrameToolMenuHandler::Update(float dt)
{
    if (Manager() == nullptr || m_menu == nullptr)
        return;
    if (m_deleteArmed)
        UpdateHoldToDelete(dt);
    RefreshTimeline();
}

// Brings the panel in line with the manager's current time. Called every frame and after actions,
// it always sets the cursor and key-frame controls, but forces new markers only when this hand's
// dirty flag is up or the time differs from the manager's last time.
void KeyFrameToolMenuHandler::RefreshTimeline()
{
    KeyFrameManager* manager = Manager();
    auto* timeline = dynamic_cast<SB::Timeline*>(ToolPanel::Find(m_menu, "keyframe_timeline"));
    if (manager == nullptr || timeline == nullptr)
        return;
    const int32_t t = manager->GetTime();
    const std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
    const bool own = IsRightHand() ? dirty.first : dirty.second;
    RebuildTimeline(manager->GetTotalTime(), own || t != manager->GetLastTime());

    // Read after RebuildTimeline, which sets the duration. At 2500 of 10000 ms the cursor stands
    // at 25 percent and its label reads 2.5; a duration of 0 puts it at the left edge instead of
    // dividing by zero.
    const int32_t duration = timeline->GetDuration();
    if (SB::GUIElement* cursor = ToolPanel::Find(m_menu, "keyframe_timeline_cursor"))
        cursor->SetAnchor(SB::AK_LEFT, SB::AU_REL, duration > 0 ? float(t) / float(duration) * 100.0f : 0.0f);
    ToolPanel::SetLabel(m_menu, "keyframe_timeline_cursor_label", ToolPanel::FormatNumber("<b>%.1f</b>", double(t) / 1000.0));

    const std::shared_ptr<WorldStateTrack> track = manager->GetWorldStateTrack();
    // A start of -1 means that no key frame covers the current time; the key-frame options are
    // then hidden and the hold slider keeps its last value.
    const auto [start, hold] = track != nullptr ? track->GetKeyFrameTime(t) : std::pair<int32_t, int32_t>(-1, -1);
    const bool spanning = start >= 0;
    ToolPanel::SetVisible(ToolPanel::Find(m_menu, "key_event_options"), spanning);
    const std::map<int32_t, int32_t> frames = track != nullptr ? track->GetKeyFrames() : std::map<int32_t, int32_t>();
    // A rotation runs from the previous key frame to this one, so the first key frame, having none
    // before it, offers no rotation buttons.
    const bool rotatable = spanning && !frames.empty() && start != frames.begin()->first;
    SB::GUIElement* buttons = ToolPanel::Find(m_menu, "360_buttons_root");
    ToolPanel::SetVisible(buttons, rotatable);
    manager->SetShowRotationHandle(rotatable);
    if (spanning)
        SetHold(float(hold) / 1000.0f);
    Core* core = m_tool->GetCore();
    if (rotatable && buttons != nullptr && core != nullptr && core->GetWorldState() != nullptr)
    {
        const glm::vec3 direction =
            core->GetWorldState()->GetBlockValue<glm::vec3>(StateSync::WorldState::StateBlock::ROTATION_DIRECTION);
        // The buttons are named after directions, so the one whose name matches the stored
        // direction is ticked and darkened, and its siblings are unticked.
        const std::string selected = RotationButtonName(direction);
        for (SB::GUIElement* child : buttons->GetChildren())
        {
            const bool on = !selected.empty() && child->GetName() == selected;
            child->GetProxy().SetColor(Colour(on ? "AccentDarker" : "AccentDark", false));
            ToolPanel::SetChecked(child, on);
        }
    }
}

// Scrolls towards the cursor on every call, but replaces markers and bars only when the ticks
// changed, this hand's dirty flag is up or the caller forces it. A total time of 0 or less leaves
// the timeline as it is, since positions are fractions of it.
void KeyFrameToolMenuHandler::RebuildTimeline(int32_t totalTime, bool force)
{
    KeyFrameManager* manager = Manager();
    auto* timeline = dynamic_cast<SB::Timeline*>(ToolPanel::Find(m_menu, "keyframe_timeline"));
    if (manager == nullptr || timeline == nullptr || totalTime <= 0)
        return;
    auto* scroll = dynamic_cast<SB::ScrollWindow*>(ToolPanel::Find(m_menu, "keyframe_timeline_scrollwindow"));
    if (m_built && scroll != nullptr)
        scroll->DetachEvents(); // the window moves only with the cursor and the zoom

    // Automatic scrolling: one step of 0.02 per call until the cursor is back in 0.3..0.7.
    const float width = timeline->GetWidth();
    if (scroll != nullptr && width > 0.0f)
    {
        const float offset = scroll->GetScrollOffset();
        // The cursor's place in the visible window, in window widths. Halfway through at zoom 2
        // and offset 0 it is 0.5 * 0.95 * 2 = 0.95, above 0.7, so the offset grows by 0.02 and x
        // falls by about 0.02 per call until it is below 0.7.
        const float x = (float(manager->GetTime()) / float(totalTime) * 0.95f * width * timeline->GetZoom() -
                         offset * width * 1.015f) /
                        width;
        // The test on the offset keeps a step back from taking it below 0.
        if (x < 0.3f && offset > 0.02f)
            scroll->SetScrollOffset(offset - 0.02f);
        else if (x > 0.7f)
            scroll->SetScrollOffset(offset + 0.02f);
    }

    std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
    // A reference into the local copy of the pair: clearing it later has no effect on the manager
    // until the pair is written back.
    bool& own = IsRightHand() ? dirty.first : dirty.second;
    if (timeline->TicksChanged() || own || force)
    {
        // Collected first and removed afterwards, because removing a child while walking the child
        // list would upset the loop. Matching by name spares the timeline's other children, and
        // removed elements are deleted here.
        std::vector<SB::GUIElement*> old;
        for (SB::GUIElement* child : timeline->GetChildren())
            if (child->GetName().find("keyframe_event") != std::string::npos ||
                child->GetName().find("keyframe_rotation") != std::string::npos)
                old.push_back(child);
        for (SB::GUIElement* child : old)
            delete timeline->RemoveChild(child);

        const std::shared_ptr<WorldStateTrack> track = manager->GetWorldStateTrack();
        const std::map<int32_t, int32_t> frames = track != nullptr ? track->GetKeyFrames() : std::map<int32_t, int32_t>();
        const std::pair<int32_t, int32_t>* previous = nullptr;
        std::pair<int32_t, int32_t> last;
        for (const auto& frame : frames)
        {
            // The bar fills the gap between two key frames: with the previous one at 1000 held for
            // 500 and this one at 4000, it runs from 1500 to 4000.
            if (previous != nullptr && track->HasContentAt(frame.first))
                AddRotationBar(timeline, previous->first + previous->second, frame.first);
            last = frame;
            previous = &last;
        }
        int number = 1;
        for (const auto& [time, hold] : frames)
            AddKeyFrameMarker(timeline, time, hold, number++);
        own = false;
        // Writes back the cleared flag together with the other hand's unchanged one, so the other
        // panel still gets its own rebuild.
        manager->SetAreMenusDirty(dirty.first, dirty.second);
        timeline->SetTicksChanged(false);
        KeyFrameToolLogic* logic = GetSibling<KeyFrameToolLogic>();
        const bool moving = logic != nullptr && logic->GetMovingKeyFrame();
        ToolPanel::SetChecked(ToolPanel::Find(m_menu, "move_keyframe_checkbox"), moving);
        for (const char* name : {"jump_previous_button", "jump_next_button"})
            ToolPanel::SetColour(ToolPanel::Find(m_menu, name), moving ? "InactiveGray" : "Accent");
        ToolPanel::SetChecked(ToolPanel::Find(m_menu, "keyframe_capture_button"), manager->GetIsCapturing());
        ToolPanel::SetChecked(ToolPanel::Find(m_menu, "keyframe_pause_play_button"),
                              manager->GetPlayKeyFrameSequence());
    }
    timeline->SetDuration(totalTime);
}

void KeyFrameToolMenuHandler::AddKeyFrameMarker(SB::GUIElement* timeline, int32_t time, int32_t hold, int number)
{
    KeyFrameManager* manager = Manager();
    // At least 1, so the percentages below never divide by zero.
    const float total = float(std::max(manager->GetTotalTime(), 1));
    const std::string name = "keyframe_event_" + std::to_string(time);
    auto quad = std::make_shared<SB::TexturedQuad>();
    quad->Init(glm::vec2(0.0f), glm::vec2(1.0f));
    SB::RenderProxy proxy;
    proxy.SetMesh(quad);
    proxy.SetMaterialInstance(m_markerMaterial);
    // Odd and even numbers take different colours, which keeps adjacent key frames apart to the
    // eye.
    proxy.SetColor(Colour(number % 2 == 1 ? "AccentSolid" : "AccentBrightSolid", true));
    auto* marker = new SB::GUIElement();
    // A held key frame is as wide as its hold, 500 of 10000 ms being 5 percent; one without a hold
    // would have no width, so it gets a fixed 5 points.
    if (hold != 0)
        marker->AddAnchor(SB::AK_WIDTH, SB::AU_REL, float(hold) / total * 100.0f);
    else
        marker->AddAnchor(SB::AK_WIDTH, SB::AU_PT, 5.0f);
    marker->AddAnchor(SB::AK_HEIGHT, SB::AU_PT, 40.0f);
    marker->AddAnchor(SB::AK_TOP, SB::AU_PT, -15.0f);
    marker->AddAnchor(SB::AK_LEFT, SB::AU_REL, 100.0f / total * float(time));
    marker->SetProxy(proxy);
    marker->Init(name, nullptr);

    auto* label = new SB::Label();
    label->m_text = " " + std::to_string(number) + " ";
    label->m_fontStyle = 3;
    label->m_alignment = SB::Label::BOTTOM;
    label->AddAnchor(SB::AK_LEFT, SB::AU_PT, -15.0f);
    label->AddAnchor(SB::AK_TOP, SB::AU_PT, -3.0f);
    label->AddAnchor(SB::AK_WIDTH, SB::AU_ABS, 0.0f);
    label->AddAnchor(SB::AK_HEIGHT, SB::AU_ABS, 0.0f);
    label->Init(name + "_label", nullptr);
    // The label hangs on the marker, so its anchors are relative to the marker and it moves with
    // it.
    marker->AddChild(label);
    timeline->AddChild(marker);
}

void KeyFrameToolMenuHandler::AddRotationBar(SB::GUIElement* timeline, int32_t start, int32_t end)
{
    if (m_rotationTemplate == nullptr)
        return;
    KeyFrameManager* manager = Manager();
    const float total = float(std::max(manager->GetTotalTime(), 1));
    SB::GUIElement* bar = m_rotationTemplate->Clone();
    bar->SetName("keyframe_rotation_" + std::to_string(start));
    bar->GetProxy().SetColor(Colour("ContrastAccent", true));
    bar->SetAnchor(SB::AK_LEFT, SB::AU_REL, 100.0f / total * float(start));
    // Both anchors are percentages of the total time: a bar from 1500 to 4000 of 10000 ms starts
    // at 15 and is 25 wide.
    bar->SetAnchor(SB::AK_WIDTH, SB::AU_REL, float(end - start) * 100.0f / total);
    timeline->AddChild(bar);
}
