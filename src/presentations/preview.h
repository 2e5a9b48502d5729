#pragma once
// Preview is an image source that fills the room's image render with pictures, one
// ImageLayer each: PresentationThumbnailSource shows the slides of the loaded presentation
// (kind 1; picking one plays the presentation from that slide), SupplementalThumbnailSource
// the files of the active supplemental folder (kind 0: PNG pictures, and ".lvc" cards by
// their preview; picking one shows that slide, and SelectNext/SelectPrevious step through
// them, one position past the last file included). The Core owns the supplemental source and
// loads it once at start; the podium owns the slide source; Core::GetPreview is the current
// one, and the application refreshes it once per frame (RepopulateIfNeeded), which rebuilds
// the layers only while the source is shown and was told its list changed.
//
// Each layer's interactive object joins the object scene's "Default" layer and carries a
// release callback that holds a weak reference to its layer: a picture removed since does
// nothing, and a release counts as a pick only when the image arc marked it a tap.
//
// Pictures are uploaded by SetThumbnail in the raster's own component type (8-, 16-, 32-bit
// integer, half and full float); a raster of an unknown type is refused and leaves the
// texture empty. A missing or unreadable picture gives an empty texture (supplemental files)
// or the default picture "defaultProjectThumbnail.pvr" (slides).
//
// Thread safety: none; engine thread, with the GL context current.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

class Core;
class ImageLayer;
class Raster;
namespace SB
{
class Texture;
}

class Preview
{
public:
    virtual ~Preview();
    virtual void SelectNext() {}
    virtual void SelectPrevious() {}
    // Rebuilds the layers from the underlying list; clears the repopulation flag.
    virtual void Populate() = 0;
    // Populates when shown and asked to.
    void RepopulateIfNeeded()
    {
        if (m_isVisible && m_repopulate)
            Populate();
    }
    virtual void Reload() { Populate(); }
    // True for the supplemental files, false for the slides.
    virtual bool GetIsProjectPreview() const = 0;

    void SetIsVisible(bool visible) { m_isVisible = visible; }
    bool GetIsVisible() const { return m_isVisible; }
    void SetCore(Core* core) { m_core = core; }
    void SetRepopulate(bool repopulate) { m_repopulate = repopulate; }
    bool GetRepopulate() const { return m_repopulate; }
    const std::vector<std::shared_ptr<SB::Texture>>& GetTextures() const { return m_textures; }
    const std::vector<glm::vec2>& GetSizes() const { return m_sizes; }

    // Uploads the raster into the texture bound to GL_TEXTURE_2D now (level 0, nearest
    // filtering, clamped). False, with nothing uploaded, for an invalid raster or one of an
    // unknown type.
    static bool SetThumbnail(Raster raster);

protected:
    // Takes the layer's object out of the scene and the layer out of the image render.
    void RemoveLayer(const std::shared_ptr<ImageLayer>& layer) const;
    // Adds a visible layer of the kind with its grab box, in the scene and the render, whose
    // release runs picked (with the layer alive and tapped).
    std::shared_ptr<ImageLayer> AddLayer(int kind, const std::shared_ptr<SB::Texture>& texture, glm::vec2 size,
                                         std::function<void()> picked) const;
    void ResizeLists(size_t count);

    Core* m_core = nullptr;
    bool m_isVisible = false;
    bool m_repopulate = false;
    std::vector<std::shared_ptr<SB::Texture>> m_textures;
    std::vector<glm::vec2> m_sizes;
};

// The pictures of the active supplemental folder (image layer kind 0).
class SupplementalThumbnailSource : public Preview
{
public:
    void SelectNext() override;
    void SelectPrevious() override;
    void Populate() override;
    void Reload() override;
    bool GetIsProjectPreview() const override { return true; }

private:
    // The file's picture (a card's preview for ".lvc"), top row first; empty when unreadable.
    Raster ReadPicture(const std::string& file) const;
    void Picked(size_t index, const std::weak_ptr<ImageLayer>& layer) const;
    void Step(bool forward);
};

// The slide thumbnails of the loaded presentation (kind 1); its selection does not move.
class PresentationThumbnailSource : public Preview
{
public:
    void Populate() override;
    bool GetIsProjectPreview() const override { return false; }
};
