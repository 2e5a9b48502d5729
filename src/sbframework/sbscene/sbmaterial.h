#pragma once
// SB::Material is a shader program with the list of its uniforms as typed parameters
// (SB::Parameter), in ascending byte order of the uniform names, each with its slots in a
// flat value buffer, and the default values read from the material's XML element. Instances
// (SB::MaterialInstance) carry one drawn object's values and textures and start from the
// defaults (zero where the XML set nothing).
//
// Only the material library (SB::MaterialLibrary) constructs materials, so that each knows
// its own shared owner; a material lives while its creator or one of its instances holds it.
//
// Thread safety: none; render thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sbframework/sbscene/sbparameter.h"

namespace SB
{

class MaterialInstance;
class MaterialLibrary;
class Shader;

class Material
{
public:
    // Walks the program's uniforms in name order and gives each a parameter and its slots; a
    // null program or one that failed to build gives no parameters.
    Material(const std::string& name, Shader* shader);

    // The parameter of a uniform name, or null.
    const Parameter* GetParameter(const std::string& name) const;
    // Its index, or -1.
    int32_t GetParameterIndex(const std::string& name) const;
    // REQUIRES: 0 <= index < GetParameterCount().
    const Parameter& GetParameterByIndex(int32_t index) const { return m_parameters[size_t(index)]; }
    Parameter& GetParameterByIndex(int32_t index) { return m_parameters[size_t(index)]; }
    int32_t GetParameterCount() const { return int32_t(m_parameters.size()); }
    Shader* GetShader() const { return m_shader; }
    const std::string& GetName() const { return m_name; }
    const ValueBuffer& GetDefaultValues() const { return m_defaultValues; }

    // A new instance of this material, starting from a copy of the default values.
    std::shared_ptr<MaterialInstance> CreateInstance(const std::string& name);
    // Reads the "parameter" children of a material element into the default values;
    // children naming a uniform the program lacks are skipped; "global" ones are registered
    // with the library.
    void ReadParameters(const pugi::xml_node& element);

private:
    friend class MaterialLibrary;

    std::string m_name;
    std::weak_ptr<Material> m_self;
    std::vector<Parameter> m_parameters;
    ValueBuffer m_defaultValues;
    std::map<std::string, int32_t> m_nameIndex;
    Shader* m_shader = nullptr;
};

} // namespace SB
