#pragma once
// ImageArc is the carousel in front of the podium (Core::GetImageArc): it lays the active
// thumbnail layers of the ImageRender out on an arc, a few at a time, and scrolls through them
// when the user drags one image sideways.
//
// Callers: the podium shows and hides the arc and hands it, every frame while its preview is
// shown, the slot count, centre, transform and radius (ResetSlots when it switches mode); the
// object mover reports the grabbing hand, the grab start and both hand positions (scene
// coordinates); the application calls Update once per frame.
//
// Angles are degrees. Slots start at 130, 110, 90, 70 and 50 (first image first). A drag turns
// every slot by the signed angle, seen from the arc's centre in the horizontal plane, between
// the last and the current hand direction; when the first slot passes 150 the next image
// scrolls in, when it falls below 130 the previous one. A grab is a tap while its accumulated
// turn stays below 5 (the turn grows once per slot processed). A drag step with the hand at the
// arc's centre has no direction and is skipped. The first index of a kind is kept within the
// layers present, so removing thumbnails never leaves it past the end.
//
// Thread safety: none; engine thread.

#include <map>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class Core;
class ImageRender;

class ImageArc
{
public:
    static constexpr float TAP_LIMIT = 5.0f;

    // core is not owned; the arc uses its ImageRender and Preview (may be absent).
    explicit ImageArc(Core* core);

    void SetCenter(const glm::vec3& centre) { m_centre = centre; }
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    void SetRadius(float radius) { m_radius = radius; }
    void SetSlotCount(int count) { m_slotCount = count; }
    void SetIsVisible(bool visible) { m_visible = visible; }
    bool GetIsVisible() const { return m_visible; }
    void ResetSlots();
    // 1: the first hand drags, any other value the second.
    void SetGrabbingHand(int hand) { m_grabbingHand = hand; }
    // Starts a grab at the point: the drag starts there and the accumulated turn is 0.
    void SetGrabStart(const glm::vec3& point);
    void SetFirstHandPosition(const glm::vec3& position) { m_firstHand = position; }
    void SetSecondHandPosition(const glm::vec3& position) { m_secondHand = position; }

    // Once per frame: hides, scrolls, turns and places the thumbnails.
    void Update();

    const std::vector<float>& GetSlotAngles() const { return m_slotAngles; }
    int GetSlotCount() const { return m_slotCount; }
    // The first index of the kind (0 when it has none yet).
    int GetFirstIndex(int kind) const;
    float GetAccumulatedRotation() const { return m_accumulated; }

private:
    // The signed turn in degrees from the drag start to the hand seen from the centre, 0 when
    // either direction has no horizontal length.
    float DragStep(const glm::vec3& centre, const glm::vec3& hand) const;
    ImageRender* Render() const;

    Core* m_core;
    float m_radius = 0.6f;
    std::map<int, int> m_firstIndex{{0, 0}, {1, 0}};
    int m_slotCount = 5;
    bool m_visible = false;
    std::vector<float> m_slotAngles;
    glm::vec3 m_centre{0.0f};
    glm::mat4 m_transform{1.0f};
    glm::vec3 m_dragStart{0.0f};
    glm::vec3 m_firstHand{0.0f};
    glm::vec3 m_secondHand{0.0f};
    int m_grabbingHand = 1;
    float m_accumulated = 0.0f;
};
