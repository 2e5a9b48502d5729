/*
 * Builds materials and hands out slots in one value buffer shared by all global parameters.
 * Loading gets the program first, then builds the material from its uniforms, and last reads the
 * XML values, which may register globals back here. An index by name leads to the registered
 * parameter, whose slot leads to its value.
 */
#include "sbframework/sbscene/materiallibrary.h"

#include <pugixml.hpp>

#include "sbframework/sbscene/sbmaterial.h"
#include "sbframework/sbshader/shadermanager.h"

namespace SB
{

MaterialLibrary& MaterialLibrary::GetInstance()
{
    static MaterialLibrary library;
    return library;
}

std::shared_ptr<Material> MaterialLibrary::CreateMaterial(const std::string& name, Shader* shader)
{
    std::shared_ptr<Material> material(new Material(name, shader));
    // The material can hand its instances a shared owner only after this line, so it has to
    // precede any CreateInstance call.
    material->m_self = material;
    return material;
}

std::shared_ptr<Material> MaterialLibrary::LoadMaterial(const pugi::xml_node& element)
{
    const pugi::xml_node shaderElement = element.child("shader");
    Shader* shader = ShaderManager::GetInstance().GetShader(shaderElement.attribute("fs").as_string(),
                                                            shaderElement.attribute("vs").as_string());
    std::shared_ptr<Material> material = CreateMaterial(element.attribute("name").as_string(), shader);
    material->ReadParameters(element);
    return material;
}

void MaterialLibrary::AddGlobalParameter(const std::string& name, Parameter& parameter)
{
    const auto found = m_globalIndex.find(name);
    if (found != m_globalIndex.end())
    {
        parameter.TakeGlobal(m_globalParameters[size_t(found->second)]);
        return;
    }
    parameter.MakeGlobal(m_nextGlobalSlot);
    // Slots are given out back to back: if the first global needs 3, it takes 0 to 2 and the next
    // one starts at 3.
    m_nextGlobalSlot += Parameter::SlotCount(parameter.GetType());
    if (m_globalValues.size() < m_nextGlobalSlot)
        m_globalValues.resize(m_nextGlobalSlot, 0);
    m_globalIndex[name] = int32_t(m_globalParameters.size());
    m_globalParameters.push_back(parameter);
}

// The pointer refers into a vector, so registering another new global may invalidate it.
Parameter* MaterialLibrary::FindGlobalParameter(const std::string& name)
{
    const auto found = m_globalIndex.find(name);
    return found == m_globalIndex.end() ? nullptr : &m_globalParameters[size_t(found->second)];
}

} // namespace SB
