/*
 * Applies one object's material state to OpenGL before a draw and drops its texture bindings
 * afterwards. The program and parameter layout come from the shared material, while the values and
 * textures belong to the instance. A value set by name is only stored here and reaches the program
 * at the next Bind.
 */
#include "sbframework/sbscene/materialinstance.h"

#include <utility>

#include "sbframework/sbscene/materiallibrary.h"
#include "sbframework/sbscene/sbmaterial.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbtexture/texture.h"

namespace SB
{

MaterialInstance::MaterialInstance(const std::string& name, std::shared_ptr<Material> material, ValueBuffer values)
    : m_name(name), m_material(std::move(material)), m_values(std::move(values))
{
}

void MaterialInstance::Bind()
{
    if (m_material == nullptr)
        return;
    // The program is made current before the parameters are applied, as OpenGL uniform uploads go
    // to the current program.
    if (Shader* shader = m_material->GetShader())
        shader->Use();
    const ValueBuffer& globals = MaterialLibrary::GetInstance().GetGlobalValues();
    for (int32_t i = 0; i < m_material->GetParameterCount(); ++i)
        m_material->GetParameterByIndex(i).Apply(m_values, globals);
    // A null entry is skipped but still uses up its index, so later textures keep their units.
    for (size_t unit = 0; unit < m_textures.size(); ++unit)
        if (m_textures[unit] != nullptr)
            m_textures[unit]->Bind(uint32_t(unit));
}

void MaterialInstance::Unbind()
{
    for (const std::shared_ptr<Texture>& texture : m_textures)
        if (texture != nullptr)
            texture->Unbind();
}

Shader* MaterialInstance::GetShader() const
{
    return m_material != nullptr ? m_material->GetShader() : nullptr;
}

int32_t MaterialInstance::GetParameterIndex(const std::string& name) const
{
    return m_material != nullptr ? m_material->GetParameterIndex(name) : -1;
}

void MaterialInstance::SetVec3(const std::string& name, const glm::vec3& value)
{
    const int32_t index = GetParameterIndex(name);
    // An index of zero or more also proves that the material is not null.
    if (index >= 0)
        m_material->GetParameterByIndex(index).SetVec3(m_values, value);
}

} // namespace SB
