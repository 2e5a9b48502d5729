#pragma once
// NarratorToolMenuHandler is the narrator tool's panel ("NarratorToolMenu.xml"): the list of
// the user's narrations (in the folders of the narration library, one folder at a time, with
// a Back button below the top folder "narration") and presentations, and the buttons that
// record, stop, play/pause, trim, re-dub, restore the scene of, play all and record a video
// of the selection, a hold-to-delete button (the trigger of the hand that pressed it held
// 2 s), the narrator volume slider, the "filter opened projects" check box and the status
// line. Rows are clones of "NarratorToolButtonTemplate.xml", 85 points apart.
//
// The narration player's state (0 idle, 1 recording, 2 playing, 3 paused, 4 take pending)
// decides which controls are enabled (Update). The list is rebuilt lazily: every change
// (selection, folder, filter, a deletion on either hand, the end of a recording, this hand's
// menus-dirty flag of the player, the main project closing) only marks it dirty and the next
// Update rebuilds it once. With nothing selected a rebuild selects the library's last
// narration (else the last presentation, while that folder is open).
//
// A recording is named after the visible teleprompter script, else the main project, else
// the local time, made one plain file name (separators become "_"), so the take is always
// written into the library's own folder.
//
// The static helpers SetStateDescription and SetStopButtonEnabled act on any panel with
// those elements; the voice recorder's panel uses them too.
//
// Neighbours through the Core, all optional: the narration player and library, the
// presentation manager and library, the volume library, the audio scene (voice source 0 is
// the narration's voice), the key-frame manager, the capture manager, the supplemental file
// manager, the teleprompter, the multiplayer client, the event manager, the configuration.
//
// Thread safety: none; engine thread only.

#include <filesystem>
#include <string>

#include "toolchain/toolmenuhandler.h"

namespace SB
{
class GUIElement;
}
class Core;

// The name a new narration gets (see the header comment): never empty, never a path.
std::string ChooseNarrationName(Core* core);

class NarratorToolMenuHandler : public ToolMenuHandler
{
public:
    // The status line of each narration state 0 to 4.
    static const std::string s_stateTexts[5];

    explicit NarratorToolMenuHandler(ToolchainTool* tool);
    ~NarratorToolMenuHandler() override;

    void Update(float dt) override;
    // Loads "NarratorToolMenu.xml" into m_menu, applies the filter and the "narratorVolume"
    // setting (voice source 0's gain, the slider, its value) and marks the list dirty.
    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;
    // "recording_delete_current" arms the hold-to-delete for the pressing controller.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIPress& event) override;

    // --- For the tool's logic ------------------------------------------------------------
    const std::string& GetSelectedName() const { return m_selectedName; }
    bool IsPresentationSelected() const { return m_presentationSelected; }
    void ClearSelection() { m_selectedName.clear(); }

    // --- Control helpers -----------------------------------------------------------------
    static void SetStateDescription(SB::GUIElement* panel, const std::string& text);
    static void SetStopButtonEnabled(SB::GUIElement* panel, bool on);
    void SetCaptureButtonEnabled(bool on);
    void SetTrimButtonEnabled(bool on);
    void SetDeleteButtonEnabled(bool on);
    void SetPlaybackButtons(bool enabled, bool playing);
    void ResetDeleteHold();
    void RebuildList();

    // Arms the hold-to-delete as the press on the delete button does (controller 0 or 1).
    void ArmDelete(int32_t controllerNumber);

    bool IsListDirty() const { return m_listDirty; }
    bool IsDeleteArmed() const { return m_deleteArmed; }
    float GetHoldTime() const { return m_holdTime; }
    const std::filesystem::path& GetCurrentFolder() const { return m_currentFolder; }
    bool GetFilter() const { return m_filterOpenedProjects; }

private:
    Core* GetCore() const;
    bool IsRightHand() const;
    bool NarrationSelected() const { return !m_selectedName.empty() && !m_presentationSelected; }
    void UpdateHoldToDelete(float dt);
    void ShowVolume(float gain);
    void SetDeleteProgress(float percent);

    SB::GUIElement* m_rowTemplate = nullptr; // owned
    float m_holdTime = 0.0f;
    bool m_deleteArmed = false;
    int32_t m_deleteController = 0;
    std::string m_selectedName;
    bool m_presentationSelected = false;
    bool m_listDirty = true;
    bool m_projectWasOpen = false;
    bool m_filterOpenedProjects = false;
    bool m_narrationsOpen = true;
    bool m_presentationsOpen = true;
    std::filesystem::path m_currentFolder = "narration";
    int32_t m_rememberedState = 0;
};
