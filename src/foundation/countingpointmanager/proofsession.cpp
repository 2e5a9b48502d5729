/*
 * Validates and converts the binary form of a stored proofreading session. StoredFits walks the
 * raw bytes and builds nothing, while Serialise and Deserialise hand one identical field order to
 * the field helpers. The sizes in the check mirror that order, so all three have to change
 * together.
 */
#include "foundation/countingpointmanager/proofsession.h"

#include <cstring>

#include "sbframework/sbserialisefields.h"

namespace
{

// Walks the stored layout: 32 bytes of counts, 60 of floats, then four counted lists whose
// elements take 4, 12, 8 and 8 bytes.
bool ListFits(const char* bytes, size_t size, size_t& offset, size_t elementBytes)
{
    // offset never exceeds size here, so the unsigned difference cannot wrap.
    if (size - offset < 4)
        return false;
    int32_t count = 0;
    std::memcpy(&count, bytes + offset, 4);
    offset += 4;
    // A negative count is rejected before the cast would make it huge, and the product is taken in
    // 64 bits. With 10 bytes left and 4-byte elements, a count of 2 passes and 3 (12 bytes) fails.
    if (count < 0 || uint64_t(count) * elementBytes > size - offset)
        return false;
    offset += size_t(count) * elementBytes;
    return true;
}

} // namespace

bool ProofSession::StoredFits(const char* bytes, size_t size)
{
    size_t offset = 8 * 4 + 15 * 4;
    if (size < offset)
        return false;
    for (size_t element : {size_t(4), size_t(12), size_t(8), size_t(8)})
        if (!ListFits(bytes, size, offset, element))
            return false;
    return true;
}

namespace SB
{

void Serialise(FileHandle file, const ProofSession& s)
{
    SerialiseFields(file, s.regionsProofed, s.regionCount, s.falseNegatives, s.falsePositives, s.currentRegion, s.step,
                    s.originalCount, s.finalCount, s.predictedTotal, s.proofreadTime, s.percentProofed, s.sampleMean,
                    s.sampleStdDev, s.samplingError, s.regionSize, s.boxMin, s.boxMax, s.visitedRegions,
                    s.regionOrigins, s.regionTimes, s.regionCounts);
}

void Deserialise(FileHandle file, ProofSession& s)
{
    DeserialiseFields(file, s.regionsProofed, s.regionCount, s.falseNegatives, s.falsePositives, s.currentRegion,
                      s.step, s.originalCount, s.finalCount, s.predictedTotal, s.proofreadTime, s.percentProofed,
                      s.sampleMean, s.sampleStdDev, s.samplingError, s.regionSize, s.boxMin, s.boxMax,
                      s.visitedRegions, s.regionOrigins, s.regionTimes, s.regionCounts);
}

} // namespace SB
