#include "foundation/voxels/imageprocessing/filters/convolutionfilter.h"

#include <glm/vector_relational.hpp>

#include "foundation/voxels/imageprocessing/filters/computepass.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/voxelgrid.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/uniform.h"

namespace
{

constexpr GLuint RESULT_IMAGE_UNIT = 1;
constexpr int BRICK_TEXTURE_UNIT = 6;

} // namespace

ConvolutionFilter::ConvolutionFilter(float threshold) : m_threshold(threshold)
{
}

void ConvolutionFilter::SetKernelSize(float x, float y, float z)
{
    m_kernelSize = glm::vec3(x, y, z);
}

void ConvolutionFilter::SetChannel(int channel)
{
    m_channel = channel;
}

void ConvolutionFilter::SetTile(glm::ivec3 min, glm::ivec3 resultSize, glm::vec3 levelScale)
{
    m_min = min;
    m_resultSize = resultSize;
    m_levelScale = levelScale;
}

void ConvolutionFilter::SetInputGrid(const VoxelGrid* grid)
{
    m_input = grid;
}

void ConvolutionFilter::SetOutputGrid(std::shared_ptr<VoxelGrid> grid)
{
    m_output = std::move(grid);
}

std::shared_ptr<Raster> ConvolutionFilter::Process()
{
    const bool ready = m_input != nullptr && m_output != nullptr && glm::all(glm::greaterThan(m_resultSize, glm::ivec3(0)));
    LVASSERT(ready, "ConvolutionFilter: a brick, an output grid and a tile size are needed.");
    if (!ready)
        return nullptr;
    SB::Shader* program = ComputePass::UseProgram("Convolution.cs");
    LVASSERT(program != nullptr, "ConvolutionFilter: the program Convolution.cs is missing.");
    if (program == nullptr)
        return nullptr;
    auto raster = std::make_shared<Raster>(Raster::ConstructEmpty(Raster::R8, m_resultSize));
    m_output->Upload(*raster);
    ComputePass::BindImage(RESULT_IMAGE_UNIT, *m_output, GL_WRITE_ONLY, GL_R8);
    m_input->Bind(BRICK_TEXTURE_UNIT);
    SB::SetUniform(program, "u_kernelSize", ComputePass::KernelInBrick(m_kernelSize, m_levelScale));
    SB::SetUniform(program, "u_resultSize", m_resultSize);
    SB::SetUniform(program, "u_inputSize", m_input->GetSize());
    SB::SetUniform(program, "u_min", m_min);
    SB::SetUniform(program, "u_channel", m_channel);
    SB::SetUniform(program, "u_threshold", m_threshold);
    SB::SetUniform(program, "u_voxels", BRICK_TEXTURE_UNIT);
    ComputePass::Dispatch(ComputePass::Groups(m_resultSize));
    m_input->Unbind();
    ComputePass::ReadBack(*m_output, *raster, GL_RED, GL_UNSIGNED_BYTE);
    ComputePass::UnbindImages();
    return raster;
}

void ConvolutionFilter::ReleaseResources()
{
    m_input = nullptr;
    m_output.reset();
}
