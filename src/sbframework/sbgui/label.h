#pragma once
// Label shows one text through the text engine at the element's top-left corner (its view
// offset converted to points), with the engine's inline markup; it draws neither a quad nor
// its children. Users set the fields directly.
//
// Timeline is a time axis: from a duration, a width and a zoom it picks a whole number of
// seconds between tick marks so that they stay readable, and keeps one tick mark (a quad
// with a number label) per tick as its children, named "<name>_tickMark_<seconds>".
// Rebuilding destroys the previous tick marks.
//
// Thread safety: none; the engine thread only.

#include <string>

#include <glm/vec4.hpp>

#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbgui/guielement.h"

namespace SB
{

class Label : public GUIElement
{
public:
    enum Align : int32_t
    {
        TOP = 1,
        BOTTOM = 2,
        VCENTER = 4,
        LEFT = 8,
        RIGHT = 16,
        HCENTER = 32,
    };

    Label() = default;

    void Draw(const glm::mat4& renderState, bool recurse) override;
    GUIElement* Copy() const override { return new Label(*this); }
    // Where Draw puts the text: points from the view's top-left corner.
    glm::vec2 TextPosition() const;

    std::string m_text;
    int32_t m_fontStyle = -1;
    bool m_utf8 = true;
    glm::ivec4 m_colour{255, 255, 255, 255};
    int32_t m_alignment = 0;

protected:
    Label(const Label&) = default;
};

class Timeline : public GUIElement,
                 public EventReceiver<BasicEvents::OnPointerMoveEvent>,
                 public EventReceiver<BasicEvents::OnPointerButtonEvent>
{
public:
    Timeline() = default;

    GUIElement* Copy() const override { return new Timeline(*this); }
    // The timeline reacts to no pointer (its receivers are never registered).
    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent&) override {}
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent&) override {}

    // Stores the duration (milliseconds); rebuilds the ticks, forced when it changed.
    void SetDuration(int32_t milliseconds);
    // Stores the width (the unit of the width anchor); rebuilds when the tick step changes.
    void SetWidth(float width);
    // Stores the zoom; rebuilds when the tick step changes; the first width anchor becomes
    // zoom x width.
    void SetZoom(float zoom);
    int32_t GetDuration() const { return m_duration; }
    float GetWidth() const { return m_width; }
    float GetZoom() const { return m_zoom; }
    bool TicksChanged() const { return m_ticksChanged; }
    void SetTicksChanged(bool changed) { m_ticksChanged = changed; }
    int32_t GetTickStep() const { return m_tickStep; }

    // The seconds between ticks and the first tick for a duration, width and zoom; false
    // when any is negative (nothing to do).
    static bool ChooseTicks(int32_t duration, float width, float zoom, int32_t& step, int32_t& firstTick,
                            int32_t& wholeSeconds);

    int32_t m_duration = 0;
    int32_t m_tickStep = 0;
    // Negative until set, so that no ticks are built before the width is known.
    float m_width = -1.0f;
    float m_zoom = 1.0f;
    bool m_ticksChanged = false;

protected:
    Timeline(const Timeline&) = default;
    void RebuildTicks(bool force);
    GUIElement* BuildTick(int32_t seconds) const;
};

} // namespace SB
