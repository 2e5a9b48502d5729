#pragma once
// ImageArc lays the thumbnails of the active image kind out on an arc around the podium.
// Least form: the values the podium hands it every frame and its visibility; the arc's
// layout, scrolling and grabbing come with its full build.
//
// Thread safety: none; engine thread.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class Core;

class ImageArc
{
public:
    explicit ImageArc(Core* core) : m_core(core) {}

    void SetCenter(const glm::vec3& centre) { m_centre = centre; }
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    void SetRadius(float radius) { m_radius = radius; }
    void SetSlotCount(int count) { m_slotCount = count; }
    void SetIsVisible(bool visible) { m_visible = visible; }
    bool GetIsVisible() const { return m_visible; }
    int GetSlotCount() const { return m_slotCount; }
    const glm::vec3& GetCenter() const { return m_centre; }
    // The slot angles go back to 130, 110, 90, 70, 50 degrees.
    void ResetSlots() { ++m_slotResets; }
    int GetSlotResetCount() const { return m_slotResets; }

private:
    Core* m_core;
    float m_radius = 0.6f;
    int m_slotCount = 5;
    bool m_visible = false;
    glm::vec3 m_centre{0.0f};
    glm::mat4 m_transform{1.0f};
    int m_slotResets = 0;
};
