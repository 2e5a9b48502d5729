// Counting points burnt into the region of interest's mask on the GPU.

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "core/core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/voxelgrid.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sblog.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"

namespace
{

constexpr size_t GROUP_SIZE = 1024;
// OpenGL guarantees at least 65535 work groups along each dispatch dimension, so a longer dispatch
// has to spill over into y.
constexpr int GROUPS_PER_ROW = 65535;
constexpr GLuint MASK_IMAGE_UNIT = 2;
constexpr GLuint POINT_BINDING = 3;

} // namespace

// Rounds up to whole groups: 1024 points take one group, 1025 take two. No points give (0, 1, 1),
// a dispatch that runs nothing.
glm::ivec3 CountingPointManager::InjectionDispatchSize(size_t pointCount)
{
    const size_t groups = (pointCount + GROUP_SIZE - 1) / GROUP_SIZE;
    if (groups <= size_t(GROUPS_PER_ROW))
        return glm::ivec3(int(groups), 1, 1);
    // 65536 groups become (65535, 2, 1), which starts 131070 of them. The rectangle can hold more
    // slots than there are points, and the program is told the real number through u_pointCount.
    return glm::ivec3(GROUPS_PER_ROW, int((groups + GROUPS_PER_ROW - 1) / GROUPS_PER_ROW), 1);
}

void CountingPointManager::InjectIntoMask(uint32_t maskTexture, glm::ivec3 maskSize,
                                          const std::vector<glm::vec3>& positions, glm::vec3 boxMin, glm::vec3 boxMax,
                                          uint16_t maskId)
{
    // Voxel index of a mask laid over the box -> project coordinates; the program gets the
    // inverse.
    const glm::mat4 toProject =
        glm::scale(glm::translate(glm::mat4(1.0f), boxMin), (boxMax - boxMin) / glm::vec3(maskSize));
    // The box needs an extent on each axis, or the matrix has no inverse. For a box from 0 to 10
    // and 100 voxels the scale is 0.1, so the inverse takes 5.0 to voxel 50.
    const glm::mat4 toVoxel = glm::inverse(toProject);
    const glm::ivec3 dims = InjectionDispatchSize(positions.size());

    SB::Shader* program = SB::ShaderManager::GetInstance().GetComputeShader("Inject.cs");
    // GL_TRUE binds all slices of the texture as one layered image, so a single dispatch can write
    // at any depth.
    glBindImageTexture(MASK_IMAGE_UNIT, maskTexture, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16UI);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    // Never an empty store: a zero-sized buffer cannot be bound.
    glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(std::max<size_t>(positions.size(), 1) * 12),
                 positions.empty() ? nullptr : positions.data(), GL_DYNAMIC_READ);
    // The points lie in the buffer as three packed floats, 12 bytes apart, whereas a vec3 array in
    // a std430 block would step by 16.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, POINT_BINDING, buffer);
    program->Use();
    SB::SetUniform(program, "u_pointCount", int(positions.size()));
    SB::SetUniform(program, "u_iTransform", toVoxel);
    SB::SetUniform(program, "u_maskID", unsigned(maskId));
    glDispatchCompute(GLuint(dims.x), GLuint(dims.y), GLuint(dims.z));
    // Image writes are not ordered with later commands by themselves; this makes them visible to
    // later image access and to texture uploads and readbacks.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, POINT_BINDING, 0);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
}

void CountingPointManager::CreateMaskRasterWithPoints(VoxelProject* project)
{
    if (project == nullptr)
        return;
    std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    ROIManager* roi = project->GetROIManager();
    if (dvr == nullptr || roi == nullptr)
        return;
    const glm::vec3 roiMin = roi->GetMin();
    const glm::vec3 roiMax = roi->GetMax();
    std::vector<glm::vec3> inside;
    // The comparisons are strict, so a point lying exactly on a face of the region is not burnt
    // in.
    for (const ColorPoint& p : m_points)
        if (glm::all(glm::lessThan(roiMin, p.position)) && glm::all(glm::lessThan(p.position, roiMax)))
            inside.push_back(p.position);
    dvr->ResetMask(false);
    // The mask the renderer holds, whatever its size: a selected region may bring its own.
    const glm::ivec3 maskSize = dvr->GetMaskSize();
    // A region whose mask id is 0 gets its points written as 1.
    const uint16_t maskId = roi->GetMaskID() != 0 ? roi->GetMaskID() : 1;
    InjectIntoMask(dvr->GetMaskGrid().GetTextureId(), maskSize, inside, roiMin, roiMax, maskId);
    dvr->SetMaskEnabled(true);
    // Saving comes last, after the reset mask has received its points.
    roi->SaveRoiMask(false);
}
