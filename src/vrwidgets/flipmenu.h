#pragma once
// FlipMenu is the small menu on the user's wrist hand (Core::GetFlipMenu): when the wrist
// turns so that it faces the eyes, four items grow in around the hand, each a symbol inside a
// translucent sphere with a label; pressing a sphere toggles its setting:
//   "GrabMove"    grab-to-move (configuration bool "grabMove", saved)
//   "Podium"      the podium shown or hidden
//   "CutSurfaces" cutting of surfaces (configuration bool "cutMesh", saved)
//   "Mute"        the microphone muted (the multiplayer client; nothing in demo mode)
// Items are amber when on and grey when off; the microphone is red while muted.
//
// Callers: the Core builds it and calls Init; the tool chain hands it the wristwatch's
// transform every frame (SetTransform); the object mover disables it while the other hand
// holds an object (SetEnabled); the podium keeps the "Podium" item in step (SetItemState);
// the application calls Update and, in the scene pass, NonGUIDraw.
//
// Flipping: with the hand frame R (the watch's rotation turned 90 degrees about its own z and
// 180 about its own y) and u its second axis, d = u . (the eye's z axis); the menu shows while
// d > 0.8 with a headset in use and the menu enabled; items scale from 0 at d = 0.8 to full
// size at d = 0.9. The spheres are pressable only while shown.
//
// Thread safety: none; engine thread, with the OpenGL context current for construction and
// drawing.

#include <memory>
#include <string>
#include <unordered_map>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

class Core;
class StaticInteractivePoint;

namespace SB
{
class SceneNode;
class SceneRenderer;
class Texture;
using TexturePtr = std::shared_ptr<Texture>;
} // namespace SB

class FlipMenuItem
{
public:
    static constexpr float SPHERE_RADIUS = 0.045f;

    // Loads the symbol and registers a pressable sphere in the object scene's "Default" layer.
    FlipMenuItem(Core* core, const std::string& modelPath);
    ~FlipMenuItem();
    FlipMenuItem(const FlipMenuItem&) = delete;
    FlipMenuItem& operator=(const FlipMenuItem&) = delete;

    // The state and the colour: amber when on, grey when off.
    void SetState(bool state);
    bool GetState() const { return m_state; }
    // Stores the text and renders its label.
    void SetLabel(const std::string& text);
    // The label, the symbol and the sphere.
    void Draw(SB::SceneRenderer* renderer);

    Core* m_core;
    std::unique_ptr<SB::SceneNode> m_model;
    std::shared_ptr<StaticInteractivePoint> m_sphere;
    glm::vec3 m_offset{0.0f};
    glm::mat4 m_handFrame{1.0f};
    glm::vec3 m_anchor{0.0f};
    glm::mat4 m_modelMatrix{1.0f};
    std::string m_labelText;
    SB::TexturePtr m_labelTexture;
    glm::ivec2 m_labelSize{0};
    glm::vec3 m_colour{0.235f, 0.235f, 0.235f};
    bool m_state = false;
};

class FlipMenu
{
public:
    static constexpr float FLIP_LIMIT = 0.8f;

    // Builds the four items. core is not owned; may be null (no models, nothing drawn).
    explicit FlipMenu(Core* core);
    ~FlipMenu();
    FlipMenu(const FlipMenu&) = delete;
    FlipMenu& operator=(const FlipMenu&) = delete;

    // Refreshes the grab-to-move item from "grabMove".
    void Init();
    // The wristwatch's transform.
    void SetTransform(const glm::mat4& handTransform) { m_handTransform = handTransform; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    // SetState on the named item; a name that is none of the four is ignored.
    void SetItemState(const std::string& name, bool state);
    // The named item's state; false for a name that is none of the four.
    bool GetItemState(const std::string& name) const
    {
        const FlipMenuItem* item = GetItem(name);
        return item != nullptr && item->GetState();
    }
    // Once per frame (the frame time is not used).
    void Update(float seconds);
    // Draws the items while flipped and enabled.
    void NonGUIDraw(SB::SceneRenderer* renderer);
    // Places one item for the flip value d.
    void UpdateItemTransform(FlipMenuItem& item, float seconds, float d);

    bool GetIsFlipped() const { return m_flipped; }
    bool GetIsEnabled() const { return m_enabled; }
    // The item of that name, or null.
    FlipMenuItem* GetItem(const std::string& name) const;
    // d of the last Update that measured it.
    float GetFlipValue() const { return m_flipValue; }

private:
    void ToggleGrabMove();
    void RefreshGrabMove();
    void TogglePodium();
    void ToggleCutSurfaces();
    void ToggleMute();
    bool IsMuted() const;

    Core* m_core;
    glm::mat4 m_handTransform{1.0f};
    bool m_flipped = false;
    bool m_enabled = true;
    float m_flipValue = 0.0f;
    std::unordered_map<std::string, std::unique_ptr<FlipMenuItem>> m_items;
};
