#pragma once
// MeasuringToolManager keeps a project's length and angle measurements. For now it holds the
// two records as the shared world state and its items carry them, the scale bar's placement
// and the calls its project makes (engine, store, per-frame update), which neither load nor
// draw anything yet.
//
// Thread safety: Anchor and AngleAnchor are plain values; the manager runs on the engine
// thread.

#include <algorithm>
#include <cstdint>

#include <glm/vec3.hpp>

#include "sbframework/sbserialisefields.h"

class BaseProject;
class Core;
class GeometryRenderer;
class LabelTextureFactory;
namespace ProjectIO
{
class DBAccessor;
}

class MeasuringToolManager
{
public:
    void InjectCore(Core* core) { m_core = core; }
    Core* GetCore() const { return m_core; }
    // The project's store; the stored measurements are not read yet.
    void InjectDB(const ProjectIO::DBAccessor&) { m_hasDB = true; }
    bool HasDB() const { return m_hasDB; }
    // Per-frame drawing of the measurements and the scale bar; nothing is drawn yet.
    void Update(GeometryRenderer*, BaseProject*, LabelTextureFactory*) { ++m_updateCount; }
    int GetUpdateCount() const { return m_updateCount; }

    // The scale bar stands below the volume's lower corner, 2 units off on each axis, and its
    // length is a whole number near 0.4 of the volume's middle half extent.
    void SetProjectExtent(glm::vec3 halfExtent)
    {
        m_scaleBarAnchor = glm::vec3(-2.0f) - halfExtent;
        const float middle = std::max(std::min(halfExtent.x, halfExtent.y),
                                      std::min(std::max(halfExtent.x, halfExtent.y), halfExtent.z));
        m_scaleBarLength = static_cast<int>(0.4f * middle);
    }
    glm::vec3 GetScaleBarAnchor() const { return m_scaleBarAnchor; }
    int GetScaleBarLength() const { return m_scaleBarLength; }

    // One point of a length measurement (a list of anchors), 20 bytes serialised.
    struct Anchor
    {
        glm::vec3 position = glm::vec3(0.0f);
        float segmentLength = 0.0f;
        float totalLength = 0.0f;
    };

    // One angle measurement, 40 bytes serialised: the vertex, the two reference points and
    // the angle in degrees.
    struct AngleAnchor
    {
        glm::vec3 position = glm::vec3(0.0f);
        glm::vec3 ref1 = glm::vec3(0.0f);
        glm::vec3 ref2 = glm::vec3(0.0f);
        float angle = 0.0f;
    };

private:
    Core* m_core = nullptr;
    bool m_hasDB = false;
    int m_updateCount = 0;
    glm::vec3 m_scaleBarAnchor = glm::vec3(0.0f);
    int m_scaleBarLength = 0;
};

namespace SB
{

namespace Detail
{
template <> struct EncodedMinBytes<MeasuringToolManager::Anchor> : std::integral_constant<uint64_t, 20>
{
};
template <> struct EncodedMinBytes<MeasuringToolManager::AngleAnchor> : std::integral_constant<uint64_t, 40>
{
};
} // namespace Detail

inline void Serialise(FileHandle file, const MeasuringToolManager::Anchor& a)
{
    SerialiseFields(file, a.position, a.segmentLength, a.totalLength);
}

inline void Deserialise(FileHandle file, MeasuringToolManager::Anchor& a)
{
    DeserialiseFields(file, a.position, a.segmentLength, a.totalLength);
}

inline void Serialise(FileHandle file, const MeasuringToolManager::AngleAnchor& a)
{
    SerialiseFields(file, a.position, a.ref1, a.ref2, a.angle);
}

inline void Deserialise(FileHandle file, MeasuringToolManager::AngleAnchor& a)
{
    DeserialiseFields(file, a.position, a.ref1, a.ref2, a.angle);
}

} // namespace SB
