#pragma once
// SWCToolMenuHandler is the neuron tracing tool's panel ("SWCToolMenu.xml") with two tabs:
// Manual (the SWC type list, trace cut, lock radius, retype, Sholl analysis, show counting
// points) and Assisted (linking mode and its helper-graph radius, calculate and clear, the
// assisted-placement channel and patch size). It keeps the check boxes in step with the logic's
// mode and the hand's settings, turns panel actions into mode changes of SWCToolLogic, settings
// of the project's SWCManager and CountingPointManager, and the type of new nodes.
//
// Invalid input changes nothing: a "select_swc_color" argument that is not an entry number of
// "swcTypes", or names an entry without an integer id, leaves the type as it was; "swcTypes"
// entries without an integer id are not listed.
//
// RefreshMenu (the tool menu's refresh after a tool or project change) turns assisted
// placement off on both hands and ends linking mode.
//
// Neighbours: the tool's SWCToolLogic; the Core's current and main projects. Settings:
// "swcCutR/L", "lockRadiusR/L", "assistedTracingCh.R/L", "patchSizeR/L", "swcTypes".
//
// Thread safety: none; engine thread only (the logic calls SetControlsEnabled from its
// Update, never from its worker).
#include <array>
#include <cstdint>
#include <string>

#include "toolchain/toolmenuhandler.h"

class SWCToolLogic;

class SWCToolMenuHandler : public ToolMenuHandler
{
public:
    enum Tab : int32_t
    {
        TAB_MANUAL = 0,
        TAB_ASSISTED = 1,
    };
    static const std::array<std::string, 2> TabNames;
    static const std::array<std::string, 2> TabContentNames;

    explicit SWCToolMenuHandler(ToolchainTool* tool);
    ~SWCToolMenuHandler() override;

    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    void Update(float dt) override;
    // Assisted placement off on both hands, linking mode ended.
    void RefreshMenu() override;
    bool IsInactive() override { return true; }

    // The check boxes of the logic's mode (nothing before the panel exists).
    void SyncCheckBoxes();
    // Enables or disables the controls that would change the mode or the helper graph.
    void SetControlsEnabled(bool enabled);
    int32_t GetCurrentTab() const { return m_currentTab; }

private:
    SWCToolLogic* Logic() const;
    bool RightHand() const;
    std::string HandKey(const char* base) const;
    void ResetTabs();
    void SelectTab(int32_t tab);
    void FillTypeList();

    int32_t m_currentTab = TAB_MANUAL;
};
