#pragma once
// The material record of a model file: ten channels in the style of a COLLADA common-profile
// effect. The material factory reads channels 0 (emission), 1 (ambient), 2 (diffuse) and
// 8 (transparency); the others are carried along.

#include <cstdint>
#include <string>

#include <glm/vec4.hpp>

namespace SB
{

struct ModelMaterialChannel
{
    // The channel holds a texture.
    static constexpr int32_t KIND_TEXTURE = 2;
    // On the transparency channel: the value field holds the number.
    static constexpr int32_t KIND_VALUE = 1;

    int32_t kind = 0;
    glm::vec4 color{0.0f};
    float value = 0.0f;
    // A texture file name (e.g. "wall.png").
    std::string texture;
};

struct ModelMaterial
{
    enum Channel
    {
        EMISSION = 0,
        AMBIENT = 1,
        DIFFUSE = 2,
        SPECULAR = 3,
        SHININESS = 4,
        REFLECTIVE = 5,
        REFLECTIVITY = 6,
        TRANSPARENT = 7,
        TRANSPARENCY = 8,
        INDEX_OF_REFRACTION = 9,
        CHANNEL_COUNT = 10,
    };

    int32_t value = 0;
    ModelMaterialChannel channels[CHANNEL_COUNT];
    // Not stored in files: the model flag of the node the material is instantiated for.
    bool flag = false;
};

} // namespace SB
