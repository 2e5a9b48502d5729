#include "sbframework/sbgui/histogram.h"

#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/sbmaterial.h"
#include "sbframework/sbshader/shader.h"

namespace SB
{

void Histogram::Draw(const glm::mat4& renderState, bool recurse)
{
    const std::shared_ptr<MaterialInstance>& instance = m_proxy.GetMaterialInstance();
    Shader* shader = instance != nullptr ? instance->GetShader() : nullptr;
    if (shader != nullptr && shader->GetProgram() != Shader::NO_PROGRAM)
    {
        shader->Use();
        const Shader::UniformRecord bins = shader->GetParameter("u_histogram[0]");
        if (bins.location != -1 && !m_histogram.empty())
            glUniform4fv(bins.location, GLsizei(m_histogram.size()), &m_histogram[0].x);
        // The material holds only the array's first element and uploads it again when it
        // binds: give it the same value, so the whole array stays as uploaded here.
        const Material& material = *instance->m_material;
        if (const Parameter* first = material.GetParameter("u_histogram[0]"); first != nullptr && !m_histogram.empty())
            first->SetVec4(instance->m_values, m_histogram[0]);
        if (const Parameter* matrix = material.GetParameter("u_colorMatrix"))
            matrix->SetMat4(instance->m_values, m_colorMatrix);
        if (const Parameter* thresholds = material.GetParameter("u_xThresholds"))
            thresholds->SetVec2(instance->m_values, m_xThresholds);
    }
    DrawElement(renderState, recurse);
}

} // namespace SB
