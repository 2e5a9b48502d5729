#pragma once
// DecoratorToolManager keeps a project's arrow and box decorations. For now it holds the two
// records as the shared world state and its items carry them; the manager's own operations
// join them here.
//
// Thread safety: Arrow and Box are plain values.

#include <cstdint>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbserialise.h"

class DecoratorToolManager
{
public:
    // An arrow from its tip a to its tail b. 88 bytes serialised; isSelected is never stored
    // or shared.
    struct Arrow
    {
        glm::vec4 a = glm::vec4(0.0f);
        glm::vec4 b = glm::vec4(0.0f);
        glm::vec2 threshold_along = glm::vec2(0.0f, 1.0f);
        glm::ivec4 color = glm::ivec4(0);
        glm::ivec4 alternativeColor = glm::ivec4(255);
        float length = 0.0f;
        float aRadius = 0.001f;
        float bRadius = 0.0f;
        bool isSelected = false;
        int32_t id = 0;
    };

    // A box between two corners. 72 bytes serialised; isSelected is never stored or shared.
    struct Box
    {
        glm::vec4 min = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        glm::vec4 max = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        glm::ivec4 color = glm::ivec4(0);
        glm::ivec4 alternativeColor = glm::ivec4(255);
        float edgeRadius = 0.0f;
        bool isSelected = false;
        int32_t id = 0;
    };
};

namespace SB
{

namespace Detail
{
template <> struct EncodedMinBytes<DecoratorToolManager::Arrow>
{
    static constexpr uint64_t value = 88;
};
template <> struct EncodedMinBytes<DecoratorToolManager::Box>
{
    static constexpr uint64_t value = 72;
};
} // namespace Detail

inline void Serialise(FileHandle file, const DecoratorToolManager::Arrow& arrow)
{
    Serialise(file, arrow.a);
    Serialise(file, arrow.b);
    Serialise(file, arrow.threshold_along);
    Serialise(file, arrow.color);
    Serialise(file, arrow.alternativeColor);
    Serialise(file, arrow.length);
    Serialise(file, arrow.aRadius);
    Serialise(file, arrow.bRadius);
    Serialise(file, arrow.id);
}

// A value too short for the record is reported ("IO Error"); fields not read keep their values.
inline void Deserialise(FileHandle file, DecoratorToolManager::Arrow& arrow)
{
    Deserialise(file, arrow.a);
    Deserialise(file, arrow.b);
    Deserialise(file, arrow.threshold_along);
    Deserialise(file, arrow.color);
    Deserialise(file, arrow.alternativeColor);
    Deserialise(file, arrow.length);
    Deserialise(file, arrow.aRadius);
    Deserialise(file, arrow.bRadius);
    Deserialise(file, arrow.id);
}

inline void Serialise(FileHandle file, const DecoratorToolManager::Box& box)
{
    Serialise(file, box.min);
    Serialise(file, box.max);
    Serialise(file, box.color);
    Serialise(file, box.alternativeColor);
    Serialise(file, box.edgeRadius);
    Serialise(file, box.id);
}

inline void Deserialise(FileHandle file, DecoratorToolManager::Box& box)
{
    Deserialise(file, box.min);
    Deserialise(file, box.max);
    Deserialise(file, box.color);
    Deserialise(file, box.alternativeColor);
    Deserialise(file, box.edgeRadius);
    Deserialise(file, box.id);
}

} // namespace SB
