#pragma once
// ImageRender keeps the room's image layers by kind (0 project thumbnails, 1 slide
// thumbnails, 2 the studio camera's preview, reserved for it) and draws the visible layers of
// the active kinds while a headset is in use. Least form: adding layers, activating kinds,
// the queries the podium and the studio camera make, and the drawing; highlights and the
// layer names come with the image arc.
//
// Thread safety: none; engine thread.

#include <memory>
#include <utility>
#include <vector>

class Core;
class ImageLayer;

class ImageRender
{
public:
    using LayerEntry = std::pair<int, std::shared_ptr<ImageLayer>>;

    // core may be null (nothing is drawn).
    explicit ImageRender(Core* core) : m_core(core) {}

    // Appends (the layer's kind, the layer).
    void AddLayer(std::shared_ptr<ImageLayer> layer);
    // k = 3 hides every layer but the preview; activating a kind shows its layers (and the
    // preview) and hides the others; deactivating hides its layers.
    void SetKindActive(int kind, bool active);
    // The layers of active kinds in list order, kind 2 only when asked.
    std::vector<LayerEntry> GetActiveLayers(bool includePreview) const;
    std::vector<LayerEntry> GetLayersOfKind(int kind) const;
    const std::vector<int>& GetActiveKinds() const { return m_activeKinds; }
    // Once per frame: each visible layer of an active kind as a blended quad, headset only.
    void Update();

private:
    bool IsActive(int kind) const;

    Core* m_core;
    std::vector<LayerEntry> m_layers;
    std::vector<int> m_activeKinds{2};
};
