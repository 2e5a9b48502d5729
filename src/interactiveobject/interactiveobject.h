#pragma once
// InteractiveObject is anything in the scene that a controller can point at, hover, grab,
// move and release: display and series grab handles, prompt and menu option buttons, labels.
// Owners create an object as a shared pointer of its concrete class, install callbacks,
// register it in an ObjectScene layer and read its flags and transformation back each frame;
// the tool framework drives the hover and grab flags, calls the callbacks and, while the
// object is grabbed and movable, moves it through SetTransformation.
//
// Kinds: InteractiveBox (a box from its corner m_position to m_size, scalable),
// InteractivePoint (a sphere of radius m_radius around m_position) and StaticInteractivePoint
// (pressed but never moved).
//
// Thread safety: none. Flags, transformation and callbacks belong to the engine thread; only
// Intersects and the read of m_position, m_isEnabled and m_priority run under an ObjectScene's
// lock, from whichever thread queries the scene.

#include <cstdint>
#include <functional>
#include <memory>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class InteractiveObject
{
public:
    InteractiveObject() = default;
    // The model matrix used to draw and to hit-test the object.
    virtual glm::mat4 GetModelMatrix() const = 0;
    // Sets the object from a full model matrix (the tool framework moves grabbed objects so).
    virtual void SetTransformation(const glm::mat4& transformation) = 0;
    // Whether a sphere of the radius around the point touches the object.
    virtual bool Intersects(const glm::vec3& point, float radius) const = 0;
    // A second controller grabbing the object turns the grab into a two-handed manipulation.
    virtual bool IsScalable() const = 0;
    // The tool framework applies the controller's motion while the object is grabbed.
    virtual bool IsMovable() const = 0;
    virtual void SetOnGrab(std::function<void()> function);
    virtual void SetOnHoverBegin(std::function<void(bool)> function);
    virtual void SetOnHoverEnd(std::function<void(bool)> function);
    virtual void SetOnRelease(std::function<void()> function);
    virtual void SetOnDeselect(std::function<void()> function);

    void SetTransform(const glm::vec3& position, const glm::mat4& rotation);

    glm::mat4 m_rotation{1.0f}; // its fourth column is always (0, 0, 0, 1)
    glm::vec3 m_position{0.0f};
    bool m_isEnabled = true;
    bool m_isGrabbed = false;
    bool m_isHoveredFirstHand = false;
    bool m_isHoveredSecondHand = false;
    bool m_wasGrabbed = false;
    bool m_hapticFeedback = true;
    int32_t m_priority = 0;
    std::function<void()> m_onGrab;
    std::function<void()> m_onRelease;
    std::function<void()> m_onDeselect;
    std::function<void(bool)> m_onHoverBegin;
    std::function<void(bool)> m_onHoverEnd;

protected:
    // Objects are destroyed through the shared pointer of their concrete class.
    ~InteractiveObject() = default;
    // Reports a rotation whose element [3][3] is not 1.
    void CheckRotation() const;
};

using InteractiveObjectPtr = std::shared_ptr<InteractiveObject>;

class InteractiveBox : public InteractiveObject
{
public:
    glm::mat4 GetModelMatrix() const override;
    void SetTransformation(const glm::mat4& transformation) override;
    // Hit when the sphere's radius reaches the box's signed distance less a 0.05 margin (in
    // the box's own scaled units); the enabled flag is not consulted.
    bool Intersects(const glm::vec3& point, float radius) const override;
    bool IsScalable() const override { return true; }
    bool IsMovable() const override { return true; }

    void SetSize(const glm::vec3& size) { m_size = size; }
    float GetScale() const { return m_scale; }

    glm::vec3 m_size{0.0f};
    float m_scale = 1.0f;
};

class InteractivePoint : public InteractiveObject
{
public:
    glm::mat4 GetModelMatrix() const override;
    void SetTransformation(const glm::mat4& transformation) override;
    // Enabled, and the distance strictly below radius + m_radius.
    bool Intersects(const glm::vec3& point, float radius) const override;
    bool IsScalable() const override { return false; }
    bool IsMovable() const override { return true; }

    void SetRadius(float radius) { m_radius = radius; }

    float m_radius = 0.1f;
    // Whether the point shows its rotation handle (the key-frame pivot turns its axis so).
    bool m_showRotationHandle = false;
};

class StaticInteractivePoint : public InteractivePoint
{
public:
    bool IsMovable() const override { return false; }
};
