/*
 * Runs the start screen that switches the program between the desktop and a headset, and holds the
 * current VR device. Mouse events are turned into pointer events for the buttons; the buttons send
 * GUI actions through the event manager, and the action handler passes mode changes to
 * TrySetState. That replaces the device and sets m_state, from which UpdateButtonStyles derives
 * colours, interactivity and the prompt. Init must run first, since it creates the desktop device
 * and finds the controls. Update lays out the screen and runs the timers, and Draw uses the sizes
 * it stored.
 */
#include "vrwidgets/vrselector.h"

#include <cmath>
#include <locale>

#include "audio/audiodeviceselector.h"
#include "audio/audioscene.h"
#include "capture/capturemanager.h"
#include "capture/saveimage.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "datalibraries/cardmanager.h"
#include "datalibraries/cardrecord.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "sbframework/sbvr/device.h"
#include "sbframework/sbvr/nullvr.h"
#include "toolchain/toolchain.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/wristwatch.h"

// Control colours are floats from 0 to 1, while the prompt colours below are integers from 0 to
// 255.
const glm::vec4 VRSelector::DIM(1.0f, 1.0f, 1.0f, 0.39f);
const glm::vec4 VRSelector::UNAVAILABLE(0.3f, 0.3f, 0.3f, 0.1f);
const glm::vec4 VRSelector::MUTED(0.8f, 0.2f, 0.2f, 0.5f);
const glm::vec4 VRSelector::UNMUTED(1.0f, 1.0f, 1.0f, 1.0f);
const glm::ivec4 VRSelector::PROMPT_WHITE(255, 255, 255, 255);
const glm::ivec4 VRSelector::PROMPT_RED(255, 20, 20, 255);

namespace
{

// Element names in the layout, in the order of the Control enum: Init pairs them by index, so a
// new control has to be added at the same place in both. These are not always the action names;
// "muteButton2D" is handled as "mute_button".
constexpr const char* CONTROL_NAMES[VRSelector::CONTROL_COUNT] = {
    "vr_enable", "vr_oculus", "vr_vive", "catalogue", "split_eye", "fullscreen", "muteButton2D"};

// Looked up at each style update instead of being kept, so a changed accent colour shows at the
// next one.
glm::vec4 Accent()
{
    return GUILoader::GetInstance().GetColorVariable("AccentBrightSolid");
}

} // namespace

VRSelector::VRSelector(Core* core) : m_core(core) {}

VRSelector::~VRSelector()
{
    // The element tree leaves the event system before it is deleted, so that no event can reach a
    // destroyed control.
    if (m_root != nullptr)
        m_root->DetachEvents();
    delete m_root;
    // Both are shared pointers, so these lines give up this class's hold; an object another owner
    // holds lives on.
    m_toolchain.reset();
    m_device.reset();
}

void VRSelector::Init(SB::EventManager* eventManager, MenuStateMachine* menus, std::shared_ptr<Toolchain> toolchain)
{
    m_toolchain = std::move(toolchain);
    m_menus = menus;
    m_eventManager = eventManager;
    // m_menus and the device must be settled before the styles are applied: ResetView closes an
    // open menu and leaves a NullVR device in m_device.
    ResetView();

    delete m_root;
    m_root = GUILoader::GetInstance().LoadDOC(LAYOUT_FILE);
    if (m_root == nullptr)
        Print(LOG_WARNING, "The start screen's layout %s did not load", LAYOUT_FILE);
    // The label and the controls are pointers into the tree just loaded, so they are looked up
    // again after each load. A missing element stays null and is skipped wherever it is used.
    m_promptLabel = m_root != nullptr ? dynamic_cast<SB::Label*>(m_root->FindChild("Promt")) : nullptr;
    for (int i = 0; i < CONTROL_COUNT; ++i)
        m_controls[size_t(i)] = m_root != nullptr ? m_root->FindChild(CONTROL_NAMES[i]) : nullptr;

    TextEngine& text = TextEngine::GetInstance();
    m_promptStyle = text.GetFontStyle("VRPromt");
    m_promptColour = PROMPT_WHITE;
    m_promptText.clear();
    // The controls keep the manager through which they send their actions, but their pointer
    // input comes only from this screen's mouse forwarding, never from VR pointers.
    if (m_root != nullptr && eventManager != nullptr)
    {
        m_root->AttachEvents(eventManager, 1);
        m_root->DetachEvents();
        for (SB::GUIElement* control : m_controls)
            if (SB::Button* button = dynamic_cast<SB::Button*>(control))
                button->m_manager = eventManager;
    }
    m_state = STATE_DESKTOP;
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_iconOn = textures.GetTexture("vr_icon_on.pvr", true);
    m_iconOff = textures.GetTexture("vr_icon_off.pvr", true);
    m_iconNotSelected = textures.GetTexture("vr_icon_notselected.pvr", true);
    // This colour is set once; later updates change only the checked state of the full-screen
    // control.
    m_styles[CONTROL_FULLSCREEN].colour = glm::vec4(1.0f, 1.0f, 1.0f, 0.6f);
    ApplyStyle(CONTROL_FULLSCREEN);
    UpdateButtonStyles();
}

// Makers are accepted for the two headset states and ignored for others. A headset without a maker
// fails in TryHeadset as if it were not connected.
void VRSelector::SetDeviceMaker(int state, DeviceMaker maker)
{
    if (state == STATE_OCULUS || state == STATE_OPENVR)
        m_makers[size_t(state)] = std::move(maker);
}

bool VRSelector::MenuOpen() const
{
    return m_menus != nullptr && m_menus->IsMenuOpen();
}

void VRSelector::PopOpenMenu()
{
    // Takes off one menu state, and does nothing without an open menu.
    if (MenuOpen())
        m_menus->PopState();
}

void VRSelector::ResetView()
{
    PopOpenMenu();
    // A headset's runtime shuts down before the desktop device exists.
    m_device.reset();
    // From here m_device is non-null again, so code that runs after ResetView has a device even on
    // the desktop.
    m_device = std::make_shared<NullVR>();
    m_device->Init(0, 0);
    if (m_core != nullptr && m_core->GetKeyFrameManager() != nullptr)
        m_core->GetKeyFrameManager()->ResetCameraTransformation();
}

void VRSelector::UpdateAudioDeviceLists()
{
    // Headsets bring their own audio devices; the configured ones are applied again.
    AudioScene* audio = m_core != nullptr ? m_core->GetAudioScene() : nullptr;
    if (AudioDeviceSelector* devices = audio != nullptr ? audio->GetDeviceSelector() : nullptr)
        devices->ApplyConfiguredDevices();
}

// Stores the prompt only; the label shows it after the next UpdateButtonStyles.
void VRSelector::SetPrompt(const std::string& text, const glm::ivec4& colour)
{
    m_promptText = text;
    m_promptColour = colour;
}

void VRSelector::SetFoveated(bool on)
{
    if (m_core == nullptr)
        return;
    if (VoxelProject* volume = BaseProject::ToVoxelProject(m_core->GetProject()))
        volume->SetFoveated(on);
    // Switching on reaches the attached project as well; switching off goes to the main volume
    // project alone.
    if (on && m_core->GetAttachedProject() != nullptr)
        m_core->GetAttachedProject()->SetFoveated(true);
}

bool VRSelector::TryHeadset(int state, const char* failure)
{
    // The old device is let go before the maker runs, so that two headset runtimes are not started
    // side by side. After a failure the earlier headset is therefore gone too, and the selector
    // falls back to STATE_CHOOSING with a NullVR device.
    m_device.reset();
    const DeviceMaker& maker = m_makers[size_t(state)];
    m_device = maker ? maker() : nullptr;
    PopOpenMenu();
    // The order matters: the device has to exist before Init, and is asked whether it is ready
    // only after Init succeeded.
    const bool ready = m_device != nullptr && m_device->Init(0, 0) && m_device->IsReady();
    if (ready)
    {
        ApplyDisplayState(state);
        return true;
    }
    m_state = STATE_CHOOSING;
    SetPrompt(failure, PROMPT_RED);
    ResetView();
    return false;
}

// Returns whether the requested state was reached. A failed headset start leaves STATE_CHOOSING,
// so asking for STATE_OCULUS then gives false. An unknown state changes nothing but the audio
// devices and the styles.
bool VRSelector::TrySetState(int state)
{
    UpdateAudioDeviceLists();
    switch (state)
    {
    case STATE_DESKTOP:
    {
        VoxelProject* volume = m_core != nullptr ? BaseProject::ToVoxelProject(m_core->GetProject()) : nullptr;
        SetPrompt("", PROMPT_WHITE);
        m_state = STATE_DESKTOP;
        if (m_core != nullptr && m_core->GetDroneCamera() != nullptr)
            m_core->GetDroneCamera()->SetDroneEnabled(false);
        ResetView();
        if (volume != nullptr)
            volume->SetFoveated(false);
        break;
    }
    case STATE_CHOOSING:
        SetPrompt("Select VR device:", PROMPT_WHITE);
        // Tests the old state before it is overwritten: coming from a headset the device must be
        // replaced, while coming from the desktop NullVR is already in place.
        if (m_state == STATE_OCULUS || m_state == STATE_OPENVR)
            ResetView();
        m_state = STATE_CHOOSING;
        break;
    case STATE_OCULUS:
        TryHeadset(STATE_OCULUS, "No oculus detected");
        break;
    case STATE_OPENVR:
        TryHeadset(STATE_OPENVR, "No HMD detected");
        break;
    default:
        break;
    }
    UpdateButtonStyles();
    return state == m_state;
}

// Requires a device that is initialised and ready; TryHeadset calls it in no other case.
void VRSelector::ApplyDisplayState(int state)
{
    if (m_core != nullptr)
    {
        m_core->ResetProjectSelection();
        if (m_core->GetKeyFrameManager() != nullptr)
            m_core->GetKeyFrameManager()->SetPlayIntroSequence(false);
    }
    m_state = state;
    SetPrompt("", PROMPT_WHITE);
    // The split mode is set before the eye targets are created, so that it is already in force for
    // them.
    m_device->SetSplitEyeDisplay(ConfigManager::GetBoolVariable("splitEyeDisplay"));
    m_device->CreateEyeTargets();
    // Tools are enabled again only when the headset differs from the last one used, even with the
    // desktop in between. Oculus, desktop, Oculus leaves them alone; Oculus, desktop, OpenVR
    // enables them. Zero means no earlier headset.
    if (m_lastHeadsetState != 0 && m_lastHeadsetState != state && m_toolchain != nullptr)
        m_toolchain->EnableAllTools();
    m_lastHeadsetState = state;
    SetFoveated(true);
}

void VRSelector::ApplyStyle(Control control)
{
    SB::GUIElement* element = m_controls[size_t(control)];
    if (element == nullptr)
        return;
    const ControlStyle& style = m_styles[size_t(control)];
    element->GetProxy().SetColor(style.colour);
    // The check box is tested first, because one that is also a Button would match the second
    // branch and never get its checked state.
    if (SB::CheckBox* box = dynamic_cast<SB::CheckBox*>(element))
    {
        box->SetChecked(style.checked);
        box->m_interactive = style.interactive;
    }
    else if (SB::Button* button = dynamic_cast<SB::Button*>(element))
        button->m_interactive = style.interactive;
}

void VRSelector::UpdateButtonStyles()
{
    const glm::vec4 accent = Accent();
    struct Row
    {
        glm::vec4 vr;
        int icon;
        glm::vec4 oculus;
        glm::vec4 openVR;
        glm::vec4 picture;
        bool headsetsInteractive;
    };
    // One row per state, indexed by m_state: desktop, choosing, Oculus, OpenVR. The headset
    // buttons react only while choosing, and the accent marks the active headset.
    const Row rows[4] = {
        {DIM, ICON_OFF, UNAVAILABLE, UNAVAILABLE, DIM, false},
        {accent, ICON_NOT_SELECTED, DIM, DIM, DIM, true},
        {accent, ICON_ON, accent, UNAVAILABLE, UNAVAILABLE, false},
        {accent, ICON_ON, UNAVAILABLE, accent, UNAVAILABLE, false},
    };
    // Keeps a state outside the table from reading past the rows; the controls then keep their
    // last style.
    if (m_state >= 0 && m_state < 4)
    {
        const Row& row = rows[m_state];
        m_styles[CONTROL_VR].colour = row.vr;
        m_styles[CONTROL_VR].icon = row.icon;
        m_styles[CONTROL_OCULUS].colour = row.oculus;
        m_styles[CONTROL_OPENVR].colour = row.openVR;
        m_styles[CONTROL_PICTURE].colour = row.picture;
        m_styles[CONTROL_OCULUS].interactive = row.headsetsInteractive;
        m_styles[CONTROL_OPENVR].interactive = row.headsetsInteractive;
        for (Control control : {CONTROL_VR, CONTROL_OCULUS, CONTROL_OPENVR, CONTROL_PICTURE})
            ApplyStyle(control);
    }
    ControlStyle& split = m_styles[CONTROL_SPLIT_EYE];
    if (ShouldUseVirtualDisplay() && m_device != nullptr)
    {
        // The box shows what the device reports, not the stored setting, and is greyed out when no
        // virtual display is in use.
        const bool on = m_device->GetSplitEyeDisplay();
        split.interactive = true;
        split.colour = on ? accent : DIM;
        split.checked = on;
    }
    else
    {
        split.interactive = false;
        split.colour = UNAVAILABLE;
        split.checked = false;
    }
    ApplyStyle(CONTROL_SPLIT_EYE);
    if (m_promptLabel != nullptr)
    {
        // The only place where a prompt reaches the label, so a change made through SetPrompt
        // needs this method afterwards.
        m_promptLabel->m_text = m_promptText;
        m_promptLabel->m_fontStyle = m_promptStyle;
        m_promptLabel->m_colour = m_promptColour;
    }
}

void VRSelector::Update(const SB::ScreenBufferSizes& sizes, glm::vec2 pointsPerPixel, float seconds)
{
    KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;
    // The title's fade clock stands at zero during the intro sequence and starts when that ends.
    m_titleTime = keyFrames != nullptr && keyFrames->GetPlayIntroSequence() ? 0.0f : m_titleTime + seconds;
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    // Read from the client each frame, so the button follows a mute made elsewhere; without a
    // client it shows unmuted.
    const bool muted = client != nullptr && client->GetIsMuted();
    m_styles[CONTROL_MUTE].checked = muted;
    m_styles[CONTROL_MUTE].colour = muted ? MUTED : UNMUTED;
    ApplyStyle(CONTROL_MUTE);

    // Kept for Draw and DrawTitle, which have no size arguments; until a positive size arrives
    // Draw shows nothing.
    m_sizes = sizes;
    m_pointsPerPixel = pointsPerPixel;
    if (m_root != nullptr && sizes.m_framebufferWidth > 0 && sizes.m_framebufferHeight > 0)
    {
        SB::GUILayoutContext context;
        context.halfHeight = 1.0f;
        context.aspect = float(sizes.m_framebufferWidth) / float(sizes.m_framebufferHeight);
        context.widthPx = sizes.m_framebufferWidth;
        context.heightPx = sizes.m_framebufferHeight;
        context.pointsPerPixel = pointsPerPixel;
        m_root->Update(context, seconds, true);
    }
    // True only in the frame in which the timer crosses zero: 0.010 left and a step of 0.016
    // clears the prompt. The timer then runs on below zero, so prompts set without a timer stay.
    if (m_promptTimer > 0.0f && m_promptTimer - seconds <= 0.0f)
    {
        m_promptText.clear();
        UpdateButtonStyles();
    }
    // Polled from the window, so the box is right even if the mode was changed by other means.
    m_styles[CONTROL_FULLSCREEN].checked = GetFullscreen();
    ApplyStyle(CONTROL_FULLSCREEN);
    m_promptTimer -= seconds;
    if (m_vrOffTimer > 0.0f)
    {
        m_vrOffTimer -= seconds;
        // Zero means no switch is pending. The timer is set to exactly zero before the change, so
        // the return to the desktop happens once.
        if (m_vrOffTimer <= 0.0f)
        {
            m_vrOffTimer = 0.0f;
            TrySetState(STATE_DESKTOP);
        }
    }
}

// A positive time starts or restarts the countdown. Zero and negative values are ignored, so they
// cannot cancel a running one.
void VRSelector::SetVrOffTimer(float seconds)
{
    if (seconds > 0.0f)
        m_vrOffTimer = seconds;
}

// The area is in square points. A 1920 x 1080 buffer at 96 DPI is 1440 x 810 points, or 1166400,
// and gets "Large"; at 72 DPI it is 2073600 and gets "Heading2".
const char* VRSelector::TitleFontStyle(float area)
{
    if (area > 1200000.0f)
        return "Heading2";
    if (area < 150000.0f)
        return "Small";
    if (area < 250000.0f)
        return "Regular";
    if (area < 1000000.0f)
        return "Medium";
    return "Large";
}

// Fades from 200 at the start to 50 after one second and reaches 0 at about 1.78 seconds. The
// inner maximum keeps the square root off negative times, the last line keeps the alpha from going
// below zero.
int VRSelector::TitleAlpha(float titleTime)
{
    const int alpha = int(200.0f - 150.0f * std::sqrt(std::max(titleTime, 0.0f)));
    return alpha > 0 ? alpha : 0;
}

void VRSelector::Draw()
{
    // An open menu displaces this screen unless the virtual display is in use.
    if (m_hidden || (MenuOpen() && !ShouldUseVirtualDisplay()))
    {
        if (m_root != nullptr)
            m_root->SetEnabled(false);
        return;
    }
    if (m_sizes.m_framebufferWidth <= 0 || m_sizes.m_framebufferHeight <= 0)
        return;
    glEnable(GL_FRAMEBUFFER_SRGB);
    TextEngine& text = TextEngine::GetInstance();
    if (m_root != nullptr)
    {
        glm::mat4 matrix(1.0f);
        // The layout spans plus and minus the aspect ratio in x; for 1920 x 1080 the factor 0.5625
        // brings 1.778 back to 1.
        matrix[0][0] = float(m_sizes.m_framebufferHeight) / float(m_sizes.m_framebufferWidth);
        m_root->Draw(matrix, true);
    }
    DrawTitle();
    // Flushed last, so that the labels and the title queued before it are drawn in this pass.
    if (text.IsInitialised())
        text.Flush();
}

void VRSelector::DrawTitle()
{
    VoxelProject* volume = m_core != nullptr ? BaseProject::ToVoxelProject(m_core->GetProject()) : nullptr;
    TextEngine& text = TextEngine::GetInstance();
    if (volume == nullptr || !text.IsInitialised())
        return;
    std::string title = "<b>" + volume->GetProjectName() + "</b>";
    std::string citation = volume->GetCitation();
    // The locale form of isspace accepts plain char values; the C function is undefined for the
    // negative ones that UTF-8 bytes can give. The const reference keeps the temporary locale
    // alive.
    const std::locale& locale = std::locale();
    size_t first = 0;
    size_t last = citation.size();
    while (first < last && std::isspace(citation[first], locale))
        ++first;
    while (last > first && std::isspace(citation[last - 1], locale))
        --last;
    // Surrounding white space is cut, so a citation of blanks alone adds no second line. For " abc
    // " first is 1 and last is 4, which leaves "abc".
    if (last > first)
        title += "\n" + citation.substr(first, last - first);
    const glm::ivec2 dpi = text.GetDPI();
    if (dpi.x <= 0 || dpi.y <= 0)
        return;
    const float w = float(m_sizes.m_framebufferWidth) * 72.0f / float(dpi.x);
    const float h = float(m_sizes.m_framebufferHeight) * 72.0f / float(dpi.y);
    const int32_t style = text.GetFontStyle(TitleFontStyle(w * h));
    const glm::ivec4 colour(255, 255, 255, TitleAlpha(m_titleTime));
    const glm::ivec2 measured = text.MeasureText(title, colour, style);
    // The measured height is in pixels and is converted to points like w and h. With h = 810 and a
    // text of 40 pixels at 96 DPI, y is 789.75 - 30 = 759.75.
    const glm::vec2 position(0.05f * w, 0.975f * h - float(measured.y) * 72.0f / float(dpi.y));
    text.DrawText(title, colour, style, position, 0, false);
}

bool VRSelector::GetFullscreen() const
{
    // Calling an empty std::function would throw, so without a handler the window counts as not
    // full screen, and SetFullscreen does nothing.
    return m_getFullscreen ? m_getFullscreen() : false;
}

void VRSelector::SetFullscreen(bool fullscreen)
{
    if (m_setFullscreen)
        m_setFullscreen(fullscreen);
}

void VRSelector::SetWindowModeHandlers(std::function<bool()> get, std::function<void(bool)> set)
{
    m_getFullscreen = std::move(get);
    m_setFullscreen = std::move(set);
}

void VRSelector::EventReceiver_OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event)
{
    if (event.button != SB::BasicEvents::MOUSE_BUTTON_LEFT || m_hidden)
        return;
    SB::BasicEvents::OnPointerButtonEvent pointer;
    // Any action other than a press is passed on as a release. The event is given no position
    // here; the buttons get that from the mouse move handler.
    pointer.pressed = event.action == SB::BasicEvents::MOUSE_ACTION_PRESS;
    pointer.handled = false;
    pointer.pointer = 0;
    for (SB::GUIElement* control : m_controls)
        if (SB::Button* button = dynamic_cast<SB::Button*>(control))
            static_cast<SB::EventReceiver<SB::BasicEvents::OnPointerButtonEvent>&>(*button).EventReceiver_OnEvent(pointer);
}

void VRSelector::EventReceiver_OnEvent(const SB::BasicEvents::OnMouseMoveEvent& event)
{
    if (m_hidden || event.windowHeight <= 0)
        return;
    SB::BasicEvents::OnPointerMoveEvent pointer;
    // Converts window pixels to the layout's range: y from 1 at the top to -1 at the bottom, x
    // scaled by the same half height. In a 1920 x 1080 window the point (1440, 270) becomes
    // (0.889, 0.5). A window without height was rejected above, since it would divide by zero.
    pointer.x = (2.0f * event.x - float(event.windowWidth)) / float(event.windowHeight);
    pointer.y = 1.0f - 2.0f * event.y / float(event.windowHeight);
    pointer.pointer = 0;
    for (SB::GUIElement* control : m_controls)
        if (SB::Button* button = dynamic_cast<SB::Button*>(control))
            static_cast<SB::EventReceiver<SB::BasicEvents::OnPointerMoveEvent>&>(*button).EventReceiver_OnEvent(pointer);
}

void VRSelector::TakePicture()
{
    CaptureManager* capture = m_core != nullptr ? m_core->GetCaptureManager() : nullptr;
    if (capture == nullptr)
        return;
    const glm::ivec2 size(2560, 1440);
    CardManager* cards = m_core->GetCardManager();
    if (m_core->GetProject() != nullptr && cards != nullptr)
    {
        // With a project: a picture card of the scene.
        CardRecord card = cards->CreateCard();
        // The receiver runs later, when the frame is there. The card is copied into it, but the
        // card manager is a plain pointer and must outlive the pending capture.
        capture->SetReciever(std::make_shared<FunctionCaptureReceiver>(
            size, false, [cards, card](const Raster& frame) { cards->SaveCard(card, frame); }));
        return;
    }
    // Without one: a PNG file named by the local time in the user's pictures.
    capture->SetReciever(std::make_shared<FunctionCaptureReceiver>(size, false, [](const Raster& frame) {
        WritePngFile(frame, SB::FileSystem::GenDateTimeSecStr() + ".png", SB::Location::UserPictures, true);
    }));
}

// True while a key-frame capture runs with high data quality; the handler then refuses the
// device-changing actions and still accepts the others.
bool VRSelector::CaptureLocked() const
{
    const KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;
    return keyFrames != nullptr && keyFrames->GetIsCapturing() && ConfigManager::GetBoolVariable("useHighDataQuality");
}

void VRSelector::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    const std::string& action = event.action;
    const bool locked = CaptureLocked();
    // Called after TrySetState, so the wristwatch learns the type of the device now in place,
    // which is NullVR when the headset failed.
    const auto tellWristwatch = [this] {
        if (m_core != nullptr && m_core->GetWristwatch() != nullptr && m_device != nullptr)
            m_core->GetWristwatch()->SetHeadsetType(m_device->GetHeadsetType());
    };
    // Works as a toggle: the desktop goes to choosing, while choosing and both headset states go
    // back to the desktop.
    if (action == "vr_enable" && !locked)
        TrySetState(m_state == STATE_DESKTOP ? STATE_CHOOSING : STATE_DESKTOP);
    else if (action == "vr_oculus" && !locked && (m_state == STATE_CHOOSING || m_state == STATE_OPENVR))
    {
        TrySetState(STATE_OCULUS);
        tellWristwatch();
    }
    else if (action == "vr_vive" && !locked && (m_state == STATE_CHOOSING || m_state == STATE_OCULUS))
    {
        TrySetState(STATE_OPENVR);
        tellWristwatch();
    }
    else if (action == "vr_tutorial")
    {
        if (m_state == STATE_OPENVR)
        {
            SetPrompt("", PROMPT_WHITE);
            // Closes menus down to the last level; the loop relies on each PopState lowering the
            // depth.
            if (m_menus != nullptr)
                while (m_menus->GetDepth() > 1)
                    m_menus->PopState();
        }
        else
            SetPrompt("No tutorial available", PROMPT_RED);
    }
    else if (action == "catalogue")
    {
        if (m_state == STATE_DESKTOP || m_state == STATE_CHOOSING)
        {
            // The capture manager takes the picture of the next drawn frame.
            ++m_pictureRequests;
            TakePicture();
            SetPrompt("Saving image...", PROMPT_WHITE);
            // Of the prompts set here, this one alone expires, after two seconds; the others stay
            // until replaced or cleared.
            m_promptTimer = 2.0f;
        }
        else if (m_state == STATE_OCULUS || m_state == STATE_OPENVR)
            SetPrompt("Use VR camera tool", PROMPT_RED);
    }
    else if (action == "split_eye")
    {
        // Takes effect on the current device at once; the stored setting is what ApplyDisplayState
        // gives the next headset.
        if (m_device != nullptr)
            m_device->SetSplitEyeDisplay(event.checked);
        ConfigManager::SetBoolVariable("splitEyeDisplay", event.checked);
    }
    else if (action == "fullscreen")
        SetFullscreen(event.checked);
    else if (action == "mute_button")
    {
        if (MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr)
            client->SetIsMuted(event.checked);
        // Shows the click without waiting for a frame; the next Update takes the colour from the
        // client again.
        m_styles[CONTROL_MUTE].colour = event.checked ? MUTED : UNMUTED;
        ApplyStyle(CONTROL_MUTE);
    }
    // Runs after each action, handled or not, and brings prompts set above to the label.
    UpdateButtonStyles();
}
