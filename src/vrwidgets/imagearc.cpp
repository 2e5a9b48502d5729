/*
 * Lays the layers of the active kinds out on an arc and scrolls them while a hand drags one. The
 * scroll lives in m_slotAngles, one angle per slot, while m_firstIndex remembers for each kind
 * which image sits in slot 0. Update first shifts that window by the angles the previous call
 * left, then applies the current drag and places the layers, so a drag past a limit changes the
 * images on the next call. SetGrabStart must run when a drag begins, because steps are measured
 * from m_dragStart.
 */
#include "vrwidgets/imagearc.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "core/core.h"
#include "interactiveobject/interactiveobject.h"
#include "presentations/preview.h"
#include "vrwidgets/imagelayer.h"
#include "vrwidgets/imagerender.h"

namespace
{

// Slots run from the largest angle to the smallest, 20 degrees apart and centred on 90.
const std::vector<float> DEFAULT_ANGLES{130.0f, 110.0f, 90.0f, 70.0f, 50.0f};
constexpr float SCROLL_FORWARD = 150.0f;
constexpr float SCROLL_BACK = 130.0f;
constexpr float NEW_LAST_SLOT = 50.0f;
constexpr float LOWER_LIMIT = 30.0f;
constexpr float DEGREES_PER_RADIAN = 57.29578f;

bool IsProjectPreview(const Core* core)
{
    const Preview* preview = core != nullptr ? core->GetPreview() : nullptr;
    return preview != nullptr && preview->GetIsProjectPreview();
}

} // namespace

ImageArc::ImageArc(Core* core) : m_core(core), m_slotAngles(DEFAULT_ANGLES)
{
}

ImageRender* ImageArc::Render() const
{
    return m_core != nullptr ? m_core->GetImageRender() : nullptr;
}

void ImageArc::ResetSlots()
{
    m_slotAngles = DEFAULT_ANGLES;
}

void ImageArc::SetGrabStart(const glm::vec3& point)
{
    m_dragStart = point;
    m_accumulated = 0.0f;
}

// A kind not seen before starts at its first image. The stored value may be out of range, so
// Update clamps it.
int ImageArc::GetFirstIndex(int kind) const
{
    const auto found = m_firstIndex.find(kind);
    return found != m_firstIndex.end() ? found->second : 0;
}

// Signed angle in degrees from the drag start to the hand, seen from the centre in the x-y plane;
// z is ignored. From (1, 0) to (0.985, 0.174) gives about +10. The arcsine cannot exceed 90
// degrees either way, which suits the small steps between two updates.
float ImageArc::DragStep(const glm::vec3& centre, const glm::vec3& hand) const
{
    const glm::vec2 from(m_dragStart.x - centre.x, m_dragStart.y - centre.y);
    const glm::vec2 to(hand.x - centre.x, hand.y - centre.y);
    const float fromLength = glm::length(from), toLength = glm::length(to);
    // A hand straight above or below the centre has no direction: no step, rather than NaN
    // angles that would never recover.
    if (!(fromLength > 1e-6f) || !(toLength > 1e-6f))
        return 0.0f;
    const glm::vec2 u = from / fromLength, w = to / toLength;
    // Rounding may carry the cross product of two unit vectors just past 1.
    const float sine = std::clamp(u.x * w.y - u.y * w.x, -1.0f, 1.0f);
    return std::asin(sine) * DEGREES_PER_RADIAN;
}

void ImageArc::Update()
{
    ImageRender* render = Render();
    if (render == nullptr)
        return;
    const std::vector<ImageRender::Entry> layers = render->GetActiveLayers(false);
    const int n = int(layers.size());
    // Hides the thumbnails and resets the angles, but m_firstIndex is kept, so the arc reopens at
    // the same image.
    if (!m_visible || n == 0 || m_slotCount <= 0)
    {
        render->SetKindActive(3, false);
        ResetSlots();
        return;
    }
    const int kind = render->GetCurrentKind();
    // The reduced count is stored, so it stays reduced after layers are added until SetSlotCount
    // is called again.
    if (n < m_slotCount)
        m_slotCount = n;
    // More slots than angles cannot be placed.
    m_slotCount = std::min(m_slotCount, int(m_slotAngles.size()));
    // Removed layers may leave the stored index past the end.
    int first = std::clamp(GetFirstIndex(kind), 0, n - m_slotCount);
    // The images on the arc are first .. first + slot count - 1; every other one is hidden,
    // so that none is drawn where it was last placed.
    for (int i = 0; i < n; ++i)
        if (i < first || i >= first + m_slotCount)
            layers[size_t(i)].second->SetVisible(false);

    // A reference into the vector: it must not be read after the erase or insert calls below.
    float& firstAngle = m_slotAngles[0];
    // Drops the first image and lets the next one in at the far end: 151, 131, 111, 91, 71 becomes
    // 131, 111, 91, 71, 50. The new first angle is not below SCROLL_BACK, so the arc does not
    // scroll straight back.
    if (firstAngle > SCROLL_FORWARD && first != n - m_slotCount)
    {
        layers[size_t(first)].second->SetVisible(false);
        ++first;
        layers[size_t(first + m_slotCount - 1)].second->SetVisible(true);
        m_slotAngles.erase(m_slotAngles.begin());
        m_slotAngles.push_back(NEW_LAST_SLOT);
    }
    else if (firstAngle < SCROLL_BACK && first != 0)
    {
        // The reverse step: 129, 109, 89, 69, 49 becomes 150, 129, 109, 89, 69 with the previous
        // image in front. 150 is not above SCROLL_FORWARD, so this does not trigger a forward step
        // in turn.
        --first;
        layers[size_t(first + m_slotCount)].second->SetVisible(false);
        layers[size_t(first)].second->SetVisible(true);
        m_slotAngles.pop_back();
        m_slotAngles.insert(m_slotAngles.begin(), SCROLL_FORWARD);
    }
    else if (firstAngle > SCROLL_FORWARD)
        firstAngle = SCROLL_FORWARD;
    else if (m_slotAngles[size_t(m_slotCount - 1)] < LOWER_LIMIT)
    {
        // Respaces the slots so that the last one lands on 30 for any count: five give 110 to 30,
        // four give 90 to 30.
        for (int i = 0; i < m_slotCount; ++i)
            m_slotAngles[size_t(i)] = 110.0f + 20.0f * float(m_slotCount - 5) - 20.0f * float(i);
    }

    const bool projects = IsProjectPreview(m_core);
    const glm::vec3 t0(m_transform[0]), t1(m_transform[1]), t2(m_transform[2]), t3(m_transform[3]);
    // At 90 degrees the radius points along t1, so with a radius of 0.6 it cancels the 0.6 drop
    // and the top of the arc is level with the given centre.
    const glm::vec3 centre = m_centre + t3 - 0.6f * t1 + (projects ? 0.1f : 0.3f) * t2;
    const int end = std::min(first + m_slotCount, n);
    for (int i = first; i < end; ++i)
    {
        ImageLayer& layer = *layers[size_t(i)].second;
        const int slot = i - first;
        const std::shared_ptr<InteractiveBox> object = layer.GetInteractiveObject();
        const bool held = object != nullptr && object->m_isGrabbed;
        const glm::vec3 hand = m_grabbingHand == 1 ? m_firstHand : m_secondHand;
        if (held)
        {
            const float step = DragStep(centre, hand);
            for (int k = 0; k < m_slotCount; ++k)
            {
                // The same step goes to slot after slot, and m_accumulated grows once per slot: 1
                // degree over five slots counts as 5 against TAP_LIMIT.
                m_slotAngles[size_t(k)] += step;
                m_accumulated += step;
                layer.SetIsTap(std::fabs(m_accumulated) < TAP_LIMIT);
                if (m_slotAngles[0] > SCROLL_FORWARD || m_slotAngles[size_t(m_slotCount - 1)] < LOWER_LIMIT)
                    break;
            }
        }
        const float angle = glm::radians(m_slotAngles[size_t(slot)]);
        const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), angle, t2);
        layer.SetPosition(centre + m_radius * glm::vec3(turn * m_transform[0]));
        glm::mat4 orientation = m_transform;
        if (projects)
            orientation[2] = -orientation[2];
        // A slot at 90 degrees stays upright; the others lean by their distance from it, so the
        // images fan out along the arc.
        orientation = glm::rotate(orientation, glm::radians(m_slotAngles[size_t(slot)] - 90.0f),
                                  glm::vec3(0.0f, 0.0f, 1.0f));
        layer.SetRotation(orientation);
        if (held)
        {
            glm::mat4 rotation = orientation;
            rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
            object->SetTransform(layer.GetPosition(), rotation);
            // The next step starts from here, so each call adds only the movement since the last
            // one.
            m_dragStart = hand;
        }
    }
    m_firstIndex[kind] = first;
}
