#pragma once
// The host's menu job: --menu main opens the VR project list (the menu stack becomes the start
// state and the main menu, as the front end's "project list" does); --menu volume, transfer,
// colors, help, config[:TAB] or meshreview opens that menu over the opened project the way its
// opener does (the volume action menu when the empty-project state closes, the others from
// its buttons); --menu-action NAME[:PARAM]
// (repeatable) sends a GUI action to the menus as a click on a panel does, after the first
// frame and in the given order ("dense_voxel_action:NAME" opens that library project,
// "folder_action:NAME" enters a folder, "icon_view" switches the grid view...). After the
// actions the job prints the menu stack and the tiles of the project list; a --vr-script
// drives the same panels with the scripted controllers, and --snapshot shows them.
//
// Thread safety: the job runs on the engine thread (manual mode).

#include <string>
#include <vector>

class Core;
class MenuStateMachine;

struct MenuJobOptions
{
    std::string menu;
    std::vector<std::string> actions;
    bool Requested() const { return !menu.empty() || !actions.empty(); }
};

// Reads "--menu NAME" or "--menu-action NAME[:PARAM]" at argv[i]. Returns the arguments used
// (0 when argv[i] is neither, -1 when its value is missing or the menu is unknown).
int ParseMenuArgument(int argc, char** argv, int i, MenuJobOptions& options);
void PrintMenuUsage();

class MenuJob
{
public:
    // Opens the requested menu; false (with a message) when the engine has no menus.
    bool Start(const MenuJobOptions& options, Core* core);
    // After each engine frame: the actions after the first frame, then the report.
    void AfterFrame();

private:
    bool OpenProjectMenu(const std::string& menu, Core& core, MenuStateMachine& menus);
    void ReportTopMenu(MenuStateMachine& menus);

    MenuJobOptions m_options;
    Core* m_core = nullptr;
    int m_frames = 0;
};
