#pragma once
// BaseProject is a project placed in the scene: the main project or the attached one that
// the Core's project slots own. It is deleted through its virtual destructor, so a derived
// project held as BaseProject* is destroyed completely.
//
// So far it carries what the Core's slot rules and the frame need: the per-frame update,
// the downcasts to the volume kinds, the attached and move-meshes-only flags. Placement,
// transformation and the per-project managers are built with the projects subsystem.
//
// Thread safety: none; engine thread only.

class VoxelProject;

class BaseProject
{
public:
    // attached: the project was created as the attached one.
    explicit BaseProject(bool attached = false) : m_isAttached(attached) {}
    virtual ~BaseProject() = default;
    BaseProject(const BaseProject&) = delete;
    BaseProject& operator=(const BaseProject&) = delete;

    // Advances the project by one frame.
    virtual void Update(float elapsedSeconds) {}

    // The project itself when it is a volume project, else null.
    virtual VoxelProject* AsVoxelProject() { return nullptr; }
    // The project itself when it is a sparse volume project, else null.
    virtual VoxelProject* AsSparseVoxelProject() { return nullptr; }

    // Null for null, else the project's own downcast.
    static VoxelProject* ToVoxelProject(BaseProject* project);
    static VoxelProject* ToSparseVoxelProject(BaseProject* project);

    bool GetIsAttached() const { return m_isAttached; }
    // Whether transforms move only the project's meshes.
    void SetMoveMeshOnly(bool moveMeshOnly) { m_moveMeshOnly = moveMeshOnly; }
    bool GetMoveMeshOnly() const { return m_moveMeshOnly; }

private:
    bool m_isAttached;
    bool m_moveMeshOnly = false;
};
