#include "vrwidgets/imagerender.h"

#include <algorithm>

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "vrwidgets/imagelayer.h"
#include "vrwidgets/vrselector.h"

namespace
{

constexpr int CAMERA_KIND = 2;
constexpr int HIDE_ALL_KIND = 3;

void AddLine(GeometryRenderer& renderer, const glm::vec3& from, const glm::vec3& to)
{
    renderer.AddVertex(from, 0.005f, 255, 153, 5);
    renderer.AddVertex(to, 0.005f, 255, 153, 5);
    renderer.EndLines();
}

} // namespace

ImageRender::ImageRender(Core* core) : m_core(core)
{
}

void ImageRender::AddLayer(const std::shared_ptr<ImageLayer>& layer)
{
    if (layer != nullptr)
        m_layers.emplace_back(layer->GetKind(), layer);
}

void ImageRender::RemoveLayer(const std::shared_ptr<ImageLayer>& layer)
{
    const auto found = std::find_if(m_layers.begin(), m_layers.end(),
                                    [&](const Entry& entry) { return entry.second == layer; });
    if (found != m_layers.end())
        m_layers.erase(found);
}

bool ImageRender::IsActive(int kind) const
{
    return std::find(m_activeKinds.begin(), m_activeKinds.end(), kind) != m_activeKinds.end();
}

void ImageRender::SetKindActive(int kind, bool active)
{
    if (kind == HIDE_ALL_KIND)
    {
        for (const Entry& entry : m_layers)
            if (entry.first != CAMERA_KIND)
                entry.second->SetVisible(false);
        return;
    }
    const bool wasActive = IsActive(kind);
    if (active)
    {
        if (!wasActive)
            m_activeKinds.push_back(kind);
        for (const Entry& entry : m_layers)
            if (entry.first != CAMERA_KIND)
                entry.second->SetVisible(entry.first == kind);
        return;
    }
    if (!wasActive)
        return;
    m_activeKinds.erase(std::find(m_activeKinds.begin(), m_activeKinds.end(), kind));
    for (const Entry& entry : m_layers)
        if (entry.first == kind)
            entry.second->SetVisible(false);
}

std::vector<ImageRender::Entry> ImageRender::GetActiveLayers(bool includeCamera) const
{
    std::vector<Entry> result;
    for (const Entry& entry : m_layers)
        if (IsActive(entry.first) && (includeCamera || entry.first != CAMERA_KIND))
            result.push_back(entry);
    return result;
}

std::vector<ImageRender::Entry> ImageRender::GetLayersOfKind(int kind) const
{
    std::vector<Entry> result;
    for (const Entry& entry : m_layers)
        if (entry.first == kind)
            result.push_back(entry);
    return result;
}

int ImageRender::GetCurrentKind() const
{
    if (m_activeKinds.size() >= 2)
        return m_activeKinds[1];
    return m_activeKinds.empty() ? CAMERA_KIND : m_activeKinds[0];
}

std::vector<std::string> ImageRender::GetLayerNames() const
{
    std::vector<std::string> names;
    for (const Entry& entry : m_layers)
        names.push_back(entry.second->GetName());
    return names;
}

void ImageRender::ClearHighlights()
{
    for (const Entry& entry : m_layers)
        entry.second->SetHighlighted(false);
}

void ImageRender::HighlightLayerAt(int index)
{
    const int count = int(m_layers.size());
    if (index < -1 || count == 0 || index + 1 > count)
        return;
    for (int i = 0; i < count; ++i)
        m_layers[size_t(i)].second->SetHighlighted(i == index + 1);
}

void ImageRender::Update()
{
    if (m_core == nullptr)
        return;
    const VRSelector* selector = m_core->GetVRSelector();
    GeometryRenderer* renderer = m_core->GetGeometryRenderer();
    if (selector == nullptr || !selector->ShouldUseVirtualDisplay() || renderer == nullptr)
        return;
    for (const Entry& entry : m_layers)
    {
        ImageLayer& layer = *entry.second;
        if (!layer.GetVisible() || !IsActive(entry.first) || !layer.HasArea())
            continue;
        const ImageLayer::Quad quad = layer.GetQuad();
        if (const std::shared_ptr<InteractiveBox> box = layer.GetInteractiveObject())
        {
            // The box keeps its own scale; only the image's proportions size it.
            box->SetSize(glm::vec3(quad.width, quad.height + 0.02f, 0.1f));
            glm::mat4 orientation = layer.GetRotation();
            orientation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
            box->SetTransform(quad.c1, orientation);
        }
        renderer->AddVertex(quad.c1, 0.01f, 255, 255, 255, 255);
        renderer->AddVertex(quad.c2, 0.01f, 255, 255, 255, 255);
        renderer->AddVertex(quad.c3, 0.01f, 255, 255, 255, 255);
        renderer->SetTexture(layer.GetTexture(), 0, 0, 0, 0);
        renderer->EndBillboardsAlpha();
        if (layer.GetHighlighted())
        {
            AddLine(*renderer, quad.c1, quad.c2);
            AddLine(*renderer, quad.c1, quad.c3);
            AddLine(*renderer, quad.c3, quad.c4);
            AddLine(*renderer, quad.c2, quad.c4);
        }
    }
}
