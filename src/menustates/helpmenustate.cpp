/*
 * Fills a scrolling list with one cloned button per entry of the fixed tutorial table and turns a
 * press into a request to play that entry's presentation. The constructor loads the row template,
 * Build loads the panel, and PopulateTutorialList needs both. Each button carries its file path as
 * its argument, so one handler serves all rows.
 */
#include "menustates/helpmenustate.h"

#include <filesystem>

#include "core/core.h"
#include "menustates/menuelements.h"
#include "menustates/menustatemachine.h"
#include "presentations/presentationmanager.h"
#include "sbframework/sbgui/button.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/label.h"
#include "sbframework/sbgui/scrollwindow.h"

using namespace MenuElements;

const std::array<HelpMenuState::Tutorial, 12>& HelpMenuState::Tutorials()
{
    static const std::array<Tutorial, 12> tutorials = {{
        {"Intro to Controls", "OculusControlTutorial.lvp"},
        {"Transformation Tool", "Transformation.lvp"},
        {"Cutting Plane Tool", "CutplaneTool.lvp"},
        {"Visualization Settings", "VisualizationSetting.lvp"},
        {"Watching Narrations", "ResumePlayback.lvp"},
        {"Measuring Tool", "MeasureTool.lvp"},
        {"Decorate Data Tool", "DecorateDataTool.lvp"},
        {"Studio Tool", "StudioTool.lvp"},
        {"Camera Tool", "CameraTool.lvp"},
        {"Label Tool", "LabelTool.lvp"},
        {"Narration Tool", "NarrationTool.lvp"},
        {"Raycaster Tool", "RayCasterTool.lvp"},
    }};
    return tutorials;
}

HelpMenuState::HelpMenuState(MenuStateMachine* machine) : PanelMenuState(machine)
{
    // Loaded once and only cloned afterwards. If the load gives null, PopulateTutorialList returns
    // early and the panel shows no tutorial rows.
    m_buttonTemplate.reset(GUILoader::GetInstance().LoadDOC("HelpMenuButtonTemplate.xml"));
}

HelpMenuState::~HelpMenuState()
{
    // The handlers capture this, so they are dropped before the object's members go.
    m_eventHandlers.clear();
}

void HelpMenuState::Build()
{
    LoadPanel("HelpMenu.xml");
    PopulateTutorialList();
    // The manager is looked up at each press; without a Core or a manager the press does nothing.
    m_eventHandlers["help_menu_action"] = [this](const SB::BasicEvents::GUIAction& action) {
        Core* core = GetCore();
        if (PresentationManager* presentations = core != nullptr ? core->GetPresentationManager() : nullptr)
            presentations->PlayPresentation(std::filesystem::path(action.argument));
    };
    m_eventHandlers["help_exit"] = [this](const SB::BasicEvents::GUIAction&) { m_menuStateMachine->PopState(); };
}

void HelpMenuState::PopulateTutorialList()
{
    auto* list = FindAs<SB::ScrollWindow>(m_panel.get(), "ScrollList");
    if (list == nullptr || m_buttonTemplate == nullptr)
        return;
    // Old rows give up their events before they are deleted; the AttachEvents at the end registers
    // the new ones.
    list->DetachEvents();
    list->DeleteChildren();
    float y = 0.0f;
    for (const Tutorial& tutorial : Tutorials())
    {
        SB::GUIElement* row = m_buttonTemplate->Clone();
        SetAnchors(row, {{SB::AK_LEFT, SB::AU_ABS, 0.0f}, {SB::AK_TOP, SB::AU_PT, y}, {SB::AK_RIGHT, SB::AU_ABS, 0.0f}});
        if (auto* label = FindAs<SB::Label>(row, "ButtonLabel"))
        {
            label->m_text = tutorial.title;
            label->m_alignment = SB::Label::TOP;
        }
        if (SB::GUIElement* button = Find(row, "Button"))
        {
            button->SetName(tutorial.title);
            if (auto* b = dynamic_cast<SB::Button*>(button))
                b->SetArgument(std::string("training/") + tutorial.file);
        }
        list->AddChild(row);
        y += ROW_STEP;
    }
    // By now y is the row count times ROW_STEP: 12 * 85 = 1020 points, with the last row starting
    // at 935.
    list->SetInternalLength(y);
    list->SetPageSize(ROW_STEP);
    if (SB::EventManager* events = GetEventManager(); events != nullptr && !m_paused)
        m_panel->AttachEvents(events, MenuStateMachine::CHANNEL_MENU);
}
