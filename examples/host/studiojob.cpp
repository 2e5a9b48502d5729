/*
 * Carries the presenter options from the command line to the engine and reports at the end what
 * became of them. ParseStudioArgument fills a StudioJobOptions; StudioJob::Start copies it, keeps
 * a pointer to a Core it does not own and switches on what was asked for. BeforeFrame then places
 * the teleprompter board in one particular frame, and Finish prints the states and drops the
 * pointer. The Core must therefore outlive Finish. The panel's file name reaches HostPanelState
 * through a global variable, which Start sets before it pushes the state.
 */
#include "studiojob.h"

#include <cstdio>
#include <cstring>

#include <glm/geometric.hpp>

#include "console.h"
#include "menustates/menustate.h"
#include "menustates/menustatemachine.h"
#include "core/core.h"
#include "narration/narrationplayer.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbtextscan.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/imagelayer.h"
#include "vrwidgets/podium.h"
#include "vrwidgets/podiumbutton.h"
#include "vrwidgets/teleprompter.h"

namespace
{

// The panel file the next HostPanelState loads (states are made by the menu stack, which
// passes no arguments).
std::string g_panelFile;

// The --display-panel panel as the top of the menu stack, so the menus draw it on the display
// and route the controllers' rays to it like any menu; prints each GUI action it hears.
class HostPanelState : public PanelMenuState
{
public:
    using PanelMenuState::PanelMenuState;
    // Reads the global at the time of the call, so a later change to it does not affect a panel
    // that is already built.
    void Build() override { LoadPanel(g_panelFile); }
    bool IsMenuOpen() const override { return true; }
    const char* GetName() const override { return "HostPanelState"; }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override
    {
        HostLine("gui action %s %s checked %d", event.action.c_str(), event.argument.c_str(), int(event.checked));
    }

protected:
    const char* GetSourceFile() const override { return "studiojob.cpp"; }
};

} // namespace

int ParseStudioArgument(int argc, char** argv, int i, StudioJobOptions& options)
{
    // Shared by the options that take a value: it returns what the parser itself returns, 2 for
    // the option and its value or -1 after reporting a missing or empty one. The target stays
    // unchanged on failure.
    const auto value = [&](std::string& target) {
        if (i + 1 >= argc || argv[i + 1][0] == '\0')
        {
            std::fprintf(stderr, "lumivox-host: %s needs a value\n", argv[i]);
            return -1;
        }
        target = argv[i + 1];
        return 2;
    };
    if (std::strcmp(argv[i], "--display-panel") == 0)
        return value(options.panel);
    if (std::strcmp(argv[i], "--teleprompter") == 0)
        return value(options.teleprompter);
    if (std::strcmp(argv[i], "--podium") == 0)
    {
        options.podium = true;
        return 1;
    }
    if (std::strcmp(argv[i], "--studio-camera") == 0)
    {
        options.studioCamera = true;
        return 1;
    }
    return 0;
}

void PrintStudioUsage()
{
    std::printf("  --display-panel XML\n"
                "              show the GUI panel XML (resources/Menus/) on the virtual display in a headset;\n"
                "              rays and triggers of the scripted hands operate it, its actions are printed\n"
                "  --podium    show the podium in a headset state (its buttons record, play and step)\n"
                "  --teleprompter FILE\n"
                "              show the text file on the teleprompter board one unit before the eyes\n"
                "  --studio-camera\n"
                "              switch the studio camera on: it films the viewer and shows its preview\n"
                "              (these four with --vr-script naming a headset; manual mode)\n");
}

StudioJob::StudioJob() = default;
StudioJob::~StudioJob() = default;

// Handles the text file first, then the panel, and returns at the first of these that fails, so
// the podium and camera are switched on after both have succeeded. A podium, camera or board that
// the Core does not have is passed over without a message.
bool StudioJob::Start(const StudioJobOptions& options, Core& core)
{
    m_options = options;
    // Set before the files are read; until then BeforeFrame and Finish return at once.
    m_core = &core;
    if (!options.teleprompter.empty())
    {
        SB::TextFile file;
        if (!file.Read(options.teleprompter))
        {
            std::fprintf(stderr, "lumivox-host: --teleprompter: %s %s\n", options.teleprompter.c_str(),
                         file.Error().c_str());
            return false;
        }
        // Copied into a member because the file object ends with this block, while the text is
        // needed again in BeforeFrame.
        m_text = file.View();
        if (Teleprompter* board = core.GetTeleprompter())
            board->SetIsVisible(true);
    }
    if (!options.panel.empty())
    {
        MenuStateMachine* menus = core.GetMenuStateMachine();
        // Has to be set before PushState, since the state takes no arguments and its Build reads
        // the name from here.
        g_panelFile = options.panel;
        MenuState* state = menus != nullptr ? menus->PushState<HostPanelState>() : nullptr;
        // Two failures share the message: no state was pushed, or one was pushed but has no panel.
        // In the second case the state is popped again, so that the menu stack does not keep a
        // menu without a panel on top.
        if (state == nullptr || state->GetPanel() == nullptr)
        {
            std::fprintf(stderr, "lumivox-host: --display-panel: %s did not load\n", options.panel.c_str());
            if (state != nullptr)
                menus->PopState();
            return false;
        }
    }
    if (options.podium && core.GetPodium() != nullptr)
        core.GetPodium()->SetIsVisible(true);
    if (options.studioCamera && core.GetDroneCamera() != nullptr)
        core.GetDroneCamera()->SetDroneEnabled(true);
    return true;
}

void StudioJob::BeforeFrame(int frame)
{
    if (m_core == nullptr)
        return;
    Teleprompter* board = m_core->GetTeleprompter();
    const SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    // The eyes are known once a frame has been drawn, and that frame's update has taken up
    // the script library (which shows its first script).
    if (frame == 1 && !m_options.teleprompter.empty() && board != nullptr && world != nullptr)
    {
        board->SetText(m_text);
        // The third column of the eye matrix is the axis pointing backwards from the view, so
        // subtracting it moves forwards. With the head at (0, 1.7, 0) and a back axis of (0, 0,
        // 2), normalising gives (0, 0, 1) and the board goes to (0, 1.7, -1), one unit ahead
        // whatever the matrix's scale.
        const glm::vec3 back(world->GetWorldEyeMatrix()[2]);
        // A zero axis cannot be normalised without yielding NaN, so the board then keeps its
        // position.
        if (glm::length(back) > 0.0f)
            board->SetPosition(world->GetWorldHeadPosition() - glm::normalize(back));
    }
}

void StudioJob::Finish()
{
    if (m_core == nullptr)
        return;
    if (const Podium* podium = m_core->GetPodium(); podium != nullptr && m_options.podium)
    {
        int active = 0;
        // Counts the named buttons that exist and are active; a name the podium does not know
        // gives a null button and adds 0. A button missing from this list is not counted.
        for (const char* name : {"prevSlide", "nextSlide", "autoScroll", "prevScript", "nextScript", "record",
                                 "recordAccept", "recordDecline", "minimize", "fullScript", "toggleTeleprompter",
                                 "toggleDroneCamera", "toggleFixedPosition", "resetPosition", "showPreview",
                                 "stateSwitch", "togglePlay", "stop", "toggleFastForward", "resetTeleprompterPosition"})
            active += podium->GetButton(name) != nullptr && podium->GetButton(name)->GetActive() ? 1 : 0;
        const glm::vec3 p = podium->GetPosition();
        // Indexed by the player's GetState, so the order of the words must match its state
        // numbers. A number outside 0 to 4 prints "unknown" instead of reading past the array.
        static const char* const states[] = {"idle", "recording", "playing", "paused", "take pending"};
        const NarrationPlayer* player = m_core->GetNarrationPlayer();
        // Without a narration player the state is 0, which prints as "idle".
        const int state = player != nullptr ? player->GetState() : 0;
        HostLine("podium: %s, mode %s, %d button(s) active, at (%.2f, %.2f, %.2f); narration %s",
                 podium->GetIsVisible() ? "shown" : "hidden",
                 podium->GetMode() == Podium::MODE_RECORDER ? "Recorder" : "Viewer", active, p.x, p.y, p.z,
                 state >= 0 && state < 5 ? states[state] : "unknown");
    }
    // Depends on the board being visible, not on the option, so a board that was shown by other
    // means is reported too.
    if (const Teleprompter* board = m_core->GetTeleprompter(); board != nullptr && board->GetIsVisible())
    {
        const glm::vec3 p = board->GetPosition();
        HostLine("teleprompter: %s, %zu characters laid out, at (%.2f, %.2f, %.2f)",
                 board->GetCurrentScriptName().empty() ? "a text" : board->GetCurrentScriptName().c_str(),
                 board->GetShownText().size(), p.x, p.y, p.z);
    }
    if (const DroneCamera* camera = m_core->GetDroneCamera(); camera != nullptr && camera->GetIsDroneEnabled())
    {
        const std::shared_ptr<ImageLayer> preview = camera->GetPreviewLayer();
        // A camera that has no preview layer is reported with a size of 0 x 0.
        const glm::vec2 size = preview != nullptr ? preview->GetTextureSize() : glm::vec2(0.0f);
        HostLine("studio camera: on, preview %d x %d", int(size.x), int(size.y));
    }
    // Makes a second Finish, or a BeforeFrame after it, return at the null check.
    m_core = nullptr;
}
