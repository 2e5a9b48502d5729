/*
 * Smooths one channel of a brick tile into an 8-bit raster and leaves the same voxels in the
 * output grid. Process checks the inputs, then tries ProcessOnProcessor if that is switched on; a
 * null from there means the case was not handled, and the compute program runs instead. Both ways
 * convert the kernel with KernelInBrick, so they share one window size. The setters only store
 * values, so their order is free, but the brick, the output grid and the tile must be set before
 * Process.
 */
#include "foundation/voxels/imageprocessing/filters/convolutionfilter.h"

#include <algorithm>

#include <glm/vector_relational.hpp>

#include "foundation/voxels/imageprocessing/filters/computepass.h"
#include "foundation/voxels/imageprocessing/filters/processorpasses.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/voxelgrid.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/uniform.h"

namespace
{

// Has to be one of the units that ComputePass::UnbindImages clears, or the output grid would stay
// bound after Process.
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
    if (m_onProcessor)
        if (std::shared_ptr<Raster> raster = ProcessOnProcessor())
            return raster;
    SB::Shader* program = ComputePass::UseProgram("Convolution.cs");
    LVASSERT(program != nullptr, "ConvolutionFilter: the program Convolution.cs is missing.");
    if (program == nullptr)
        return nullptr;
    // The raster serves twice: its upload prepares the output grid before that is bound as an
    // image, and its memory later receives the read-back.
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
    // A tile of 64 x 64 x 32 runs 16 x 16 x 8 groups. The barrier inside Dispatch makes the image
    // writes visible to the read-back below.
    ComputePass::Dispatch(ComputePass::Groups(m_resultSize));
    m_input->Unbind();
    ComputePass::ReadBack(*m_output, *raster, GL_RED, GL_UNSIGNED_BYTE);
    ComputePass::UnbindImages();
    return raster;
}

std::shared_ptr<Raster> ConvolutionFilter::ProcessOnProcessor()
{
    // The channel's component and width, as the program's fetches see them.
    const GLuint texture = m_input->GetTextureId();
    GLint internalFormat = 0, component = 0;
    glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    // The four swizzle parameters have consecutive values, so the clamped channel selects one of
    // them; the answer is the stored component which that channel reads.
    glGetTextureParameteriv(texture, GLenum(GL_TEXTURE_SWIZZLE_R + std::clamp(m_channel, 0, 3)), &component);
    Raster::DataType type;
    GLenum pixelType;
    switch (internalFormat)
    {
    case GL_R8:
    case GL_RG8:
    case GL_RGB8:
    case GL_RGBA8: type = Raster::R8, pixelType = GL_UNSIGNED_BYTE; break;
    case GL_R16:
    case GL_RG16:
    case GL_RGB16:
    case GL_RGBA16: type = Raster::R16, pixelType = GL_UNSIGNED_SHORT; break;
    default: return nullptr;
    }
    // A swizzle can also be GL_ZERO or GL_ONE, which names no component that could be read back.
    if (component != GL_RED && component != GL_GREEN && component != GL_BLUE && component != GL_ALPHA)
        return nullptr;
    const glm::ivec3 kernel = ComputePass::KernelInBrick(m_kernelSize, m_levelScale);
    glm::ivec3 low, high;
    ProcessorPasses::ConvolutionReach(m_input->GetSize(), m_min, m_resultSize, kernel, low, high);
    Raster window;
    // high is exclusive, so high - low is the window's size. An empty reach gets a raster of one
    // voxel, so that Convolve still receives a constructed window.
    if (glm::all(glm::greaterThan(high, low)))
    {
        window = Raster::ConstructEmpty(type, high - low);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // Naming the component as the format packs one value per voxel, which matches the
        // single-channel window.
        glGetTextureSubImage(texture, 0, low.x, low.y, low.z, high.x - low.x, high.y - low.y, high.z - low.z,
                             GLenum(component), pixelType, GLsizei(window.GetDataSize()), window.GetData());
    }
    else
        window = Raster::ConstructEmpty(type, glm::ivec3(1));
    // low tells Convolve where the window begins, since m_min is counted from the brick's corner
    // and not from the window's.
    auto raster = std::make_shared<Raster>(
        ProcessorPasses::Convolve(window, low, m_min, m_resultSize, kernel, m_threshold));
    if (!raster->Valid())
        return nullptr;
    m_output->Upload(*raster);
    return raster;
}

void ConvolutionFilter::ReleaseResources()
{
    // The brick belongs to the caller, so its pointer is only dropped, while the output grid loses
    // this filter's share of ownership.
    m_input = nullptr;
    m_output.reset();
}
