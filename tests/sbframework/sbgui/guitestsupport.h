#pragma once
// Helpers of the GUI tests: a receiver that records what widgets publish, pointer events sent
// through a real event manager, and elements built by hand on a square view (-1 to 1, 100 x
// 100 pixels at 72 DPI).

#include <string>
#include <vector>

#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbgui/guielement.h"

namespace LvTest
{

inline const SB::GUILayoutContext SQUARE_VIEW{1.0f, 1.0f, 100, 100, {1.0f, 1.0f}};

class GUIRecorder : public SB::EventReceiver<SB::BasicEvents::GUIAction>,
                    public SB::EventReceiver<SB::BasicEvents::GUIHover>,
                    public SB::EventReceiver<SB::BasicEvents::GUIPress>
{
public:
    explicit GUIRecorder(SB::EventManager& manager)
    {
        manager.AddReceiver<SB::BasicEvents::GUIAction>(this);
        manager.AddReceiver<SB::BasicEvents::GUIHover>(this);
        manager.AddReceiver<SB::BasicEvents::GUIPress>(this);
    }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& e) override
    {
        actions.push_back(e);
        log.push_back("action " + e.action + " " + e.argument + (e.flag ? " flag" : " final") +
                      (e.checked ? " checked" : ""));
    }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIHover& e) override
    {
        log.push_back(std::string(e.entered ? "hover in " : "hover out ") + e.argument);
    }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIPress& e) override
    {
        log.push_back("press " + e.action + " " + e.argument);
    }
    void Clear()
    {
        actions.clear();
        log.clear();
    }

    std::vector<SB::BasicEvents::GUIAction> actions;
    std::vector<std::string> log;
};

struct Pointer
{
    SB::EventManager& manager;

    void Move(float x, float y, int32_t pointer = 0)
    {
        SB::BasicEvents::OnPointerMoveEvent e;
        e.x = x;
        e.y = y;
        e.pointer = pointer;
        manager.Send(e, 0xFF);
    }
    // Returns the handled flag after delivery.
    bool Button(bool pressed, int32_t pointer = 0)
    {
        SB::BasicEvents::OnPointerButtonEvent e;
        e.pressed = pressed;
        e.pointer = pointer;
        manager.Send(e, 0xFF);
        return e.handled;
    }
    void Press(int32_t pointer = 0) { Button(true, pointer); }
    void Release(int32_t pointer = 0) { Button(false, pointer); }
    void Scroll(float offset, bool needsHover = true, int32_t pointer = 0)
    {
        SB::BasicEvents::OnScrollEvent e;
        e.offset = offset;
        e.flag = needsHover;
        e.param = pointer;
        manager.Send(e, 0xFF);
    }
};

// Adds abs anchors left, top, width, height (parent's left and top edges as origin).
inline void Place(SB::GUIElement& e, float left, float top, float width, float height)
{
    e.AddAnchor(SB::AK_LEFT, SB::AU_ABS, left);
    e.AddAnchor(SB::AK_TOP, SB::AU_ABS, top);
    e.AddAnchor(SB::AK_WIDTH, SB::AU_ABS, width);
    e.AddAnchor(SB::AK_HEIGHT, SB::AU_ABS, height);
}

} // namespace LvTest
