#pragma once
// DecoratorToolManager keeps a project's arrow and box decorations. For now it holds the two
// records as the shared world state and its items carry them, and the calls its project
// makes (engine, store, per-frame update), which neither load nor draw anything yet.
//
// Thread safety: Arrow and Box are plain values; the manager runs on the engine thread.

#include <cstdint>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbserialisefields.h"

class BaseProject;
class Core;
class GeometryRenderer;

namespace ProjectIO
{
class DBAccessor;
}

class DecoratorToolManager
{
public:
    void InjectCore(Core* core) { m_core = core; }
    Core* GetCore() const { return m_core; }
    // The project's store; the stored decorations are not read yet.
    void InjectDB(const ProjectIO::DBAccessor&) { m_hasDB = true; }
    bool HasDB() const { return m_hasDB; }
    // Per-frame drawing of the decorations; nothing is drawn yet.
    void Update(GeometryRenderer*, BaseProject*, float) { ++m_updateCount; }
    int GetUpdateCount() const { return m_updateCount; }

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

private:
    Core* m_core = nullptr;
    bool m_hasDB = false;
    int m_updateCount = 0;
};

namespace SB
{

namespace Detail
{
template <> struct EncodedMinBytes<DecoratorToolManager::Arrow> : std::integral_constant<uint64_t, 88>
{
};
template <> struct EncodedMinBytes<DecoratorToolManager::Box> : std::integral_constant<uint64_t, 72>
{
};
} // namespace Detail

inline void Serialise(FileHandle file, const DecoratorToolManager::Arrow& a)
{
    SerialiseFields(file, a.a, a.b, a.threshold_along, a.color, a.alternativeColor, a.length, a.aRadius, a.bRadius,
                    a.id);
}

inline void Deserialise(FileHandle file, DecoratorToolManager::Arrow& a)
{
    DeserialiseFields(file, a.a, a.b, a.threshold_along, a.color, a.alternativeColor, a.length, a.aRadius, a.bRadius,
                      a.id);
}

inline void Serialise(FileHandle file, const DecoratorToolManager::Box& b)
{
    SerialiseFields(file, b.min, b.max, b.color, b.alternativeColor, b.edgeRadius, b.id);
}

inline void Deserialise(FileHandle file, DecoratorToolManager::Box& b)
{
    DeserialiseFields(file, b.min, b.max, b.color, b.alternativeColor, b.edgeRadius, b.id);
}

} // namespace SB
