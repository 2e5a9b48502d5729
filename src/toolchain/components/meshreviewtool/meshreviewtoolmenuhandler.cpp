/*
 * Passes the panel's GUI actions on to whoever owns the setting: the marker colour to the sibling
 * scene, the placement mode to the sibling logic, the label colouring to the stored configuration.
 * CreateMenu goes the other way and fills the controls from the scene and the configuration. The
 * handler keeps no copy of these values, so a newly loaded panel shows what their owners hold.
 * BeginReview makes its checks before it switches the mesh set, so a refused start leaves review
 * mode as it was.
 */
#include "toolchain/components/meshreviewtool/meshreviewtoolmenuhandler.h"

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "foundation/meshset/meshset.h"
#include "sbframework/sblog.h"
#include "menustates/menustatemachine.h"
#include "menustates/meshreviewmenustate.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbgui/radiobutton.h"
#include "toolchain/components/meshreviewtool/meshreviewtoollogic.h"
#include "toolchain/components/meshreviewtool/meshreviewtoolscene.h"
#include "toolchain/components/toolpanelcontrols.h"
#include "toolchain/toolchaintool.h"

namespace
{

// Has to agree with IsDepthFour, which BeginReview asks after popping down to this depth.
constexpr size_t REVIEW_MENU_DEPTH = 4;

} // namespace

MeshReviewToolMenuHandler::MeshReviewToolMenuHandler(ToolchainTool* tool) : ToolMenuHandler(tool) {}

MeshReviewToolMenuHandler::~MeshReviewToolMenuHandler() = default;

// The eraser goes last: after seven palette names it gets index 7, the value of
// MeshReviewToolScene::ERASER. ReviewColors must keep the same order and length.
std::vector<std::string> MeshReviewToolMenuHandler::ReviewColorNames()
{
    std::vector<std::string> names = s_colorNames;
    names.push_back("Eraser");
    return names;
}

std::vector<glm::vec4> MeshReviewToolMenuHandler::ReviewColors()
{
    std::vector<glm::vec4> colours = s_colors;
    colours.emplace_back(130.0f / 255.0f, 130.0f / 255.0f, 130.0f / 255.0f, 1.0f);
    return colours;
}

SB::GUIElement* MeshReviewToolMenuHandler::CreateMenu()
{
    m_menu = GUILoader::GetInstance().LoadDOC("MeshReviewToolMenu.xml");
    if (m_menu == nullptr)
        return nullptr;
    const MeshReviewToolScene* scene = GetSibling<MeshReviewToolScene>();
    // The cast also gives null for a control of another type, which then gets no options. The 2 by
    // 4 grid has eight cells, for seven colours and the eraser.
    if (auto* radio = dynamic_cast<SB::RadioButton*>(ToolPanel::Find(m_menu, "mesh_review_color_radio_button")))
        radio->SetOptions(glm::ivec2(2, 4), scene != nullptr ? scene->GetColor() : 0, ReviewColorNames(),
                          ReviewColors());
    ToolPanel::SetChecked(ToolPanel::Find(m_menu, "color_all_supervoxels"),
                          ConfigManager::GetBoolVariable("colorMeshesByLabel"));
    return m_menu;
}

bool MeshReviewToolMenuHandler::BeginReview()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    MenuStateMachine* menus = core != nullptr ? core->GetMenuStateMachine() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    const std::shared_ptr<MeshSet> set = project != nullptr ? project->GetMeshSetPtr() : nullptr;
    if (menus == nullptr || set == nullptr)
        return false;
    // Popping can only shorten the stack: below four states the review cannot start.
    while (menus->GetDepth() > REVIEW_MENU_DEPTH)
        menus->PopState();
    if (!menus->IsDepthFour())
    {
        Print(LOG_WARNING, "The mesh review starts from the volume menu; the menus are not open that far");
        return false;
    }
    if (!set->GetPendingNames().empty())
        return false;
    if (MeshReviewPointManager* markers = project->GetMeshReviewPointManager(); markers != nullptr && markers->HasDB())
        markers->Load(project);
    // The mode is on before the menu state is pushed, so the new state already finds the set in
    // review.
    set->SetReviewMode(true);
    menus->PushState<MeshReviewMenuState>();
    return true;
}

void MeshReviewToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr || core->GetCurrentProject() == nullptr)
        return;
    if (event.action == "begin_mesh_review")
        BeginReview();
    else if (event.action == "select_review_color")
    {
        // Only the panel's options: a colour outside them would reach the markers' counts.
        const int32_t colour = ToolPanel::ParseIndex(event.argument, MeshReviewToolScene::ERASER + 1);
        // A negative parse result is dropped below, so the scene keeps its former colour.
        MeshReviewToolScene* scene = GetSibling<MeshReviewToolScene>();
        if (colour >= 0 && scene != nullptr)
            scene->SetColor(colour);
    }
    else if (event.action == "laser_mode")
    {
        if (MeshReviewToolLogic* logic = GetSibling<MeshReviewToolLogic>())
            logic->SetLaserMode(event.checked);
    }
    else if (event.action == "color_all_supervoxels")
        ConfigManager::SetBoolVariable("colorMeshesByLabel", event.checked);
}
