#pragma once
// ImageRender is the registry of every image layer of the room (Core::GetImageRender), kept
// as (kind, layer) pairs in insertion order, with the list of active kinds that decides which
// layers are shown. Kinds: 0 project thumbnails, 1 slide thumbnails, 2 the studio camera's
// preview (never hidden by switching kinds), 3 (no layers) hides every layer but kind 2.
//
// The podium chooses the kinds, the image sources and the studio camera add, highlight and
// remove layers, and the application calls Update once per frame: while a headset is in use
// it sizes the grab boxes of the visible layers of active kinds and draws them on the Core's
// geometry renderer (a blended quad, and an orange outline when highlighted).
//
// Thread safety: none; engine thread.

#include <memory>
#include <string>
#include <utility>
#include <vector>

class Core;
class ImageLayer;

class ImageRender
{
public:
    using Entry = std::pair<int, std::shared_ptr<ImageLayer>>;

    // core is not owned; may be null (then Update draws nothing).
    explicit ImageRender(Core* core);

    // Appends (the layer's kind, layer).
    void AddLayer(const std::shared_ptr<ImageLayer>& layer);
    // Removes the first pair that holds this very layer; nothing when it is absent.
    void RemoveLayer(const std::shared_ptr<ImageLayer>& layer);
    // Activating a kind shows its layers and hides the others (kind 2 stays as it is);
    // deactivating hides its layers; kind 3 hides every layer but kind 2 and changes no kind.
    void SetKindActive(int kind, bool active);
    // The pairs of active kinds in list order, kind 2 only when asked.
    std::vector<Entry> GetActiveLayers(bool includeCamera) const;
    std::vector<Entry> GetLayersOfKind(int kind) const;
    // The second active kind when at least two are active, else the first.
    int GetCurrentKind() const;
    std::vector<std::string> GetLayerNames() const;
    const std::vector<int>& GetActiveKinds() const { return m_activeKinds; }
    const std::vector<Entry>& GetLayers() const { return m_layers; }

    void ClearHighlights();
    // Highlights the layer after index (position 0 holds the camera's preview) and no other;
    // index n - 1 clears every highlight; beyond that nothing changes.
    void HighlightLayerAt(int index);

    // Once per frame.
    void Update();

private:
    bool IsActive(int kind) const;

    Core* m_core;
    std::vector<Entry> m_layers;
    std::vector<int> m_activeKinds{2};
};
