#pragma once
// VRSelector is the desktop start screen and the owner of the active display device. It
// decides the display state the application runs in:
//
//   0 desktop, VR off              NullVR      no virtual display
//   1 VR on, choosing a headset    NullVR      no virtual display
//   2 Oculus headset               its device  virtual display, head-tracked pointer
//   3 OpenVR headset               its device  virtual display
//
// builds and initialises the device of that state, falls back to the desktop device (state
// 1, a red prompt) when a headset does not start, and draws over the desktop mirror a small
// control strip loaded from "Menus/VRSelector.xml" (VR on/off, the two headsets, tutorial,
// picture, split-eye mirror, full screen, microphone mute), a one-line prompt, and the title
// and citation of the open volume project.
//
// Headset devices come from makers installed per headset state (SetDeviceMaker); a state
// without a maker cannot start, as on a machine without the headset's runtime. Full screen
// goes through installable window-mode handlers (the execution driver's GLFW window).
//
// The Core constructs it; the application calls Init once, registers the three receivers
// with the event manager, calls Update every frame and Draw in its desktop-mirror pass.
// GetVR is empty until Init; callers check. Thread safety: none; engine thread only.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbvr/screenbuffersizes.h"

class Core;
class MenuStateMachine;
class Toolchain;

namespace SB
{
class GUIElement;
class Label;
class CheckBox;
class Texture;
namespace VR
{
class IDevice;
}
} // namespace SB

class VRSelector : public SB::EventReceiver<SB::BasicEvents::OnMouseButtonEvent>,
                   public SB::EventReceiver<SB::BasicEvents::OnMouseMoveEvent>,
                   public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    enum DisplayState
    {
        STATE_DESKTOP = 0,
        STATE_CHOOSING = 1,
        STATE_OCULUS = 2,
        STATE_OPENVR = 3,
    };
    // The seven controls that take the desktop mouse, in the order they receive it.
    enum Control
    {
        CONTROL_VR = 0,
        CONTROL_OCULUS,
        CONTROL_OPENVR,
        CONTROL_PICTURE,
        CONTROL_SPLIT_EYE,
        CONTROL_FULLSCREEN,
        CONTROL_MUTE,
        CONTROL_COUNT,
    };
    // Icons of the VR control.
    enum Icon
    {
        ICON_NONE = 0,
        ICON_ON,
        ICON_OFF,
        ICON_NOT_SELECTED,
    };
    // How a control looks and whether it reacts; kept also without the layout file.
    struct ControlStyle
    {
        glm::vec4 colour{1.0f};
        bool interactive = true;
        bool checked = false;
        int icon = ICON_NONE;
    };

    using DeviceMaker = std::function<std::shared_ptr<SB::VR::IDevice>()>;

    static constexpr const char* LAYOUT_FILE = "VRSelector.xml";
    static const glm::vec4 DIM;
    static const glm::vec4 UNAVAILABLE;
    static const glm::vec4 MUTED;
    static const glm::vec4 UNMUTED;
    static const glm::ivec4 PROMPT_WHITE;
    static const glm::ivec4 PROMPT_RED;

    // core is not owned and may be null (then nothing of the engine is consulted).
    explicit VRSelector(Core* core);
    ~VRSelector() override;
    VRSelector(const VRSelector&) = delete;
    VRSelector& operator=(const VRSelector&) = delete;

    // Once, after the Core is complete: the desktop device, the control strip, state 0. Any
    // argument may be null while its subsystem is absent.
    void Init(SB::EventManager* eventManager, MenuStateMachine* menus, std::shared_ptr<Toolchain> toolchain);
    // Every frame; pointsPerPixel is (72 / horizontal DPI, 72 / vertical DPI).
    void Update(const SB::ScreenBufferSizes& sizes, glm::vec2 pointsPerPixel, float seconds);
    // In the desktop-mirror pass, viewport on the window, depth test off.
    // REQUIRES: a current context with the entry points loaded.
    void Draw();

    // Changes the display state (see the file comment); true when the state afterwards is the
    // requested one. Asking for the state held carries it out again.
    bool TrySetState(int state);
    // The maker of the device for headset state 2 or 3; an empty one removes it.
    void SetDeviceMaker(int state, DeviceMaker maker);

    int GetCurrentState() const { return m_state; }
    std::shared_ptr<SB::VR::IDevice> GetVR() const { return m_device; }
    bool ShouldUseVirtualDisplay() const { return m_state == STATE_OCULUS || m_state == STATE_OPENVR; }
    bool ShouldUseHeadTrackedPointer() const { return m_state == STATE_OCULUS; }

    // Full screen through the installed handlers (false and nothing without them).
    bool GetFullscreen() const;
    void SetFullscreen(bool fullscreen);
    void SetWindowModeHandlers(std::function<bool()> get, std::function<void(bool)> set);
    bool GetIsHidden() const { return m_hidden; }
    void SetIsHidden(bool hidden) { m_hidden = hidden; }
    // Switches VR off once the seconds have run out in Update; 0 or less does nothing.
    void SetVrOffTimer(float seconds);
    // Withdraws a running VR-off timer (a tool's cancelled count that had asked for it).
    void CancelVrOffTimer() { m_vrOffTimer = 0.0f; }
    // The seconds left before VR is switched off; 0 when no timer runs.
    float GetVrOffTimer() const { return m_vrOffTimer; }

    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event) override;
    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseMoveEvent& event) override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;

    const std::string& GetPromptText() const { return m_promptText; }
    const glm::ivec4& GetPromptColour() const { return m_promptColour; }
    const ControlStyle& GetControlStyle(Control control) const { return m_styles[size_t(control)]; }
    float GetTitleTime() const { return m_titleTime; }
    // The layout's root, or null when it did not load.
    SB::GUIElement* GetRoot() const { return m_root; }
    // Pictures asked for with the picture control (taken by the capture subsystem).
    int GetPictureRequestCount() const { return m_pictureRequests; }
    // Installs the one-shot 2560 x 1440 capture of the picture button: a picture card of the
    // scene with a project open, else a PNG named by the local time in the user's pictures.
    void TakePicture();

    // The title's font style for a frame buffer of that many square points.
    static const char* TitleFontStyle(float areaPoints);
    // The title's alpha that many seconds after the intro sequence stopped.
    static int TitleAlpha(float titleTime);

private:
    void UpdateAudioDeviceLists();
    void ApplyDisplayState(int state);
    void ResetView();
    void UpdateButtonStyles();
    void SetPrompt(const std::string& text, const glm::ivec4& colour);
    bool TryHeadset(int state, const char* failure);
    void PopOpenMenu();
    bool MenuOpen() const;
    bool CaptureLocked() const;
    void SetFoveated(bool on);
    void ApplyStyle(Control control);
    void DrawTitle();

    Core* m_core;
    MenuStateMachine* m_menus = nullptr;
    SB::EventManager* m_eventManager = nullptr;
    std::shared_ptr<SB::VR::IDevice> m_device;
    SB::GUIElement* m_root = nullptr;
    SB::Label* m_promptLabel = nullptr;
    std::array<SB::GUIElement*, CONTROL_COUNT> m_controls{};
    SB::ScreenBufferSizes m_sizes;
    glm::vec2 m_pointsPerPixel{1.0f};
    int m_state = STATE_DESKTOP;
    int m_lastHeadsetState = 0;
    std::shared_ptr<SB::Texture> m_iconOn;
    std::shared_ptr<SB::Texture> m_iconOff;
    std::shared_ptr<SB::Texture> m_iconNotSelected;
    std::string m_promptText;
    int m_promptStyle = -1;
    float m_promptTimer = 0.0f;
    float m_vrOffTimer = 0.0f;
    glm::ivec4 m_promptColour{255, 255, 255, 255};
    float m_titleTime = 0.0f;
    std::shared_ptr<Toolchain> m_toolchain;
    bool m_hidden = false;

    std::array<ControlStyle, CONTROL_COUNT> m_styles{};
    std::array<DeviceMaker, 4> m_makers{};
    std::function<bool()> m_getFullscreen;
    std::function<void(bool)> m_setFullscreen;
    int m_pictureRequests = 0;
};
