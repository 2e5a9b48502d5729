// The mask raster pass of a meshing run: one dispatch of the "Mask" program over a block.

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "foundation/voxels/marchingcubes/marchingcubes.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/voxelgrid.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/uniform.h"

namespace MarchingCubes
{

namespace
{

void SetInt3(const SB::Shader& program, const char* name, const glm::ivec3& value)
{
    const GLint location = program.GetParameter(name).location;
    if (location >= 0)
        glUniform3i(location, value.x, value.y, value.z);
}

} // namespace

bool RenderMaskRaster(Raster& raster, SB::Shader& program, const VoxelGrid& maskGrid, const int range[6],
                      const Box& region, const Box& block, int channel, int bytesPerChannel, bool splitById,
                      bool cullOnly, bool maskType)
{
    // Without the program nothing would classify the voxels: the read-back would be the data
    // itself. The caller refuses the run.
    if (program.GetProgram() == SB::Shader::NO_PROGRAM || !raster.Valid())
        return false;
    const glm::ivec3 size = raster.GetSize();
    const int channelCount = bytesPerChannel > 0 ? int(raster.GetBytesPerVoxel()) / bytesPerChannel : 0;

    // Normalised volume position into the region's unit cube.
    const glm::mat4 regionTransform =
        glm::scale(glm::translate(glm::mat4(1.0f), region.min), glm::max(region.max - region.min, glm::vec3(1e-30f)));
    const glm::mat4 regionInverse = glm::inverse(regionTransform);

    VoxelGrid output;
    output.Create();
    if (splitById)
    {
        // A half-float label raster carries its labels as 16-bit words: the output texture is
        // R16 so that the words come back unchanged.
        if (raster.GetDataType() == Raster::RHF)
            raster.SetDataType(Raster::R16);
        // The program writes whole 16-bit words (r16ui); the R16 texture holds them as they are.
        output.Upload(raster);
        glBindImageTexture(2, output.GetTextureId(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16UI);
    }
    else
    {
        output.UploadBytes(raster);
        glBindImageTexture(1, output.GetTextureId(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R8);
    }
    VoxelGrid voxels;
    voxels.Create();
    voxels.Upload(raster);
    // Bound after the uploads, which use the active unit.
    maskGrid.Bind(6);
    voxels.Bind(7);
    glActiveTexture(GL_TEXTURE0);

    program.Use();
    auto location = [&program](const char* name) { return program.GetParameter(name).location; };
    SB::SetUniform(location("u_roiITransform"), regionInverse);
    SetInt3(program, "u_rasterSize", size);
    SB::SetUniform(location("u_channelCount"), channelCount);
    SB::SetUniform(location("u_bbMin"), block.min);
    SB::SetUniform(location("u_bbMax"), block.max);
    SetInt3(program, "u_rangeMin", glm::ivec3(range[0], range[1], range[2]));
    SetInt3(program, "u_rangeMax", glm::ivec3(range[3], range[4], range[5]));
    SB::SetUniform(location("u_colormap"), 5);
    SB::SetUniform(location("u_mask"), 6);
    SB::SetUniform(location("u_voxels"), 7);
    SB::SetUniform(location("u_positiveMask"), ConfigManager::GetBoolVariable("positiveMask") ? 1.0f : 0.0f);
    SB::SetUniform(location("u_channel"), channel);
    SB::SetUniform(location("u_bpChn"), bytesPerChannel);
    SB::SetUniform(location("u_splitByID"), splitById ? 1 : 0);
    SB::SetUniform(location("u_cullOnly"), cullOnly ? 1 : 0);
    SB::SetUniform(location("u_maskType"), maskType ? 1.0f : 0.0f);
    // The meshing path of the program.
    SB::SetUniform(location("u_cullPaint"), 0);

    glDispatchCompute(GLuint((size.x + 3) / 4), GLuint((size.y + 3) / 4), GLuint((size.z + 3) / 4));
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    glActiveTexture(GL_TEXTURE0 + 6);
    maskGrid.Unbind();
    glActiveTexture(GL_TEXTURE0 + 7);
    voxels.Unbind();
    glActiveTexture(GL_TEXTURE0);

    glGetTextureImage(output.GetTextureId(), 0, GL_RED, splitById ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE,
                      GLsizei(raster.GetDataSize()), raster.GetData());
    return true;
}

} // namespace MarchingCubes
