#pragma once
// Preview is an image source that fills image layers (kind 0 project thumbnails, kind 1 the
// slides of the loaded presentation). The Core holds the installed one; the podium keeps the
// other and swaps them with its mode. Least form: selection steps, visibility, repopulation
// and reload, counted; filling the layers comes with the media subsystem.
//
// Thread safety: none; engine thread.

class Core;

class Preview
{
public:
    virtual ~Preview() = default;
    virtual void SelectNext() { ++m_selection; }
    virtual void SelectPrevious() { --m_selection; }
    virtual void Populate() { ++m_populations; }
    // Populates when shown and asked to.
    void RepopulateIfNeeded()
    {
        if (m_isVisible && m_repopulate)
        {
            m_repopulate = false;
            Populate();
        }
    }
    virtual void Reload() { Populate(); }
    virtual bool GetIsProjectPreview() const = 0;

    void SetIsVisible(bool visible) { m_isVisible = visible; }
    bool GetIsVisible() const { return m_isVisible; }
    void SetCore(Core* core) { m_core = core; }
    void SetRepopulate(bool repopulate) { m_repopulate = repopulate; }
    // Steps of the selection so far (next +1, previous -1) and populations.
    int GetSelection() const { return m_selection; }
    int GetPopulationCount() const { return m_populations; }

protected:
    Core* m_core = nullptr;
    bool m_isVisible = false;
    bool m_repopulate = false;
    int m_selection = 0;
    int m_populations = 0;
};

// The thumbnails of the library's projects (image layer kind 0).
class ProjectThumbnailSource : public Preview
{
public:
    bool GetIsProjectPreview() const override { return true; }
};

// The slide thumbnails of the loaded presentation (kind 1); its selection does not move.
class PresentationThumbnailSource : public Preview
{
public:
    void SelectNext() override {}
    void SelectPrevious() override {}
    bool GetIsProjectPreview() const override { return false; }
};
