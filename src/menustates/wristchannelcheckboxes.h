#pragma once
// WristChannelCheckboxes receives the wrist menu's GUI actions (channel 32) and keeps its
// check boxes in step with the main project: "ToggleChn" (parameter: the channel) shows or
// hides a channel of the current render and reports the change as
// "checkbox_channel_select" (value: the channel's slider value, or -19 when hidden; second
// value -999, so receivers know it only mirrors a change); a "ToggleChn" whose value is -999
// is such an echo from the volume action menu and only sets the check box.
// "ToggleSelection" (0 main, 1 attached, 2 both) selects the projects and reports
// "wrist_selection_action". A parameter that is not a decimal integer is ignored.
//
// Created by MenuStateMachine::Init; registered with the Core's event manager (mask 32)
// for its whole life. The panel is not owned (the machine rebuilds it).
//
// Thread safety: none; the engine thread only.

#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"

class Core;

namespace SB
{
class GUIElement;
}

class WristChannelCheckboxes : public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    explicit WristChannelCheckboxes(Core* core);
    ~WristChannelCheckboxes() override;
    WristChannelCheckboxes(const WristChannelCheckboxes&) = delete;
    WristChannelCheckboxes& operator=(const WristChannelCheckboxes&) = delete;

    // The wrist panel (not owned; null: none); a panel is recoloured at once.
    void SetPanel(SB::GUIElement* panel);
    SB::GUIElement* GetPanel() const { return m_panel; }
    // Tints "Checkbox" followed by i with channel i's colour (alpha 255) for every channel of
    // the main volume; nothing without a panel or a main volume, or while a volume is
    // attached.
    void Refresh();
    // Sets one check box from outside (hidden: unchecked, and the channel's slider at 3.0);
    // nothing while a volume is attached or for channels above 3.
    void SetChannelChecked(int channel, bool hidden);

    void OnEvent(const SB::BasicEvents::GUIAction& action);
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { OnEvent(action); }

private:
    void ToggleChannel(const SB::BasicEvents::GUIAction& action, int channel);
    void ToggleSelection(const SB::BasicEvents::GUIAction& action, int selection);

    Core* m_core;
    SB::GUIElement* m_panel = nullptr;
};
