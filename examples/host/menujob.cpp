#include "menujob.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "core/core.h"
#include "menustates/menustatemachine.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"

int ParseMenuArgument(int argc, char** argv, int i, MenuJobOptions& options)
{
    const bool menu = std::strcmp(argv[i], "--menu") == 0;
    const bool action = std::strcmp(argv[i], "--menu-action") == 0;
    if (!menu && !action)
        return 0;
    if (i + 1 >= argc)
    {
        std::fprintf(stderr, "%s needs a value\n", argv[i]);
        return -1;
    }
    if (menu)
    {
        if (std::strcmp(argv[i + 1], "main") != 0)
        {
            std::fprintf(stderr, "Unknown menu \"%s\" (known: main)\n", argv[i + 1]);
            return -1;
        }
        options.menu = argv[i + 1];
    }
    else
        options.actions.emplace_back(argv[i + 1]);
    return 2;
}

void PrintMenuUsage()
{
    std::printf("  --menu main            open the VR project list (the menu stack: start, main menu)\n"
                "  --menu-action NAME[:PARAM]\n"
                "                         send a GUI action to the menus as a click does, after the first\n"
                "                         frame (repeatable; \"dense_voxel_action:NAME\" opens that project)\n");
}

bool MenuJob::Start(const MenuJobOptions& options, Core* core)
{
    m_options = options;
    m_core = core;
    MenuStateMachine* menus = core != nullptr ? core->GetMenuStateMachine() : nullptr;
    if (!options.Requested())
        return true;
    if (menus == nullptr)
    {
        std::fprintf(stderr, "The engine has no menus\n");
        return false;
    }
    if (options.menu == "main")
    {
        menus->PopAll();
        menus->PushState<StartMenuState>();
        menus->PushState<MainMenuState>();
        HostLine("Opened the project list");
    }
    return true;
}

void MenuJob::AfterFrame()
{
    if (!m_options.Requested() || m_core == nullptr || ++m_frames != 2)
        return;
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    for (const std::string& text : m_options.actions)
    {
        SB::BasicEvents::GUIAction action;
        const size_t colon = text.find(':');
        action.action = text.substr(0, colon);
        action.argument = colon == std::string::npos ? std::string() : text.substr(colon + 1);
        m_core->GetEventManager()->Send(action, MenuStateMachine::CHANNEL_MENU);
        HostLine("Menu action %s%s%s", action.action.c_str(), action.argument.empty() ? "" : " ",
                  action.argument.c_str());
    }
    std::string stack;
    for (const std::string& name : menus->GetStateNames())
        stack += (stack.empty() ? "" : " > ") + name;
    HostLine("Menu stack: %s", stack.c_str());
    if (const auto* main = dynamic_cast<const MainMenuState*>(menus->GetTopState()))
    {
        std::string tiles;
        for (const std::string& name : main->GetTileNames())
            tiles += (tiles.empty() ? "" : ", ") + name;
        HostLine("Project list (%s): %s", main->GetCurrentFolder().empty() ? "library" : main->GetCurrentFolder().c_str(),
                  tiles.c_str());
    }
}
