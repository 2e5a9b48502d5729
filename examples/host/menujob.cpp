/*
 * Opens a chosen menu at start, then sends GUI actions and prints the resulting menu state, so
 * menus can be driven from the command line. Parsing fills the options, Start keeps them with the
 * core and opens the menu, and AfterFrame, called once per frame, does the sending and reporting
 * on one later frame. Buttons are pressed by sending their action names on the menu channel, so
 * the menus' own handlers do the work. AfterFrame relies on the options and core that Start
 * stored.
 */
#include "menujob.h"

#include <cstdio>
#include <cstring>

#include "actiontext.h"
#include "console.h"
#include "core/core.h"
#include "foundation/meshset/meshset.h"
#include "menustates/menustatemachine.h"
#include "presentations/presentationmanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"

// Returns 0 when argv[i] is neither option, -1 after printing an error, and 2 when the option and
// its value were used.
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
        const std::string name = argv[i + 1];
        // Without a colon, find gives npos and substr keeps the whole name; "config:video" gives
        // "config".
        const std::string base = name.substr(0, name.find(':'));
        const bool known = base == "main" || base == "volume" || base == "transfer" || base == "colors" ||
                           base == "help" || base == "meshreview" || base == "config";
        // Only config may carry a suffix: "volume:x" has the known base "volume" but differs from
        // it, so it is refused. The tab name itself is checked later, in OpenProjectMenu.
        if (!known || (base != "config" && base != name))
        {
            std::fprintf(stderr, "Unknown menu \"%s\" (known: main, volume, transfer, colors, help, config[:TAB], "
                                 "meshreview)\n",
                         argv[i + 1]);
            return -1;
        }
        // A repeated --menu replaces the earlier one, while actions accumulate in command-line
        // order.
        options.menu = argv[i + 1];
    }
    else
        options.actions.emplace_back(argv[i + 1]);
    return 2;
}

void PrintMenuUsage()
{
    std::printf("  --menu main            open the VR project list (the menu stack: start, main menu)\n"
                "  --menu volume|transfer|colors|help|config[:TAB]|meshreview\n"
                "                         open that menu over the opened project as its opener does (the\n"
                "                         volume action menu first; meshreview turns the review mode on)\n"
                "  --menu-action NAME[:PARAM]\n"
                "                         send a GUI action to the menus as a click does, after the first\n"
                "                         frame (repeatable; \"dense_voxel_action:NAME\" opens that project)\n");
}

bool MenuJob::Start(const MenuJobOptions& options, Core* core)
{
    m_options = options;
    m_core = core;
    MenuStateMachine* menus = core != nullptr ? core->GetMenuStateMachine() : nullptr;
    // Succeeds before the menus are looked at, so an engine without menus is an error only when a
    // menu option was given.
    if (!options.Requested())
        return true;
    if (menus == nullptr)
    {
        std::fprintf(stderr, "The engine has no menus\n");
        return false;
    }
    if (options.menu == "main")
    {
        // The stack is emptied first, so the main menu ends up directly above the start menu.
        menus->PopAll();
        menus->PushState<StartMenuState>();
        menus->PushState<MainMenuState>();
        HostLine("Opened the project list");
    }
    else if (!options.menu.empty())
        return OpenProjectMenu(options.menu, *core, *menus);
    return true;
}

// Gets the volume action menu on top where needed, then clicks the button that leads to the wanted
// menu. Returns false with a message when there is no project, no mesh set for meshreview, or an
// unknown tab; steps done before the failure are not undone.
bool MenuJob::OpenProjectMenu(const std::string& menu, Core& core, MenuStateMachine& menus)
{
    VoxelProject* project = core.GetCurrentProject();
    if (project == nullptr)
    {
        std::fprintf(stderr, "--menu %s needs an opened project\n", menu.c_str());
        return false;
    }
    const std::string base = menu.substr(0, menu.find(':'));
    if (base == "meshreview")
    {
        if (project->GetMeshSetPtr() == nullptr)
        {
            std::fprintf(stderr, "--menu meshreview: the project has no mesh set\n");
            return false;
        }
        project->GetMeshSetPtr()->SetReviewMode(true);
    }
    // The volume action menu opens when the empty-project state closes (after the project
    // opened); the other menus open from its buttons.
    if (!menus.IsTopMenu(DenseVoxelActionMenuState::MENU_ID))
    {
        if (menus.GetTopState() != nullptr && std::strcmp(menus.GetTopState()->GetName(), "EmptyProjectMenuState") == 0)
            menus.GetTopState()->Close();
        else
            menus.PushState<DenseVoxelActionMenuState>();
    }
    // "volume" and "meshreview" map to null and need no click: the first is the action menu
    // itself, the second was handled through the review mode above.
    const char* button = base == "transfer" ? "volaction_transferFunction"
                         : base == "colors" ? "volaction_colorSwitch"
                         : base == "help"   ? "mm_help"
                         : base == "config" ? "volaction_config"
                                            : nullptr;
    const auto click = [&core](const char* name) {
        SB::BasicEvents::GUIAction action;
        action.action = name;
        core.GetEventManager()->Send(action, MenuStateMachine::CHANNEL_MENU);
    };
    // The top is tested again because the step above may have closed a state instead of pushing
    // the action menu, and these buttons belong to that menu.
    if (button != nullptr && menus.IsTopMenu(DenseVoxelActionMenuState::MENU_ID))
        click(button);
    // True only when a colon follows: for "config:video" the base has 6 characters and the tab is
    // read from index 7. "config:" gives an empty tab, which is reported as unknown.
    if (base == "config" && menu.size() > base.size())
    {
        // The tab buttons by the names a user reads.
        const std::string tab = menu.substr(base.size() + 1);
        const char* tabButton = tab == "general"     ? "button_generalTab"
                                : tab == "rendering" ? "button_octreeTab"
                                : tab == "video"     ? "button_captureTab"
                                : tab == "audio"     ? "button_audioTab"
                                : tab == "controller" ? "button_controllerTab"
                                                      : nullptr;
        if (tabButton == nullptr)
        {
            std::fprintf(stderr, "--menu config:%s: the tabs are general, rendering, video, audio, controller\n",
                         tab.c_str());
            return false;
        }
        // Sent after the config button, since the tab buttons belong to the menu which that click
        // opens.
        click(tabButton);
    }
    HostLine("Opened the %s menu: %s", menu.c_str(), menus.GetTopState() != nullptr ? menus.GetTopState()->GetName() : "none");
    return true;
}

void MenuJob::AfterFrame()
{
    // The counter advances only when something was requested and a core exists. Testing for
    // exactly 2 makes the work happen on a single call; later frames return here.
    if (!m_options.Requested() || m_core == nullptr || ++m_frames != 2)
        return;
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    for (const std::string& text : m_options.actions)
    {
        const SB::BasicEvents::GUIAction action = ParseActionText(text);
        m_core->GetEventManager()->Send(action, MenuStateMachine::CHANNEL_MENU);
        HostLine("Menu action %s%s%s", action.action.c_str(), action.argument.empty() ? "" : " ",
                  action.argument.c_str());
    }
    // Built after the whole action list has been sent, joined as "A > B" in the order
    // GetStateNames gives.
    std::string stack;
    for (const std::string& name : menus->GetStateNames())
        stack += (stack.empty() ? "" : " > ") + name;
    HostLine("Menu stack: %s", stack.c_str());
    ReportTopMenu(*menus);
    // The cast yields null for another menu or an empty stack, and the project list is then left
    // out.
    if (const auto* main = dynamic_cast<const MainMenuState*>(menus->GetTopState()))
    {
        std::string tiles;
        for (const std::string& name : main->GetTileNames())
            tiles += (tiles.empty() ? "" : ", ") + name;
        HostLine("Project list (%s): %s", main->GetCurrentFolder().empty() ? "library" : main->GetCurrentFolder().c_str(),
                  tiles.c_str());
    }
}

// Picks the details to print by the runtime type of the top state. An empty stack or a type not
// listed prints nothing.
void MenuJob::ReportTopMenu(MenuStateMachine& menus)
{
    const auto join = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names)
            text += (text.empty() ? "" : ", ") + name;
        return text;
    };
    MenuState* top = menus.GetTopState();
    if (auto* action = dynamic_cast<DenseVoxelActionMenuState*>(top))
    {
        HostLine("Render options: %s", join(action->GetOptionNames()).c_str());
        HostLine("Render sliders: %s", join(action->GetSliderTitles()).c_str());
    }
    else if (auto* transfer = dynamic_cast<TransferFunctionMenuState*>(top))
        HostLine("Transfer-function presets: %s; %d colour anchor(s)", join(transfer->GetPresetButtons()).c_str(),
                 transfer->GetColorAnchorCount());
    else if (dynamic_cast<ColorSwitchMenuState*>(top) != nullptr)
    {
        std::string ids;
        VoxelProject* project = m_core->GetCurrentProject();
        // Lists at most the first four channels: a project with 6 shows channels 0 to 3. Without a
        // project the list stays empty, but the line is still printed.
        for (int c = 0; project != nullptr && c < project->GetChannelCount() && c < 4; ++c)
            ids += (c == 0 ? "" : ", ") + VoxelProject::GetColorNameStr(project->GetColorIdForChannel(c));
        HostLine("Channel colours: %s", ids.c_str());
    }
    else if (dynamic_cast<HelpMenuState*>(top) != nullptr)
    {
        std::vector<std::string> titles;
        for (const HelpMenuState::Tutorial& tutorial : HelpMenuState::Tutorials())
            titles.emplace_back(tutorial.title);
        HostLine("Tutorials: %s", join(titles).c_str());
        // The playing tutorial is named only while the manager reports state 1; otherwise the
        // titles stand alone.
        if (const PresentationManager* presentations = m_core->GetPresentationManager();
            presentations != nullptr && presentations->GetState() == 1)
            HostLine("Playing tutorial %s", presentations->GetCurrentPresentation().header.title.c_str());
    }
    else if (auto* config = dynamic_cast<ConfigMenuState*>(top))
    {
        // Indexed directly by the current tab number, so the names must keep the tabs' order and a
        // new tab needs an entry here.
        static const char* const tabs[] = {"General", "Rendering", "Video", "Audio", "Controller"};
        HostLine("Configuration tab: %s", tabs[config->GetCurrentTab()]);
    }
    else if (auto* review = dynamic_cast<MeshReviewMenuState*>(top))
    {
        std::vector<std::string> rows;
        // Each row becomes "name (status)" before joining.
        for (const MeshReviewMenuState::RowEntry& row : review->GetRows())
            rows.push_back(row.name + " (" + row.status + ")");
        HostLine("Meshes: %s", join(rows).c_str());
    }
}
