#pragma once
// RayCasterToolMenuHandler runs the ray caster tool's panel ("RayCasterToolMenu.xml"): the
// intensity-versus-distance histogram with the distance window as its markers, the window's
// double slider, the thickness and volume of the window, the lock mode (2 x 2 options), the
// map mode, "show rays", "skip preview", the launch cast setting "rayCastOnLaunch", the box
// width with its face area, and the buttons "export" and "deleteSavedSites". Its actions go to
// the current project's RayCaster and to the sibling RayCasterToolLogic.
//
// The two hands' panels keep each other current through the RayCaster's two refresh flags
// (first the right hand's panel, second the left's): a change on one panel marks the other
// one, a change of the tool's logic (a site placed, reset or saved) marks both; each panel
// refreshes on its own flag in its Update and clears only that flag.
//
// Arguments: the lock and map modes arrive as decimal option indexes; a text that is no
// number, or an index outside the options, changes nothing.
//
// Neighbours, each skipped when absent: the Core's current project and its RayCaster, the
// sibling logic. Actions that need the RayCaster do nothing without a current project; the
// lock mode and the launch setting work without one.
//
// Thread safety: none; engine thread only.
#include <cstdint>
#include <string>

#include "toolchain/toolmenuhandler.h"

class RayCaster;
class RayCasterToolLogic;
class VoxelProject;

class RayCasterToolMenuHandler : public ToolMenuHandler
{
public:
    // Map modes of the panel: 0 thickness, 1 porosity, 2 gray level, 3 off (no preview).
    static constexpr int32_t MAP_MODE_COUNT = 4;

    explicit RayCasterToolMenuHandler(ToolchainTool* tool);
    ~RayCasterToolMenuHandler() override;

    // Refreshes on this hand's flag, then shows "rayCastOnLaunch" (every frame).
    void Update(float dt) override;
    // Loads the panel, fills it (see Refresh*) and returns it (m_menu).
    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    using ToolMenuPanel::EventReceiver_OnEvent;

    // --- Panel contents (each does nothing without the panel; all but the lock modes need a
    // current project) ----------------------------------------------------------------------
    void RefreshBoxScale();
    void RefreshCheckBoxes();
    void RefreshHistogram();
    void RefreshLockModes();
    void RefreshThresholdsSlider();
    void RefreshThicknessAndVolume();

    // "%.2f %s2": the face area (2 d L)^2 of a box of half width d in a volume whose largest
    // stack side is L, in the project's unit (UnitOf).
    static std::string FaceAreaText(float halfWidth, const VoxelProject& project);
    // The project's length unit, "units" when it has none (also when its store answers "??").
    static std::string UnitOf(const VoxelProject& project);

private:
    VoxelProject* CurrentProject() const;
    RayCaster* CurrentRayCaster() const;
    RayCasterToolLogic* Logic() const;
    bool RightHand() const;
    // The other hand's panel refreshes in its next update.
    void RefreshOtherHand(RayCaster& caster);
};
