// The pointer side of the virtual display: controller rays against the curved panels, the
// per-view cursors and held buttons, the GUI pointer events and the cursor sprites.

#include <cmath>

#include <glm/mat3x3.hpp>

#include "core/core.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbscene/spritequad.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbvr/controller.h"
#include "sbframework/vrworldtransform.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{

// Guards the pointer index of the per-pointer arrays. It also rejects the -1 that
// GetControllerSide returns for an unknown controller.
bool ValidPointer(int pointer)
{
    return pointer >= 0 && pointer < VirtualDisplay::POINTER_COUNT;
}

bool ValidView(int view)
{
    return view >= 0 && view < VirtualDisplay::VIEW_COUNT;
}

} // namespace

// The views' bits do not overlap, so an event for one panel carries no channel of another. View 2
// spans three channels, 4 + 8 + 16 = 28.
uint8_t VirtualDisplay::GetMask(int view)
{
    switch (view)
    {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 4 | 8 | 16;
    case 3:
        return 32;
    default:
        return 0;
    }
}

// Solves the ray against the circle of radius r in the panel's local xz plane, then checks the
// height and angle of that single crossing. model must be invertible. position is written only
// when both checks pass, so callers preload it with the old cursor position, which then survives a
// miss. A crossing behind the origin can also pass; it returns a negative distance, which callers
// treat as no hit.
float VirtualDisplay::IntersectDisplaySurface(float a, float r, float h, const glm::mat4& model,
                                              const glm::vec3& origin, const glm::vec3& direction, glm::vec2& position)
{
    // The direction is not renormalised after the transform, so t is the same number in local and
    // scene coordinates. That is what lets distances to differently placed panels be compared.
    const glm::mat4 inverse = glm::inverse(model);
    const glm::vec3 o(inverse * glm::vec4(origin, 1.0f));
    const glm::vec3 d(inverse * glm::vec4(direction, 0.0f));
    const float length = std::sqrt(d.x * d.x + d.z * d.z);
    // A ray along the cylinder's axis never crosses the surface; dividing by its zero
    // horizontal length would make a NaN "hit".
    if (!(length > 0.0f) || !std::isfinite(length))
        return MenuViewIntersection::NO_HIT;
    const float nx = d.x / length;
    const float nz = d.z / length;
    // The horizontal direction now has unit length, so B is 1 up to rounding and the roots are
    // horizontal distances.
    const float B = nx * nx + nz * nz;
    const float q = 2.0f * (o.z * nz + o.x * nx);
    const float disc = q * q - 4.0f * B * (o.x * o.x + o.z * o.z - r * r);
    if (disc < 0.0f)
        return MenuViewIntersection::NO_HIT;
    // The plus root is the far crossing, the inner wall for a user standing inside the cylinder.
    // Dividing by length converts it to units of d: from the axis with d = (0, 0, -2) and r =
    // 1.175, q is 0, sqrt(disc) is 2.35 and t = 1.175 / 2 = 0.5875.
    const float t = ((std::sqrt(disc) - q) * 0.5f / B) / length;
    const float y = o.y + t * d.y;
    if (y > h || y < -h)
        return MenuViewIntersection::NO_HIT;
    // Angle 0 lies on -z, the middle of the panel, and grows towards +x.
    const float angle = std::atan2(o.x + t * d.x, -(o.z + t * d.z));
    if (std::abs(angle) > a)
        return MenuViewIntersection::NO_HIT;
    // Both coordinates run from -1 to 1 with 0 at the panel's centre, unlike the grid's 0 to 1.
    position = glm::vec2(angle / a, y / h);
    return t;
}

void VirtualDisplay::SetControllers(std::shared_ptr<SB::VR::IController> first,
                                    std::shared_ptr<SB::VR::IController> second)
{
    m_controllers[0] = std::move(first);
    m_controllers[1] = std::move(second);
}

// The null checks matter because either slot may be empty: a null controller would otherwise
// compare equal to an empty slot and be taken for a known pointer.
int VirtualDisplay::GetControllerSide(const std::shared_ptr<SB::VR::IController>& controller) const
{
    if (controller != nullptr && controller == m_controllers[0])
        return 0;
    if (controller != nullptr && controller == m_controllers[1])
        return 1;
    LVASSERT(false, "[VirtualDisplay] Uknown controller");
    return -1;
}

MenuViewIntersection VirtualDisplay::GetIntersection(const std::shared_ptr<SB::VR::IController>& controller,
                                                     bool allViews)
{
    MenuViewIntersection miss;
    miss.distance = MenuViewIntersection::NO_HIT;
    miss.view = 3;
    const int pointer = GetControllerSide(controller);
    miss.id = pointer;
    SB::VRWorldTransform* world = m_core != nullptr ? m_core->GetVRWorldTransform() : nullptr;
    // An unknown controller has no row in the per-pointer tables: it misses.
    if (!ValidPointer(pointer) || world == nullptr)
        return miss;
    const glm::vec3 origin = world->TransformPoint(controller->GetPosition());
    // The ray leaves along the controller's negative z axis; column 2 of the pose is its z axis.
    const glm::vec3 direction = -glm::vec3(world->TransformMatrix(controller->GetPose())[2]);
    if (allViews)
        return GetIntersection(origin, direction, pointer);
    // Only view 3's cursor is updated on this path; the other views keep the cursor state of their
    // last test.
    MenuViewIntersection result = miss;
    glm::vec2 position = m_cursorPosition[3][pointer];
    result.distance = IntersectDisplaySurface(m_wristHalfAngle, m_wristSize.x, m_wristSize.y, m_wristAnchor * m_local[3],
                                              origin, direction, position);
    m_cursorHidden[3][pointer] = result.distance < 0.0f;
    m_cursorPosition[3][pointer] = position;
    result.normalizedPosition = position;
    return result;
}

MenuViewIntersection VirtualDisplay::GetIntersection(const glm::vec3& origin, const glm::vec3& direction, int pointer)
{
    MenuViewIntersection result;
    result.distance = MenuViewIntersection::NO_HIT;
    result.view = 3;
    result.id = pointer;
    if (!ValidPointer(pointer))
        return result;
    const float s = m_transition;
    // Tests one view and stores its cursor. CursorMove reads the stored position rather than the
    // one in the hit, so a test has to run before the move it feeds.
    const auto test = [&](int view, float a, float r, float h, const glm::mat4& model) {
        MenuViewIntersection hit;
        hit.view = view;
        hit.id = pointer;
        glm::vec2 position = m_cursorPosition[view][pointer];
        hit.distance = IntersectDisplaySurface(a, r, h, model, origin, direction, position);
        hit.normalizedPosition = position;
        m_cursorHidden[view][pointer] = hit.distance < 0.0f;
        m_cursorPosition[view][pointer] = position;
        return hit;
    };
    // A nearer hit in front wins. While the result so far is a miss, any candidate replaces it,
    // even another miss, so a ray that hits nothing ends up reporting view 3.
    const auto better = [&result](const MenuViewIntersection& candidate) {
        return (candidate.distance < result.distance && candidate.distance > 0.0f) || result.distance < 0.0f;
    };
    result = test(1, 1.07f * m_halfAngle, m_displaySize.x, 0.135f, m_displayTransform * m_local[1]);
    // The tool menu gets wider and lower as the transition runs: from 0.8 of the half angle and
    // half height 0.4 at s = 0 to 0.9 and 0.25 at s = 1. Halfway it is 0.85 and 0.325.
    const MenuViewIntersection tool = test(2, (0.8f + (0.9f - 0.8f) * s) * m_halfAngle, m_displaySize.x,
                                           0.4f - 0.15f * s, m_displayTransform * m_local[2]);
    if (better(tool))
        result = tool;
    // The main panel has turned away in the dedicated state.
    if (s < 0.5f)
    {
        const MenuViewIntersection main =
            test(0, m_halfAngle, m_displaySize.x, m_displaySize.y, m_displayTransform * m_local[0]);
        if (better(main))
            result = main;
    }
    // This panel hangs on the wrist anchor instead of the display transform, but its distance is
    // in the same units of direction as the others.
    const MenuViewIntersection wrist =
        test(3, m_wristHalfAngle, m_wristSize.x, m_wristSize.y, m_wristAnchor * m_local[3]);
    if (better(wrist))
    {
        result = wrist;
        // The wrist menu is worn on the first controller and pointed at with the second.
        for (int view : {0, 1, 2, 4, 5})
            m_cursorHidden[view][1] = true;
    }
    return result;
}

// Without a Core or event manager nothing is sent, yet the callers still update m_held, so the
// held state does not depend on delivery.
void VirtualDisplay::SendButton(bool pressed, int view, int pointer)
{
    SB::EventManager* events = m_core != nullptr ? m_core->GetEventManager() : nullptr;
    if (events == nullptr)
        return;
    SB::BasicEvents::OnPointerButtonEvent event;
    event.pressed = pressed;
    event.handled = false;
    event.pointer = pointer;
    events->Send(event, GetMask(view));
}

void VirtualDisplay::CursorDown(const MenuViewIntersection& hit)
{
    if (!ValidView(hit.view) || !ValidPointer(hit.id))
        return;
    SendButton(true, hit.view, hit.id);
    // Remembered per view so that ReleaseHeld can later send the release on the channel that got
    // the press.
    m_held[hit.view][hit.id] = true;
}

void VirtualDisplay::CursorUp(const MenuViewIntersection& hit)
{
    if (!ValidView(hit.view) || !ValidPointer(hit.id))
        return;
    SendButton(false, hit.view, hit.id);
    m_held[hit.view][hit.id] = false;
}

// Goes through all views, since the button may be held in a view the ray has already left. The
// pointer is not checked here; callers must validate it first.
void VirtualDisplay::ReleaseHeld(int pointer)
{
    for (int w = 0; w < VIEW_COUNT; ++w)
        if (m_held[w][pointer])
        {
            SendButton(false, w, pointer);
            m_held[w][pointer] = false;
        }
}

void VirtualDisplay::CursorMove(const MenuViewIntersection& hit)
{
    const int p = hit.id;
    const int v = hit.view;
    if (!ValidView(v) || !ValidPointer(p))
        return;
    // Stretches x to the panel's proportions while y stays within -1 to 1: with the wrist menu's
    // initial aspect of 3.5, x = 0.5 is sent as 1.75.
    const float aspect = v < 6 ? m_viewAspect[size_t(v)] : 1.0f;
    if (hit.distance > 0.0f)
    {
        if (m_previousView[p] == -1)
            m_previousView[p] = v;
        else if (m_previousView[p] != v)
        {
            // The release goes out before the move event for the new view, so a drag does not
            // carry over from one panel to the next.
            ReleaseHeld(p);
            m_previousView[p] = v;
        }
        SB::EventManager* events = m_core != nullptr ? m_core->GetEventManager() : nullptr;
        if (events != nullptr)
        {
            SB::BasicEvents::OnPointerMoveEvent event;
            event.x = aspect * m_cursorPosition[v][p].x;
            event.y = m_cursorPosition[v][p].y;
            event.pointer = p;
            events->Send(event, GetMask(v));
        }
    }
    else if (hit.distance < 0.0f)
        ReleaseHeld(p);
}

void VirtualDisplay::ReleaseCursor(int pointer)
{
    if (!ValidPointer(pointer))
        return;
    ReleaseHeld(pointer);
    m_previousView[pointer] = -1;
}

void VirtualDisplay::HideCursor(int pointer)
{
    if (!ValidPointer(pointer))
        return;
    for (auto& view : m_cursorHidden)
        view[pointer] = true;
}

// An index out of range counts as hidden, and the range checks come first so that the array is not
// read with it.
bool VirtualDisplay::IsCursorHidden(int view, int pointer) const
{
    return !ValidView(view) || !ValidPointer(pointer) || m_cursorHidden[view][pointer];
}

glm::vec2 VirtualDisplay::GetCursorPosition(int view, int pointer) const
{
    return ValidView(view) && ValidPointer(pointer) ? m_cursorPosition[view][pointer] : glm::vec2(0.0f);
}

bool VirtualDisplay::IsHeld(int view, int pointer) const
{
    return ValidView(view) && ValidPointer(pointer) && m_held[view][pointer];
}

void VirtualDisplay::DrawCursor(int view)
{
    // A view outside the range yields null here, and the return below then protects the array
    // reads in the loop.
    SB::FBO* target = GetFrameBuffer(view);
    if (m_mode != MODE_SCENE || target == nullptr || m_spriteProgram == nullptr || m_spriteQuad == nullptr)
        return;
    int width = 0;
    int height = 0;
    target->GetSize(width, height);
    for (int p = 0; p < POINTER_COUNT; ++p)
    {
        if (m_cursorHidden[view][p] || height <= 0)
            continue;
        const glm::vec2 at = m_cursorPosition[view][p];
        // The columns are x scale, y scale and position. Scaling y by width / height keeps the
        // sprite square in pixels: a 1000 x 500 target gets 0.02 and 0.04, the same pixel extent
        // both ways. The height check above prevents a division by zero.
        const glm::mat3 local(glm::vec3(0.02f, 0.0f, 0.0f), glm::vec3(0.0f, 0.02f * float(width) / float(height), 0.0f),
                              glm::vec3(at.x, at.y, 1.0f));
        m_spriteQuad->DrawPlaced(*m_spriteProgram, m_laserTexture.get(), local, glm::vec4(1.0f));
    }
}
