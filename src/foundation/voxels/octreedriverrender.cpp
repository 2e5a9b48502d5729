// Where the driver applies the current render: the program a block is ray-cast with, the
// blend mode of the final composite, the palette and the slice render. While no render
// schemes are bound (the combined-volume reader, tests, a project opened before the scheme
// file was read) the driver draws with its own ray-casting program and a grey ramp whose
// opacity follows the intensity.

#include <vector>

#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbshader/uniform.h"
#include "sbframework/sbtexture/texture.h"

using SB::SetUniform;

namespace
{

constexpr int RampRows = 256;

SB::Shader* FallbackVolumeProgram()
{
    return SB::ShaderManager::GetInstance().GetShader("DVR/rayCast.fs", "DVR/rayCast.vs");
}

} // namespace

void OctreeDriver::ApplyPalette()
{
    if (!m_fallbackPalette)
    {
        // A vertical strip, first row the highest intensity: row r holds intensity 255 - r as
        // grey with that opacity.
        std::vector<uint8_t> texels(RampRows * 4);
        for (int r = 0; r < RampRows; ++r)
        {
            const uint8_t v = static_cast<uint8_t>(RampRows - 1 - r);
            for (int c = 0; c < 4; ++c)
                texels[static_cast<size_t>(r * 4 + c)] = v;
        }
        m_fallbackPalette = SB::Texture::Create();
        m_fallbackPalette->Bind(5);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, RampRows, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        m_fallbackPalette->SetSize(1, RampRows);
    }
    m_fallbackPalette->Bind(5);
    glActiveTexture(GL_TEXTURE0);
}

int OctreeDriver::GetRenderBlitBlendMode()
{
    // Premultiplied colour over the frame; the emission renders of the scheme file composite
    // with (SRC_ALPHA, ONE_MINUS_SRC_ALPHA) instead.
    return 4;
}

SB::Shader* OctreeDriver::ApplyVolumeRender()
{
    SB::Shader* program = FallbackVolumeProgram();
    if (!program || program->GetProgram() == SB::Shader::NO_PROGRAM)
        return nullptr;
    program->Use();
    const float voxel = GetFinestVoxelLength();
    SetUniform(program, "u_stepSize", 0.5f * voxel);
    SetUniform(program, "u_opacityReference", voxel);
    SetUniform(program, "u_intensity", 1.0f);
    return program;
}

SB::Shader* OctreeDriver::ApplySliceRender(bool useIntensity)
{
    SB::Shader* program = ApplyVolumeRender();
    if (program)
        SetUniform(program, "u_intensity", useIntensity ? 1.0f : 1.0f);
    return program;
}
