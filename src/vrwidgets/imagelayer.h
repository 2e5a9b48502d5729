#pragma once
// ImageLayer is one flat picture in the room (a project thumbnail, a slide thumbnail or the
// studio camera's preview), kept by kind in the ImageRender. Least form: the values the studio
// camera and the podium set and read; the image arc's grabbing and tapping come with the arc.
//
// The quad (position P, rotation columns R0..R3, scale s, texture W x H, m = max(W, H),
// a = 0.1 W / m, c = -0.1 (1 - H / m)): C1 = P + R3 + 0.1 R1 - 0.1 s R2 - 0.5 a s R0,
// C2 = C1 + a s R0, C3 = P + R3 + 0.1 R1 + c s R2 - 0.5 a s R0; the longer side is 0.1 s.
//
// Thread safety: none; engine thread.

#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

class InteractiveObject;

namespace SB
{
class Texture;
}

class ImageLayer
{
public:
    ImageLayer() = default;

    void SetPosition(const glm::vec3& position) { m_position = position; }
    const glm::vec3& GetPosition() const { return m_position; }
    void SetRotation(const glm::mat4& rotation) { m_rotation = rotation; }
    const glm::mat4& GetRotation() const { return m_rotation; }
    void SetTexture(std::shared_ptr<SB::Texture> texture, const glm::vec2& size)
    {
        m_texture = std::move(texture);
        m_textureSize = size;
    }
    const std::shared_ptr<SB::Texture>& GetTexture() const { return m_texture; }
    const glm::vec2& GetTextureSize() const { return m_textureSize; }
    void SetScale(float scale) { m_scale = scale; }
    float GetScale() const { return m_scale; }
    void SetHighlighted(bool highlighted) { m_highlighted = highlighted; }
    void SetKind(int kind) { m_kind = kind; }
    int GetKind() const { return m_kind; }
    void SetName(const std::string& name) { m_name = name; }
    const std::string& GetName() const { return m_name; }
    // Also the enabled flag of the interactive object, when the layer has one.
    void SetVisible(bool visible);
    bool GetVisible() const { return m_visible; }
    void SetIsTap(bool tap) { m_tap = tap; }
    bool GetIsTap() const { return m_tap; }
    std::shared_ptr<InteractiveObject> GetInteractiveObject() const { return m_interactiveObject; }
    // true: a new grabbable box; false: none.
    void CreateInteractiveObject(bool create);
    // The vector between the quad's two edges along R0: -0.1 s (H / m) R2.
    glm::vec3 GetHeightVector() const;
    // The quad's corners C1, C2 and C3 (the fourth is C2 + C3 - C1).
    void GetCorners(glm::vec3& c1, glm::vec3& c2, glm::vec3& c3) const;

private:
    glm::vec3 m_position{0.0f};
    glm::mat4 m_rotation{1.0f};
    glm::vec2 m_textureSize{0.0f};
    std::shared_ptr<SB::Texture> m_texture;
    float m_scale = 1.0f;
    bool m_highlighted = false;
    std::shared_ptr<InteractiveObject> m_interactiveObject;
    int m_kind = 0;
    bool m_tap = false;
    bool m_visible = true;
    std::string m_name;
};
