/*
 * Holds one picture's texture, visibility and optional grab box, and computes the quad it occupies
 * in the room. The quad's longer side is 0.1 times the scale, whatever the texture's resolution.
 */
#include "vrwidgets/imagelayer.h"

#include <algorithm>

#include "interactiveobject/interactiveobject.h"
#include "sbframework/sbtexture/texture.h"

ImageLayer::~ImageLayer() = default;

void ImageLayer::SetTexture(const SB::TexturePtr& texture, const glm::vec2& size)
{
    m_texture = texture;
    m_textureSize = size;
}

void ImageLayer::SetVisible(bool visible)
{
    m_visible = visible;
    if (m_object != nullptr)
        m_object->m_isEnabled = visible;
}

// Calling it again with true replaces the earlier box. The new one has no size and sits at the
// origin until someone sizes and places it.
void ImageLayer::CreateInteractiveObject(bool create)
{
    if (!create)
    {
        m_object.reset();
        return;
    }
    m_object = std::make_shared<InteractiveBox>();
    m_object->SetSize(glm::vec3(0.0f));
    m_object->SetTransform(glm::vec3(0.0f), glm::mat4(1.0f));
}

bool ImageLayer::HasArea() const
{
    // Both sides positive (and not NaN): a side of 0 would divide by zero below.
    return m_textureSize.x > 0.0f && m_textureSize.y > 0.0f;
}

// For a 200 x 100 texture at scale 1 this is 0.05 long, against R2.
glm::vec3 ImageLayer::GetHeightVector() const
{
    if (!HasArea())
        return glm::vec3(0.0f);
    const float longest = std::max(m_textureSize.x, m_textureSize.y);
    return -0.1f * m_scale * (m_textureSize.y / longest) * glm::vec3(m_rotation[2]);
}

// Divides by the longer side without a check, so HasArea must hold. A 200 x 100 texture gives
// width 0.1 and height -0.05.
ImageLayer::Quad ImageLayer::GetQuad() const
{
    const float longest = std::max(m_textureSize.x, m_textureSize.y);
    const glm::vec3 r0(m_rotation[0]), r1(m_rotation[1]), r2(m_rotation[2]), r3(m_rotation[3]);
    const float s = m_scale;
    Quad quad;
    quad.width = 0.1f * m_textureSize.x / longest;
    quad.height = -0.1f * (1.0f - m_textureSize.y / longest);
    const glm::vec3 base = m_position + r3 + 0.1f * r1 - 0.5f * quad.width * s * r0;
    quad.c1 = base - 0.1f * s * r2;
    quad.c2 = quad.c1 + quad.width * s * r0;
    quad.c3 = base + quad.height * s * r2;
    quad.c4 = quad.c3 + quad.width * s * r0;
    return quad;
}
