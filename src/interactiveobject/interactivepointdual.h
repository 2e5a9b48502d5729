#pragma once
// InteractivePointDualTransformation is a grabbable sphere (InteractivePoint) that also keeps
// the same point in a second frame: its own transformation is the scene pose the grab
// machinery moves, the second rotation and position hold the point in the frame of the
// object it labels (a project's units), and an index names what it belongs to. Moving it
// through SetTransformation first applies the pose and then calls the transformation-changed
// callback, which owners use to bring the second position along; SetTransform moves it
// without the callback.
//
// Thread safety: as InteractiveObject (engine thread).

#include <cstdint>
#include <functional>

#include "interactiveobject/interactiveobject.h"

class InteractivePointDualTransformation : public InteractivePoint
{
public:
    explicit InteractivePointDualTransformation(int32_t index) : m_index(index) {}

    // Applies the pose, then the callback (when one is set).
    void SetTransformation(const glm::mat4& transformation) override;
    void SetOnTransformationChanged(std::function<void()> callback) { m_onTransformationChanged = std::move(callback); }

    // Reports a rotation whose element [3][3] is not exactly 1.
    void SetSecondRotation(const glm::vec3& position, const glm::mat4& rotation);
    const glm::vec3& GetSecondPosition() const { return m_secondPosition; }
    const glm::mat4& GetSecondRotation() const { return m_secondRotation; }

    int32_t GetIndex() const { return m_index; }
    void SetIndex(int32_t index) { m_index = index; }

private:
    glm::mat4 m_secondRotation{1.0f};
    glm::vec3 m_secondPosition{0.0f};
    int32_t m_index;
    std::function<void()> m_onTransformationChanged;
};
