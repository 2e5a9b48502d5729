#pragma once
// MultivariateDataToolMenuHandler is the multivariate data tool's panel
// ("MultivariateDataToolMenu.xml"): the current data source's name ("label_source") with
// "next_source" / "previous_source" buttons (none, annotation, mask statistics, around), and
// a scrolling list ("variables_scrollwindow") with one item per variable of the source's plot
// (cloned from "MultivariateDataItemTemplate.xml", 175 points apart, named after the
// variable) carrying the x, y, z and colour check boxes. A box switched on puts its variable
// on that axis alone (the variable leaves its previous axis, the axis' previous variable
// loses its box); a box switched off leaves the axis empty. Every change is shared through
// the multiplayer client, rebuilds the plot and raises both hands' refresh flags of the plot;
// each hand's handler refreshes its list when its own flag is set, rebuilding it when the
// source changed.
//
// An axis index never indexes the variable list unchecked: one outside the list (a peer's,
// or one left from a larger data set) counts as no variable. A source without a plot has no
// refresh flags to read: the list then stays as it is until a plot appears.
//
// Neighbours: the Core's main and current projects (volume projects only; the handler
// empties its list and source label without one), the project's plots, multiplayer client,
// object scene and event manager.
//
// Thread safety: none; engine thread only (GUI events arrive there synchronously).

#include <cstdint>
#include <memory>
#include <string>

#include "toolchain/toolmenuhandler.h"

namespace MVD
{
class Visualization;
}
class VoxelProject;

class MultivariateDataToolMenuHandler : public ToolMenuHandler
{
public:
    // The distance between two items of the list, in points.
    static constexpr float ITEM_SPACING = 175.0f;

    explicit MultivariateDataToolMenuHandler(ToolchainTool* tool);
    ~MultivariateDataToolMenuHandler() override;

    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    void Update(float dt) override;

    // Replaces the list by one item per variable of the current source's plot.
    void BuildVariableList();
    // The item's four boxes follow the plot's axis map.
    void UpdateItemCheckBoxes(SB::GUIElement* item);

    // The display name of a source ("None", "Annotation", "Mask Statistics"; "" for others).
    static std::string SourceName(int32_t source);
    int32_t GetLastSource() const { return m_lastSource; }

private:
    VoxelProject* MainProject() const;
    bool RightHand() const;
    void ClearList();
    void VariableAction(const std::string& axisName, const std::string& variable, bool on);
    void SwitchSource(int32_t step);
    void Publish(MVD::Visualization& plot);

    int32_t m_lastSource = 0;
    bool m_rebuildRequested = false;
    // The item template, loaded once and cloned per variable.
    std::unique_ptr<SB::GUIElement> m_itemTemplate;
};
