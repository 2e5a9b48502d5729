#pragma once
// SB::MaterialLibrary makes materials (from a program, or from a "material" XML element with
// its program from the shader cache) and keeps the global parameters: one value per name
// shared by every material that declares the parameter global, such as the sun and sky
// lighting. Global parameters are never removed.
//
// Material XML element: attribute "name"; child "shader" with "fs" and "vs" (file names under
// the shader folder); children "parameter" with "name", "type" ("int", "sampler2D",
// "sampler3D", "samplerCube", "float", "vec2", "vec3", "vec4", "mat3", "mat4"), "value" and
// "global" (boolean).
//
// Thread safety: none. The one library is used on the render thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sbframework/sbscene/sbparameter.h"

namespace SB
{

class Material;
class Shader;

class MaterialLibrary
{
public:
    // The one library, created on first use, destroyed at process exit.
    static MaterialLibrary& GetInstance();

    // A new material; the library keeps no reference to it.
    std::shared_ptr<Material> CreateMaterial(const std::string& name, Shader* shader);
    // A new material from a "material" element.
    std::shared_ptr<Material> LoadMaterial(const pugi::xml_node& element);
    // Registers the parameter under the name (a new global gets the next free slots, the
    // values growing with zeros) or, when the name is registered, makes the parameter take
    // the registered global's type, count, slot and flag, keeping its own location.
    void AddGlobalParameter(const std::string& name, Parameter& parameter);
    // The registered global, or null.
    Parameter* FindGlobalParameter(const std::string& name);
    ValueBuffer& GetGlobalValues() { return m_globalValues; }

private:
    MaterialLibrary() = default;

    std::vector<Parameter> m_globalParameters;
    std::map<std::string, int32_t> m_globalIndex;
    ValueBuffer m_globalValues = ValueBuffer(1, 0);
    uint32_t m_nextGlobalSlot = 0;
};

} // namespace SB
