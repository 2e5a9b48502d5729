/*
 * Keeps the image layers in one list tagged by kind and submits the ones to be shown as textured
 * quads. A layer is drawn only if its kind is in m_activeKinds and its own visible flag is set;
 * SetKindActive manages both, while others may change the flag alone. Update reads the two and
 * takes the corners from ImageLayer::GetCorners.
 */
#include "vrwidgets/imagerender.h"

#include <algorithm>

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "vrwidgets/imagelayer.h"
#include "vrwidgets/vrselector.h"

namespace
{

constexpr int PREVIEW_KIND = 2;
// A command to SetKindActive rather than a kind: it is never added to m_activeKinds, and the
// active argument is ignored with it.
constexpr int HIDE_THUMBNAILS = 3;

} // namespace

void ImageLayer::SetVisible(bool visible)
{
    m_visible = visible;
    if (m_interactiveObject != nullptr)
        m_interactiveObject->m_isEnabled = visible;
}

void ImageLayer::CreateInteractiveObject(bool create)
{
    if (!create)
    {
        m_interactiveObject.reset();
        return;
    }
    auto box = std::make_shared<InteractiveBox>();
    box->SetSize(glm::vec3(0.0f));
    box->SetTransform(glm::vec3(0.0f), glm::mat4(1.0f));
    m_interactiveObject = box;
}

glm::vec3 ImageLayer::GetHeightVector() const
{
    const float m = std::max(m_textureSize.x, m_textureSize.y);
    // A layer without a texture size yields a zero vector instead of a division by zero.
    if (m <= 0.0f)
        return glm::vec3(0.0f);
    return -0.1f * m_scale * (m_textureSize.y / m) * glm::vec3(m_rotation[2]);
}

// At scale 1 a 200 x 100 texture gives a = 0.1 and c = -0.05, so c1 to c3 spans 0.05; a 100 x 200
// one gives a = 0.05 and c = 0, a span of 0.1. With no size c1 and c2 coincide and the quad has no
// area.
void ImageLayer::GetCorners(glm::vec3& c1, glm::vec3& c2, glm::vec3& c3) const
{
    const float m = std::max(m_textureSize.x, m_textureSize.y);
    const float a = m > 0.0f ? 0.1f * m_textureSize.x / m : 0.0f;
    const float c = m > 0.0f ? -0.1f * (1.0f - m_textureSize.y / m) : 0.0f;
    const glm::vec3 r0(m_rotation[0]);
    const glm::vec3 r1(m_rotation[1]);
    const glm::vec3 r2(m_rotation[2]);
    const glm::vec3 base = m_position + glm::vec3(m_rotation[3]) + 0.1f * r1 - 0.5f * a * m_scale * r0;
    c1 = base - 0.1f * m_scale * r2;
    c2 = c1 + a * m_scale * r0;
    c3 = base + c * m_scale * r2;
}

void ImageRender::AddLayer(std::shared_ptr<ImageLayer> layer)
{
    // std::move is only a cast here, so GetKind reads a live layer in either evaluation order. The
    // kind is copied into the entry; a later SetKind on the layer does not move it.
    if (layer != nullptr)
        m_layers.emplace_back(layer->GetKind(), std::move(layer));
}

bool ImageRender::IsActive(int kind) const
{
    return std::find(m_activeKinds.begin(), m_activeKinds.end(), kind) != m_activeKinds.end();
}

void ImageRender::SetKindActive(int kind, bool active)
{
    if (kind == HIDE_THUMBNAILS)
    {
        // Only the visible flags change. The kinds stay active, so GetActiveLayers still returns
        // these layers and the image arc can show them again.
        for (auto& [layerKind, layer] : m_layers)
            if (layerKind != PREVIEW_KIND)
                layer->SetVisible(false);
        return;
    }
    if (active)
    {
        // Kept free of duplicates, so the single erase below is enough to deactivate a kind.
        if (!IsActive(kind))
            m_activeKinds.push_back(kind);
        // Other kinds are hidden but remain active: turning on 0 and then 1 leaves 2, 0, 1 in the
        // list with the layers of kind 0 hidden.
        for (auto& [layerKind, layer] : m_layers)
            if (layerKind == kind)
                layer->SetVisible(true);
            else if (layerKind != PREVIEW_KIND)
                layer->SetVisible(false);
        return;
    }
    // For a kind that is not active, the layers' visible flags are left as they are.
    if (!IsActive(kind))
        return;
    m_activeKinds.erase(std::find(m_activeKinds.begin(), m_activeKinds.end(), kind));
    for (auto& [layerKind, layer] : m_layers)
        if (layerKind == kind)
            layer->SetVisible(false);
}

// Tests the kind only, so hidden layers are included. The entries are copies that share ownership
// of the layers.
std::vector<ImageRender::LayerEntry> ImageRender::GetActiveLayers(bool includePreview) const
{
    std::vector<LayerEntry> layers;
    for (const auto& entry : m_layers)
        if (IsActive(entry.first) && (includePreview || entry.first != PREVIEW_KIND))
            layers.push_back(entry);
    return layers;
}

std::vector<ImageRender::LayerEntry> ImageRender::GetLayersOfKind(int kind) const
{
    std::vector<LayerEntry> layers;
    for (const auto& entry : m_layers)
        if (entry.first == kind)
            layers.push_back(entry);
    return layers;
}

void ImageRender::Update()
{
    GeometryRenderer* geometry = m_core != nullptr ? m_core->GetGeometryRenderer() : nullptr;
    const VRSelector* selector = m_core != nullptr ? m_core->GetVRSelector() : nullptr;
    if (geometry == nullptr || selector == nullptr || !selector->ShouldUseVirtualDisplay())
        return;
    for (const auto& [kind, layer] : m_layers)
    {
        // The kind is checked too, because a layer can be visible while its kind is not active.
        if (!layer->GetVisible() || !IsActive(kind) || layer->GetTexture() == nullptr)
            continue;
        glm::vec3 c1, c2, c3;
        layer->GetCorners(c1, c2, c3);
        geometry->AddVertex(c1, 0.01f, 255, 255, 255, 255);
        geometry->AddVertex(c2, 0.01f, 255, 255, 255, 255);
        geometry->AddVertex(c3, 0.01f, 255, 255, 255, 255);
        geometry->SetTexture(layer->GetTexture(), 0, 0, 0, 0);
        geometry->EndBillboardsAlpha();
    }
}
