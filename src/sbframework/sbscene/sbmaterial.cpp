/*
 * Lays out a program's uniforms as parameters in one flat value buffer and creates instances that
 * start from it. The constructor fixes the layout, and reading the XML afterwards only fills in
 * values or turns a parameter global. Names map to parameter indices, and each parameter knows its
 * slot.
 */
#include "sbframework/sbscene/sbmaterial.h"

#include <pugixml.hpp>

#include "sbframework/sbscene/materialinstance.h"
#include "sbframework/sbscene/materiallibrary.h"
#include "sbframework/sbshader/shader.h"

namespace SB
{

Material::Material(const std::string& name, Shader* shader) : m_name(name), m_shader(shader)
{
    uint32_t slot = 0;
    if (shader != nullptr)
    {
        // Restarts the program's uniform walk, which NextParameterName then advances.
        shader->FirstParameter();
        std::string uniform;
        while (const Shader::UniformRecord* record = shader->NextParameterName(uniform))
        {
            m_nameIndex[uniform] = int32_t(m_parameters.size());
            m_parameters.emplace_back(*record, slot, false);
            // The next uniform starts right after this one, so the final slot is also the size of
            // the default buffer.
            slot += Parameter::SlotCount(record->type);
        }
    }
    m_defaultValues.assign(slot, 0);
}

const Parameter* Material::GetParameter(const std::string& name) const
{
    const int32_t index = GetParameterIndex(name);
    return index < 0 ? nullptr : &m_parameters[size_t(index)];
}

int32_t Material::GetParameterIndex(const std::string& name) const
{
    const auto found = m_nameIndex.find(name);
    return found == m_nameIndex.end() ? -1 : found->second;
}

std::shared_ptr<MaterialInstance> Material::CreateInstance(const std::string& name)
{
    return std::make_shared<MaterialInstance>(name, m_self.lock(), m_defaultValues);
}

void Material::ReadParameters(const pugi::xml_node& element)
{
    for (const pugi::xml_node& child : element.children("parameter"))
    {
        const std::string name = child.attribute("name").as_string();
        const int32_t index = GetParameterIndex(name);
        if (index < 0)
            continue;
        Parameter& parameter = m_parameters[size_t(index)];
        // Read while the parameter still has its own slot in the defaults, because registering it
        // as global below replaces that slot with one in the library's buffer.
        parameter.ReadValue(child, m_defaultValues);
        if (child.attribute("global").as_bool(false))
            MaterialLibrary::GetInstance().AddGlobalParameter(name, parameter);
    }
}

} // namespace SB
