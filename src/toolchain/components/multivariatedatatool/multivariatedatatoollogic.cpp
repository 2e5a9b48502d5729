/*
 * Turns a radial-menu section into a toggle whose action is decided at each touchpad press.
 * Configure loads the icons and fills the section with a placeholder; OnButtonPress then replaces
 * icon, label and callback to suit the current project's plot. Availability is judged on the main
 * project instead, across all three sources. Both paths reach the plots through FindPlot.
 */
#include "toolchain/components/multivariatedatatool/multivariatedatatoollogic.h"

#include "core/core.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

constexpr int32_t MVD_SELECT = 2;

} // namespace

MultivariateDataToolLogic::MultivariateDataToolLogic(ToolchainTool* tool) : ToolComponent(tool) {}

MultivariateDataToolLogic::~MultivariateDataToolLogic() = default;

void MultivariateDataToolLogic::Configure(const pugi::xml_node&)
{
    SB::TextureManager& textures = SB::TextureManager::GetInstance();
    m_showIcon = textures.GetTexture("show.pvr", false);
    m_hideIcon = textures.GetTexture("hide.pvr", false);
    // The radial menu is optional: without one the icons are still loaded, and OnButtonPress does
    // nothing.
    if (RadialMenuComponent* radial = GetSibling<RadialMenuComponent>())
    {
        radial->SetButtonIcon(0, m_hideIcon);
        radial->SetButtonCallback(0, MVD_SELECT, [] {});
        radial->SetButtonLabel(0, "Hide Scatter Plot");
    }
}

bool MultivariateDataToolLogic::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    RadialMenuComponent* radial = GetSibling<RadialMenuComponent>();
    if (button != TOUCHPAD || project == nullptr || radial == nullptr)
        return false;
    const std::shared_ptr<MVD::Visualization> plot = CurrentPlot(*project);
    if (plot == nullptr)
    {
        // Clears what an earlier press left, including the callback that still holds the previous
        // plot.
        radial->SetButtonIcon(0, nullptr);
        radial->SetButtonCallback(0, MVD_SELECT, nullptr);
        radial->SetButtonLabel(0, "");
        return false;
    }
    const bool visible = plot->IsEnabled();
    radial->SetButtonIcon(0, visible ? m_hideIcon : m_showIcon);
    // The lambda shares ownership, so the plot outlives a change of source until the callback is
    // replaced. The state is captured at the press: a visible plot gets "Hide" and a call of
    // SetEnabled(false).
    radial->SetButtonCallback(0, MVD_SELECT, [plot, visible] { plot->SetEnabled(!visible); });
    radial->SetButtonLabel(0, visible ? "Hide Scatter Plot" : "Show Scatter Plot");
    return false;
}

bool MultivariateDataToolLogic::IsUnavailable()
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    VoxelProject* main = core != nullptr ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    if (main == nullptr)
        return true;
    for (MVD::DataSource source :
         {MVD::DATA_SOURCE_NONE, MVD::DATA_SOURCE_ANNOTATION, MVD::DATA_SOURCE_MASK_STATISTICS})
    {
        const std::shared_ptr<MVD::Visualization> plot = FindPlot(*main, source);
        // One plot with a column is enough, whichever source is current.
        if (plot != nullptr && plot->GetData().GetColumnCount() > 0)
            return false;
    }
    return true;
}

std::shared_ptr<MVD::Visualization> MultivariateDataToolLogic::FindPlot(VoxelProject& project, int32_t source)
{
    const VoxelProject::MultivariateDataMap& plots = project.GetMultivariateDataMap();
    const auto found = plots.find(MVD::DataSource(source));
    // find leaves the map unchanged for a missing source, where operator[] would add a null entry.
    return found != plots.end() ? found->second : nullptr;
}

std::shared_ptr<MVD::Visualization> MultivariateDataToolLogic::CurrentPlot(VoxelProject& project)
{
    return FindPlot(project, project.GetCurrentMultivariateDataSource());
}
