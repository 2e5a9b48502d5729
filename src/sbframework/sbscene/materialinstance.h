#pragma once
// SB::MaterialInstance is one drawn object's use of a material: its own parameter values and
// the textures it binds (texture i on unit i). Bind makes the material's program current,
// uploads every parameter (global ones from the library's values) and binds the textures.
//
// Thread safety: none; render thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/fwd.hpp>

#include "sbframework/sbscene/sbparameter.h"

namespace SB
{

class Material;
class Shader;
class Texture;

class MaterialInstance
{
public:
    MaterialInstance(const std::string& name, std::shared_ptr<Material> material, ValueBuffer values);

    void Bind();
    void Unbind();
    // The material's program (null when the material has none).
    Shader* GetShader() const;
    // The material's parameter index of a uniform name, or -1.
    int32_t GetParameterIndex(const std::string& name) const;
    // Sets a vec3 uniform's value by name; a name the material lacks is ignored.
    void SetVec3(const std::string& name, const glm::vec3& value);

    std::string m_name;
    // Texture i is bound to unit i; users append.
    std::vector<std::shared_ptr<Texture>> m_textures;
    std::shared_ptr<Material> m_material;
    ValueBuffer m_values;
};

} // namespace SB
