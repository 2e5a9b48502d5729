// Where the driver applies the render state of its render schemes: the program a block is
// ray-cast with and its uniforms, the blend mode of the final composite, the palette or
// transfer function, and the slice render. A driver without render schemes (the
// combined-volume reader's) has no program and draws nothing.

#include "foundation/voxels/octreedriver.h"

#include "foundation/roimanager/raycaster.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/uniform.h"

using SB::SetUniform;

namespace
{

bool IsBuilt(const SB::Shader* program)
{
    return program && program->GetProgram() != SB::Shader::NO_PROGRAM;
}

} // namespace

void OctreeDriver::ApplyPalette()
{
    // The ray caster's map of its measurement replaces the palette while it has one.
    if (m_rayCaster != nullptr && m_rayCaster->CanDrawPreview())
    {
        m_rayCaster->UploadPreview();
        return;
    }
    if (m_renderSchemes)
        m_renderSchemes->ApplyCurrentPalette();
}

int OctreeDriver::GetRenderBlitBlendMode()
{
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    // Emission renders add light: their composite weighs it by its coverage. The others
    // leave premultiplied colour.
    if (render && (render->IsOptionEnabled("EMISSION") || render->IsOptionEnabled("IMPROVED_EMISSION_MODEL")))
        return 3;
    return 4;
}

SB::Shader* OctreeDriver::ApplyVolumeRender()
{
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (!render)
        return nullptr;
    m_renderSchemes->ApplyCurrentRender();
    SB::Shader* program = render->GetShader();
    if (!IsBuilt(program))
        return nullptr;
    program->Use();
    SetUniform(program, "u_voxelLength", GetFinestVoxelLength());
    return program;
}

SB::Shader* OctreeDriver::ApplySliceRender(bool useIntensity)
{
    RenderSchemes::Render* current = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    RenderSchemes::Render* slice = m_renderSchemes ? m_renderSchemes->GetSliceRender() : nullptr;
    if (!current || !slice)
        return nullptr;
    const bool rgb = current->IsOptionEnabled("COLORRGB");
    slice->EnableOption("COLORRGB", rgb, false);
    SB::Shader* program = slice->GetShader();
    if (!IsBuilt(program))
        return nullptr;
    // The slice render's own sliders (stride, opacity) first; the current render's look then
    // overrides what the slice shows.
    slice->Apply();
    program->Use();
    auto vec4Value = [&](const char* name, const glm::vec4& otherwise)
    {
        RenderSchemes::Render::Parameter<glm::vec4>* p = current->FindVec4Parameter(name);
        return p ? p->GetValue() : otherwise;
    };
    if (rgb)
    {
        RenderSchemes::Render::Parameter<glm::vec3>* intensity = current->FindVec3Parameter("Intensity");
        RenderSchemes::Render::Parameter<float>* alpha = current->FindFloatParameter("Intensity  Ch. 4");
        const glm::vec4 rgba = useIntensity ? glm::vec4(intensity ? intensity->GetValue() : glm::vec3(1.0f),
                                                        alpha ? alpha->GetValue() : 1.0f)
                                            : glm::vec4(1.0f);
        SetUniform(program, "u_intensity_rgba", rgba);
        SetUniform(program, "u_channelContrasts", vec4Value("Contrast", glm::vec4(1.0f)));
        SetUniform(program, "u_channelThresholdsLow", vec4Value("RGBA Threshold Low", glm::vec4(0.0f)));
        SetUniform(program, "u_channelThresholdsHigh", vec4Value("RGBA Threshold High", glm::vec4(1.0f)));
        SetUniform(program, "u_channelWindowsLow", vec4Value("RGBA Window Low", glm::vec4(0.0f)));
        SetUniform(program, "u_channelWindowsHigh", vec4Value("RGBA Window High", glm::vec4(1.0f)));
    }
    else
        SetUniform(program, "u_useZMap", current->IsOptionEnabled("ZMAP") ? 1.0f : 0.0f);

    RenderSchemes::Render::Parameter<float>* contrast = current->FindFloatParameter("Contrast");
    RenderSchemes::Render::Parameter<float>* intensity = current->FindFloatParameter("Intensity");
    RenderSchemes::Render::Parameter<glm::vec2>* window = current->FindVec2Parameter("Window");
    RenderSchemes::Render::Parameter<glm::vec2>* threshold = current->FindVec2Parameter("Threshold");
    if (contrast)
        SetUniform(program, "u_contrast", contrast->GetValue());
    SetUniform(program, "u_intensity", useIntensity && intensity ? intensity->GetValue() : 1.0f);
    if (window)
    {
        // "u_select" names the window of older slice programs; ours read "u_window".
        SetUniform(program, "u_select", window->GetValue());
        SetUniform(program, "u_window", window->GetValue());
    }
    if (threshold)
        SetUniform(program, "u_threshold", threshold->GetValue());
    SetUniform(program, "u_voxelLength", GetFinestVoxelLength());
    return program;
}
