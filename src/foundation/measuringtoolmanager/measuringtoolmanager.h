#pragma once
// MeasuringToolManager keeps a project's length and angle measurements. For now it holds the
// two records as the shared world state and its items carry them; the manager's own
// operations join them here.
//
// Thread safety: Anchor and AngleAnchor are plain values.

#include <cstdint>

#include <glm/vec3.hpp>

#include "sbframework/sbserialisefields.h"

class MeasuringToolManager
{
public:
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
