/*
 * Scrolls a strip of child elements through a window. Pointer and scroll events change m_offset
 * and m_velocity directly and set m_dragging. Update advances the clock, lets Advance continue the
 * motion when nothing holds the content, and then gives the children a parent rectangle shifted by
 * the offset. Draw clips the result to the window. The handlers measure speed against m_clock,
 * which moves only in Update, so several events can share one time.
 */
#include "sbframework/sbgui/scrollwindow.h"

#include <algorithm>
#include <cmath>

#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgui/guievents.h"
#include "sbframework/sbtextengine/textengine.h"

namespace SB
{

using BasicEvents::OnPointerButtonEvent;
using BasicEvents::OnPointerMoveEvent;
using BasicEvents::OnScrollEvent;

void ScrollWindow::AttachEvents(EventManager* manager, uint8_t channelMask)
{
    GUIElement::AttachEvents(manager, channelMask);
    AddGUIReceivers<OnPointerMoveEvent, OnPointerButtonEvent, OnScrollEvent>(manager, channelMask, this, this, this);
    m_manager = manager;
    m_channelMask = channelMask;
}

void ScrollWindow::DetachEvents()
{
    // Detaching also ends a drag and lifts a lock, so neither carries over to the next attachment.
    // The receivers are removed from the manager stored by AttachEvents.
    GUIElement::DetachEvents();
    RemoveGUIReceivers<OnPointerMoveEvent, OnPointerButtonEvent, OnScrollEvent>(m_manager, this, this, this);
    m_dragging = false;
    m_locked = false;
}

float ScrollWindow::PointsToUnits(float points) const
{
    return points * Along(m_unitsPerPixel) / Along(m_pointsPerPixel);
}

float ScrollWindow::PointerCoordinate(float x, float y) const
{
    // The coordinate grows in the direction that raises m_offset, so a drag can add its difference
    // directly. Along x it is measured leftwards from the right edge, because a larger offset
    // moves the content left. Along y it is measured upwards from the top edge, because a larger
    // offset moves the content up.
    if (m_axis == AXIS_X)
        return m_halfSize.x - (x - m_center.x);
    return y - (m_center.y + m_halfSize.y);
}

void ScrollWindow::Advance(float h, float content, float visible)
{
    // No page size (the lowest float, or any length of 0 or less) means no paging.
    const float page = m_pageSize > 0.0f ? PointsToUnits(m_pageSize) : 0.0f;
    const bool paging = page > 0.0f && std::isfinite(page);
    // The allowance is 0.7 of the half length, rounded down to whole pages, and moves the far
    // limit in from the content's end. With visible 1 and page 0.3, 0.7 - 0.1 leaves 0.6.
    const float allowance = paging ? 0.7f * visible - std::fmod(0.7f * visible, page) : 0.0f;
    float damping = 0.0f;
    if (m_offset < 0.0f)
    {
        m_velocity -= 60.0f * m_offset * h;
        damping = 10.0f;
    }
    else if (m_offset > content - allowance)
    {
        m_velocity += 60.0f * (content - allowance - m_offset) * h;
        damping = 10.0f;
    }
    else if (paging)
    {
        // The signed distance to the nearest page boundary. With page 1, offset 1.3 gives 0.8 -
        // 0.5 = 0.3 and is pulled back to 1, while offset 1.7 gives 0.2 - 0.5 = -0.3 and is pushed
        // on to 2. The offset is not negative in this branch, so fmod isn't either.
        const float d = std::fmod(0.5f * page + m_offset, page) - 0.5f * page;
        m_velocity -= 200.0f * d * h;
        // Stronger damping takes over only when the content is both near a boundary and slow, so
        // that it comes to rest there.
        damping = (std::fabs(d) < 0.3f * page && std::fabs(m_velocity) < 0.1f) ? 20.0f : 5.0f;
    }
    else
        damping = 5.0f;
    m_velocity -= damping * m_velocity * h;
    m_offset += m_velocity * h;
    // Advance runs only while nothing is dragging, so the children disabled by a drag stay
    // disabled until the first update after it ends.
    if (m_scrollStarted)
    {
        m_scrollStarted = false;
        GUIElement::SetEnabled(true);
    }
}

void ScrollWindow::Update(const GUILayoutContext& context, float deltaSeconds, bool recurse)
{
    m_clock += deltaSeconds;
    // A scroll step counts as a short drag with a hold time. When that runs out the drag ends, and
    // Advance takes over in this same update. A pointer press sets the hold time to 0, so its drag
    // lasts until the release.
    if (m_dragging && m_holdTime > 0.0f)
    {
        m_holdTime -= deltaSeconds;
        if (m_holdTime <= 0.0f)
            m_dragging = false;
    }
    // The cap limits how far one long frame can carry the spring and the inertia.
    const float h = std::min(deltaSeconds, 0.1f);
    float content = PointsToUnits(m_internalLength);
    const float visible = VisibleHalfLength();
    // Content shorter than the window is treated as exactly filling it, and its offset returns to
    // 0 on each update.
    if (content < 2.0f * visible)
    {
        content = 2.0f * visible;
        m_offset = 0.0f;
    }
    if (!m_dragging)
        Advance(h, content, visible);

    // The window updates itself without its children, because their parent rectangle must first be
    // derived from the window's new one.
    GUIElement::Update(context, deltaSeconds, false);

    const GUIRect window = GetRect();
    GUIRect contentRect = window;
    if (m_axis == AXIS_X)
    {
        contentRect.left -= m_offset;
        contentRect.right = contentRect.left + content;
    }
    else
    {
        contentRect.top += m_offset;
        contentRect.bottom = contentRect.top - content;
    }
    if (recurse)
    {
        for (GUIElement* child : m_children)
        {
            child->m_parentRect = contentRect;
            child->Update(context, deltaSeconds, true);
        }
    }
    SetClipRect(glm::vec2(window.left, window.top), glm::vec2(window.right, window.bottom));
}

void ScrollWindow::Draw(const glm::mat4& renderState, bool recurse)
{
    const float r = renderState[0][0];
    // Adding 1 / r in x and 1 in y moves the origin from the screen's centre to its lower left
    // corner, as glScissor expects. With r = 0.5, a left edge at -1 becomes 1 unit, or 100 pixels
    // at 0.01 units per pixel.
    const GLint left = GLint((m_center.x - m_halfSize.x + 1.0f / r) / m_unitsPerPixel.x);
    const GLint bottom = GLint((m_center.y - m_halfSize.y + 1.0f) / m_unitsPerPixel.y);
    const GLsizei width = GLsizei(2.0f * m_halfSize.x / m_unitsPerPixel.x);
    const GLsizei height = GLsizei(2.0f * m_halfSize.y / m_unitsPerPixel.y);
    TextEngine& text = TextEngine::GetInstance();
    // Text queued earlier must be drawn before the scissor test starts, or it would be clipped to
    // this window. The second flush draws this window's own text while the test is still on.
    text.Flush();
    glEnable(GL_SCISSOR_TEST);
    // A negative width or height is an error in OpenGL, so both are raised to 0.
    glScissor(left, bottom, std::max(width, 0), std::max(height, 0));
    DrawElement(renderState, recurse);
    text.Flush();
    glDisable(GL_SCISSOR_TEST);
}

void ScrollWindow::EventReceiver_OnEvent(const OnPointerMoveEvent& event)
{
    const int32_t p = event.pointer;
    if (m_locked || !IsTrackedPointer(p))
        return;
    m_previous[p] = m_current[p];
    m_current[p] = PointerCoordinate(event.x, event.y);
    m_windowHovered[p] = false;
    // While a drag lasts, a pointer outside the window still counts as hovering, so its release
    // reaches the branch that ends the drag.
    if (!IsInside(event.x, event.y) && !m_dragging)
        return;
    m_windowHovered[p] = true;
    // The time check also keeps the velocity's divisor below from being zero when several moves
    // arrive in one frame.
    if (!m_dragging || p != m_dragPointer || m_lastTime == m_clock)
        return;
    if (!m_scrollStarted)
    {
        // The threshold is a fraction of the half length. At 0.1 and a half length of 2, the
        // pointer must be more than 0.2 units from the press point before the content follows.
        if (std::fabs(m_press[p] - m_current[p]) <= m_dragThreshold * VisibleHalfLength())
            return;
        m_scrollStarted = true;
        GUIElement::SetEnabled(false);
    }
    m_offset += m_current[p] - m_previous[p];
    m_velocity = (m_current[p] - m_previous[p]) / (m_clock - m_lastTime);
    m_lastTime = m_clock;
}

void ScrollWindow::EventReceiver_OnEvent(const OnPointerButtonEvent& event)
{
    const int32_t p = event.pointer;
    if (!IsTrackedPointer(p))
        return;
    if (m_windowHovered[p])
    {
        m_holdTime = 0.0f;
        if (event.pressed)
        {
            m_scrollStarted = false;
            GUIElement::SetEnabled(true);
            m_pressed = true;
            m_dragging = true;
            m_dragPointer = p;
            // A press stops any remaining inertia. A release leaves m_velocity alone, so the
            // content glides on at the speed of the last move.
            m_velocity = 0.0f;
            m_previous[p] = m_current[p];
            m_lastTime = m_clock;
            m_press[p] = m_current[p];
            return;
        }
        m_dragging = false;
    }
    m_pressed = false;
}

void ScrollWindow::EventReceiver_OnEvent(const OnScrollEvent& event)
{
    const int32_t p = event.param;
    if (!IsTrackedPointer(p) || (event.flag && !m_windowHovered[p]))
        return;
    // One step is limited to 0.2 units. An event offset of 1 gives -0.15, and an offset of 2 would
    // give -0.3 but is cut to -0.2.
    const float e = std::clamp(-0.15f * event.offset, -0.2f, 0.2f);
    const float content = PointsToUnits(m_internalLength);
    // Past either end, only steps that lead back are taken.
    if ((m_offset < 0.0f && e < 0.0f) || (m_offset > content - 0.7f * VisibleHalfLength() && e > 0.0f))
        return;
    m_dragging = true;
    // Each step renews the hold, which keeps Advance from acting between steps that follow
    // closely.
    m_holdTime = 0.075f;
    m_offset += e;
    const float elapsed = m_clock - m_lastTime;
    // A step in the same frame as the last one has no time to divide by: it gets the clamped
    // velocity of its direction, and a zero step none.
    const float velocity = elapsed > 0.0f ? e / elapsed : (e > 0.0f ? 15.0f : (e < 0.0f ? -15.0f : 0.0f));
    // Quick steps build up speed and single ones hardly any: 0.15 units after 0.05 s gives 3,
    // after 3 s only 0.05.
    m_velocity = std::clamp(velocity, -15.0f, 15.0f);
    m_lastTime = m_clock;
}

} // namespace SB
