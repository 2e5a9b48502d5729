/*
 * Draws a full-screen quad once per enabled pass, with the pass's program and uniforms set just
 * before. Init has to run before anything is drawn, and the enabled flags and image size must be
 * set before Apply. The programs are borrowed from the shader cache, whereas the quad is owned
 * here.
 */
#include "sbframework/sbscene/postprocessing.h"

#include "configsettings/configmanager.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/texturedquad.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"

namespace
{

// The program must already be current; a uniform it does not have is skipped.
void SetUniform(const SB::Shader& shader, const char* name, float value)
{
    const GLint location = shader.GetParameter(name).location;
    if (location != -1)
        glUniform1fv(location, 1, &value);
}

// The state every FXAA draw needs: sRGB writes of the filtered image, no depth writes.
void PrepareFxaaState()
{
    glEnable(GL_FRAMEBUFFER_SRGB);
    glDepthMask(GL_FALSE);
}

} // namespace

// Defined here, where TexturedQuad is a complete type, because the unique_ptr to it needs that to
// delete the quad.
PostProcessing::PostProcessing() = default;
PostProcessing::PostProcessing(PostProcessing&&) noexcept = default;
PostProcessing& PostProcessing::operator=(PostProcessing&&) noexcept = default;

PostProcessing::~PostProcessing()
{
    m_quad.reset();
    m_enabled.clear();
    m_passes.clear();
}

void PostProcessing::Init()
{
    m_quad.reset();
    SB::Shader* program = SB::ShaderManager::GetInstance().GetShader("FxaaFilter.fs", "FxaaFilter.vs");
    m_passes.emplace_back(program, PASS_FXAA);
    m_quad = std::make_unique<SB::TexturedQuad>();
    m_quad->Init(glm::vec2(0.0f, 0.0f), glm::vec2(1.0f, 1.0f));
}

void PostProcessing::UpdateSettings()
{
    // Until this or SetEnabled runs there is no entry for the pass, and it counts as disabled.
    m_enabled[PASS_FXAA] = ConfigManager::GetBoolVariable("FXAA");
}

bool PostProcessing::HasEnabledPass() const
{
    for (const auto& [kind, enabled] : m_enabled)
        if (enabled)
            return true;
    return false;
}

void PostProcessing::Apply()
{
    // Read before the loop, since the pass switches depth writes off and the caller's setting
    // would otherwise be lost.
    GLboolean depthWrites = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    for (const auto& [program, kind] : m_passes)
    {
        if (!m_enabled[kind] || program == nullptr || m_quad == nullptr)
            continue;
        program->Use();
        if (kind == PASS_FXAA)
        {
            PrepareFxaaState();
            const GLint sampler = program->GetParameter("u_filterTexture").location;
            if (sampler != -1)
            {
                const GLint unit = 0;
                glUniform1iv(sampler, 1, &unit);
            }
            const GLint inverseSize = program->GetParameter("u_inverseFilterTextureSize").location;
            if (inverseSize != -1)
            {
                // The size must be nonzero in both directions. For 1280 x 720 this gives about
                // 0.00078 and 0.00139, the step of one pixel in texture coordinates.
                const float value[3] = {1.0f / m_size.x, 1.0f / m_size.y, 0.0f};
                glUniform3fv(inverseSize, 1, value);
            }
            SetUniform(*program, "u_fxaaSpanMax", FXAA_SPAN_MAX);
            SetUniform(*program, "u_fxaaReduceMin", FXAA_REDUCE_MIN);
            SetUniform(*program, "u_fxaaReduceMul", FXAA_REDUCE_MUL);
            PrepareFxaaState();
        }
        m_quad->Draw(*program);
        // Nothing to restore when the caller already had depth writes off.
        if (depthWrites)
            glDepthMask(GL_TRUE);
    }
}
