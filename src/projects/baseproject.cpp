#include "projects/baseproject.h"

VoxelProject* BaseProject::ToVoxelProject(BaseProject* project)
{
    return project != nullptr ? project->AsVoxelProject() : nullptr;
}

VoxelProject* BaseProject::ToSparseVoxelProject(BaseProject* project)
{
    return project != nullptr ? project->AsSparseVoxelProject() : nullptr;
}
