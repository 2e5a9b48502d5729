#pragma once
// CountingToolMenuHandler is the counting tool's panel ("CountingToolMenu.xml") with three
// tabs: Manual (colour, show points, show points outside the region of interest), Automated
// (channel, resolution, kernel, "turn VR off", keep the last result; the automatic count) and
// Proofread (stride, region overlap, all proof points; set up, start, resume and save a
// proofreading pass). Actions that cannot be undone are hold-to-confirm buttons: a press on one
// starts its countdown, which completes only while the trigger of the pressing hand stays down
// for the hold time (2 s for deleting all points, 1 s for the others) and is cancelled when it
// comes up earlier; the countdown bar fills meanwhile.
//
// Values of the panel's actions are read as decimal integers from the start of their text;
// a value without digits, or a colour or channel that has no option, changes nothing. The
// channel chosen earlier is clamped to the current project's channels wherever it selects an
// option, so a value kept from a project with more channels never selects a missing option.
//
// Neighbours: the current project's CountingPointManager, CountProofreader and ROIManager,
// the tool's CountingToolScene (colour) and DefaultToolDevices (the countdown's controller),
// the Core's VR selector and HUD. Settings: "autoCountChn", "autoCountUseLowRes",
// "autoCountVROff", "autoCountKernel", "showLastCountResult", "showProofRegionOvelap",
// "showAllProofPoints", each saved at once.
//
// Thread safety: none; engine thread only (GUI events arrive there synchronously).

#include <array>
#include <cstdint>
#include <string>

#include "toolchain/toolmenuhandler.h"

class CountingPointManager;
class VoxelProject;

class CountingToolMenuHandler : public ToolMenuHandler
{
public:
    enum Tab : int32_t
    {
        TAB_MANUAL = 0,
        TAB_AUTOMATED = 1,
        TAB_PROOFREAD = 2,
    };
    // The hold-to-confirm actions, in the order in which they name the countdown.
    enum Countdown : int32_t
    {
        COUNTDOWN_AUTO_COUNT = 0,
        COUNTDOWN_DELETE_ALL,
        COUNTDOWN_START_PROOFREADING,
        COUNTDOWN_SUBREGIONS,
        COUNTDOWN_RESUME,
        COUNTDOWN_SAVE,
        COUNTDOWN_COUNT,
    };
    struct CountdownInfo
    {
        const char* pressAction;
        const char* bar;
        float holdSeconds;
    };
    static const std::array<CountdownInfo, COUNTDOWN_COUNT> Countdowns;
    static const std::array<std::string, 4> ChannelNames;
    static const std::array<std::string, 2> ResolutionNames;
    static const std::array<std::string, 3> TabNames;
    static const std::array<std::string, 3> TabContentNames;

    explicit CountingToolMenuHandler(ToolchainTool* tool);
    ~CountingToolMenuHandler() override;

    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIPress& event) override;
    void Update(float dt) override;
    bool ReceivesWristActions() override { return true; }

    int32_t GetCurrentTab() const { return m_currentTab; }
    bool IsCountdownPending(Countdown countdown) const { return m_pending[countdown]; }
    float GetCountdownTime() const { return m_countdownTime; }
    // The channel option that "autoCountChn" selects on a project with that many channels.
    static int32_t ChannelOption(int32_t channels);

    void ResetTabs();
    void RefreshTab();
    void UpdateProofreadButtons();

private:
    VoxelProject* CurrentProject() const;
    CountingPointManager* Manager() const;
    bool RightHand() const;
    // The menus-dirty pair that marks only the other hand's menu.
    std::pair<bool, bool> OtherHandDirty() const;
    void SelectTab(int32_t tab);
    void HighlightTabLabel(int32_t tab);
    void FillStrideControls();
    void SetBar(const char* bar, float value);
    void ClearCountdowns(const char* bar);
    // The first pending countdown, or COUNTDOWN_COUNT.
    int32_t FirstPending() const;
    void CreateRoiWithPoints();
    void SetProofreadStride(float sliderValue);

    int32_t m_currentTab = TAB_MANUAL;
    bool m_pending[COUNTDOWN_COUNT] = {};
    float m_countdownTime = 0.0f;
    int32_t m_countdownHand = 0;
};
