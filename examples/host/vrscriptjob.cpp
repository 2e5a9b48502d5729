/*
 * Connects a scripted VR device to the engine's start screen and steps it along with the engine's
 * frames, reporting state changes and haptic pulses on the console. The parser loads the script
 * before a job exists; Start then hands one shared device to the selector for both headset states.
 * AfterFrame has to follow each engine frame, because it advances the device when the engine did
 * not and collects the snapshots and headset changes asked for. Finish undoes what Start
 * installed, and the destructor runs it too. Room progress callbacks and the table layout work
 * without a script.
 */
#include "vrscriptjob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "core/core.h"
#include "generated/csharpcallback.h"
#include "lvapplication/lvapplication.h"
#include "sbframework/sbvr/scripteddevice.h"
#include "vrwidgets/roommanager.h"
#include "vrwidgets/vrselector.h"

const char* DisplayStateName(int state)
{
    // The bound 4 below must stay equal to the number of names, which are indexed by the
    // selector's state number.
    static const char* const names[] = {"desktop", "choosing a headset", "Oculus headset", "OpenVR headset"};
    return state >= 0 && state < 4 ? names[state] : "unknown";
}

namespace
{

// Passes a null on from any link of the chain, so PrintState, AfterFrame and Finish need one null
// test to cover a job that never started or has already finished.
VRSelector* Selector(lvApplication* app)
{
    Core* core = app != nullptr ? app->GetCorePointer() : nullptr;
    return core != nullptr ? core->GetVRSelector() : nullptr;
}

// The room's progress bar on the console.
class RoomProgress : public CSharpCallback
{
public:
    // One class serves the room's three callback slots; the kind decides which of the overrides
    // acts, and the others do nothing.
    enum Kind
    {
        OPEN,
        UPDATE,
        CLOSE,
    };
    explicit RoomProgress(Kind kind) : m_kind(kind) {}
    void PerformVoidCallback() override
    {
        if (m_kind == CLOSE)
            EndProgress();
    }
    void PerformVoidCallbackStringArg(const std::string& caption) override
    {
        if (m_kind != OPEN)
            return;
        // The later updates carry a percentage and no text, so the caption is kept for them here.
        Caption() = caption;
        ShowProgress(Caption().c_str(), 0.0f, "");
    }
    void PerformVoidCallbackFloatArg(float percent) override
    {
        if (m_kind == UPDATE)
            ShowProgress(Caption().c_str(), percent, "");
    }

private:
    // Static, because the open and update callbacks are separate objects that have to see the same
    // caption.
    static std::string& Caption()
    {
        static std::string caption;
        return caption;
    }
    Kind m_kind;
};

} // namespace

void InstallRoomProgress(Core* core)
{
    // The room is given plain pointers, so the callbacks are function statics that stay alive
    // after this call returns.
    static RoomProgress open(RoomProgress::OPEN);
    static RoomProgress update(RoomProgress::UPDATE);
    static RoomProgress close(RoomProgress::CLOSE);
    RoomManager* room = core != nullptr ? core->GetRoom() : nullptr;
    if (room == nullptr)
        return;
    room->SetProgressBarCallback(&open);
    room->SetUpdateProgressBarCallback(&update);
    room->SetCloseProgressBarCallback(&close);
}

int ParseVRScriptArgument(int argc, char** argv, int i, VRScriptOptions& options)
{
    if (std::strcmp(argv[i], "--room-table") == 0)
    {
        char* end1 = nullptr;
        char* end2 = nullptr;
        // Both values are parsed only when both exist; otherwise the end pointers stay null, and
        // the test below must check the count first so that it never dereferences them. With
        // "--room-table 2 6" the mode is 2, the chair count 6 and three arguments are used.
        const long mode = i + 2 < argc ? std::strtol(argv[i + 1], &end1, 10) : -1;
        const long chairs = i + 2 < argc ? std::strtol(argv[i + 2], &end2, 10) : -1;
        if (i + 2 >= argc || *end1 != '\0' || *end2 != '\0' || mode < 0 || mode > 3 || chairs < 0 || chairs > 255)
        {
            std::fprintf(stderr, "lumivox-host: --room-table takes a mode 0 to 3 and a chair count 0 to 255\n");
            return -1;
        }
        options.tableMode = int(mode);
        options.chairCount = int(chairs);
        return 3;
    }
    if (std::strcmp(argv[i], "--vr-script") != 0)
        return 0;
    if (i + 1 >= argc || argv[i + 1][0] == '\0')
    {
        std::fprintf(stderr, "lumivox-host: --vr-script needs a script file\n");
        return -1;
    }
    std::string error;
    if (!options.script.Load(argv[i + 1], error))
    {
        std::fprintf(stderr, "lumivox-host: %s\n", error.c_str());
        return -1;
    }
    // Set after the script has loaded, since a non-empty path is what makes Requested() true.
    options.path = argv[i + 1];
    return 2;
}

void PrintVRScriptUsage()
{
    std::printf("  --vr-script FILE\n"
                "              play a script for the scripted VR device (examples/vr/): the headset it names\n"
                "              starts, poses, buttons, axes and the mouse follow frame by frame, snapshots are\n"
                "              written; prints the display state (and haptic pulses with --verbose; manual mode);\n"
                "              the controllers work the hand tools: at the end each hand's active and previous\n"
                "              tool, the button labels and the pulses given are printed (examples/vr/quickswitch.txt),\n"
                "              then the current volume's centre in tracking space and its cut planes (the cut-plane\n"
                "              tool: examples/vr/cut-plane.txt with --open PROJECT)\n"
                "  --room-table MODE CHAIRS\n"
                "              lay out the room's furniture: 0 none, 1 conference table, 2 round table, 3 two\n"
                "              chairs, with that many chairs (0 to 255; manual mode)\n");
}

VRScriptJob::VRScriptJob() = default;

VRScriptJob::~VRScriptJob()
{
    // Harmless after an explicit Finish: the application pointer is null by then, so the second
    // call returns at once.
    Finish();
}

bool VRScriptJob::Start(const VRScriptOptions& options, lvApplication& app, bool verbose)
{
    Core* core = app.GetCorePointer();
    // Done before the test for a script, so --room-table takes effect alone even though Start then
    // returns false.
    if (RoomManager* room = core != nullptr ? core->GetRoom() : nullptr; room != nullptr && options.tableMode >= 0)
    {
        room->SetTableSeating(uint8_t(options.tableMode));
        room->SetChairCount(options.chairCount);
        HostLine("room: table mode %d, %d chair(s)", options.tableMode, options.chairCount);
    }
    VRSelector* selector = Selector(&app);
    if (!options.Requested() || selector == nullptr)
        return false;
    m_app = &app;
    m_verbose = verbose;
    m_device = std::make_shared<ScriptedDevice>();
    // The makers capture this local copy of the shared pointer, not the job. Both return the same
    // device, so a script that switches from one headset to the other keeps its place instead of
    // starting again.
    const std::shared_ptr<ScriptedDevice> device = m_device;
    selector->SetDeviceMaker(VRSelector::STATE_OCULUS, [device] { return device; });
    selector->SetDeviceMaker(VRSelector::STATE_OPENVR, [device] { return device; });
    lvApplication* application = &app;
    // These callbacks hold a plain pointer to the application, which must outlive them; Finish
    // clears them.
    m_device->SetMouseInput([application](const SB::BasicEvents::OnMouseMoveEvent& e) { application->OnMouseMove(e); },
                            [application](const SB::BasicEvents::OnMouseButtonEvent& e) { application->OnMousePressed(e); });
    const SB::ScreenBufferSizes& sizes = app.GetScreenViewportSize();
    m_device->SetWindowSize(sizes.m_windowWidth, sizes.m_windowHeight);
    m_device->Play(options.script);
    // Frames count from 0, so a last frame of 10 means 11 script frames, and the job asks for 12.
    m_framesNeeded = options.script.GetLastFrame() + 2;
    HostLine("playing %s: %zu command(s) over %d frame(s)", options.path.c_str(), options.script.GetCommands().size(),
             options.script.GetLastFrame() + 1);
    // A negative state means that the script names no headset, and the display stays as it is.
    const int first = options.script.GetFirstHeadsetState();
    if (first >= 0)
        selector->TrySetState(first);
    PrintState();
    return true;
}

void VRScriptJob::PrintState()
{
    VRSelector* selector = Selector(m_app);
    if (selector == nullptr)
        return;
    const int state = selector->GetCurrentState();
    // Prints changes only. The last state starts at -1, which no valid state equals, so the first
    // call prints.
    if (state == m_lastState)
        return;
    m_lastState = state;
    const std::string& prompt = selector->GetPromptText();
    HostLine("display state %d (%s)%s%s", state, DisplayStateName(state), prompt.empty() ? "" : ": ", prompt.c_str());
}

bool VRScriptJob::AfterFrame(const std::function<bool(const std::string&)>& snapshot)
{
    VRSelector* selector = Selector(m_app);
    if (m_device == nullptr || selector == nullptr)
        return true;
    // In the desktop states the engine does not drive the device: its script still runs.
    if (selector->GetVR() != m_device)
    {
        // Refreshed each time because the window may have been resized. The update must stay
        // inside this branch: a device the engine already drives would otherwise play two script
        // frames in one engine frame.
        const SB::ScreenBufferSizes& sizes = m_app->GetScreenViewportSize();
        m_device->SetWindowSize(sizes.m_windowWidth, sizes.m_windowHeight);
        m_device->Update(FRAME_SECONDS);
    }
    bool ok = true;
    // The snapshot call stands before ok, so the remaining files are still written after one has
    // failed.
    for (const std::string& file : m_device->TakeSnapshots())
        ok = snapshot(file) && ok;
    // Negative when nothing was requested. A request for the current state is skipped, and the
    // switch comes before PrintState so that the new state is reported in the same frame.
    const int requested = m_device->TakeRequestedState();
    if (requested >= 0 && requested != selector->GetCurrentState())
        selector->TrySetState(requested);
    PrintState();
    const std::vector<ScriptedDevice::HapticPulse>& pulses = m_device->GetHapticLog();
    // The log is read from where the last frame stopped. The index advances without --verbose too;
    // only the printing depends on it.
    for (; m_printedPulses < pulses.size(); ++m_printedPulses)
        if (m_verbose)
        {
            const ScriptedDevice::HapticPulse& pulse = pulses[m_printedPulses];
            HostLine("haptic pulse: %s hand, axis %d, %d us, frame %d", pulse.rightHand ? "right" : "left", pulse.axis,
                     pulse.microseconds, pulse.frame);
        }
    return ok;
}

void VRScriptJob::Finish()
{
    VRSelector* selector = Selector(m_app);
    if (m_device == nullptr || selector == nullptr)
        return;
    // Forgetting the last state forces a final line even when nothing changed. This has to come
    // before the application pointer is cleared, as PrintState finds the selector through it.
    m_lastState = -1;
    PrintState();
    // The makers own references to the device through their captures, so they are removed along
    // with the job's own reference.
    selector->SetDeviceMaker(VRSelector::STATE_OCULUS, nullptr);
    selector->SetDeviceMaker(VRSelector::STATE_OPENVR, nullptr);
    m_device->SetMouseInput(nullptr, nullptr);
    m_device.reset();
    m_app = nullptr;
}
