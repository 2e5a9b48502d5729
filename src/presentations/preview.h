#pragma once
// Preview is an image source that fills the image layers of the room's ImageRender: the
// project thumbnails or the slide thumbnails of the loaded presentation. The podium owns the
// source it shows and installs it in the Core (Core::SetPreview); the image arc asks it which
// kind of thumbnails it shows. So far it is the least its callers need: the visible flag, the
// core, and the selection and population operations, which do nothing until the sources exist.
//
// Thread safety: none; engine thread.

class Core;

class Preview
{
public:
    virtual ~Preview() = default;
    virtual void SelectNext() {}
    virtual void SelectPrevious() {}
    virtual void Populate() {}
    virtual void Reload() {}
    // True for the project thumbnails (image layer kind 0), false for the slides (kind 1).
    virtual bool GetIsProjectPreview() const { return false; }

    void SetIsVisible(bool visible) { m_visible = visible; }
    bool GetIsVisible() const { return m_visible; }
    void SetCore(Core* core) { m_core = core; }

protected:
    Core* m_core = nullptr;
    bool m_visible = false;
};
