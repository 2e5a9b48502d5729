#pragma once
// CutPlaneToolMenuHandler runs the cut-plane tool's panel ("CutPlaneToolMenu.xml"): a Settings
// tab (slab clipping and its width, the head slab, the raw-data patch, orthogonal patches and
// their size, snapping to the nearest axis) and a Cuts tab listing the cut slots in use, one
// item ("CutPlaneItemTemplate.xml") per slot at its slot's height with the slot's number and
// colour, the selected slot highlighted. Touching an item selects its cut; holding its delete
// control with the trigger for half a second deletes it (the later cuts move down with their
// colours; deleting the selected cut selects slot 0).
//
// The two hands' panels keep each other current through the stale flags of the project's
// CutPlaneManager (first byte the right-hand panel, second the left-hand one): a change on one
// panel marks the other, which rebuilds its list in its next Update.
//
// Event arguments are slot numbers written when the list was built; one that is not a decimal
// number or lies outside 0..9 changes nothing.
//
// Neighbours, each skipped when absent: the Core's main and current projects, the sibling
// CutPlane and DefaultToolDevices, the multiplayer client, the key frames (through CutPlane).
//
// Thread safety: none; engine thread only.
#include <cstdint>
#include <string>

#include "toolchain/toolmenuhandler.h"

class CutPlane;

class CutPlaneToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr float ITEM_HEIGHT = 90.0f;
    // A deletion completes past this hold time (the hold grows by twice the frame time).
    static constexpr float DELETE_HOLD = 1.0f;

    explicit CutPlaneToolMenuHandler(ToolchainTool* tool);
    ~CutPlaneToolMenuHandler() override;

    // Trigger release while the Cuts tab is shown cancels a deletion; never consumed.
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Update(float dt) override;

    // Loads the panel, shows the Settings tab, fills it and returns it (m_menu).
    SB::GUIElement* CreateMenu() override;
    // The panel's actions.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    // Presses: the start of a hold on a delete control.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIPress& event) override;

    // --- For the logic -------------------------------------------------------------------
    void SetSlabClippingChecked(bool checked);
    void SetShowPatchChecked(bool checked);
    void SetSlabWidth(float width);
    // Rebuild in the next update; with a current project both hands' lists are marked stale.
    void RequestRefresh(bool refresh);

    // Rebuilds the shown tab's contents (nothing while the tool has no controller).
    void RefreshContents();
    void CancelDelete(int32_t slot);
    // The other hand's panel rebuilds its list in its next update.
    void MarkOtherHandStale();

    bool IsCutsTabShown() const { return m_cutsTabShown; }
    int32_t GetDeletingSlot() const { return m_deletingSlot; }
    float GetDeleteHoldTime() const { return m_deleteHoldTime; }
    bool IsRefreshRequested() const { return m_refreshRequested; }

    // A slot argument: its decimal value when it is a whole number 0..9, else -1.
    static int32_t ParseSlot(const std::string& text);

private:
    void SelectTab(bool cuts);
    void DeleteSlot(int32_t slot);
    void SetChecked(const char* name, bool checked);
    void SetSliderAndValue(const char* slider, const char* value, float number);
    bool HandFlag() const;
    bool ControllerHand() const;
    CutPlane* Logic() const;

    SB::GUIElement* m_itemTemplate = nullptr;
    bool m_refreshRequested = false;
    bool m_shownWithoutProject = false;
    int32_t m_deletingSlot = -1;
    int32_t m_deletePointer = 0;
    float m_deleteHoldTime = 0.0f;
    bool m_cutsTabShown = false;
};
