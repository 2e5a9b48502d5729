/*
 * Small stateless steps around one GL compute pass: make a program current, bind grids as images,
 * dispatch, then read a grid back. UseProgram has to come before Dispatch, because
 * glDispatchCompute runs whatever program is current. ReadBack relies on the barrier that Dispatch
 * issues last.
 */
#include "foundation/voxels/imageprocessing/filters/computepass.h"

#include <algorithm>

#include <glm/common.hpp>

#include "foundation/voxels/raster.h"
#include "foundation/voxels/voxelgrid.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"

namespace ComputePass
{

glm::ivec3 KernelInBrick(glm::vec3 kernel, glm::vec3 levelScale)
{
    glm::ivec3 voxels(1);
    // A kernel of 10 at scale 4 gives 2; a kernel of 3 at scale 4 is raised to 4 and gives 1. An
    // axis whose scale is not positive keeps 1, which avoids a division by zero.
    for (int axis = 0; axis < 3; ++axis)
        if (levelScale[axis] > 0.0f)
            voxels[axis] = std::max(1, int(std::max(kernel[axis], levelScale[axis]) / levelScale[axis]));
    return voxels;
}

glm::ivec3 Groups(glm::ivec3 size)
{
    // A size of 5 gives 2 groups; a negative axis gives 0, which Dispatch skips.
    return (glm::max(size, glm::ivec3(0)) + 3) / 4;
}

SB::Shader* UseProgram(const char* file)
{
    SB::Shader* program = SB::ShaderManager::GetInstance().GetComputeShader(file);
    if (program == nullptr || program->GetProgram() == 0)
        return nullptr;
    program->Use();
    return program;
}

void BindImage(uint32_t unit, const VoxelGrid& grid, uint32_t access, uint32_t format)
{
    glBindImageTexture(unit, grid.GetTextureId(), 0, GL_TRUE, 0, access, format);
}

void UnbindImages()
{
    for (GLuint unit : {1u, 2u})
        glBindImageTexture(unit, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R8);
}

void Dispatch(glm::ivec3 groups)
{
    if (groups.x > 0 && groups.y > 0 && groups.z > 0)
        glDispatchCompute(GLuint(groups.x), GLuint(groups.y), GLuint(groups.z));
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

bool ReadBack(const VoxelGrid& grid, Raster& raster, uint32_t format, uint32_t type)
{
    if (!raster.Valid() || grid.GetSize() != raster.GetSize())
        return false;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTextureImage(grid.GetTextureId(), 0, format, type, GLsizei(raster.GetDataSize()), raster.GetData());
    return true;
}

} // namespace ComputePass
