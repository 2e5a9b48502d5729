#pragma once
// VoxelProject is the volume project: a BaseProject that shows an opened project's volume.
// So far it carries the selection flags that the Core's slot rules read and write (which
// volume receives the user's edits, whether the attached volume moves with the main one);
// the opened project file, the octree driver and the renderers are built with the projects
// subsystem.
//
// Thread safety: none; engine thread only.

#include "projects/baseproject.h"

class VoxelProject : public BaseProject
{
public:
    explicit VoxelProject(bool attached = false) : BaseProject(attached) {}
    ~VoxelProject() override = default;

    VoxelProject* AsVoxelProject() override { return this; }

    // This volume receives the user's edits.
    bool GetIsCurrent() const { return m_isCurrent; }
    void SetIsCurrent(bool current) { m_isCurrent = current; }
    // The attached volume moves with the main one.
    bool GetIsBound() const { return m_isBound; }
    void SetIsBound(bool bound) { m_isBound = bound; }

    // Ask for a new intensity histogram and colocalisation of the current settings. They are
    // computed by the analysis passes of the octree driver; until it exists nothing happens.
    void CreateHistogram() {}
    void CalculateColoc() {}

private:
    bool m_isCurrent = false;
    bool m_isBound = false;
};
