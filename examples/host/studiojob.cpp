#include "studiojob.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <glm/geometric.hpp>

#include "console.h"
#include "core/core.h"
#include "narration/narrationplayer.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/vrworldtransform.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/imagelayer.h"
#include "vrwidgets/podium.h"
#include "vrwidgets/podiumbutton.h"
#include "vrwidgets/teleprompter.h"

// Prints the panel's GUI actions as they arrive.
class StudioJob::ActionPrinter : public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    explicit ActionPrinter(SB::EventManager& events) { events.AddReceiver<SB::BasicEvents::GUIAction>(this, 0xFF); }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override
    {
        HostLine("gui action %s %s checked %d", event.action.c_str(), event.argument.c_str(), int(event.checked));
    }
    std::unique_ptr<SB::GUIElement> panel;
};

int ParseStudioArgument(int argc, char** argv, int i, StudioJobOptions& options)
{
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

bool StudioJob::Start(const StudioJobOptions& options, Core& core)
{
    m_options = options;
    m_core = &core;
    if (!options.teleprompter.empty())
    {
        std::ifstream file(options.teleprompter, std::ios::binary);
        if (!file)
        {
            std::fprintf(stderr, "lumivox-host: --teleprompter: %s cannot be read\n", options.teleprompter.c_str());
            return false;
        }
        std::ostringstream text;
        text << file.rdbuf();
        m_text = text.str();
        if (Teleprompter* board = core.GetTeleprompter())
            board->SetIsVisible(true);
    }
    if (!options.panel.empty() && core.GetEventManager() != nullptr)
    {
        m_printer = std::make_unique<ActionPrinter>(*core.GetEventManager());
        m_printer->panel.reset(GUILoader::GetInstance().LoadDOC(options.panel));
        if (m_printer->panel == nullptr)
        {
            std::fprintf(stderr, "lumivox-host: --display-panel: %s did not load\n", options.panel.c_str());
            m_printer.reset();
            return false;
        }
        m_printer->panel->AttachEvents(core.GetEventManager(), VirtualDisplay::GetMask(0));
        if (VirtualDisplay* display = core.GetVirtualDisplay())
            display->SetEnabled(true);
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
        const glm::vec3 back(world->GetWorldEyeMatrix()[2]);
        if (glm::length(back) > 0.0f)
            board->SetPosition(world->GetWorldHeadPosition() - glm::normalize(back));
    }
    VirtualDisplay* display = m_core->GetVirtualDisplay();
    if (m_printer == nullptr || m_printer->panel == nullptr || display == nullptr)
        return;
    display->SetEnabled(true);
    m_printer->panel->Update(display->GetSurface(0), 1.0f / 60.0f, true);
    display->Bind(0);
    m_printer->panel->Draw(display->GetProjectionMatrix(0), true);
    display->DrawCursor(0);
    display->UnBind();
}

void StudioJob::Finish()
{
    if (m_core == nullptr)
        return;
    if (const Podium* podium = m_core->GetPodium(); podium != nullptr && m_options.podium)
    {
        int active = 0;
        for (const char* name : {"prevSlide", "nextSlide", "autoScroll", "prevScript", "nextScript", "record",
                                 "recordAccept", "recordDecline", "minimize", "fullScript", "toggleTeleprompter",
                                 "toggleDroneCamera", "toggleFixedPosition", "resetPosition", "showPreview",
                                 "stateSwitch", "togglePlay", "stop", "toggleFastForward", "resetTeleprompterPosition"})
            active += podium->GetButton(name) != nullptr && podium->GetButton(name)->GetActive() ? 1 : 0;
        const glm::vec3 p = podium->GetPosition();
        static const char* const states[] = {"idle", "recording", "playing", "paused", "take pending"};
        const NarrationPlayer* player = m_core->GetNarrationPlayer();
        const int state = player != nullptr ? player->GetState() : 0;
        HostLine("podium: %s, mode %s, %d button(s) active, at (%.2f, %.2f, %.2f); narration %s",
                 podium->GetIsVisible() ? "shown" : "hidden",
                 podium->GetMode() == Podium::MODE_RECORDER ? "Recorder" : "Viewer", active, p.x, p.y, p.z,
                 state >= 0 && state < 5 ? states[state] : "unknown");
    }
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
        const glm::vec2 size = preview != nullptr ? preview->GetTextureSize() : glm::vec2(0.0f);
        HostLine("studio camera: on, preview %d x %d", int(size.x), int(size.y));
    }
    // The panel and the printer leave the event manager while it still exists.
    m_printer.reset();
    m_core = nullptr;
}
