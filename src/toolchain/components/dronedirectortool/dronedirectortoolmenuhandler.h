#pragma once
// DroneDirectorToolMenuHandler is the studio camera director's panel
// ("DroneDirectorToolMenu.xml"): the camera's focus (data or user), the teleprompter's
// visibility, scroll speed, font size and single-script mode, the camera's mirror size, the
// camera switch, and the list of the teleprompter's scripts (rows of
// "ScriptToolButtonTemplate.xml", 85 points apart, the selected one in "Accent" x 0.9; with
// no script selected the last one of the library). Every setting changed here is stored and
// the configuration saved at once ("scrollSpeed", "mirrorSize", "teleprompterFontSize",
// "SingleScript").
//
// Font size: "teleprompterFontSize" indexes the teleprompter's six size names "Large" ...
// "Smallest" (0 the largest, Teleprompter::FontStyleName). A stored value outside 0..5 is read as the nearest end, both for the label and
// for the font buttons, which then step from there and stop at 0 and 5.
//
// The two hands' panels share the studio camera's menus-dirty pair (entry 0 the right hand's,
// entry 1 the left's): a focus change on one hand marks the other's, whose next Update
// writes the focus label and rebuilds its list once.
//
// Neighbours through the Core, all optional: the DroneCamera, the Teleprompter, the event
// manager.
//
// Thread safety: none; engine thread only.

#include <string>

#include "toolchain/toolmenuhandler.h"

namespace SB
{
class GUIElement;
}

class DroneDirectorToolMenuHandler : public ToolMenuHandler
{
public:
    explicit DroneDirectorToolMenuHandler(ToolchainTool* tool);
    ~DroneDirectorToolMenuHandler() override;

    void Update(float dt) override;
    SB::GUIElement* CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;

    // "teleprompterFontSize" as an index 0..5 (out-of-range values read as the nearest end).
    static int FontSizeIndex();
    const std::string& GetSelectedScript() const { return m_selectedScript; }
    bool IsScriptListDirty() const { return m_scriptListDirty; }

private:
    bool IsRightHand() const;
    void SetFontSize(int index);
    void RebuildScriptList();
    void ShowFocus(int mode);

    bool m_scriptListDirty = false;
    std::string m_selectedScript;
    SB::GUIElement* m_buttonTemplate = nullptr; // owned
};
