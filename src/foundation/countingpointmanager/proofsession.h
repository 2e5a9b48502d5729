#pragma once
// ProofSession is the frozen result of one proofreading pass over a project's counting points:
// what was visited, what was corrected, the per-region counts and times, and the estimate of
// the total count with its sampling error. CountProofreader::Finish produces it, the counting
// point manager stores it under "proofSession", the point exports print its statistics and
// CountProofreader::Resume continues a pass from it. docs/counting-points.md gives the stored
// layout.
//
// Thread safety: a plain value.

#include <cstdint>
#include <map>
#include <vector>

#include <glm/vec3.hpp>

#include "sbframework/sbserialise.h"

struct ProofSession
{
    int32_t regionsProofed = 0;
    int32_t regionCount = 0;
    int32_t falseNegatives = 0;
    int32_t falsePositives = 0;
    int32_t currentRegion = 0;
    int32_t step = 0;
    int32_t originalCount = 0;
    int32_t finalCount = 0;
    float predictedTotal = 0.0f;
    float proofreadTime = 0.0f;
    float percentProofed = 0.0f;
    float sampleMean = 0.0f;
    float sampleStdDev = 0.0f;
    float samplingError = 0.0f;
    glm::vec3 regionSize = glm::vec3(0.0f);
    glm::vec3 boxMin = glm::vec3(0.0f);
    glm::vec3 boxMax = glm::vec3(0.0f);
    std::vector<int32_t> visitedRegions;
    std::vector<glm::vec3> regionOrigins;
    std::map<int32_t, float> regionTimes;
    std::map<int32_t, int32_t> regionCounts;

    bool operator==(const ProofSession&) const = default;

    // Whether the bytes hold one whole stored session: the fixed part and each list, every
    // count covered by the bytes that follow it.
    static bool StoredFits(const char* bytes, size_t size);
};

namespace SB
{

void Serialise(FileHandle file, const ProofSession& session);
void Deserialise(FileHandle file, ProofSession& session);

namespace Detail
{
// 8 int32, 15 float32 and four empty lists.
template <> struct EncodedMinBytes<ProofSession> : std::integral_constant<uint64_t, 108>
{
};
template <> struct StoredValueFits<ProofSession>
{
    static bool Check(const char* bytes, size_t size) { return ProofSession::StoredFits(bytes, size); }
};
} // namespace Detail

} // namespace SB
