#pragma once
// LabelManager keeps a project's 3-D text labels and their instances. For now it holds the
// calls its project makes: no label is read from the store or drawn yet.
//
// Thread safety: engine thread only.

class BaseProject;
class GeometryRenderer;
class LabelTextureFactory;
namespace ProjectIO
{
class DBAccessor;
}

class LabelManager
{
public:
    // At opening: the project's store, whose label definitions and instances are read later.
    void LoadLabels(const ProjectIO::DBAccessor&, LabelTextureFactory*) { m_loaded = true; }
    bool GetLabelsLoaded() const { return m_loaded; }
    // Per-frame drawing of the labels.
    void Update(BaseProject*, GeometryRenderer*, LabelTextureFactory*) { ++m_updateCount; }
    int GetUpdateCount() const { return m_updateCount; }

private:
    bool m_loaded = false;
    int m_updateCount = 0;
};
