#pragma once
// MeasuringToolManager keeps a project's length and angle measurements. For now it holds the
// two records as the shared world state and its items carry them; the manager's own
// operations join them here.
//
// Thread safety: Anchor and AngleAnchor are plain values.

#include <cstdint>

#include <glm/vec3.hpp>

#include "sbframework/sbserialise.h"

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
template <> struct EncodedMinBytes<MeasuringToolManager::Anchor>
{
    static constexpr uint64_t value = 20;
};
template <> struct EncodedMinBytes<MeasuringToolManager::AngleAnchor>
{
    static constexpr uint64_t value = 40;
};
} // namespace Detail

inline void Serialise(FileHandle file, const MeasuringToolManager::Anchor& anchor)
{
    Serialise(file, anchor.position);
    Serialise(file, anchor.segmentLength);
    Serialise(file, anchor.totalLength);
}

// A value too short for the record is reported ("IO Error"); fields not read keep their values.
inline void Deserialise(FileHandle file, MeasuringToolManager::Anchor& anchor)
{
    Deserialise(file, anchor.position);
    Deserialise(file, anchor.segmentLength);
    Deserialise(file, anchor.totalLength);
}

inline void Serialise(FileHandle file, const MeasuringToolManager::AngleAnchor& angle)
{
    Serialise(file, angle.position);
    Serialise(file, angle.ref1);
    Serialise(file, angle.ref2);
    Serialise(file, angle.angle);
}

inline void Deserialise(FileHandle file, MeasuringToolManager::AngleAnchor& angle)
{
    Deserialise(file, angle.position);
    Deserialise(file, angle.ref1);
    Deserialise(file, angle.ref2);
    Deserialise(file, angle.angle);
}

} // namespace SB
