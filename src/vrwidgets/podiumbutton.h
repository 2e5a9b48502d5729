#pragma once
// PodiumButton is one of the podium's pressable spheres: a sphere in the object scene (radius
// 0.045, pressed but never moved), drawn as an instance of the podium's shared button model
// (a coloured "Sphere" part and two white "Cylinder" parts) or as a plain sphere, with an
// optional text label above it. It stands on the podium's ring at (angle, radius), or, when
// attached, at an absolute position with its own orientation. Only an active button is
// placed, drawn and pressable; an inactive one's sphere is disabled.
//
// Thread safety: none; engine thread.

#include <functional>
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

class Core;
class StaticInteractivePoint;

namespace SB
{
class SceneNode;
class Texture;
} // namespace SB

class PodiumButton
{
public:
    static constexpr float SPHERE_RADIUS = 0.045f;
    // The three parts of the button model, each drawn once per active button.
    static const char* const MODEL_PARTS[3];

    // model: the podium's shared button model (not owned; may be null). Every frame an active
    // button drawn as a model appends its instance matrix to the model root's matrix list
    // (after entry 0) and its part colours to the parts' first proxies.
    PodiumButton(Core* core, SB::SceneNode* model);

    // Renders the label at 72 DPI in the named font style.
    void SetLabel(const std::string& text, const std::string& fontStyle = "Medium");
    const std::string& GetLabelText() const { return m_labelText; }
    // The sphere's press action.
    void SetAction(std::function<void()> action);
    // Places and draws an active button: on the ring about the podium position, or attached.
    void Update(const glm::vec3& podiumPosition, int index);
    // The ring place (degrees, radius) or, attached, the absolute position.
    void SetPlacement(const glm::vec3& placement) { m_placement = placement; }
    void SetAttached(bool attached) { m_attached = attached; }
    void SetDrawnAsModel(bool model) { m_drawnAsModel = model; }
    void SetSize(float size) { m_size = size; }
    void SetOrientation(const glm::mat4& orientation) { m_orientation = orientation; }
    void SetColor(const glm::vec4& colour) { m_colour = colour; }
    const glm::vec4& GetColor() const { return m_colour; }
    // Activating enables the sphere; deactivating disables it.
    void SetActive(bool active);
    bool GetActive() const { return m_active; }
    bool GetHasLabel() const { return m_hasLabel; }
    const std::shared_ptr<StaticInteractivePoint>& GetSphere() const { return m_sphere; }
    // Where the last Update put the sphere.
    glm::vec3 GetSpherePosition() const;

private:
    Core* m_core;
    std::shared_ptr<StaticInteractivePoint> m_sphere;
    std::shared_ptr<SB::Texture> m_label;
    glm::ivec2 m_labelSize{0, 0};
    std::string m_labelText;
    glm::vec4 m_colour{1.0f, 0.0f, 0.0f, 1.0f};
    glm::vec3 m_placement{0.0f};
    glm::mat4 m_orientation{1.0f};
    bool m_hasLabel = false;
    bool m_active = false;
    bool m_attached = false;
    bool m_drawnAsModel = true;
    SB::SceneNode* m_model;
    float m_size = 0.03f;
};

// The point of the podium's ring at angle (degrees) and radius, height h above the ring
// plane, for the ring's frame O (columns side, facing, up, and an offset added to the centre).
glm::vec3 RingPoint(const glm::vec3& centre, const glm::mat4& frame, float angleDegrees, float radius, float height);
