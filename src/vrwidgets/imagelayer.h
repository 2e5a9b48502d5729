#pragma once
// ImageLayer is one flat image shown in the VR room as a textured quad: project and slide
// thumbnails on the image arc, and the studio camera's preview. Its creator (an image source
// or the studio camera) sets the kind before adding it to the Core's ImageRender, which draws
// it while its kind is active; the image arc places and turns the thumbnails.
//
// Geometry: the rotation's columns are R0 (the width axis), R1 (an offset axis), R2 (the height
// axis) and R3 (added to the position). The longer side of the image is 0.1 × scale long. An
// image of no pixels (a camera before its first frame) has no quad: it is not drawn and its
// height vector is zero.
//
// A layer that can be grabbed holds an InteractiveBox; ImageRender sizes and places it every
// frame, the object mover grabs it, and the arc reads its grabbed flag.
//
// Thread safety: none; engine thread.

#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

class InteractiveBox;

namespace SB
{
class Texture;
using TexturePtr = std::shared_ptr<Texture>;
} // namespace SB

class ImageLayer
{
public:
    // The four corners of the drawn quad: C1 and C2 along the width, C3 above C1, C4 above C2.
    struct Quad
    {
        glm::vec3 c1{0.0f}, c2{0.0f}, c3{0.0f}, c4{0.0f};
        float width = 0.0f;  // a: 0.1 × W / max(W, H)
        float height = 0.0f; // c: -0.1 × (1 - H / max(W, H))
    };

    ImageLayer() = default;
    ~ImageLayer();
    ImageLayer(const ImageLayer&) = delete;
    ImageLayer& operator=(const ImageLayer&) = delete;

    void SetPosition(const glm::vec3& position) { m_position = position; }
    void SetRotation(const glm::mat4& rotation) { m_rotation = rotation; }
    // The texture and its size (width, height) in pixels.
    void SetTexture(const SB::TexturePtr& texture, const glm::vec2& size);
    void SetScale(float scale) { m_scale = scale; }
    void SetHighlighted(bool highlighted) { m_highlighted = highlighted; }
    void SetKind(int kind) { m_kind = kind; }
    void SetName(const std::string& name) { m_name = name; }
    // Also the interactive object's enabled flag, when there is one.
    void SetVisible(bool visible);
    void SetIsTap(bool tap) { m_tap = tap; }
    bool GetIsTap() const { return m_tap; }

    // Empty when the layer cannot be grabbed.
    std::shared_ptr<InteractiveBox> GetInteractiveObject() const { return m_object; }
    // true: a new box of no size at the origin; false: releases the box.
    void CreateInteractiveObject(bool create);

    // From the lower to the upper edge reversed: -0.1 × scale × (H / max(W, H)) × R2.
    glm::vec3 GetHeightVector() const;
    // False for an image of no pixels, which has no quad.
    bool HasArea() const;
    // The corners. REQUIRES: HasArea().
    Quad GetQuad() const;

    const glm::vec3& GetPosition() const { return m_position; }
    const glm::mat4& GetRotation() const { return m_rotation; }
    const glm::vec2& GetTextureSize() const { return m_textureSize; }
    const SB::TexturePtr& GetTexture() const { return m_texture; }
    float GetScale() const { return m_scale; }
    bool GetHighlighted() const { return m_highlighted; }
    int GetKind() const { return m_kind; }
    bool GetVisible() const { return m_visible; }
    const std::string& GetName() const { return m_name; }

private:
    glm::vec3 m_position{0.0f};
    glm::mat4 m_rotation{1.0f};
    glm::vec2 m_textureSize{0.0f};
    SB::TexturePtr m_texture;
    float m_scale = 1.0f;
    bool m_highlighted = false;
    std::shared_ptr<InteractiveBox> m_object;
    int m_kind = 0;
    bool m_tap = false;
    bool m_visible = true;
    std::string m_name;
};

using ImageLayerPtr = std::shared_ptr<ImageLayer>;
