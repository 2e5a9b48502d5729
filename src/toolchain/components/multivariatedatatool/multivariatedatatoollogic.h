#pragma once
// MultivariateDataToolLogic keeps radial-menu section 0 of the multivariate data tool as the
// show/hide switch of the current data source's scatter plot: every touchpad press (never
// consumed, so the radial menu sees it too) refills the section for the plot as it is then;
// without a plot the section is emptied (no icon, no callback, no label), so the radial menu
// does not offer it. The tool is unavailable while the main project is no volume project or
// none of its three sources' plots has a variable.
//
// Neighbours: the Core's current and main projects (their plots, looked up in the volume
// project's map without inserting), the tool's RadialMenuComponent.
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <memory>

#include "toolchain/toolcomponent.h"

namespace MVD
{
class Visualization;
}
namespace SB
{
class Texture;
}
class VoxelProject;

class MultivariateDataToolLogic : public ToolComponent
{
public:
    explicit MultivariateDataToolLogic(ToolchainTool* tool);
    ~MultivariateDataToolLogic() override;

    // Touchpad: refills section 0. Never consumed.
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Loads "show.pvr" and "hide.pvr"; section 0 offers "Hide Scatter Plot" (doing nothing
    // until the first touchpad press).
    void Configure(const pugi::xml_node& element) override;
    bool IsUnavailable() override;

    // The project's plot of a source, or null. Never inserts: a source the project has no
    // entry for (a peer's value outside the three) stays without one, since the project
    // takes every entry of its map for a plot.
    static std::shared_ptr<MVD::Visualization> FindPlot(VoxelProject& project, int32_t source);
    // The plot of the project's current source, or null.
    static std::shared_ptr<MVD::Visualization> CurrentPlot(VoxelProject& project);

private:
    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
};
